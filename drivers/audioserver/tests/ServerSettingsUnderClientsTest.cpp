// Generated: the server driver on devices of every width, end to end on the
// full-stack rig (the test host, the real kernel driver, a second kernel
// client), under sequences of what a host and another client do. The rules
// it checks: the IO cycle writes only inside the host's buffers, each as wide
// as the stream reports (beside hostChannels, JvASPlugInDeviceIO.cpp); a
// setting the device reports anew is told, whichever path took it in, and
// once nothing waits every value reported is the kernel's (the configuration
// tables beside PerformConfigChange and AbortConfigChange).
//
// Devices: one profile per row, the inputs running 1..12 and the outputs
// 12..1 (the driver personality's record fixes what the kernel runs), so
// every width from 1 to 12 is met in each direction. Per device, a seeded
// sequence of steps:
//   - the host starts or stops IO; while IO runs it runs a few cycles into
//     buffers as wide as it last read the streams, guard samples after them;
//   - another client runs the device at the other rate (the kernel's notice
//     asks the host for a new-configuration change);
//   - the host sets the other rate; now and then the server's next request
//     is refused on its way to the kernel;
//   - the host performs what waits, leaves it waiting, or aborts one change
//     (never more than two in a row: the bound of asking again is
//     ServerConfigChangeTest's);
//   - the host turns the input stream off and on.
// After each step: no sample past the host's buffers; the rate and both
// streams' formats read anew differ from the host's view only when the host
// was told; with nothing waiting, they are the kernel's.
#include "drivers/audioserver/Plug-In/JvASConfigActions.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/JvIOLog.h"
#include "drivers/audioserver/Plug-In/testing/DeviceRef.h"
#include "drivers/audioserver/Plug-In/testing/DriverUnload.h"
#include "drivers/audioserver/tests/ChannelCountDevices.h"
#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/common/DeviceIdentities.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/rig/FullStackRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using audioserver::test::DeviceRef;
using audioserver::test::GuardedHostBuffer;
using platform::coreaudio::test::PlugInHost;
using sim::rig::FullStackRig;

constexpr uint16_t kVendor = kLayoutMakerVendorID;
constexpr uint16_t kFirstProduct = 0x0C20; // one product per row
constexpr unsigned kWidest = 12;
constexpr unsigned kSteps = 20;
constexpr UInt32 kFrames = 256;

// What the host knows of the device: what it read, read again when told.
struct View {
    Float64 rate = 0;
    AudioStreamBasicDescription input{}, output{};
};

bool SameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    return a.mSampleRate == b.mSampleRate && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBytesPerFrame == b.mBytesPerFrame;
}

class ServerSettingsUnderClientsTest : public ::testing::TestWithParam<unsigned> {
protected:
    FullStackRig rig{sim::rig::RigOptions{.mode = sim::rig::ServiceMode::Threads, .plugSynthesizer = false}};
    PlugInHost host;
    AudioObjectID mDevice = 0, mInStream = 0, mOutStream = 0;
    std::unique_ptr<DriverConnection> mOther;
    View mView;
    size_t mNoticesSeen = 0;
    bool mRunning = false;
    UInt32 mAborts = 0; // in a row
    GuardedHostBuffer mInput, mOutput;
    // Counts over the run, for the report.
    unsigned mCycles = 0, mOtherRates = 0, mRefused = 0, mStarts = 0, mToldAnew = 0;

    void SetUp() override
    {
        const unsigned inputs = GetParam(), outputs = kWidest + 1 - inputs;
        mDevice = audioserver::test::PlugAndLoad(rig, host, kVendor, uint16_t(kFirstProduct + inputs), inputs, outputs,
                                                 true);
        ASSERT_NE(mDevice, 0u);
        Settle();
        const DeviceRef device(mDevice);
        mInStream = device->InputStreamID();
        mOutStream = device->OutputStreamID();
        mOther = std::make_unique<DriverConnection>(io_service_t(device->getService()));
        ASSERT_TRUE(mOther->ioIsOpen());
        ASSERT_EQ(Kernel().iInChannels, inputs);
        ASSERT_EQ(Kernel().iOutChannels, outputs);
        mView = Read();
        mNoticesSeen = host.Notices().size();
        // The host performs, leaves or aborts what is asked of it as the
        // steps say.
        host.AnswerConfigurationChanges(false);
    }
    void TearDown() override
    {
        platform::iokit::test::FailConnectMethod(kAudioServerMethodCallDriver, 0, 0);
        if (mRunning)
            (void)host.StopIO(mDevice);
        mOther.reset();
        audioserver::test::UnloadDriver(host);
    }

    void Settle()
    {
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
        host.Settle();
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
    }
    const JvChannelSettings& Kernel() const { return mOther->m_pDriverSM->mChannelSettings; }
    View Read() const
    {
        View view;
        EXPECT_EQ(host.Get(mDevice, kAudioDevicePropertyNominalSampleRate, sizeof view.rate, &view.rate), 0);
        EXPECT_EQ(host.Get(mInStream, kAudioStreamPropertyPhysicalFormat, sizeof view.input, &view.input), 0);
        EXPECT_EQ(host.Get(mOutStream, kAudioStreamPropertyPhysicalFormat, sizeof view.output, &view.output), 0);
        return view;
    }
    bool Noticed(AudioObjectID object, AudioObjectPropertySelector selector, size_t from) const
    {
        const std::vector<PlugInHost::Notice> notices = host.Notices();
        for (size_t i = from; i < notices.size(); ++i)
            if (notices[i].objectID == object)
                for (const AudioObjectPropertyAddress& a : notices[i].addresses)
                    if (a.mSelector == selector)
                        return true;
        return false;
    }
    std::vector<PlugInHost::ConfigurationRequest> Waiting() const
    {
        std::vector<PlugInHost::ConfigurationRequest> waiting;
        const DeviceRef device(mDevice);
        for (const PlugInHost::ConfigurationRequest& r : host.ConfigurationRequests())
            if (r.deviceID == mDevice && device->WaitingChange(r.info))
                waiting.push_back(r);
        return waiting;
    }

    // ---- the steps -------------------------------------------------------------------
    void StartOrStop()
    {
        if (mRunning) {
            EXPECT_EQ(host.StopIO(mDevice), 0);
            mRunning = false;
            return;
        }
        const DeviceRef device(mDevice);
        const OSStatus started =
            host.StartIO(mDevice, mView.rate, kFrames, device->getSafetyOffset(true) + device->getLatency(true),
                         device->getSafetyOffset(false) + 2 * kFrames);
        EXPECT_EQ(started, 0);
        mRunning = started == 0;
        mStarts += mRunning ? 1 : 0;
    }
    void Cycles(unsigned count)
    {
        if (!mRunning)
            return;
        unsigned run = 0;
        PlugInHost::IOCycle cycle{};
        (void)rig.RunUntil(
            [&] {
                while (run < count && host.NextCycleDue(mDevice, cycle)) {
                    // As wide as the host last read the streams.
                    mInput.Size(kFrames, mView.input.mChannelsPerFrame, 7);
                    mOutput.Size(kFrames, mView.output.mChannelsPerFrame, 0x100);
                    (void)host.RunCycle(mDevice, cycle, mInput.Data(), mOutput.Data());
                    EXPECT_EQ(mInput.WrittenPast(), 0u) << "written past the host's input buffer of "
                                                        << mView.input.mChannelsPerFrame << " channels";
                    EXPECT_EQ(mOutput.WrittenPast(), 0u) << "written past the host's output buffer";
                    ++run;
                }
                return run == count;
            },
            200);
        mCycles += run;
    }
    Float64 OtherRate(Float64 rate) const { return rate == 44100 ? 48000 : 44100; }
    void AnotherClientsRate()
    {
        JvChannelSettings wanted = Kernel();
        wanted.iFrequency = uint32_t(OtherRate(Float64(wanted.iFrequency)));
        mOther->mDispatch.body.settings = wanted;
        EXPECT_TRUE(mOther->callDriver(Req_PrepareNewConfigRegular));
        // The kernel's notice, heard on the plug-in's queue, asks the host.
        EXPECT_TRUE(rig.RunUntil(
            [&] {
                Settle();
                const std::vector<PlugInHost::ConfigurationRequest> waiting = Waiting();
                return std::any_of(waiting.begin(), waiting.end(), [](const PlugInHost::ConfigurationRequest& r) {
                    return r.action == kChangeNewConfig;
                });
            },
            2000))
            << "another client's rate asked nothing of the host";
        ++mOtherRates;
    }
    void HostSetsTheRate(bool refused)
    {
        const Float64 rate = OtherRate(mView.rate);
        if (refused) {
            platform::iokit::test::FailConnectMethod(kAudioServerMethodCallDriver, 1, kIOReturnError);
            ++mRefused;
        }
        const AudioObjectPropertyAddress address{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal,
                                                 0};
        EXPECT_EQ(host.Calls().SetPropertyData(host.Driver(), mDevice, 0, &address, 0, nullptr, sizeof rate, &rate), 0);
        Settle();
    }
    void Perform()
    {
        for (const PlugInHost::ConfigurationRequest& r : Waiting())
            (void)host.Calls().PerformDeviceConfigurationChange(host.Driver(), mDevice, r.action, r.info);
        platform::iokit::test::FailConnectMethod(kAudioServerMethodCallDriver, 0, 0);
        mAborts = 0;
    }
    void AbortOne()
    {
        const std::vector<PlugInHost::ConfigurationRequest> waiting = Waiting();
        if (waiting.empty() || mAborts == 2)
            return Perform();
        EXPECT_EQ(host.Calls().AbortDeviceConfigurationChange(host.Driver(), mDevice, waiting[0].action,
                                                              waiting[0].info),
                  0);
        ++mAborts;
        Settle();
    }
    void ToggleInput()
    {
        const AudioObjectPropertyAddress address{kAudioStreamPropertyIsActive, kAudioObjectPropertyScopeGlobal, 0};
        UInt32 active = 0;
        EXPECT_EQ(host.Get(mInStream, kAudioStreamPropertyIsActive, sizeof active, &active), 0);
        active = active ? 0 : 1;
        EXPECT_EQ(host.Calls().SetPropertyData(host.Driver(), mInStream, 0, &address, 0, nullptr, sizeof active,
                                               &active),
                  0);
    }

    // ---- the checks after each step ----------------------------------------------------------
    void Check(const char* step)
    {
        SCOPED_TRACE(step);
        Settle();
        const View now = Read();
        const size_t from = mNoticesSeen;
        mNoticesSeen = host.Notices().size();
        struct Value {
            const char* name;
            bool changed;
            AudioObjectID object;
            AudioObjectPropertySelector selector;
        };
        const Value values[] = {
            {"the rate", now.rate != mView.rate, mDevice, kAudioDevicePropertyNominalSampleRate},
            {"the input's format", !SameFormat(now.input, mView.input), mInStream, kAudioStreamPropertyPhysicalFormat},
            {"the output's format", !SameFormat(now.output, mView.output), mOutStream,
             kAudioStreamPropertyPhysicalFormat},
        };
        for (const Value& v : values) {
            if (!v.changed)
                continue;
            ++mToldAnew;
            EXPECT_TRUE(Noticed(v.object, v.selector, from)) << v.name << " reported anew and not told";
        }
        mView = now;
        if (!Waiting().empty())
            return;
        const JvChannelSettings kernel = Kernel();
        EXPECT_EQ(now.rate, Float64(kernel.iFrequency)) << "the rate reported is not the kernel's";
        EXPECT_EQ(now.input.mSampleRate, Float64(kernel.iFrequency));
        EXPECT_EQ(now.output.mSampleRate, Float64(kernel.iFrequency));
        EXPECT_EQ(now.input.mChannelsPerFrame, std::min(kernel.iInChannels, 2u)) << "the input reports at most 2";
        EXPECT_EQ(now.output.mChannelsPerFrame, kernel.iOutChannels);
    }
};

TEST_P(ServerSettingsUnderClientsTest, TheHostsBuffersAndEveryReportedValueHoldUnderEverySequence)
{
    std::mt19937 random(1000 + GetParam());
    static const char* const kNames[] = {"start or stop", "cycles",          "another client's rate",
                                         "the host's rate", "a refused rate", "perform",
                                         "leave waiting",  "abort one",       "toggle the input"};
    // How often each step is drawn (in the order of the names).
    std::discrete_distribution<unsigned> draw({3, 3, 3, 2, 1, 2, 1, 1, 1});
    // Every sequence opens with an IO start while another client's rate
    // waits to be adopted, and runs on from there.
    const unsigned opening[] = {2, 0, 1};
    for (unsigned step = 0; step < kSteps; ++step) {
        const unsigned kind = step < std::size(opening) ? opening[step] : draw(random);
        SCOPED_TRACE(testing::Message() << "step " << step << ": " << kNames[kind]);
        switch (kind) {
        case 0: StartOrStop(); break;
        case 1: Cycles(4); break;
        case 2: AnotherClientsRate(); break;
        case 3: HostSetsTheRate(false); break;
        case 4: HostSetsTheRate(true); break;
        case 5: Perform(); break;
        case 6: break; // what waits stays waiting
        case 7: AbortOne(); break;
        default: ToggleInput(); break;
        }
        Check(kNames[kind]);
        Cycles(2);
        if (HasFailure())
            return;
    }
    // Whatever still waits, performed: the device ends on what the kernel runs.
    Perform();
    Check("the end");
    JvIOLog::Flush();
    RecordProperty("summary", std::to_string(mCycles) + " cycles, " + std::to_string(mStarts) +
                                                 " starts, " + std::to_string(mOtherRates) + " other clients' rates, " +
                                                 std::to_string(mRefused) + " refused, " + std::to_string(mToldAnew) +
                                                 " values told anew");
}

INSTANTIATE_TEST_SUITE_P(Widths, ServerSettingsUnderClientsTest, ::testing::Range(1u, kWidest + 1),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "in" + std::to_string(kWidest + 1 - info.param) +
                                    "out";
                         });

} // namespace
