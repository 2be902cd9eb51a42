// The converters, the controller and the device object's IO cycle and host
// block run on the host's audio thread and the device library's IO thread:
// after construction they must not allocate, and the host block's MIDI
// takes no blocking lock. A program of its own: the real-time probe
// replaces operator new and wraps the lock calls.
#include "plugin/devicelink/DeviceLinkHooks.h"
#include "plugin/devicelink/SampleRateConversionFactor.h"
#include "plugin/devicelink/SampleRateConverter.h"
#include "plugin/devicelink/testing/UnattachedDeviceObject.h"
#include "platform/system/testing/RealTimeProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

TEST(SampleRateConverterRealTime, ConvertingAllocatesNothing)
{
    auto out = std::make_unique<CSampleRateConverter>();
    auto in = std::make_unique<CSampleRateConverter>();
    CSampleRateConversionFactor controller;
    controller.initialize(44100, 48000);
    std::vector<float> hostBlock(4096, 0.25f);
    std::vector<int> usbBlock(20000, 1 << 20);
    out->setActive(true);
    out->setInitialDelay(2048);
    in->setInitialDelay(512);

    const test::CountAllocations allocations;
    for (int cycle = 0; cycle < 8; ++cycle) {
        out->write(usbBlock.data(), long(usbBlock.size()));
        double correction;
        out->setRate(controller.setDelta(out->read(hostBlock.data(), long(hostBlock.size())), correction));
        out->nudge(correction);
        out->read(usbBlock.data(), 9000);
        in->write(hostBlock.data(), long(hostBlock.size()));
        in->writeZeroes(300);
        in->read(usbBlock.data(), 4000);
        in->fakeRead(100);
        in->fakeWrite(100);
        out->getLatency();
        out->resume();
    }
    out->writeZeroes(CSampleRateConverter::kSize + 1);
    out->clear();
    controller.clear();
    EXPECT_EQ(allocations.count(), 0u);
}

// The host's messages for the synthesizer before its MIDI link is up go to
// the deferred buffer from the audio thread: no allocation, no lock.
TEST(DeviceObjectRealTime, IOCyclesHostBlocksAndTheirMidiAllocateNothingAndTakeNoLock)
{
    constexpr long kFrames = 256;
    auto link = std::make_unique<UnattachedDeviceObject>(kFrames, 6, 2);
    link->setUSBIOParam1(true);
    link->setUSBIOParam2(true);
    std::vector<int> in(kFrames * 6, 1 << 20), out(kFrames * 2);
    std::vector<std::vector<float>> host(6, std::vector<float>(kFrames, 0.25f));
    float* channels[6];
    for (int i = 0; i < 6; ++i)
        channels[i] = host[size_t(i)].data();
    const unsigned char note[3] = {0x90, 60, 100};
    const unsigned char sysEx[20] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xF7};

    test::RealTimeProbe probe;
    unsigned long sampleTime = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        probe.Run([&] {
            link->usbIOProc(kFrames, 6, in.size() * 4, in.data(), 2, out.size() * 4, out.data(), sampleTime);
            link->SendMidiEvent(note, sizeof note, 0, 2); // the link's MIDI is not up: deferred
            link->SendMidiEvent(sysEx, sizeof sysEx, 0, 2);
            link->prepareProcessing(false);
            link->audioProcessing(channels, channels, kFrames, false, false);
        });
        sampleTime += cycle == 50 ? kFrames + 17 : kFrames; // one gap
    }
    EXPECT_EQ(probe.Allocations(), 0u);
    EXPECT_EQ(probe.HeapAllocations(), 0u);
    EXPECT_EQ(probe.BlockingCalls(), 0u);
    EXPECT_EQ(link->getDroppedMidiMessages(), 0);
    // Three quarters of the waiting bytes: at least the messages' own.
    EXPECT_GE(link->getMidiQueueLoad(), 200 * (3 + 20) * 3 / 4) << "the messages wait for the link";
}
