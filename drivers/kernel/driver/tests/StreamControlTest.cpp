// Control of running streams on the simulated synthesizer: the transfer
// mode by pipes, suspend and resume, a new configuration asked for by a
// client, the control updates and the recovery after a broken stream.
#include "drivers/kernel/driver/tests/DriverTestSupport.h"

#include "platform/iokit/kernel/IOLib.h"
#include "platform/system/Log.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kerneldrivertest;

namespace {

// Each TEST_F below starts with a simulated synthesizer that is plugged in, configured and
// observed by `changes`, but not yet streaming; a test that needs a running stream starts it
// itself.
class StreamControlTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: `changes`, which listens to the service on this bus,
    // goes before it.
    DriverBus b;
    // Stays null if SetUp finds no service. GoogleTest still runs TearDown after a failed SetUp,
    // hence the null check there.
    QvKernelDeviceTalvo* service = nullptr;
    QvDevice* d = nullptr;
    StateChanges changes;
    platform::usb::DeviceId id = 0;

    void SetUp() override
    {
        id = b.bus.Plug(std::make_shared<sim::Synthesizer>(), b.bus.RootHub(), 1);
        service = ServiceOn(b.Nub(id));
        ASSERT_NE(service, nullptr);
        d = service->getDevice();
        ASSERT_EQ(service->reqConfigureDevice(), kIOReturnSuccess);
        // Set by hand after the direct call to `reqConfigureDevice`; the tests below read this
        // flag as 0 after a broken stream and as 1 after a reconfiguration.
        d->getDriverSM()->bIsConfigured = 1u;
        // Listening starts only after the configuration, so that changes reported during setup do
        // not count in the tests.
        changes.Listen(service);
    }
    void TearDown() override
    {
        if (service)
            service->unconfigureDevice(false);
    }
    // The codes stand in order of arrival, so `back()` is the latest change.
    std::vector<uint32_t> Codes() const
    {
        std::vector<uint32_t> codes;
        for (const JV_StateChange& c : changes.received)
            codes.push_back(c.code);
        return codes;
    }
};

TEST(StreamMode, PipesChooseTheTransferMode)
{
    DriverBus b;
    IOUSBDevice* nub = b.Nub(b.bus.Plug(std::make_shared<sim::Synthesizer>(), b.bus.RootHub(), 1));
    QvDevice& d = *ServiceOn(nub)->getDevice();
    // One descriptor stands in for every pipe that is present: the rows differ only in which of
    // the six pointers are null.
    QvPipeDescriptor pipe(nullptr);
    QvPipeDescriptor* P = &pipe;
    struct Case {
        const char* name;
        QvPipeDescriptor *isocIn, *isocOut, *bulkIn, *bulkOut, *intIn, *intOut;
        EStreamMode expected;
    } cases[] = {
        {"isochronous input, bulk output", P, P, nullptr, P, nullptr, nullptr, EStreamMode::IsocInBulkOut},
        {"isochronous output, bulk input", nullptr, P, P, nullptr, nullptr, nullptr, EStreamMode::IsocOutBulkIn},
        {"isochronous only", P, nullptr, nullptr, nullptr, P, P, EStreamMode::Isoc},
        {"bulk only", nullptr, nullptr, P, nullptr, P, P, EStreamMode::Bulk},
        {"interrupt both ways", nullptr, nullptr, nullptr, nullptr, P, P, EStreamMode::Interrupt},
        {"interrupt input only", nullptr, nullptr, nullptr, nullptr, P, nullptr, EStreamMode::None},
        {"no pipe", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, EStreamMode::None},
    };
    // The rows also fix the precedence. Isochronous input with bulk output gives the mixed mode
    // even when an isochronous output exists; a single isochronous or bulk pipe outranks a full
    // interrupt pair; and interrupt mode needs both directions, so input alone gives None.
    for (const Case& k : cases) {
        d.m_pcInPipeIsoc = k.isocIn;
        d.m_pcOutPipeIsoc = k.isocOut;
        d.m_pcBulkInPipe = k.bulkIn;
        d.m_pcBulkOutPipe = k.bulkOut;
        d.m_pcInterruptInPipe = k.intIn;
        d.m_pcInterruptOutPipe = k.intOut;
        EXPECT_EQ(d.streamModeForPipes(), k.expected) << k.name;
    }
    // The last row already leaves all six pointers null. With another row after it they could
    // still point at the local `pipe`, which is destroyed before `b`.
    d.forgetPipes();
}

TEST_F(StreamControlTest, SuspendAndResume)
{
    {
        platform::log::Capture log;
        EXPECT_FALSE(d->suspendStreaming());
        EXPECT_TRUE(log.Contains("suspendStreaming: Streaming not started"));
    }
    d->startStreaming();
    ASSERT_TRUE(d->m_bStreamingStarted);
    const JvChannelSettings& s = d->getCurrentSettings();
    EXPECT_EQ(d->mFramePattern.mbUSB2, d->isUSB2Device());
    EXPECT_GT(d->mFramePattern.mExpected, 0u);
    EXPECT_GT(s.iFrequency, 0u);

    // Suspending also clears the started flag, so `m_bStreamingStarted` alone cannot tell a
    // suspended stream from a stopped one.
    EXPECT_TRUE(d->suspendStreaming());
    EXPECT_TRUE(d->m_bStreamingSuspended);
    EXPECT_FALSE(d->m_bStreamingStarted);
    {
        platform::log::Capture log;
        EXPECT_FALSE(d->suspendStreaming());
        EXPECT_TRUE(log.Contains("suspendStreaming: Streaming already suspended"));
        d->startStreaming(); // refused while suspended
        EXPECT_TRUE(log.Contains("streaming already started or suspended"));
    }
    // Resuming is the way out of the suspended state, since a plain start was just refused; the
    // two flags swap back.
    d->resumeStreaming();
    EXPECT_FALSE(d->m_bStreamingSuspended);
    EXPECT_TRUE(d->m_bStreamingStarted);
    d->stopStreaming(true);
    EXPECT_FALSE(d->m_bStreamingStarted);
}

TEST_F(StreamControlTest, NewConfigurationOnlyWhenSomethingChanges)
{
    // A copy, so that editing the wish leaves the device's own settings alone.
    JvChannelSettings wanted = d->getCurrentSettings();
    wanted.uConfiguration += 1; // not compared
    // With capture on and emptied, the empty list checked below shows that an unchanged wish
    // causes no bus traffic at all, not merely no notice.
    b.bus.SetCapture(true);
    b.bus.ClearCapture();
    {
        platform::log::Capture log;
        EXPECT_FALSE(d->onPrepareNewConfig(wanted, 7, false));
        EXPECT_TRUE(log.Contains("already configured"));
    }
    EXPECT_TRUE(b.bus.Captured().empty());
    EXPECT_TRUE(changes.received.empty());

    wanted = d->getCurrentSettings();
    // Picks a rate that is sure to differ: 44100 becomes 48000, and any other rate becomes 44100.
    wanted.iFrequency = wanted.iFrequency == 44100 ? 48000 : 44100;
    EXPECT_TRUE(d->onPrepareNewConfig(wanted, 7, false));
    b.bus.SetCapture(false);
    EXPECT_EQ(d->getCurrentSettings().iFrequency, wanted.iFrequency);
    EXPECT_EQ(d->getDriverSM()->bIsConfigured.load(), 1u);
    ASSERT_FALSE(changes.received.empty());
    EXPECT_EQ(changes.received.back().code, uint32_t(STC_NewConfig));
    // The 7 given to `onPrepareNewConfig` comes back as the sender of the notice.
    EXPECT_EQ(changes.received.back().sender.load(), 7u);

    // Forced: the same settings are configured again.
    EXPECT_TRUE(d->onPrepareNewConfig(d->getCurrentSettings(), 0, true));
}

TEST_F(StreamControlTest, FailedReconfigurationReturnsToTheOldSettings)
{
    // Has to be a copy: compared with a reference to the live settings, the rate check at the end
    // would hold whatever happened.
    const JvChannelSettings old = d->getCurrentSettings();
    JvChannelSettings wanted = old;
    wanted.iFrequency = old.iFrequency == 44100 ? 48000 : 44100;
    // The unconfiguration's two requests and every try of the requested
    // configuration fail; the return to the old settings then succeeds.
    b.bus.InjectFault(id, 0, platform::usb::Fault::FailThenSucceed(2 + 7));
    platform::log::Capture log;
    // True means that the device ended up configured, not that the wish was met. With 48000 in
    // force and 44100 wanted, the nine injected failures use up the attempt and the device is back
    // at 48000; only the log and `mConfigureStatus` tell of the failure.
    EXPECT_TRUE(d->onPrepareNewConfig(wanted, 0, false));
    b.bus.ClearFaults(id);
    EXPECT_TRUE(log.Contains("onPrepareNewConfig: reqConfigureDevice returns"));
    EXPECT_TRUE(log.Contains("Setting status: 0x"));
    EXPECT_EQ(d->getCurrentSettings().iFrequency, old.iFrequency);
    EXPECT_EQ(d->getDriverSM()->bIsConfigured.load(), 1u);
    // The failure of the requested settings stays visible.
    EXPECT_NE(service->mConfigureStatus, kIOReturnSuccess);
}

// Recovery takes two calls: `handleStreamBroken(1)` stops the stream and drops the configuration,
// `handleStreamBroken(2)` configures and starts again. Two notices of the same break leave the
// count at 1, which lets one client through the first step.
TEST_F(StreamControlTest, StreamBrokenRecoveryRunsOncePerBreak)
{
    d->startStreaming();
    ASSERT_TRUE(d->m_bStreamingStarted);
    d->stcNotifyStreaming(STC_STREAM_BROKEN, 0);
    d->stcNotifyStreaming(STC_STREAM_BROKEN, 0); // armed once only
    EXPECT_EQ(d->mStreamBrokenCount.load(), 1);

    EXPECT_TRUE(d->handleStreamBroken(1));
    EXPECT_FALSE(d->m_bStreamingStarted);
    EXPECT_EQ(d->getDriverSM()->bIsConfigured.load(), 0u);
    {
        platform::log::Capture log;
        // The break has already been claimed, so this call is turned away and the count ends at 0
        // instead of going below it.
        EXPECT_FALSE(d->handleStreamBroken(1)); // a second client
        EXPECT_TRUE(log.Contains("done by someone else"));
    }
    EXPECT_EQ(d->mStreamBrokenCount.load(), 0);

    // Sets up a break that involved a power-down: the second step must then report the wake after
    // the new configuration and clear the flag.
    d->mbWasPowerDownMode = true;
    // Drops the notices of the break and the first step, so that the codes read below come from
    // the second step alone.
    changes.received.clear();
    EXPECT_TRUE(d->handleStreamBroken(2));
    EXPECT_TRUE(d->m_bStreamingStarted);
    EXPECT_EQ(d->mStreamBrokenCount.load(), 0);
    EXPECT_FALSE(d->mbWasPowerDownMode);
    const std::vector<uint32_t> codes = Codes();
    // Must be fatal: with fewer than two codes, the unsigned `codes.size() - 2` would wrap and
    // index far outside the vector.
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[codes.size() - 2], uint32_t(STC_NewConfig));
    EXPECT_EQ(codes.back(), uint32_t(STC_StreamResumedAfterWake));
}

TEST_F(StreamControlTest, ControlUpdatesApplyTheClientsWishAndNotify)
{
    DriverSM& sm = *d->getDriverSM();
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. The 5 each one
        // passes is the sender expected in the notice.
        bool (*update)(QvDevice&);
        uint32_t code;
    } cases[] = {
        {"mute", [](QvDevice& x) { return x.UpdateMuteStatus(5); }, STC_ChangeMute},
        {"data source", [](QvDevice& x) { return x.UpdateDataSourceSelector(5); }, STC_ChangeDataSource},
        {"volume", [](QvDevice& x) { return x.UpdateVolumeStatus(false, 5); }, STC_ChangeVolume},
        {"volume, notify only", [](QvDevice& x) { return x.UpdateVolumeStatus(true, 5); }, STC_ChangeVolume},
    };
    // The synthesizer has no audio-class controls: a wish in its block is
    // not taken, the block shows the device's state again (also after a
    // notice only: it was left showing the wish).
    for (const Case& k : cases) {
        // Emptied for every case, as exactly one notice per update is checked.
        changes.received.clear();
        // Gives each case the same starting point, whatever the update before it left in the saved
        // controls.
        std::memset(&sm.mSavedControls, 0, sizeof sm.mSavedControls);
        sm.mControls.cOut.cEndpoints[0].iMute = 1; // the client's wish
        EXPECT_TRUE(k.update(*d)) << k.name; // nothing refused by the device
        EXPECT_EQ(sm.mControls.cOut.cEndpoints[0].iMute, 0) << k.name;
        EXPECT_EQ(sm.mControls.cOut.iCount, 0u) << k.name;
        ASSERT_EQ(changes.received.size(), 1u) << k.name;
        EXPECT_EQ(changes.received[0].code, k.code) << k.name;
        EXPECT_EQ(changes.received[0].sender.load(), 5u) << k.name;
    }

    // A client's block saying the device can monitor does not give it a
    // monitor (it did: the block was the record): a monitor value is
    // refused, the value in force (0) answers success, nothing is reported.
    sm.mControls.bCanMonitor = 1;
    sm.mControls.iMonitor = 0;
    changes.received.clear();
    EXPECT_EQ(d->UpdateMonitorStatus(3, 5), kIOReturnUnsupported);
    EXPECT_FALSE(d->getCanMonitor());
    EXPECT_EQ(d->getMonitorValue(), 0u);
    EXPECT_EQ(d->UpdateMonitorStatus(0, 5), kIOReturnSuccess);
    EXPECT_TRUE(Codes().empty());

    // The Selvorn routing belongs to the Selvorn device only.
    EXPECT_EQ(d->UpdateSelvornRouting(2, 5), kIOReturnUnsupported);
    // The same rule as for the monitor: the value 2 is refused, while 0, already in force,
    // succeeds without changing anything. The getter and the shared block must both still show 0.
    EXPECT_EQ(d->UpdateSelvornRouting(0, 5), kIOReturnSuccess);
    EXPECT_EQ(d->getSelvornRoutingValue(), 0u);
    EXPECT_EQ(sm.mControls.iSelvornRouting, 0u);
}

} // namespace

