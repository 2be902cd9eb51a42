#pragma once
// Test setting: the application's device object on the full-stack rig. The
// simulated synthesizer answers through the real kernel driver and the
// device library; the device object works on a registry-like record of it
// and reports to a recording listener, which may inject a fault after a
// number of reports.
#include "controlcenter/device/TalvoZNDevice.h"
#include "controlcenter/device/testing/BootLoaderSynthesizer.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "device/vendor/testing/RigHarness.h"
#include "framework/io/File.h"
#include "plugin/devicelink/TalvoDeviceObject.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ccdevicetest {

constexpr uint32_t kBank = 32768;

class Listener : public TalvoZNDeviceObjectProgressListener {
public:
    // As the application does, each report serves the main run loop (the
    // device library's arrival and removal notifications).
    // A listener that stops serving the run loop holds back the removal
    // notice, as a loaded host delays it.
    void DisplayProgress(double percent, double) override
    {
        while (serveRunLoop && CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) == kCFRunLoopRunHandledSource) {
        }
        percents.push_back(percent);
        if (onReport && int(percents.size()) == faultAfter)
            onReport();
        if (reportHook)
            reportHook();
    }
    void DisplayProgressText(const char* headline, const char* details) override
    {
        if (headline)
            headlines.emplace_back(headline);
        if (details) {
            this->details.emplace_back(details);
            if (onDetails)
                onDetails(this->details.back());
        }
    }
    void showBankNumber(int bank) override { banksShown.push_back(bank); }
    void DisplayROMBank(int bank) override { romBanks.push_back(bank); }
    bool Said(const std::string& text) const
    {
        return std::find(headlines.begin(), headlines.end(), text) != headlines.end() ||
               std::find(details.begin(), details.end(), text) != details.end();
    }

    std::vector<double> percents;
    std::vector<std::string> headlines, details;
    std::vector<int> romBanks;
    std::vector<int> banksShown;
    std::function<void(const std::string&)> onDetails;
    std::function<void()> reportHook; // at every report
    int faultAfter = -1;
    bool serveRunLoop = true;
    std::function<void()> onReport;
};

class DeviceRig : public devicetest::RigHarness {
public:
    ~DeviceRig()
    {
        if (device) {
            device->GetTalvoDeviceObject()->closeDevice();
            device.reset();
        }
    }

    // The synthesizer, in its boot loader or not, with its flash set up;
    // the record describes it as the registry would (serial, model, ROM
    // bitfield block, name). The synthesizer holds the record's name (in
    // its information copy B); a ROM bitfield block only where the test's
    // flash setup writes one.
    void Plug(bool bootLoader, const FlashSetup& flash = {})
    {
        sim::VendorOptions options;
        options.timings = sim::VendorTimings::Fast();
        options.startInBootLoader = bootLoader;
        PlugSynthesizer(options, [&](sim::FlashMemory& f) {
            if (record.mHasName)
                LoadDeviceName(f, record.mDeviceName);
            if (flash)
                flash(f);
        });
        record.mLocationID = Bus().Info(synthId)->locationID;
    }

    // A fresh device object on the record (with the package's pictures);
    // true when it is ready.
    bool Connect(TalvoZNFirmwares* payload = nullptr)
    {
        if (device)
            device->GetTalvoDeviceObject()->closeDevice();
        device = std::make_unique<TalvoZNDevice>(&listener);
        Settle();
        device->SetActiveDevice(&record, payload);
        return device->DetectDevice() && device->IsReady();
    }

    void Describe(const char* serial, int product, const char* name = "Studio")
    {
        record.mSerialNumber = serial;
        record.mDefinition = &kTalvoDeviceDefinitions[product];
        record.mNumRAMBanks = record.mDefinition->mNumRAMBanks;
        record.mNumROMBanks = record.mDefinition->mNumROMBanks;
        record.mDeviceName = name;
        record.mHasName = true;
        std::memset(record.mFlashSignature, 0, sizeof record.mFlashSignature);
        std::memcpy(record.mFlashSignature, "FLSH", 4);
    }
    void SetUserBank(int bank)
    {
        record.mFlashSignature[18 + bank / 8] |= uint8_t(0x80 >> (bank % 8));
    }

    std::vector<uint8_t> Memory(int bank, uint32_t offset = 0, size_t n = kBank)
    {
        std::vector<uint8_t> out(n);
        vendor->WithFlash([&](sim::FlashMemory& f) { return f.Read(bank, offset, out); });
        return out;
    }
    void Load(int bank, const std::vector<uint8_t>& bytes)
    {
        vendor->WithFlash([&](sim::FlashMemory& f) { return f.Load(bank, 0, bytes); });
    }
    // The first byte of each boot-loader command of the given code since
    // the capture was cleared, with its second byte.
    std::vector<int> CommandArguments(uint8_t command)
    {
        std::vector<int> out;
        for (const auto& t : Bus().Captured())
            if (t.setup.bmRequestType == 0x41 && t.setup.wIndex == talvo::vendor::kBootCommand && t.data.size() > 1 &&
                t.data[0] == command)
                out.push_back(t.data[1]);
        return out;
    }

    TalvoDeviceInstanceInfo record;
    Listener listener;
    std::unique_ptr<TalvoZNDevice> device;
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Bytes that follow from the seed, different for every seed where a test
// looks.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(seed + i * 5 + i / 253);
    return bytes;
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> bytes(Morvex::IO::File::GetSize(path.c_str()));
    Morvex::IO::File file(path.c_str(), Morvex::IO::File::kModeRead);
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    return bytes;
}

} // namespace ccdevicetest
