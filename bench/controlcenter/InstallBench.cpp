// An installation through the whole stack (the device object, the device
// link, the device library, the kernel driver and the simulated boot loader
// on virtual time), and one progress report of the application.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/device/TalvoZNDevice.h"
#include "controlcenter/device/testing/BootLoaderSynthesizer.h"
#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "device/vendor/testing/RigHarness.h"
#include "framework/iff/IFF.h"
#include "plugin/devicelink/TalvoDeviceObject.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

class Quiet : public TalvoZNDeviceObjectProgressListener {
public:
    void DisplayProgress(double, double) override {}
    void DisplayProgressText(const char*, const char*) override {}
    void DisplayROMBank(int) override {}
};

// OS banks, ROM banks and further banks of the image, as arguments: the
// blocks written per real second.
void BM_InstallThroughTheStack(benchmark::State& state)
{
    const std::string package =
        talvo::test::ReleasePackage::Bytes(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    Morvex::IO::IFF reader(package.data(), package.size());
    TalvoZNFirmwares firmwares;
    if (!TalvoZNDevice::OpenFirmware(&reader, firmwares)) {
        state.SkipWithError("the package did not open");
        return;
    }
    for (auto _ : state) {
        devicetest::RigHarness harness;
        TalvoDeviceInstanceInfo record = ccdevicetest::PlugInBootLoader(harness, "DR123456789");
        Quiet quiet;
        TalvoZNDevice device(&quiet);
        harness.Settle();
        device.SetActiveDevice(&record, nullptr);
        if (!device.DetectDevice()) {
            state.SkipWithError("no device");
            return;
        }
        std::vector<uint8_t> image(TalvoZNDevice::kImageBytes);
        bool present[256];
        int low = 0, high = 0;
        if (!TalvoZNDevice::UnpackIFFFirmware(firmwares.mModels[0].mImage, image.data(), present, low, high)) {
            state.SkipWithError("the firmware image did not unpack");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        const int result = device.InstallFirmware(image.data(), low, high, present, false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result != kTaskOK)
            state.SkipWithError("installation failed");
        state.SetIterationTime(seconds);
        state.counters["blocks_per_s"] = double(low + high) * 1024 / seconds;
        device.GetTalvoDeviceObject()->closeDevice();
    }
}
BENCHMARK(BM_InstallThroughTheStack)->Args({2, 2, 0})->Args({64, 52, 9})->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// One report with no event waiting: a 4 MiB installation makes about
// 130,000 of them.
void BM_ProgressReportNothingQueued(benchmark::State& state)
{
    ControlCenterApp app;
    for (auto _ : state)
        app.DisplayProgress(42.0, 10.0);
}
BENCHMARK(BM_ProgressReportNothingQueued);

} // namespace
