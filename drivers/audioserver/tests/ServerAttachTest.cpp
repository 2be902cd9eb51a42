// The wait for the kernel to take the server client's ring when the host
// starts IO, on the full-stack rig with the kernel's service stepped by the
// test: the kernel attaching after 5 ms, and never (the attach time-out),
// and no input coming after the attach.
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/testing/DeviceRef.h"
#include "drivers/audioserver/Plug-In/testing/DriverUnload.h"
#include "drivers/common/records/DriverProtocol.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"
#include "sim/rig/FullStackRig.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

namespace {

using audioserver::test::DeviceRef;
using platform::coreaudio::test::PlugInHost;
using sim::rig::FullStackRig;

namespace clk = platform::clock;

constexpr UInt32 kFrames = 256;
constexpr const char* kWaitingLine = "Start: client not attached yet, waiting 1ms";
constexpr const char* kPanicLine = "Start: client not attached yet, PANIC";

class ServerAttachTest : public ::testing::Test {
protected:
    // The kernel's service runs only when the test steps it.
    FullStackRig rig{sim::rig::RigOptions{.mode = sim::rig::ServiceMode::Manual}};
    PlugInHost host;
    AudioObjectID kDevice = 0;

    void SetUp() override
    {
        ASSERT_EQ(host.Load(&JvASPlugInCreate), 0);
        const std::vector<AudioObjectID> devices = host.DeviceList();
        ASSERT_EQ(devices.size(), 1u);
        kDevice = devices[0];
        ASSERT_TRUE(rig.RunUntil([&] { return audioserver::test::DeviceInitialized(kDevice); }, 3000));
        // The kernel restarts streaming after the activation configured it.
        rig.Run(100);
    }
    void TearDown() override { audioserver::test::UnloadDriver(host); }

    // Starts IO on a thread of its own and calls `step` each time that
    // thread waits on the clock, until the start returned; its status.
    // Both threads take part in the simulation, with the clock moving by
    // itself once every participant waits: the test thread waits for one
    // nanosecond before each step, and the clock reaches that wake time only
    // once the starting thread waits too (in its sleep), or has ended. Its
    // sleeps themselves do not move the clock: only `step` does.
    OSStatus StartOnThread(const std::function<void()>& step)
    {
        clk::SetSleepAdvances(false);
        clk::ScopedParticipant participant;
        clk::SetAutoAdvance(true);
        std::atomic<bool> done{false};
        OSStatus status = 1;
        platform::Thread io([&] {
            status = host.StartIO(kDevice, 44100, kFrames);
            done = true;
        });
        for (;;) {
            platform::SleepFor(1);
            if (done)
                break;
            step();
        }
        io.join();
        clk::SetAutoAdvance(false);
        clk::SetSleepAdvances(true);
        return status;
    }
};

TEST_F(ServerAttachTest, TheKernelAttachingAfter5msEndsTheWait)
{
    platform::log::Capture log;
    // The bus moves a frame (and time with it) whenever the starting thread
    // waits; once that thread has logged its fifth wait, the kernel's service
    // takes the ring.
    bool serviced = false;
    const OSStatus status = StartOnThread([&] {
        if (!serviced && log.Count(kWaitingLine) == 5) {
            EXPECT_TRUE(rig.StepDriverService(rig.SynthId()));
            serviced = true;
        }
        rig.StepBusFrame();
    });
    EXPECT_TRUE(serviced);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(log.Count(kWaitingLine), 5u) << log.Text();
    EXPECT_FALSE(log.Contains(kPanicLine));
    DeviceRef device(kDevice);
    EXPECT_EQ(device->getDeviceState(), JvASPlugInDevice::kStateAttached);
    EXPECT_EQ(host.StopIO(kDevice), 0);
}

TEST_F(ServerAttachTest, TheKernelNeverAttachingTimesOut)
{
    platform::log::Capture log;
    // Nothing steps the kernel: every sleep of the start only moves time.
    ASSERT_TRUE(clk::SleepAdvances());
    const OSStatus status = host.StartIO(kDevice, 44100, kFrames);
    EXPECT_EQ(status, OSStatus(0xFFFFFFFFu));
    EXPECT_EQ(log.Count(kWaitingLine), 21u) << log.Text();
    EXPECT_EQ(log.Count(kPanicLine), 1u);
    EXPECT_TRUE(log.Contains("_HW_StartIO returned an error, Error: 0xFFFFFFFF"));
    DeviceRef device(kDevice);
    EXPECT_EQ(device->getDeviceState(), JvASPlugInDevice::kStateIdle);
    // Nothing is left started: a later start with the kernel serving works.
    const OSStatus again = StartOnThread([&] { rig.Run(1); });
    EXPECT_EQ(again, 0);
    EXPECT_EQ(host.StopIO(kDevice), 0);
}

// Another process has the kernel set its streams up again (its input ring
// starts afresh) while the synthesizer's input endpoint stalls: no input
// comes while the start waits for the first one. The start fails instead of
// handing the host an idle zero time stamp, and leaves nothing attached.
TEST_F(ServerAttachTest, NoInputWithinTheWaitFailsTheStart)
{
    auto command = [](uint32_t code) {
        io_service_t service = sim::rig::CopyFirstDriverService();
        io_connect_t control = 0;
        EXPECT_EQ(IOServiceOpen(service, mach_task_self(), UCT_CTRL, &control), kIOReturnSuccess);
        JV_Dispatch request{};
        request.words[0] = code;
        JV_Dispatch reply = request;
        IOByteCount size = sizeof reply;
        EXPECT_EQ(IOConnectMethodStructureIStructureO(control, 0, sizeof request, &size, &request, &reply),
                  kIOReturnSuccess);
        EXPECT_EQ(IOServiceClose(control), KERN_SUCCESS);
        EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
    };
    rig.Stall(rig.SynthId(), sim::Synthesizer::kToHostEndpoint, 100'000);
    command(EJV_ResumeStreaming);
    platform::log::Capture log;
    // The kernel's service runs until it has taken the ring; the wait for
    // input after that only needs time to pass.
    const OSStatus status = StartOnThread([&] {
        if (log.Contains("_HW_StartIO Out")) {
            (void)clk::AdvanceToNextWake(); // false when the sleeper woke meanwhile: the loop looks again
        }
        else
            rig.Run(1);
    });
    EXPECT_EQ(status, kAudioHardwareNotRunningError);
    EXPECT_TRUE(log.Contains("failed to start because no input came within 1000 ms"));
    DeviceRef device(kDevice);
    EXPECT_EQ(device->getDeviceState(), JvASPlugInDevice::kStateIdle);
    // With the input back the next start works.
    rig.ClearFaults(rig.SynthId());
    command(EJV_ResumeStreaming);
    EXPECT_EQ(StartOnThread([&] { rig.Run(1); }), 0);
    EXPECT_EQ(host.StopIO(kDevice), 0);
}

} // namespace
