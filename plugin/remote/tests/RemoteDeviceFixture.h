#pragma once
// A remote device over each model's shipped definitions, installed in a
// temporary bundle, with a recording double for its device link.
#include "device/registry/TalvoDeviceDefinitions.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/remote/tests/RecordingDeviceObjectDouble.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>


inline const char* const kBundle = "/Library/Audio/Plug-Ins/VST/Talvo ZN.vst";

inline std::string Resource(const std::string& name)
{
    std::ifstream in(std::string(TALVO_REMOTE_RESOURCES_DIR) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class RemoteDeviceTest : public ::testing::Test {
protected:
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
