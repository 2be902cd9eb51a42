// Latencies and safety offsets by device kind and rate, the zero-time-stamp
// period, and the configuration changes that need no kernel.
#include "drivers/audioserver/Plug-In/JvASConfigActions.h"
#include "drivers/audioserver/Plug-In/JvASConfigChanges.h"
#include "drivers/audioserver/Plug-In/JvASDeviceModels.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/audioserver/Plug-In/testing/RingDevice.h"
#include "drivers/common/testing/APIDeviceInfoBuilder.h"
#include "drivers/common/testing/StoreTrap.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/CAException.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using audioserver::test::RingDevice;

namespace {

enum class Kind { Plain, VantrelBulk, Varnak, FiveMs, ExtraInputSafety };

struct LatencyCase {
    Kind kind;
    bool highSpeed;
    uint32_t rate;
    UInt32 extraMs;
    UInt32 inLatency, outLatency, inSafety, outSafety;
};

void MakeKind(RingDevice& device, const LatencyCase& c)
{
    uint16_t vendor = kMorvexVendorID, product = kTalvoZNProductID;
    switch (c.kind) {
    case Kind::Varnak: vendor = kVarnakVendorID, product = 4; break;
    case Kind::FiveMs: vendor = jvas::kFiveMsSafetyModels[1].idVendor, product = jvas::kFiveMsSafetyModels[1].idProduct; break;
    case Kind::ExtraInputSafety: vendor = jvas::kExtraInputSafetyModel.idVendor, product = jvas::kExtraInputSafetyModel.idProduct; break;
    default: break;
    }
    device.SetKind(vendor, product, c.highSpeed, c.rate);
    if (c.kind == Kind::VantrelBulk) {
        device.SetFeature(kSpecFeatureValid);
        device.SetFeature(kSpecFeatureBulk);
    }
    device.SetExtraOutputLatency(c.extraMs);
}

TEST(DeviceLatencyTest, LatenciesAndSafetyOffsetsByKindAndRate)
{
    const LatencyCase cases[] = {
        // The two worked values: a high-speed bulk device, a high-speed Farlink.
        {Kind::VantrelBulk, true, 48000, 0, 135, 413, 85, 48},
        {Kind::Varnak, true, 48000, 0, 448, 496, 144, 48},
        {Kind::Varnak, true, 96000, 0, 448, 496, 288, 96},
        // Plain devices: input (extra + 5.6 / 4.8 ms), output (4.5 / 8.5 / 10 ms).
        {Kind::Plain, true, 48000, 0, 268, 216, 192, 48},
        {Kind::Plain, false, 44100, 3, 343, 374, 308, 44},
        {Kind::Plain, true, 32000, 0, 153, 288, 128, 32},
        {Kind::Plain, true, 96000, 0, 537, 960, 384, 96},
        {Kind::Plain, true, 0, 0, 0, 0, 176, 44}, // no rate: offsets at 44100, latencies 0
        {Kind::FiveMs, true, 48000, 0, 268, 216, 240, 48},
        {Kind::ExtraInputSafety, true, 48000, 0, 268, 216, 252, 48},
    };
    for (const LatencyCase& c : cases) {
        RingDevice device;
        MakeKind(device, c);
        SCOPED_TRACE(testing::Message() << int(c.kind) << " " << c.rate << " hs " << c.highSpeed);
        EXPECT_EQ(device.getLatency(true), c.inLatency);
        EXPECT_EQ(device.getLatency(false), c.outLatency);
        EXPECT_EQ(device.getSafetyOffset(true), c.inSafety);
        EXPECT_EQ(device.getSafetyOffset(false), c.outSafety);
    }
}

TEST(DeviceLatencyTest, ChangesAreNotifiedOnceAndForcedValuesWin)
{
    platform::coreaudio::test::PlugInHost host;
    JvASPlugInPlugIn::SetHost(host.Host());
    RingDevice device;
    device.SetKind(kMorvexVendorID, kTalvoZNProductID, true, 48000);
    device.updateLatencies();
    device.updateSafetyOffsets();
    const size_t notices = host.Notices().size();
    EXPECT_EQ(notices, 2u) << "'ltnc' and 'saft'";
    device.updateLatencies();
    device.updateSafetyOffsets();
    EXPECT_EQ(host.Notices().size(), notices) << "nothing changed";

    device.ForceInputLatency(0);
    EXPECT_EQ(device.getLatency(true), 0u);
    ASSERT_EQ(host.Notices().size(), notices + 1);
    EXPECT_EQ(host.Notices().back().addresses[0].mSelector, CoreAudioFourCC("ltnc"));
    device.ForceInputLatency(-1);
    EXPECT_EQ(device.getLatency(true), 268u);
    JvASPlugInPlugIn::SetHost(nullptr);
}

// The output write offset, which every IO write reads, is never seen at a
// value between the old and the new one: a latency read (any host thread,
// no IO gate) recomputing it with a write-ahead forced stores it once, or not
// at all when it stays. The read is stopped after each of its stores to the
// offset's page and the value an IO write would read there recorded.
TEST(DeviceLatencyTest, ALatencyReadNeverShowsTheWritesAnotherWriteOffset)
{
    auto device = std::make_unique<RingDevice>(); // on the heap: the trap closes the offset's page
    device->SetKind(kMorvexVendorID, kTalvoZNProductID, true, 48000);
    struct Case {
        int32_t forced;
        UInt32 offset; // in force before and after the read
    };
    for (const Case& c : {Case{100, 100}, Case{-1, 500}}) {
        SCOPED_TRACE(c.forced);
        device->ForceOutputWriteOffset(c.forced);
        device->updateLatencies();
        ASSERT_EQ(device->OutputWriteOffset(), c.offset);
        std::array<UInt32, 256> seen{};
        size_t stores = 0;
        drivercommon::test::TrapStores(
            drivercommon::test::PageOf(device->OutputWriteOffsetAddress()), [&] { device->getLatency(false); },
            [&] {
                if (stores < seen.size())
                    seen[stores++] = device->OutputWriteOffset();
            });
        for (size_t i = 0; i < stores; ++i)
            EXPECT_EQ(seen[i], c.offset) << "after store " << i;
        EXPECT_EQ(device->OutputWriteOffset(), c.offset);
    }
}

// A ring device of two channels each way, initialised and active as
// activation leaves it.
void MakeActive(RingDevice& device)
{
    device.Configure(2, 2, 2, 2);
    device.MarkInitialized();
    device.JvASPlugInObject::Activate();
}

// Runs `call` (a get or set of the device) on a thread that starts while
// the test holds the state lock, as a deactivation under way does; the
// device is deactivated under that lock, which is then let go. The wait
// lets the call get as far as it can (the queues' idle threads are sleepers
// too, so it is no proof of where it is: the outcome must not depend on it).
// Answers the call's status and whether it had ended while the lock was held.
struct MetDeactivation {
    OSStatus answer = 0;
    bool endedUnderTheLock = false;
};
MetDeactivation MeetADeactivation(RingDevice& device, const std::function<void()>& call)
{
    MetDeactivation met;
    std::atomic<bool> ended{false};
    if (!device.StateMutex().Lock())
        ADD_FAILURE() << "the state lock was held already";
    const size_t idle = platform::clock::Sleepers();
    platform::Thread thread([&] {
        try {
            call();
        } catch (const CAException& e) {
            met.answer = e.GetError();
        }
        ended = true;
    });
    (void)platform::clock::WaitForSleepers(idle + 1, 1000);
    met.endedUnderTheLock = ended.load();
    device.Deactivate();
    device.StateMutex().Unlock();
    thread.join();
    return met;
}

// The configuration requests the host has received so far.
std::vector<platform::coreaudio::test::PlugInHost::ConfigurationRequest>
Requested(platform::coreaudio::test::PlugInHost& host)
{
    CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {}); // the requests on their way
    return host.ConfigurationRequests();
}

// A read that meets a deactivation (it waits for the state lock while the
// device is deactivated) answers an error or writes its whole value: never
// success over a buffer it left as it was. Whether the read got to the lock
// before the deactivation began is not known (the queues' idle threads are
// sleepers too), so each read is made a few times: the rule holds for both.
TEST(DeviceConfigTest, AReadMeetingADeactivationAnswersAnErrorOrItsValue)
{
    const struct {
        const char* name;
        bool stream;
        AudioObjectPropertySelector selector;
    } cases[] = {{"the input's physical format", true, kAudioStreamPropertyPhysicalFormat},
                 {"the output's virtual format", true, kAudioStreamPropertyVirtualFormat},
                 {"the clock source", false, kAudioDevicePropertyClockSource}};
    for (const auto& c : cases) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE(c.name);
            platform::clock::ScopedVirtual clock;
            platform::coreaudio::test::PlugInHost host;
            JvASPlugInPlugIn::SetHost(host.Host());
            RingDevice device;
            MakeActive(device);
            const AudioObjectID object = !c.stream ? device.GetObjectID()
                                         : c.selector == kAudioStreamPropertyPhysicalFormat ? device.InputStreamID()
                                                                                            : device.OutputStreamID();
            const AudioObjectPropertyAddress address{c.selector, kAudioObjectPropertyScopeGlobal, 0};
            CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
            host.Settle();
            unsigned char value[sizeof(AudioStreamBasicDescription)];
            std::memset(value, 0xA5, sizeof value);
            UInt32 written = 0;
            const OSStatus answer = MeetADeactivation(device, [&] {
                device.GetPropertyData(object, 0, address, 0, nullptr, UInt32(sizeof value), written, value);
            }).answer;
            if (answer == 0) {
                ASSERT_GT(written, 0u) << "success with nothing written";
                unsigned char untouched[sizeof value];
                std::memset(untouched, 0xA5, sizeof untouched);
                EXPECT_NE(std::memcmp(value, untouched, written), 0) << "success over a buffer left as it was";
            }
            JvASPlugInPlugIn::SetHost(nullptr);
        }
    }
}

// A data source's name is read from the kernel's control record, which a
// deactivation unmaps under the state lock: the read waits for that lock
// (before, it read the record while a deactivation held it, and could read
// it as it was unmapped), and once the device is gone it answers 'stop'.
TEST(DeviceConfigTest, ADataSourceNameWaitsForADeactivationUnderWay)
{
    platform::clock::ScopedVirtual clock;
    platform::coreaudio::test::PlugInHost host;
    JvASPlugInPlugIn::SetHost(host.Host());
    RingDevice device;
    MakeActive(device);
    device.State().mControls.cOut.iCount = 2;
    device.State().mControls.cOut.iSelector = 1;
    device.TakeDataSourceCounts();
    AudioObjectID ids[8];
    device.OwnedObjectIDs(ids);
    const AudioObjectPropertyAddress address{kAudioSelectorControlPropertyItemName, kAudioObjectPropertyScopeGlobal, 0};
    const UInt32 item = 1;
    CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
    host.Settle();
    CFStringRef name = nullptr;
    UInt32 written = 0;
    const MetDeactivation met = MeetADeactivation(device, [&] {
        device.GetPropertyData(ids[7], 0, address, sizeof item, &item, UInt32(sizeof name), written, &name);
    });
    const OSStatus answer = met.answer;
    EXPECT_FALSE(met.endedUnderTheLock) << "the record was read while a deactivation held the state lock";
    if (answer == 0) {
        ADD_FAILURE() << "a name answered for a device gone";
        if (name)
            CFRelease(name);
    } else {
        EXPECT_EQ(answer, kAudioHardwareNotRunningError);
    }
    JvASPlugInPlugIn::SetHost(nullptr);
}

// A data source the host chose is the selector's current item once the
// kernel has selected it: the item read is the kernel's selection, and the
// host is told of it. One the kernel refuses leaves the kernel's record as
// it was (the saved copy put back), the change answers 'nope' and the host
// is told to read the item in force again.
TEST(DeviceConfigTest, ADataSourceIsReportedOnlyOnceTheKernelSelectedIt)
{
    platform::coreaudio::test::PlugInHost host;
    JvASPlugInPlugIn::SetHost(host.Host());
    RingDevice device;
    MakeActive(device);
    device.State().mControls.cOut.iCount = 2; // two output sources, the first selected
    device.State().mControls.cOut.iSelector = 1;
    device.TakeDataSourceCounts();
    bool selects = true;
    device.AnswerKernelRequests(
        [&](uint32_t request, OSXDispatch&) { return request == Req_UpdateDataSourceSelector && selects; });
    AudioObjectID ids[8];
    device.OwnedObjectIDs(ids);
    const AudioObjectID selector = ids[7];
    const AudioObjectPropertyAddress currentItem{kAudioSelectorControlPropertyCurrentItem,
                                                 kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
    auto current = [&] {
        UInt32 item = 0, size = 0;
        device.GetPropertyData(selector, 0, currentItem, 0, nullptr, sizeof item, size, &item);
        return item;
    };
    struct Case {
        const char* name;
        bool selects;
        UInt32 asked;
        UInt32 current;
        OSStatus answer;
        bool told;
    };
    for (const Case& c : {Case{"selected", true, 2, 2, 0, true},
                          Case{"refused by the kernel", false, 1, 2, kAudioHardwareIllegalOperationError, true}}) {
        SCOPED_TRACE(c.name);
        selects = c.selects;
        const size_t from = host.Notices().size();
        const size_t asked = Requested(host).size();
        device.SetPropertyData(selector, 0, currentItem, 0, nullptr, sizeof c.asked, &c.asked);
        const auto requests = Requested(host);
        ASSERT_EQ(requests.size(), asked + 1);
        EXPECT_EQ(requests.back().action, UInt64(kChangeOutputDataSource));
        EXPECT_EQ(device.PerformConfigChange(requests.back().action, requests.back().info), c.answer);
        EXPECT_EQ(current(), c.current);
        EXPECT_EQ(device.State().mControls.cOut.iSelector, c.current == 2 ? 2 : 1) << "the kernel's record";
        bool told = false;
        const auto notices = host.Notices();
        for (size_t i = from; i < notices.size(); ++i)
            told |= notices[i].objectID == selector &&
                    notices[i].addresses[0].mSelector == kAudioSelectorControlPropertyCurrentItem;
        EXPECT_EQ(told, c.told);
    }
    JvASPlugInPlugIn::SetHost(nullptr);
}

TEST(DeviceConfigTest, ZeroTimeStampPeriodIsThePowerOfTwoWithinTheRing)
{
    const struct {
        UInt32 channels, period;
    } cases[] = {{0, 65536}, {1, 131072}, {2, 65536}, {6, 16384}, {10, 8192}, {12, 8192}};
    for (const auto& c : cases)
        EXPECT_EQ(JvASPlugInDevice::zeroTimeStampPeriod(c.channels), c.period) << c.channels;
}

TEST(DeviceConfigTest, NothingIsPerformedBeforeInitialisation)
{
    platform::clock::ScopedVirtual clock{1'000'000'000, true};
    platform::log::Capture log;
    RingDevice device;
    device.Suspend();
    EXPECT_EQ(device.PerformConfigChange(0, nullptr), kAudioHardwareNotRunningError);
    EXPECT_TRUE(log.Contains("Not initialized yet\n"));
    EXPECT_TRUE(device.InStreamingSuspended()) << "the change was dropped";

    device.MarkInitialized();
    EXPECT_EQ(device.PerformConfigChange(0, nullptr), 0);
    EXPECT_TRUE(log.Contains("PerformConfigChange received kJvConfigWakeUp"));
    EXPECT_FALSE(device.InStreamingSuspended());

    device.Suspend();
    EXPECT_EQ(device.AbortConfigChange(0, nullptr), 0);
    EXPECT_TRUE(device.InStreamingSuspended()) << "an abort changes nothing";
}

// A new kernel configuration that changes only the input's width (a mono
// input becoming stereo, which the synthesizer cannot be made to do on the
// rig): the device's latency and the input stream's two format properties
// are notified, nothing of the output stream.
TEST(DeviceConfigTest, AnInputOnlyFormatChangeNotifiesTheInputStreamOnly)
{
    platform::clock::ScopedVirtual clock{1'000'000'000, true};
    platform::coreaudio::test::PlugInHost host;
    JvASPlugInPlugIn::SetHost(host.Host());
    RingDevice device;
    device.Configure(1, 1, 2, 2);
    device.MarkInitialized();
    JvChannelSettings kernel = device.ChannelSettings();
    kernel.iInChannels = 2;
    device.State().mChannelSettings = kernel;
    using Noticed = std::vector<std::pair<AudioObjectID, AudioObjectPropertySelector>>;
    const auto perform = [&] {
        const size_t from = host.Notices().size();
        EXPECT_EQ(device.PerformConfigChange(kChangeNewConfig, nullptr), 0);
        Noticed noticed;
        const std::vector<platform::coreaudio::test::PlugInHost::Notice> notices = host.Notices();
        for (size_t i = from; i < notices.size(); ++i)
            for (const AudioObjectPropertyAddress& a : notices[i].addresses)
                noticed.emplace_back(notices[i].objectID, a.mSelector);
        return noticed;
    };
    const Noticed expected{{device.GetObjectID(), CoreAudioFourCC("ltnc")},
                           {device.InputStreamID(), CoreAudioFourCC("pft ")},
                           {device.InputStreamID(), CoreAudioFourCC("pfta")}};
    EXPECT_EQ(perform(), expected);
    EXPECT_EQ(device.ChannelSettings().iInChannels, 2u);
    EXPECT_EQ(device.ReportedChannelSettings().iOutChannels, 2u);
    EXPECT_EQ(perform(), Noticed{}) << "the same configuration again changes nothing";
    JvASPlugInPlugIn::SetHost(nullptr);
}

// The host performs a new configuration while its IO runs (it does not stop
// and start IO around it). Laying the input ring out for the new channels
// starts the ring's frames again at 0 and clears its zero time stamp; the
// kernel's input comes some time later. The change waits for it (1 s at
// most) and anchors the host's next input sample time there. When it comes
// later, the change asks the host for a wake-up change (one outstanding at a
// time), whose end waits again: the host here answers each request as the
// server does. Either way the next cycle reads the new frames (no wait, no
// underrun), and the zero time stamp carries the host's time line on, dated
// by the kernel's time stamps.
TEST(DeviceConfigTest, ANewConfigurationWhileIORunsCarriesTheHostsTimeLineOntoTheNewRing)
{
    const struct {
        unsigned inputAfterMs;
        bool otherChangeFirst; // another change, performed before the host answers the request
        size_t wakeUps;        // asked of the host
    } cases[] = {{5, false, 0}, {1500, false, 1}, {2500, false, 2}, {2500, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputAfterMs << " ms, other change first " << c.otherChangeFirst);
        platform::clock::ScopedVirtual clock;
        platform::clock::SetAutoAdvance(true);
        platform::clock::ScopedParticipant participant;
        platform::coreaudio::test::PlugInHost host;
        JvASPlugInPlugIn::SetHost(host.Host());
        platform::log::Capture log;
        RingDevice device;
        device.Configure(2, 2, 2, 2);
        device.MarkInitialized();
        device.MarkAttached();
        device.MarkStarted();
        device.KernelDatedInput();
        device.Input().setFramePos(1000);
        device.AnchorAsStarted();
        device.KernelWroteInput(1000 + 512);
        AudioServerPlugInIOCycleInfo cycle{};
        // As wide as the input stream reports, before and after the change
        // (at most 2 channels).
        std::vector<int32_t> buffer(256 * 2, -1);
        for (Float64 time : {0.0, 256.0}) {
            cycle.mInputTime.mSampleTime = time;
            ASSERT_EQ(
                device.DoIOOperation(0, kAudioServerPlugInIOOperationReadInput, 256, cycle, buffer.data(), nullptr), 0);
        }
        JvChannelSettings kernel = device.ChannelSettings();
        kernel.iInChannels = 4;
        device.State().mChannelSettings = kernel;

        platform::Thread input([&] {
            platform::SleepMs(c.inputAfterMs);
            device.KernelDatedInput();
            device.KernelWroteInput(300);
        });
        const auto requested = [&] {
            CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {}); // the request on its way
            return host.ConfigurationRequests();
        };
        EXPECT_EQ(device.PerformConfigChange(kChangeNewConfig, nullptr), 0);
        if (c.otherChangeFirst) {
            EXPECT_EQ(device.PerformConfigChange(kDigitalOutModeWait, nullptr), 0);
            EXPECT_EQ(requested().size(), 1u) << "one request outstanding";
        }
        for (size_t answered = 0; answered < requested().size() && answered < 4; ++answered) {
            const auto request = requested()[answered];
            EXPECT_EQ(request.deviceID, device.GetObjectID());
            EXPECT_EQ(request.action, UInt64(kWakeUp));
            EXPECT_EQ(device.PerformConfigChange(request.action, request.info), 0);
        }
        input.join();
        EXPECT_EQ(requested().size(), c.wakeUps);
        ASSERT_EQ(device.Input().mChannelsPerFrame, 4u) << "the ring was laid out again";
        device.KernelWroteInput(300 + 256);

        Float64 sample = -1;
        UInt64 hostTime = 0, seed = 1;
        device.GetZeroTimeStamp(sample, hostTime, seed);
        EXPECT_EQ(sample, 512.0);
        EXPECT_EQ(hostTime, RingDevice::KernelHostOf(300));
        const uint64_t before = platform::clock::Now();
        cycle.mInputTime.mSampleTime = 512.0;
        ASSERT_EQ(device.DoIOOperation(0, kAudioServerPlugInIOOperationReadInput, 256, cycle, buffer.data(), nullptr),
                  0);
        EXPECT_EQ(platform::clock::Now(), before) << "waited for frames";
        EXPECT_EQ(device.InputUnderruns(), 0u);
        ASSERT_EQ(device.hostChannels(true), 2u);
        for (unsigned f = 0; f < 256; ++f)
            for (unsigned ch = 0; ch < 2; ++ch)
                ASSERT_EQ(buffer[f * 2 + ch], int32_t((300 + f) * 16 + ch)) << "frame " << f << " channel " << ch;
        EXPECT_EQ(log.Count("no input within 1000 ms"), c.wakeUps != 0 ? 1u : 0u) << log.Text();
        EXPECT_FALSE(log.Contains("StartIO")) << "no start was made";
        JvASPlugInPlugIn::SetHost(nullptr);
    }
}

// The host's IO on a ring device anchored as a first start leaves it: the
// input ring dated by the kernel, its frame position 1000 the host's sample
// time 0, two input cycles read.
void StartedAt1000(RingDevice& device)
{
    device.Configure(2, 2, 2, 2);
    device.MarkInitialized();
    device.MarkAttached();
    device.MarkStarted();
    device.KernelDatedInput();
    device.Input().setFramePos(1000);
    device.AnchorAsStarted();
    device.KernelWroteInput(1000 + 512);
    AudioServerPlugInIOCycleInfo cycle{};
    std::vector<int32_t> buffer(256 * 2);
    for (Float64 time : {0.0, 256.0}) {
        cycle.mInputTime.mSampleTime = time;
        EXPECT_EQ(device.DoIOOperation(0, kAudioServerPlugInIOOperationReadInput, 256, cycle, buffer.data(), nullptr), noErr);
    }
}

// Then a new configuration (4 inputs) lays the input ring out again while IO
// runs and no input comes: the change asks the host for a wake-up (one
// request, the only one so far).
void LaidOutAgainWithoutInput(RingDevice& device, platform::coreaudio::test::PlugInHost& host)
{
    JvChannelSettings kernel = device.ChannelSettings();
    kernel.iInChannels = 4;
    device.State().mChannelSettings = kernel;
    EXPECT_EQ(device.PerformConfigChange(kChangeNewConfig, nullptr), 0);
    ASSERT_EQ(Requested(host).size(), 1u) << "a wake-up asked for";
}

// While the input ring laid out again by a change waits for its anchor (no
// input yet: the change asked the host for a wake-up), the host keeps the
// zero time stamp it had, never the idle (0, 0), which would start its time
// line again; once input has come, the wake-up anchors it on the new ring.
TEST(DeviceConfigTest, TheZeroTimeStampStaysWhileARingLaidOutAgainWaitsForItsAnchor)
{
    platform::clock::ScopedVirtual clock;
    platform::clock::SetAutoAdvance(true);
    platform::coreaudio::test::PlugInHost host;
    JvASPlugInPlugIn::SetHost(host.Host());
    RingDevice device;
    Float64 before = -1, during = -1, after = -1;
    UInt64 beforeHost = 0, duringHost = 0, afterHost = 0, seed = 1;
    StartedAt1000(device);
    device.GetZeroTimeStamp(before, beforeHost, seed);
    ASSERT_NE(beforeHost, 0u);
    LaidOutAgainWithoutInput(device, host);

    device.GetZeroTimeStamp(during, duringHost, seed);
    EXPECT_EQ(during, before);
    EXPECT_EQ(duringHost, beforeHost);

    device.KernelDatedInput();
    device.KernelWroteInput(300);
    EXPECT_EQ(device.PerformConfigChange(Requested(host)[0].action, Requested(host)[0].info), 0);
    device.GetZeroTimeStamp(after, afterHost, seed);
    EXPECT_EQ(after, 512.0) << "the host's next input sample time, anchored on the new ring";
    EXPECT_EQ(afterHost, RingDevice::KernelHostOf(300));
    JvASPlugInPlugIn::SetHost(nullptr);
}

// A wake-up the host aborts while the ring laid out again still waits for
// its anchor is asked for again (before, the outstanding request stayed
// marked and nothing asked again: the ring never anchored while IO ran); one
// the device no longer needs is not.
TEST(DeviceConfigTest, AnAbortedWakeUpIsAskedForAgainWhileTheRingWaitsForItsAnchor)
{
    platform::clock::ScopedVirtual clock;
    platform::clock::SetAutoAdvance(true);
    platform::coreaudio::test::PlugInHost host;
    JvASPlugInPlugIn::SetHost(host.Host());
    RingDevice device;
    StartedAt1000(device);
    LaidOutAgainWithoutInput(device, host);
    EXPECT_EQ(device.AbortConfigChange(Requested(host)[0].action, Requested(host)[0].info), 0);
    ASSERT_EQ(Requested(host).size(), 2u) << "the aborted wake-up was not asked for again";
    EXPECT_EQ(Requested(host)[1].action, UInt64(kWakeUp));

    // Input came meanwhile: the wake-up anchors the ring; one aborted after
    // that is not asked again.
    device.KernelDatedInput();
    device.KernelWroteInput(300);
    EXPECT_EQ(device.PerformConfigChange(Requested(host)[1].action, Requested(host)[1].info), 0);
    device.requestConfigurationChange(device.GetObjectID(), kWakeUp);
    ASSERT_EQ(Requested(host).size(), 3u);
    EXPECT_EQ(device.AbortConfigChange(Requested(host)[2].action, Requested(host)[2].info), 0);
    EXPECT_EQ(Requested(host).size(), 3u) << "a wake-up no longer needed asked again";
    JvASPlugInPlugIn::SetHost(nullptr);
}

// A rate change across 96 kHz on the six-output model while IO runs: the
// writes from then on use the converter of the new rate. From 192 kHz (four
// outputs packed) to 96 kHz all six outputs reach the ring; the packer the
// start chose at 192 kHz would keep outputs 5 and 6 silent.
TEST(DeviceConfigTest, AChangeWhileIORunsWritesWithTheConverterOfTheNewRate)
{
    platform::clock::ScopedVirtual clock;
    platform::clock::SetAutoAdvance(true);
    platform::coreaudio::test::PlugInHost host;
    JvASPlugInPlugIn::SetHost(host.Host());
    RingDevice device;
    device.Configure(6, 6, 6, 6);
    device.SetKind(jvas::kSixChannelModel.idVendor, jvas::kSixChannelModel.idProduct, true, 192000);
    device.MarkInitialized();
    device.MarkAttached();
    device.MarkStarted();
    device.UseOutputConverter(audioInt32CopyShift6To4); // as the start chose it at 192 kHz
    JvChannelSettings kernel = device.ChannelSettings();
    kernel.iFrequency = 96000;
    device.State().mChannelSettings = kernel;
    EXPECT_EQ(device.PerformConfigChange(kChangeNewConfig, nullptr), 0);
    ASSERT_EQ(device.ChannelSettings().iFrequency, 96000u);

    constexpr UInt32 kFrames = 64;
    std::vector<int32_t> mix(kFrames * 6);
    for (unsigned f = 0; f < kFrames; ++f)
        for (unsigned ch = 0; ch < 6; ++ch)
            mix[f * 6 + ch] = int32_t((f * 16 + ch + 1) * 256);
    device.Anchor(0, 0);
    ASSERT_EQ(device.WriteOutputData(kFrames, 0, mix.data()), 0);
    const AudioSM& out = device.Output();
    const uint64_t slot = device.OutputWriteOffset();
    for (unsigned f = 0; f < kFrames; ++f)
        for (unsigned ch = 0; ch < 6; ++ch)
            ASSERT_EQ(out.mBuffer[((slot + f) % out.mMaxFrames.load()) * 6 + ch], int32_t(f * 16 + ch + 1))
                << "frame " << f << " output " << ch + 1;
    JvASPlugInPlugIn::SetHost(nullptr);
}

// A kernel restart that keeps the settings (another client's selector
// change) lays the input ring out again under running IO and announces a new
// configuration. Seeing no new settings, the device still asks the host for
// a change (a wake-up), whose end anchors the host's time line on the new
// ring: the zero time stamp goes on and the next read gets the new frames.
// The same notice while the ring keeps its anchor asks for nothing.
TEST(DeviceConfigTest, ANoticeOfTheSameSettingsAnchorsARingLaidOutAgainWhileIORuns)
{
    platform::clock::ScopedVirtual clock;
    platform::clock::SetAutoAdvance(true);
    platform::coreaudio::test::PlugInHost host;
    JvASPlugInPlugIn::SetHost(host.Host());
    platform::log::Capture log;
    RingDevice device;
    StartedAt1000(device);
    device.JvASPlugInObject::Activate();
    device.State().mChannelSettings = device.ChannelSettings();
    const JV_StateChange notice = JV_StateChange::make(STC_NewConfig, 0, 0, 0);

    device.KernelDriverNotificationHandler(&notice);
    EXPECT_TRUE(Requested(host).empty()) << "the ring keeps its anchor";
    EXPECT_TRUE(log.Contains("STC_NewConfig: no change"));

    device.Input().init(2, 48000); // the restart
    device.KernelDatedInput();
    device.KernelWroteInput(300);
    device.KernelDriverNotificationHandler(&notice);
    const auto requests = Requested(host);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].action, UInt64(kWakeUp));
    EXPECT_EQ(device.PerformConfigChange(requests[0].action, requests[0].info), 0);
    device.KernelWroteInput(300 + 256);

    Float64 sample = -1;
    UInt64 hostTime = 0, seed = 1;
    device.GetZeroTimeStamp(sample, hostTime, seed);
    EXPECT_EQ(sample, 512.0);
    EXPECT_EQ(hostTime, RingDevice::KernelHostOf(300));
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mInputTime.mSampleTime = 512.0;
    std::vector<int32_t> buffer(256 * 2, -1);
    ASSERT_EQ(device.DoIOOperation(0, kAudioServerPlugInIOOperationReadInput, 256, cycle, buffer.data(), nullptr), 0);
    EXPECT_EQ(device.InputUnderruns(), 0u);
    EXPECT_EQ(buffer[0], int32_t(300 * 16));
    EXPECT_EQ(buffer[255 * 2 + 1], int32_t((300 + 255) * 16 + 1));
    JvASPlugInPlugIn::SetHost(nullptr);
}

// A change the host performs while a deactivation holds the device's state
// lock waits for it, then finds the connection closed: it reads nothing of
// the state block the deactivation unmapped and answers 'stop'. Forced: the
// test holds the state lock while the change starts, lets it reach the lock,
// deactivates the device and lets go.
TEST(DeviceConfigTest, AChangeWaitingForADeactivationFindsTheConnectionClosed)
{
    platform::clock::ScopedVirtual clock;
    platform::log::Capture log;
    RingDevice device;
    MakeActive(device);
    JvChannelSettings kernel = device.ChannelSettings();
    kernel.iInChannels = 4; // a new configuration to adopt
    device.State().mChannelSettings = kernel;
    ASSERT_TRUE(device.StateMutex().Lock());
    OSStatus answer = 0;
    platform::Thread change([&] { answer = device.PerformConfigChange(kChangeNewConfig, nullptr); });
    ASSERT_TRUE(platform::clock::WaitForSleepers(1)) << "the change waits for the state lock";
    device.Deactivate();
    device.StateMutex().Unlock();
    change.join();
    EXPECT_EQ(answer, kAudioHardwareNotRunningError);
    EXPECT_TRUE(log.Contains("Shared memory null\n"));
    EXPECT_EQ(device.ChannelSettings().iInChannels, 2u) << "nothing adopted";
}

// A set that meets a deactivation (it waits for the state lock while the
// device is deactivated) answers 'stop' and asks nothing of the host; before,
// the rate and the item were asked for and answered as done.
TEST(DeviceConfigTest, ASetMeetingADeactivationAnswersStopAndAsksNothing)
{
    drivercommon::test::APIDeviceInfoBuilder description(kMorvexVendorID, kTalvoZNProductID, 0x0100);
    description.configuration().interface(0, 1).interface(1).alternate(0, 0, 0);
    description.alternate(1, 24, 2).rates({44100, 48000}).endpoint(0x01, 392);
    description.interface(2).alternate(0, 0, 0);
    description.alternate(1, 24, 2).rates({44100, 48000}).endpoint(0x82, 392);
    const Float64 rate = 48000;
    const UInt32 item = 2;
    const struct {
        const char* name;
        bool control;
        AudioObjectPropertySelector selector;
        const void* value;
        UInt32 size;
    } cases[] = {{"the rate", false, kAudioDevicePropertyNominalSampleRate, &rate, sizeof rate},
                 {"the output source", true, kAudioSelectorControlPropertyCurrentItem, &item, sizeof item}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::clock::ScopedVirtual clock;
        platform::coreaudio::test::PlugInHost host;
        JvASPlugInPlugIn::SetHost(host.Host());
        RingDevice device;
        device.Describe(description.info());
        MakeActive(device);
        device.SetKind(kMorvexVendorID, kTalvoZNProductID, true, 44100); // the device runs 44.1 kHz
        device.State().mChannelSettings = device.ChannelSettings();
        device.State().mControls.cOut.iCount = 2;
        device.State().mControls.cOut.iSelector = 1;
        device.TakeDataSourceCounts();
        AudioObjectID ids[8];
        device.OwnedObjectIDs(ids);
        const AudioObjectID object = c.control ? ids[7] : device.GetObjectID();
        const AudioObjectPropertyAddress address{c.selector, kAudioObjectPropertyScopeGlobal, 0};
        // The set meets the deactivation wherever it has got to: a set runs
        // whole under the state lock.
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
        host.Settle();
        const OSStatus answer = MeetADeactivation(device, [&] {
            device.SetPropertyData(object, 0, address, 0, nullptr, c.size, c.value);
        }).answer;
        EXPECT_EQ(answer, kAudioHardwareNotRunningError);
        EXPECT_TRUE(Requested(host).empty()) << "a change asked of the host for a device gone";
        JvASPlugInPlugIn::SetHost(nullptr);
    }
}

// The channel-mode model's channels follow its mode: its streams take their
// format in force (nothing to change, nothing asked of the host) and refuse
// any other, which it offers none of.
TEST(DeviceConfigTest, TheChannelModeModelTakesOnlyItsFormatInForce)
{
    platform::coreaudio::test::PlugInHost host;
    JvASPlugInPlugIn::SetHost(host.Host());
    RingDevice device;
    MakeActive(device);
    device.SetKind(jvas::kChannelModeModel.idVendor, jvas::kChannelModeModel.idProduct, true, 48000);
    const AudioObjectPropertyAddress physical{kAudioStreamPropertyPhysicalFormat, kAudioObjectPropertyScopeGlobal,
                                              kAudioObjectPropertyElementMaster};
    AudioStreamBasicDescription inForce{};
    UInt32 size = 0;
    device.GetPropertyData(device.OutputStreamID(), 0, physical, 0, nullptr, sizeof inForce, size, &inForce);
    ASSERT_EQ(inForce.mChannelsPerFrame, 2u);
    AudioStreamBasicDescription four = inForce;
    four.mChannelsPerFrame = 4;
    four.mBytesPerFrame = four.mBytesPerPacket = 16;
    EXPECT_THROW(device.SetPropertyData(device.OutputStreamID(), 0, physical, 0, nullptr, sizeof four, &four),
                 CAException);
    EXPECT_NO_THROW(
        device.SetPropertyData(device.OutputStreamID(), 0, physical, 0, nullptr, sizeof inForce, &inForce));
    EXPECT_TRUE(Requested(host).empty()) << "nothing to change";
    JvASPlugInPlugIn::SetHost(nullptr);
}

// The waiting changes: each its own record under a token of its own, taken
// once, by its action; a token of no request finds nothing; the host's last
// waiting value of a setting; the oldest dropped beyond the bound.
TEST(ConfigChangesTest, EachRequestKeepsItsOwnRecordUntilTakenOnce)
{
    platform::log::Capture log;
    JvASConfigChanges changes;
    JvConfigChangeRequest format;
    format.isInput = 1;
    format.format.mChannelsPerFrame = 2;
    void* rate = changes.Add(kChangeSampleRate, true, JvConfigChangeRequest::Number(48000, 8));
    void* clock = changes.Add(kChangeClockSource, true, JvConfigChangeRequest::Number(1, 4));
    void* notice = changes.Add(kChangeClockSource, false, JvConfigChangeRequest{});
    void* input = changes.Add(kChangePhysicalFormatToo, true, format);
    void* rateAgain = changes.Add(kChangeSampleRate, true, JvConfigChangeRequest::Number(44100, 8));
    EXPECT_EQ(changes.Waiting(), 5u);
    EXPECT_EQ(changes.LatestFromHost(kChangeSampleRate, false)->number(8), 44100u);
    EXPECT_EQ(changes.LatestFromHost(kChangePhysicalFormatToo, true)->format.mChannelsPerFrame, 2u);
    EXPECT_FALSE(changes.LatestFromHost(kChangePhysicalFormatToo, false)) << "the other stream's";
    EXPECT_FALSE(changes.Take(kChangeSampleRate, clock)) << "another action";
    int local = 0;
    EXPECT_FALSE(changes.Take(kChangeSampleRate, &local)) << "a record of no request";
    const auto taken = changes.Take(kChangeClockSource, clock);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->fromHost);
    EXPECT_EQ(taken->record.number(4), 1u);
    EXPECT_FALSE(changes.Take(kChangeClockSource, clock)) << "taken once";
    EXPECT_FALSE(changes.Take(kChangeClockSource, notice)->fromHost);
    EXPECT_EQ(changes.Take(kChangeSampleRate, rate)->record.number(8), 48000u);
    EXPECT_EQ(changes.Take(kChangeSampleRate, rateAgain)->record.number(8), 44100u);
    EXPECT_FALSE(changes.LatestFromHost(kChangeSampleRate, false));
    EXPECT_TRUE(changes.Take(kChangePhysicalFormatToo, input));
    EXPECT_EQ(changes.Waiting(), 0u);

    std::vector<void*> tokens;
    for (size_t i = 0; i <= JvASConfigChanges::kMaxWaiting; ++i)
        tokens.push_back(changes.Add(kWakeUp, false, JvConfigChangeRequest{}));
    EXPECT_EQ(changes.Waiting(), JvASConfigChanges::kMaxWaiting);
    EXPECT_TRUE(log.Contains("configuration change 0 never performed nor aborted: dropped"));
    EXPECT_FALSE(changes.Take(kWakeUp, tokens.front())) << "the oldest dropped";
    EXPECT_TRUE(changes.Take(kWakeUp, tokens.back()));
}

} // namespace
