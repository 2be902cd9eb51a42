// The device library's IO cycle (time stamps, ring read, the IOProcs, the
// output's scaling, ring write) allocates nothing, takes no blocking lock
// and logs nothing once streaming, against the kernel service stub.
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "drivers/client/testing/ClientTestSupport.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/RealTimeProbe.h"
#include "platform/system/testing/TempRoot.h"

namespace {

namespace clk = platform::clock;

constexpr unsigned kFrames = 256;
constexpr unsigned kIn = 6;
constexpr unsigned kOut = 2;
constexpr uint64_t kCycleNs = uint64_t(1e9 * kFrames / 44100);

// Copies the first input pair to the output pair.
OSStatus CopyProc(UInt32 frames, const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
                  AudioBufferList* out, const AudioTimeStamp*, void*)
{
    const auto* source = static_cast<const int32_t*>(in->mBuffers[0].mData);
    auto* destination = static_cast<int32_t*>(out->mBuffers[0].mData);
    for (UInt32 f = 0; f < frames; ++f) {
        destination[f * kOut] = source[f * kIn];
        destination[f * kOut + 1] = source[f * kIn + 1];
    }
    return 0;
}

class IOCycleRealTime : public ServiceFixture {};

TEST_F(IOCycleRealTime, CyclesAllocateLockAndLogNothing)
{
    platform::test::TempRoot root;
    clk::ScopedVirtual clock{clk::kNsPerSec, true};
    const APIDeviceInfo info = clienttest::SynthesizerInfo(kIn, kOut);
    kernelstub::ServiceSetup setup;
    setup.deviceInfo = &info;
    const int service = kernelstub::PublishService(setup);
    kernelstub::StateBlock(service)->mChannelSettings = {44100, kIn, 24, kOut, 24, 0};
    const io_service_t io = FirstService();
    clienttest::NullDeviceManagerClient client;
    auto* device = new QvOSXDevice(nullptr, &client, io, nullptr);
    device->incReferences();
    IOObjectRelease(io);
    ASSERT_TRUE(device->init());
    ASSERT_TRUE(device->addIOProc(CopyProc, nullptr));
    ASSERT_TRUE(device->prepareHardware());
    device->mAttachState = 0; // the test runs the cycles, not the IO thread
    device->onDeviceStartProcOrID(reinterpret_cast<void*>(&CopyProc));
    device->mAttachState = 0;
    AudioSM* in = device->mpAudioSM_In;
    AudioSM* out = device->mpAudioSM_Out;
    in->init(kIn, 44100);
    out->init(kOut, 44100);
    out->mClientState = 1;
    for (unsigned i = 0; i < kFrames * kIn; ++i)
        in->mBuffer[i] = int32_t(i * 1000);

    // The kernel delivers a buffer and time moves on by its length (not
    // counted); the library's cycle runs.
    auto runCycles = [&](int count, test::RealTimeProbe* probe) {
        for (int i = 0; i < count; ++i) {
            in->mFramePos = in->mFramePos.load() + kFrames;
            in->writeTimestamp(clk::Now());
            if (probe)
                probe->Run([&] { device->onUSBProc(true); });
            else
                device->onUSBProc(true);
            clk::Advance(kCycleNs);
        }
    };
    runCycles(16, nullptr); // the time-stamp filter settles
    {
        test::RealTimeProbe probe;
        runCycles(64, &probe);
        EXPECT_EQ(probe.Allocations(), 0u);
        EXPECT_EQ(probe.BlockingCalls(), 0u);
        EXPECT_EQ(probe.LogRecords(), 0u) << probe.LogText();
    }
    EXPECT_GE(out->getFramePos(), uint64_t(64) * kFrames) << "the cycles wrote their output";
    device->decReferences();
}

} // namespace
