// The rig itself, in both service modes: the kernel driver starts on the
// synthesizer from its personality and is seen by the IOKit user side;
// pulling the device terminates it (the user side hears of it on its run
// loop), plugging it again starts a new one; a profile device is matched by
// the personality the rig adds; faults reach the driver's transfers.
#include "drivers/common/records/DriverProtocol.h"
#include "sim/profile/testing/StereoAudioProfile.h"
#include "sim/rig/FullStackRig.h"

#include "platform/corefoundation/CFRunLoop.h"
#include "platform/iokit/user/IOKitLib.h"

#include <gtest/gtest.h>

namespace {

using sim::rig::FullStackRig;
using sim::rig::RigOptions;
using sim::rig::ServiceMode;

// Counts the driver's services as the user side sees them come and go.
class ServiceWatch {
public:
    ServiceWatch()
    {
        mPort = IONotificationPortCreate(kIOMasterPortDefault);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(mPort), kCFRunLoopDefaultMode);
        Arm(kIOPublishNotification, &mPublish, &mPublished);
        Arm(kIOTerminatedNotification, &mTerminate, &mTerminated);
    }
    ~ServiceWatch()
    {
        EXPECT_EQ(IOObjectRelease(mPublish), KERN_SUCCESS);
        EXPECT_EQ(IOObjectRelease(mTerminate), KERN_SUCCESS);
        IONotificationPortDestroy(mPort);
    }
    int mPublished = 0;
    int mTerminated = 0;

private:
    void Arm(const char* type, io_iterator_t* it, int* counter)
    {
        EXPECT_EQ(IOServiceAddMatchingNotification(mPort, type, IOServiceMatching(kDriverServiceClass), &Drain, counter, it), KERN_SUCCESS);
        Drain(nullptr, *it); // arms the notification; counts what is there
    }
    static void Drain(void* counter, io_iterator_t it)
    {
        while (io_object_t service = IOIteratorNext(it)) {
            if (counter)
                ++*static_cast<int*>(counter);
            EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
        }
    }
    IONotificationPortRef mPort = nullptr;
    io_iterator_t mPublish = 0;
    io_iterator_t mTerminate = 0;
};

class RigTest : public ::testing::TestWithParam<ServiceMode> {
protected:
    RigOptions Options()
    {
        RigOptions o;
        o.mode = GetParam();
        return o;
    }
};

TEST_P(RigTest, UnplugTerminatesTheDriverAndReplugStartsANewOne)
{
    FullStackRig rig(Options());
    ASSERT_TRUE(rig.DriverStarted(rig.SynthId()));
    EXPECT_EQ(rig.DriverCount(), 1u);
    ServiceWatch watch;
    rig.Run(5);

    const uint64_t before = rig.Now();
    rig.Run(10);
    // Ten virtual milliseconds (at least, where time runs by itself).
    if (GetParam() == ServiceMode::Manual)
        EXPECT_EQ(rig.Now() - before, 10'000'000u);
    else
        EXPECT_GE(rig.Now() - before, 10'000'000u);

    ASSERT_TRUE(rig.Unplug(rig.SynthId()));
    EXPECT_EQ(rig.DriverCount(), 0u);
    EXPECT_TRUE(rig.RunUntil([&] { return watch.mTerminated == 1; }, 100));

    const auto id = rig.ReplugSynthesizer();
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(rig.DriverStarted(id));
    EXPECT_TRUE(rig.RunUntil([&] { return watch.mPublished == 1; }, 100));
}

TEST_P(RigTest, PowerLossEndsTheDriverAfterTheDeviceStopsAnswering)
{
    FullStackRig rig(Options());
    const auto id = rig.SynthId();
    ASSERT_TRUE(rig.DriverStarted(id));
    rig.PowerLoss(id, 50);
    rig.Run(2);
    EXPECT_TRUE(rig.DriverStarted(id)); // still on the bus, answering nothing
    EXPECT_TRUE(rig.RunUntil([&] { return rig.DriverCount() == 0; }, 5000));
    EXPECT_EQ(rig.SynthId(), 0u);
}

TEST_P(RigTest, ARestartedSynthesizerComesBackUnderANewDeviceWithItsDriver)
{
    FullStackRig rig(Options());
    const auto before = rig.SynthId();
    ASSERT_TRUE(rig.DriverStarted(before));
    ASSERT_TRUE(rig.Synth().Restart());
    ASSERT_TRUE(rig.RunUntil([&] { return rig.SynthId() != before && rig.DriverStarted(rig.SynthId()); }, 500));
    EXPECT_NE(rig.SynthId(), 0u);
    EXPECT_EQ(rig.DriverCount(), 1u);
    ASSERT_TRUE(rig.Unplug(rig.SynthId()));
    EXPECT_EQ(rig.SynthId(), 0u);
    EXPECT_EQ(rig.DriverCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, RigTest, ::testing::Values(ServiceMode::Manual, ServiceMode::Threads),
                         [](const auto& info) { return info.param == ServiceMode::Manual ? "Manual" : "Threads"; });

TEST(RigProfileTest, TheDriverMatchesAProfileDeviceThroughThePersonalityTheRigAdds)
{
    RigOptions o;
    o.plugSynthesizer = false;
    FullStackRig rig(o);
    EXPECT_EQ(rig.DriverCount(), 0u);
    const std::string profile = sim::test::StereoAudioProfile(0x7E4E, 0x0501, "Maker", "Out", false);
    std::string error;
    const auto id = rig.PlugProfile(profile, 0x7E4E, 0x0501, 2, &error);
    ASSERT_NE(id, 0u) << error;
    EXPECT_TRUE(rig.DriverStarted(id));
}

} // namespace
