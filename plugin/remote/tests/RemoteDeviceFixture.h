#pragma once
// A remote device over each model's shipped definitions, installed in a
// temporary bundle, with a recording double for its device link.
#include "cmake/BuildPaths.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "device/sysex/SysExHeader.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/remote/tests/RecordingDeviceObjectDouble.h"
#include "plugin/remote/tests/RemoteResources.h"
#include "plugin/repository/PatchTemplates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

inline const char* const kBundle = "/Library/Audio/Plug-Ins/VST/Talvo ZN.vst";

using remotetest::Resource;

// The init patch as the synthesizer sends part `part`'s edit buffer, its
// Osc 1/Shape byte set to `shape` (whole: its checksums hold).
inline std::vector<unsigned char> EditBufferDump(int part, unsigned char shape = 0x11)
{
    std::vector<unsigned char> dump(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
    dump[5] = talvo::sysex::kDeviceId;
    dump[7] = 0;
    dump[8] = static_cast<unsigned char>(part);
    dump[26] = shape; // Osc 1/Shape
    CMidiMessage::recalcChecksum(dump.data(), dump.size());
    return dump;
}

// The system profile a remote device wrote on the tester's desktop (empty
// when there is none).
inline std::string SystemProfile(const platform::test::TempRoot& root)
{
    const std::string desktop = "/Users/tester/Desktop";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root.Host(desktop), error))
        if (entry.path().filename().string().rfind("Talvo ZN System Profile ", 0) == 0)
            return root.ReadFile(desktop + "/" + entry.path().filename().string());
    return {};
}

class RemoteDeviceTest : public ::testing::Test {
protected:
    // Rows of kTalvoDeviceDefinitions: the Talvo ZN, and a model of four
    // parts.
    static constexpr int kZnRow = 0;
    static constexpr int kFourPartRow = 1;

    RemoteDeviceTest()
    {
        for (const char* name :
             {"remotedevice.xml", "remotedeviceMR.xml", "editordevice.xml", "automation.xml", "automationMR.xml"})
            install(name, Resource(name));
        mBundle = std::make_unique<Morvex::IO::test::ScopedThisBundle>(kBundle);
    }
    void install(const std::string& name, const std::string& bytes)
    {
        EXPECT_TRUE(mRoot.WriteFile(std::string(kBundle) + "/Contents/Resources/" + name, bytes));
    }
    // A remote device of the model in row `row`, its link a recording double.
    std::unique_ptr<CRemoteDevice> make(int row, bool linkInitializes = true)
    {
        auto device = std::make_unique<CRemoteDevice>();
        device->setDeviceDefinition(&kTalvoDeviceDefinitions[row]);
        device->setDeviceObjectFactory([this, linkInitializes] {
            return new RecordingDeviceObjectDouble(mLink, linkInitializes);
        });
        return device;
    }
    RecordingDeviceObjectDouble* link(CRemoteDevice& device)
    {
        return static_cast<RecordingDeviceObjectDouble*>(device.deviceObject());
    }

    platform::test::TempRoot mRoot;
    std::unique_ptr<Morvex::IO::test::ScopedThisBundle> mBundle;
    std::shared_ptr<DeviceObjectRecord> mLink = std::make_shared<DeviceObjectRecord>();
};
