// The bulk engine's service pass on a simulated high-speed bulk device at
// 96 kHz with 16 input lanes (16 inputs, 16 outputs): `rtsProcessBulkIn`
// and `rtsProcessBulkOut` on the locked input ring, timed alone, as a share
// of the 1 ms service period, one bus frame (96 frames each way) per pass.
// Passes that catch up several milliseconds at once are not measured: the
// simulated device's FIFO holds 4 packets, so a bus stepped on without
// service passes loses input, which is no stream to measure.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/TalvoPersonality.h"
#include "platform/iokit/kernel/IOService.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/usb/Bus.h"
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/USBFamily.h"
#include "sim/bulk/BulkAudioEndpoints.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

constexpr uint16_t kProduct = 0x6A41;
constexpr uint32_t kRate = 96000;
constexpr uint32_t kChannels = 16;

void BM_BulkServicePass(benchmark::State& state)
{
    platform::clock::ScopedVirtual clock{2'000'000'000, true};
    KeThread::setManualStep(true);
    installTalvoPersonalities();
    platform::usb::Bus bus;
    auto family = std::make_unique<platform::usb::USBFamily>(bus);
    OSDictionary* personality =
        createDriverPersonality(kVantrelVendorID, kProduct, bulkStreamingRecord(kChannels, kChannels));
    platform::iokit::AddPersonality(personality);
    personality->release();

    sim::BulkAudioShape shape;
    shape.rate = kRate;
    shape.inChannels = shape.outChannels = kChannels;
    auto endpoints = std::make_shared<sim::BulkAudioEndpoints>(shape);
    endpoints->SetSine(1000.0, 0.5);
    auto device = sim::ProfileDevice::Load(sim::BulkDeviceProfile(kVantrelVendorID, kProduct, shape));
    device->AddBehaviour(endpoints);
    auto* nub = family->Device(bus.Plug(device, bus.RootHub(), 1));
    auto* service = nub ? OSDynamicCast(QvKernelDeviceTalvo, nub->getClient()) : nullptr;
    if (!service || service->reqConfigureDevice() != kIOReturnSuccess) {
        state.SkipWithError("the driver did not configure the bulk device");
        return;
    }
    QvDevice& d = *service->getDevice();
    d.getDriverSM()->bIsConfigured = 1u;
    d.getCurrentSettings().iFrequency = kRate;
    d.startStreaming();
    if (!d.m_bStreamingStarted || !d.mDmaDecoder || !d.mDmaEncoder) {
        state.SkipWithError("the bulk stream did not start");
        return;
    }
    auto* ring = static_cast<AudioSM*>(d.mcAudioSM_In.getBytes());
    double seconds = 0;
    uint64_t framesIn = 0;
    uint64_t framesOut = 0;
    for (auto _ : state) {
        bus.Step(1);
        d.mCurrentFrame = service->getCurrentFrame();
        const uint64_t in = ring->getFramePos();
        const uint64_t out = d.mRtsFramePosOut;
        const auto start = std::chrono::steady_clock::now();
        d.rtsProcessBulkIn(ring);
        d.rtsProcessBulkOut(ring);
        const auto end = std::chrono::steady_clock::now();
        const double pass = std::chrono::duration<double>(end - start).count();
        seconds += pass;
        state.SetIterationTime(pass);
        framesIn += ring->getFramePos() - in;
        framesOut += d.mRtsFramePosOut - out;
    }
    if (state.iterations() > 0) {
        state.counters["share_of_1ms_%"] = 100.0 * seconds / double(state.iterations()) / 1e-3;
        state.counters["frames_in_per_pass"] = double(framesIn) / double(state.iterations());
        state.counters["frames_out_per_pass"] = double(framesOut) / double(state.iterations());
    }
    service->unconfigureDevice(false);
    bus.DeliverCompletions();
    family.reset();
    removeDriverPersonalities();
}
BENCHMARK(BM_BulkServicePass)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
