/*
 * Measures two costs of a firmware update on the host: the checksum of one bank in memory, and the
 * writing of a bank pair to a simulated synthesizer. For the second, a small package is written
 * under a temporary file root and loaded from there, then the synthesizer is plugged into a
 * simulated bus in boot loader mode and opened through the installer's device interface. Each
 * iteration erases the pair in the simulated flash and has the update code write it again. The
 * file root must be set before any path is resolved, and the device opened before the loop.
 */
#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "installer/update/FirmwareUpdateThread.h"
#include "installer/update/TalvoDeviceInterface.h"
#include "platform/system/FileRoot.h"
#include "platform/system/HostClock.h"
#include "platform/usb/USBFamily.h"
#include "sim/talvo/FlashContent.h"
#include "sim/talvo/VendorProtocol.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

namespace {

// The CRC the device reports for a bank, computed on the host.
void BM_GetMemoryCRC(benchmark::State& state)
{
    std::vector<uint8_t> image(32768);
    // The bytes count up from 3 and wrap after 255. GetMemoryCRC receives no length, so the buffer
    // has to cover the whole bank it reads.
    std::iota(image.begin(), image.end(), uint8_t(3));
    for (auto _ : state)
        benchmark::DoNotOptimize(installer::TalvoDeviceBaseClass::GetMemoryCRC(image.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(BM_GetMemoryCRC);

// One ROM bank pair erased, written and verified by CRC per iteration, on
// the simulated synthesizer's boot loader (one-frame timings), the clock
// virtual: the real time is the host's work for the 2048 block writes.
void BM_BankPairWrittenAndVerified(benchmark::State& state)
{
    // A writable array, because mkdtemp replaces the X's in place; `root` points into it.
    char pattern[] = "/tmp/talvo-bench-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    platform::fs::SetRoot(root);
    const std::string common = "/Library/Application Support/Morvex Music/Talvo ZN/Common/";
    std::filesystem::create_directories(platform::fs::Host(common));
    {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before Load opens it.
        std::ofstream(platform::fs::Host(common + "firmware.bin"), std::ios::binary)
            << talvo::test::ReleasePackage::Bytes(0, 2);
    }
    TalvoFirmwarePack package;
    if (!package.Load("{COMMON_APPDATA}/Morvex Music/Talvo ZN/Common/firmware.bin")) {
        state.SkipWithError("the firmware package did not load");
        return;
    }
    {
        // Declared first in this scope, so the virtual clock outlives the bus, the device and the
        // thread object.
        platform::clock::ScopedVirtual clock(1'000'000'000, true);
        platform::usb::Bus bus;
        platform::usb::USBFamily family{bus};
        auto synth = std::make_shared<sim::Synthesizer>();
        sim::VendorOptions options;
        options.timings = sim::VendorTimings::Fast();
        options.startInBootLoader = true;
        auto vendor = sim::VendorProtocol::Install(*synth, options);
        const auto id = bus.Plug(synth, bus.RootHub(), 1);
        installer::TalvoDeviceInstanceInfo record;
        // The location exists only once the synthesizer is plugged in, hence Plug comes before the
        // record is filled.
        record.mLocationID = bus.Info(id)->locationID;
        record.mDefinition = &installer::kTalvoDeviceDefinitions[0];
        installer::TalvoDeviceInterface device(record);
        if (!device.OpenDevice()) {
            state.SkipWithError("the synthesizer did not open");
            return;
        }
        // The thread is not started here; its write routine is called directly and runs on the
        // benchmark's own thread.
        installer::FirmwareUpdateThread thread(nullptr, record, &package);
        for (auto _ : state) {
            // Blank the pair so that it is written, not skipped.
            vendor->WithFlash([](sim::FlashMemory& f) { return f.ErasePair(192); });
            if (!thread.PerformWriteFlashPacks(device, 192, 193))
                state.SkipWithError("pair not written");
        }
        state.SetItemsProcessed(int64_t(state.iterations()));
        device.CloseDevice();
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_BankPairWrittenAndVerified)->Unit(benchmark::kMillisecond);

} // namespace
