// The configuration changes the host performs on the device, end to end on
// the full-stack rig: a rate the device offers is applied and reaches the
// synthesizer, any other is refused; a new kernel configuration is adopted;
// the clock sources listed are the ones each kind of device offers, a listed
// source reaches the kernel and another client's is told; each
// request keeps its own value until the host performs it; a change record
// the device did not hand out is refused; an unknown action and an abort.
#include "drivers/audioserver/Plug-In/JvASConfigActions.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/testing/DeviceRef.h"
#include "drivers/audioserver/Plug-In/testing/DriverUnload.h"
#include "drivers/audioserver/Storage/JvStoragePrefs.h"
#include "drivers/audioserver/tests/ChannelCountDevices.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/system/Log.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/SharedRecords.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/rig/FullStackRig.h"
#include "drivers/client/discovery/DriverConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using audioserver::test::DeviceRef;
using platform::coreaudio::test::PlugInHost;
using sim::rig::FullStackRig;

class ServerConfigChangeTest : public ::testing::Test {
protected:
    FullStackRig rig{sim::rig::RigOptions{sim::rig::ServiceMode::Threads}};
    PlugInHost host;
    // The device the driver lists: object IDs are handed out for the
    // process's life, so the test looks it up.
    AudioObjectID deviceID = kAudioObjectUnknown;

    // The device under test: the synthesizer, unless a test plugs another
    // beside it before SetUp looks it up.
    uint16_t mVendor = kMorvexVendorID;
    uint16_t mProduct = kTalvoZNProductID;

    void SetUp() override
    {
        ASSERT_EQ(host.Load(&JvASPlugInCreate), 0);
        ASSERT_TRUE(rig.RunUntil(
            [&] {
                deviceID = kAudioObjectUnknown;
                for (AudioObjectID listed : host.DeviceList()) {
                    const DeviceRef ref(listed);
                    if (ref.device && ref.device->isDevice(mVendor, mProduct))
                        deviceID = listed;
                }
                return audioserver::test::DeviceInitialized(deviceID);
            },
            2000));
        Settle();
    }
    void TearDown() override { audioserver::test::UnloadDriver(host); }

    // Every queued notice and configuration answer given.
    void Settle()
    {
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
        host.Settle();
    }
    // The host performs `action` with the change information `info`.
    OSStatus Perform(UInt64 action, void* info = nullptr)
    {
        return host.Calls().PerformDeviceConfigurationChange(host.Driver(), deviceID, action, info);
    }
    // The host sets a device property of fixed size.
    template <class T> OSStatus Set(AudioObjectPropertySelector selector, const T& value)
    {
        const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                                 kAudioObjectPropertyElementMaster};
        return host.Calls().SetPropertyData(host.Driver(), deviceID, 0, &address, 0, nullptr, sizeof value, &value);
    }
    // A device property of 4 bytes as the host reads it.
    UInt32 Read32(AudioObjectPropertySelector selector) const
    {
        UInt32 value = 0xDEADu;
        return host.Get(deviceID, selector, sizeof value, &value) == 0 ? value : 0xDEADu;
    }
    Float64 ReadRate() const
    {
        Float64 rate = 0;
        return host.Get(deviceID, kAudioDevicePropertyNominalSampleRate, sizeof rate, &rate) == 0 ? rate : -1.0;
    }
    // The requests the host has received from request `from` on, queued ones
    // delivered first.
    std::vector<PlugInHost::ConfigurationRequest> RequestsSince(size_t from) const
    {
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
        const std::vector<PlugInHost::ConfigurationRequest> all = host.ConfigurationRequests();
        return {all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end()};
    }
    // A second client of the kernel driver's service of the device under
    // test (the device library's kind of connection, its own state-block
    // mapping and request record).
    std::unique_ptr<DriverConnection> OtherClient() const
    {
        const DeviceRef device(deviceID);
        if (!device.device)
            return nullptr;
        auto connection = std::make_unique<DriverConnection>(io_service_t(device->getService()));
        return connection->ioIsOpen() ? std::move(connection) : nullptr;
    }
    // The clock source the kernel runs, asked by a client of its own.
    static uint32_t KernelClockSource(DriverConnection& client)
    {
        client.mDispatch.body.dispatch.words[0] = EJV_GetClockSource;
        return client.callDriver(Req_Dispatch) ? client.mDispatch.body.dispatch.words[1] : 0xDEADu;
    }
    // Selectors notified for the device (or another object) since notice `from`.
    std::vector<AudioObjectPropertySelector> NoticedSince(size_t from, AudioObjectID object = 0) const
    {
        std::vector<AudioObjectPropertySelector> selectors;
        const std::vector<PlugInHost::Notice> all = host.Notices();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].objectID == (object != 0 ? object : deviceID))
                for (const AudioObjectPropertyAddress& a : all[i].addresses)
                    selectors.push_back(a.mSelector);
        return selectors;
    }
    // The requests of `action` since request `from`, once the kernel's
    // notice has had time to ask (up to 3 s of the rig's time).
    std::vector<PlugInHost::ConfigurationRequest> AwaitRequests(UInt64 action, size_t from, size_t count = 1)
    {
        std::vector<PlugInHost::ConfigurationRequest> found;
        (void)rig.RunUntil(
            [&] {
                found.clear();
                for (const PlugInHost::ConfigurationRequest& r : RequestsSince(from))
                    if (r.deviceID == deviceID && r.action == action)
                        found.push_back(r);
                return found.size() >= count;
            },
            3000);
        return found;
    }
    // Another client runs the device at `rate` (the device library's
    // settings); the kernel's notice asks this device's host for a
    // new-configuration change, which the test returns.
    PlugInHost::ConfigurationRequest AnotherClientsRate(unsigned rate)
    {
        const size_t from = host.ConfigurationRequests().size();
        JvChannelSettings wanted = DeviceRef(deviceID)->ChannelSettings();
        wanted.iFrequency = rate;
        EXPECT_EQ(PrepareNewConfigAsLibrary(wanted), kIOReturnSuccess);
        const std::vector<PlugInHost::ConfigurationRequest> asked = AwaitRequests(kChangeNewConfig, from);
        EXPECT_EQ(asked.size(), 1u) << "the notice asked for the new configuration";
        return asked.empty() ? PlugInHost::ConfigurationRequest{} : asked[0];
    }
    // What the device library does when its program sets new settings: the
    // kernel reconfigures and tells its other clients.
    static kern_return_t PrepareNewConfigAsLibrary(const JvChannelSettings& settings)
    {
        io_service_t service = sim::rig::CopyFirstDriverService();
        io_connect_t connection = 0;
        kern_return_t result = IOServiceOpen(service, mach_task_self(), UCT_AUDIO, &connection);
        EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
        if (result != kIOReturnSuccess)
            return result;
        OSXDispatch record{};
        record.iReq = Req_PrepareNewConfigRegular;
        record.body.settings = settings;
        size_t outSize = sizeof record;
        result = IOConnectCallStructMethod(connection, kAudioMethodCallDriver, &record, sizeof record, &record,
                                           &outSize);
        EXPECT_EQ(IOServiceClose(connection), KERN_SUCCESS);
        return result;
    }
    static bool Contains(const std::vector<AudioObjectPropertySelector>& list, AudioObjectPropertySelector s)
    {
        for (AudioObjectPropertySelector x : list)
            if (x == s)
                return true;
        return false;
    }
};

TEST_F(ServerConfigChangeTest, ARateTheDeviceOffersIsAppliedAndAnyOtherRefused)
{
    DeviceRef device(deviceID);
    ASSERT_EQ(device->ChannelSettings().iFrequency, 44100u);
    struct Case {
        Float64 asked;
        OSStatus status;   // the setter's answer
        unsigned expected; // the device's and the synthesizer's rate afterwards
    };
    const Case cases[] = {{48000, 0, 48000},
                          {44101, kAudioHardwareIllegalOperationError, 48000},
                          {0, kAudioHardwareIllegalOperationError, 48000},
                          {44100, 0, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(Set(kAudioDevicePropertyNominalSampleRate, c.asked), c.status);
        Settle();
        EXPECT_TRUE(rig.RunUntil([&] { return device->ChannelSettings().iFrequency == c.expected; }, 3000));
        EXPECT_EQ(rig.Synth().ToHost().Rate(), c.expected);
        EXPECT_EQ(rig.Synth().FromHost().Rate(), c.expected);
    }
    for (OSStatus answer : host.ConfigurationAnswers())
        EXPECT_EQ(answer, 0) << "every change performed as asked";
}

// A rate set while the host's IO runs (its IO thread free-running on the
// rig): once the host has performed the changes the device asks for, the
// rate the device reports is the rate the synthesizer runs at, during IO and
// after the stop, and the host has been told of it.
TEST_F(ServerConfigChangeTest, ARateSetWhileIORunsIsTheRateInForceWhenReported)
{
    DeviceRef device(deviceID);
    ASSERT_EQ(device->ChannelSettings().iFrequency, 44100u);
    PlugInHost::IOThreadSettings io;
    io.rate = 44100;
    io.frames = 256;
    io.inputChannels = device->ReportedChannelSettings().iInChannels;
    io.outputChannels = device->ReportedChannelSettings().iOutChannels;
    io.inputSafety = device->getSafetyOffset(true) + device->getLatency(true);
    io.outputSafety = device->getSafetyOffset(false) + 2 * io.frames;
    ASSERT_EQ(host.StartIOThread(deviceID, io, nullptr), 0);
    auto reported = [&] {
        Float64 rate = 0;
        return host.Get(deviceID, kAudioDevicePropertyNominalSampleRate, sizeof rate, &rate) == 0 ? rate : -1.0;
    };
    // The reported rate is the synthesizer's, both ways.
    auto inForce = [&] {
        const Float64 rate = reported();
        return rate == Float64(rig.Synth().ToHost().Rate()) && rate == Float64(rig.Synth().FromHost().Rate());
    };
    static constexpr AudioObjectPropertyAddress kRate{kAudioDevicePropertyNominalSampleRate,
                                                      kAudioObjectPropertyScopeGlobal,
                                                      kAudioObjectPropertyElementMaster};
    for (const Float64 asked : {48000.0, 44100.0}) {
        SCOPED_TRACE(asked);
        const size_t from = host.Notices().size();
        ASSERT_EQ(host.Calls().SetPropertyData(host.Driver(), deviceID, 0, &kRate, 0, nullptr, sizeof asked, &asked),
                  0);
        const bool settled = rig.RunUntil(
            [&] {
                Settle();
                return reported() == asked && inForce();
            },
            3000);
        EXPECT_TRUE(settled) << "reported " << reported() << ", the synthesizer runs at "
                             << rig.Synth().ToHost().Rate();
        EXPECT_TRUE(Contains(NoticedSince(from), kAudioDevicePropertyNominalSampleRate)) << "the host was not told";
        EXPECT_EQ(device->getDeviceState(), JvASPlugInDevice::kStateAttached) << "IO runs on";
    }
    EXPECT_EQ(host.StopIOThread(), 0);
    EXPECT_EQ(host.IOThreadStatus(), 0) << "every cycle was taken";
    Settle();
    EXPECT_TRUE(inForce()) << "after the stop: reported " << reported() << ", the synthesizer runs at "
                           << rig.Synth().ToHost().Rate();
}

TEST_F(ServerConfigChangeTest, ANewKernelConfigurationIsAskedForAndAdopted)
{
    DeviceRef device(deviceID);
    const size_t before = host.ConfigurationRequests().size();
    // The device library's program asks for 48 kHz: the kernel tells the
    // device, which asks the host for a change and adopts the new
    // configuration when the host performs it.
    JvChannelSettings wanted = device->ChannelSettings();
    wanted.iFrequency = 48000;
    ASSERT_EQ(PrepareNewConfigAsLibrary(wanted), kIOReturnSuccess);
    const auto askedForNewConfig = [&] {
        const std::vector<PlugInHost::ConfigurationRequest> requests = host.ConfigurationRequests();
        for (size_t i = before; i < requests.size(); ++i)
            if (requests[i].deviceID == deviceID && requests[i].action == kChangeNewConfig)
                return true;
        return false;
    };
    ASSERT_TRUE(rig.RunUntil(askedForNewConfig, 3000));
    // Once the host has performed it, the device runs at the new rate.
    Settle();
    EXPECT_EQ(device->ChannelSettings().iFrequency, 48000u);
    EXPECT_EQ(rig.Synth().ToHost().Rate(), 48000u);
}

// Another client's rate, whose notice asked the host for a new-configuration
// change, is taken in by an IO start before the host performs that change:
// the start tells the host (the rate, the latency, both streams' formats),
// the device reports what the kernel runs from then on, and the change,
// performed later, finds nothing more to tell.
TEST_F(ServerConfigChangeTest, AnotherClientsRateTakenByAnIOStartIsTold)
{
    DeviceRef device(deviceID);
    ASSERT_EQ(ReadRate(), 44100.0);
    host.AnswerConfigurationChanges(false);
    const PlugInHost::ConfigurationRequest waiting = AnotherClientsRate(48000);
    ASSERT_EQ(rig.Synth().ToHost().Rate(), 48000u);
    EXPECT_EQ(ReadRate(), 44100.0) << "adopted when the host performs the change";

    const size_t from = host.Notices().size();
    ASSERT_EQ(host.StartIO(deviceID, 48000, 256, device->getSafetyOffset(true) + device->getLatency(true),
                           device->getSafetyOffset(false) + 512),
              0);
    EXPECT_EQ(ReadRate(), 48000.0);
    for (AudioObjectPropertySelector s : {kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyLatency})
        EXPECT_TRUE(Contains(NoticedSince(from), s)) << "the start took " << ReadRate() << " in silently";
    for (AudioObjectID stream : {device->InputStreamID(), device->OutputStreamID()})
        EXPECT_TRUE(Contains(NoticedSince(from, stream), kAudioStreamPropertyPhysicalFormat)) << stream;

    const size_t told = host.Notices().size();
    EXPECT_EQ(Perform(waiting.action, waiting.info), 0);
    EXPECT_FALSE(Contains(NoticedSince(told), kAudioDevicePropertyNominalSampleRate)) << "told once";
    EXPECT_EQ(ReadRate(), 48000.0);
    EXPECT_EQ(host.StopIO(deviceID), 0);
}

// A new configuration the host aborts is asked for again while the kernel
// still runs other settings than the device reports, a few times in a row;
// then it is left to the next change performed, whichever it is, which takes
// the kernel's settings and tells the host.
TEST_F(ServerConfigChangeTest, AnAbortedNewConfigurationIsAskedForAgain)
{
    host.AnswerConfigurationChanges(false);
    PlugInHost::ConfigurationRequest request = AnotherClientsRate(48000);
    platform::log::Capture log;
    for (int abort = 0; abort < 4; ++abort) {
        SCOPED_TRACE(abort);
        const size_t from = host.ConfigurationRequests().size();
        ASSERT_EQ(host.Calls().AbortDeviceConfigurationChange(host.Driver(), deviceID, request.action, request.info), 0);
        const std::vector<PlugInHost::ConfigurationRequest> again = RequestsSince(from);
        if (abort == 3) {
            EXPECT_TRUE(again.empty()) << "asked for again after the bound";
            break;
        }
        ASSERT_EQ(again.size(), 1u) << "not asked for again";
        EXPECT_EQ(again[0].action, UInt64(kChangeNewConfig));
        request = again[0];
    }
    EXPECT_TRUE(log.Contains("aborted 3 times in a row, left to the next change or IO start"));
    EXPECT_EQ(ReadRate(), 44100.0);
    // The next change performed (here the device's own wake-up) takes the
    // kernel's settings.
    const size_t from = host.Notices().size();
    const size_t asked = host.ConfigurationRequests().size();
    DeviceRef(deviceID)->requestConfigurationChange(deviceID, kWakeUp);
    const std::vector<PlugInHost::ConfigurationRequest> wakeUp = RequestsSince(asked);
    ASSERT_EQ(wakeUp.size(), 1u);
    EXPECT_EQ(Perform(wakeUp[0].action, wakeUp[0].info), 0);
    EXPECT_EQ(ReadRate(), 48000.0);
    EXPECT_TRUE(Contains(NoticedSince(from), kAudioDevicePropertyNominalSampleRate));
}

TEST_F(ServerConfigChangeTest, ClockSourceUnknownActionAndAbort)
{
    DeviceRef device(deviceID);
    struct Case {
        const char* name;
        UInt64 action;
        UInt32 source; // set through 'csrc' (the host performs the change)
        OSStatus answer; // the setter's
        bool abort;
        bool csrcNoticed;
        const char* logged;
    };
    // The synthesizer has one clock source (sources of devices with two:
    // ClockSourcesTest).
    const Case cases[] = {
        {"the clock source in force again", kChangeClockSource, 0, 0, false, false, nullptr},
        {"a clock source the device does not offer", kChangeClockSource, 1, kAudioHardwareIllegalOperationError, false,
         false, "unsupported value for kAudioDevicePropertyClockSource"},
        {"an unknown action", 12, 0, 0, false, false, "PerformConfigChange unknown 12"},
        {"an abort of a change never asked for", kChangeClockSource, 0, 0, true, false,
         "AbortConfigChange 9: not a change this device asked for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::log::Capture log;
        const size_t from = host.Notices().size();
        const size_t answered = host.ConfigurationAnswers().size();
        const JvChannelSettings settings = device->ChannelSettings();
        if (c.abort) {
            JvConfigChangeRequest request = JvConfigChangeRequest::Number(c.source, 4);
            EXPECT_EQ(host.Calls().AbortDeviceConfigurationChange(host.Driver(), deviceID, c.action, &request),
                      kAudioHardwareBadObjectError);
        } else if (c.action == kChangeClockSource) {
            EXPECT_EQ(Set(kAudioDevicePropertyClockSource, c.source), c.answer);
        } else {
            EXPECT_EQ(Perform(c.action), 0);
        }
        Settle();
        EXPECT_EQ(Contains(NoticedSince(from), CoreAudioFourCC("csrc")), c.csrcNoticed);
        EXPECT_EQ(std::memcmp(&settings, &device->ChannelSettings(), sizeof settings), 0);
        EXPECT_FALSE(device->InStreamingSuspended());
        for (size_t i = answered; i < host.ConfigurationAnswers().size(); ++i)
            EXPECT_EQ(host.ConfigurationAnswers()[i], 0);
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
    }
}

// The clock sources a device lists ('csc#') are the ones it offers, and the
// only ones a set asks for ('csrc', 'JvCS'; any other is refused, nothing
// asked) or the kernel runs (another client's source the device does not
// offer is kept as 0; a stored source the device does not offer is not
// restored): the source reported is always listed. A source the
// host sets reaches the kernel and is then the one reported; another
// client's source is reported and told once the host has performed the
// change its notice asks for. One row per kind of device: the synthesizer
// (one source), the two-clock interface, a device of the framework's family
// whose input-select status byte carries the clock (the device runs the
// source the kernel writes there).
enum class ClockModel { Synthesizer, TwoClockInterface, FrameworkFamily };

class ClockSourcesTest : public ServerConfigChangeTest, public ::testing::WithParamInterface<ClockModel> {
protected:
    static constexpr uint16_t kFamilyProduct = 0x6A53;
    static constexpr uint8_t kStatusRequest = 0x49; // the input-select status byte: bit 1 set, the first source

    void SetUp() override
    {
        switch (GetParam()) {
        case ClockModel::Synthesizer: break;
        case ClockModel::TwoClockInterface:
            mVendor = kClockSourceMakerVendorID;
            mProduct = kTwoClockProductID;
            model = sim::ProfileDevice::Load(sim::StereoDeviceProfile(mVendor, mProduct));
            ASSERT_TRUE(model);
            ASSERT_NE(rig.Plug(model, mVendor, mProduct, 2), 0u);
            break;
        case ClockModel::FrameworkFamily:
            mVendor = kVantrelVendorID;
            mProduct = kFamilyProduct;
            model = sim::ProfileDevice::Load(
                sim::StereoDeviceProfile(mVendor, mProduct, "register request=0x49 index=0 value=0x02\n"));
            ASSERT_TRUE(model);
            ASSERT_NE(rig.PlugKarnStereoDevice(model, mProduct, 2), 0u);
            break;
        }
        // The host's storage holds the second source from an earlier run
        // (the device restores it when it configures the device).
        const SInt32 stored = 1;
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &stored);
        CFMutableDictionaryRef ext =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(ext, CFSTR("ClockSource"), number);
        CFMutableDictionaryRef settings =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(settings, CFSTR("ZkExtData"), ext);
        const OSStatus written = host.Host()->WriteToStorage(host.Host(), kJvStorageKey, settings);
        CFRelease(number);
        CFRelease(ext);
        CFRelease(settings);
        ASSERT_EQ(written, 0);
        ServerConfigChangeTest::SetUp();
    }
    UInt32 Offered() const { return GetParam() == ClockModel::Synthesizer ? 1 : 2; }
    // The source the device runs, where it can tell: the status byte's bit 1
    // is set for the first.
    bool DeviceRuns(UInt32 source) const
    {
        if (GetParam() != ClockModel::FrameworkFamily)
            return true;
        return ((model->Register(kStatusRequest, 0) & 0x02) != 0) == (source == 0);
    }

    platform::log::Capture log; // from before the driver loads
    std::shared_ptr<sim::ProfileDevice> model;
};

TEST_P(ClockSourcesTest, TheListIsWhatTheDeviceOffersAndTheOnlySourcesSetOrRun)
{
    std::unique_ptr<DriverConnection> other = OtherClient();
    ASSERT_TRUE(other);
    const UInt32 offered = Offered();
    // The stored source restored where the device offers it, else 0.
    UInt32 inForce = offered > 1 ? 1 : 0;
    EXPECT_EQ(KernelClockSource(*other), inForce) << "the stored source";
    EXPECT_EQ(Read32(kAudioDevicePropertyClockSource), inForce) << "the stored source";
    if (offered == 1) {
        EXPECT_TRUE(log.Contains("Stored clock source 1 is not one of the device's 1, 0 used")) << "not logged";
    }
    const AudioObjectPropertyAddress sources{kAudioDevicePropertyClockSources, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMaster};
    UInt32 size = 0;
    ASSERT_EQ(host.Calls().GetPropertyDataSize(host.Driver(), deviceID, 0, &sources, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 4 * offered);
    UInt32 list[3] = {};
    ASSERT_EQ(host.Calls().GetPropertyData(host.Driver(), deviceID, 0, &sources, 0, nullptr, sizeof list, &size, list),
              0);
    ASSERT_EQ(size, 4 * offered);
    for (UInt32 i = 0; i < 3; ++i)
        EXPECT_EQ(list[i], i < offered ? i : 0xFFFFFFFFu) << i;

    enum class By { Csrc, Number, OtherClient };
    struct Step {
        const char* name;
        By by;
        UInt32 source;
    };
    const Step steps[] = {
        {"the host's first source", By::Csrc, 0},
        {"the host's second, by number", By::Number, 1},
        {"a third source", By::Csrc, 2},
        {"another client's first source", By::OtherClient, 0},
        {"another client's second source", By::OtherClient, 1},
        {"the host's first, by number", By::Number, 0},
        {"a source of no number", By::Number, UInt32(-1)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t from = host.Notices().size();
        const size_t answered = host.ConfigurationAnswers().size();
        const size_t asked = host.ConfigurationRequests().size();
        const bool listed = step.source < offered;
        if (step.by == By::OtherClient) {
            other->mDispatch.body.dispatch.words[0] = EJV_SetClockSource;
            other->mDispatch.body.dispatch.words[1] = step.source;
            ASSERT_TRUE(other->callDriver(Req_Dispatch));
        } else {
            OSStatus answer = 0;
            if (step.by == By::Csrc) {
                answer = Set(kAudioDevicePropertyClockSource, step.source);
            } else {
                const SInt32 value = SInt32(step.source);
                CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
                answer = Set(CoreAudioFourCC("JvCS"), number);
                CFRelease(number);
            }
            EXPECT_EQ(answer, listed ? 0 : kAudioHardwareIllegalOperationError);
            if (!listed) {
                EXPECT_EQ(RequestsSince(asked).size(), 0u) << "a source not offered was asked for";
            }
        }
        // Performed: the host's source, or the change another client's
        // notice asks for.
        if (listed || step.by == By::OtherClient) {
            ASSERT_TRUE(rig.RunUntil(
                [&] {
                    Settle();
                    return host.ConfigurationAnswers().size() > answered;
                },
                3000))
                << "the change performed";
            EXPECT_EQ(host.ConfigurationAnswers()[answered], 0);
        }
        const UInt32 before = inForce;
        if (listed)
            inForce = step.source;
        else if (step.by == By::OtherClient)
            inForce = 0; // the kernel keeps a source the device does not offer as its first
        EXPECT_EQ(KernelClockSource(*other), inForce);
        EXPECT_TRUE(DeviceRuns(inForce)) << "the device's status byte";
        const UInt32 reported = Read32(kAudioDevicePropertyClockSource);
        EXPECT_EQ(reported, inForce) << "reported";
        EXPECT_LT(reported, offered) << "a source reported that is not listed";
        if (inForce != before) {
            EXPECT_TRUE(Contains(NoticedSince(from), kAudioDevicePropertyClockSource)) << "the host was not told";
        }
    }
}

std::string ClockModelName(const ::testing::TestParamInfo<ClockModel>& info)
{
    static const char* const kNames[] = {"Synthesizer", "TwoClockInterface", "FrameworkFamily"};
    return kNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(ModelKinds, ClockSourcesTest,
                         ::testing::Values(ClockModel::Synthesizer, ClockModel::TwoClockInterface,
                                           ClockModel::FrameworkFamily),
                         ClockModelName);

// Several settings before the host performs any: each request carries its
// own value, and a setter compares with the value the device will run once
// what waits is performed. Performed in order, each lands with its value;
// the last asked of a setting is the one in force.
TEST_F(ServerConfigChangeTest, SettingsBeforeTheHostPerformsKeepTheirValues)
{
    std::unique_ptr<DriverConnection> other = OtherClient();
    ASSERT_TRUE(other);
    DeviceRef device(deviceID);
    host.AnswerConfigurationChanges(false);
    struct Setting {
        AudioObjectPropertySelector selector;
        Float64 value; // a rate, or a clock source
    };
    struct Case {
        const char* name;
        std::vector<Setting> settings;
        size_t requests;
        unsigned rate;
        UInt32 clockSource;
    };
    constexpr AudioObjectPropertySelector kRate = kAudioDevicePropertyNominalSampleRate;
    constexpr AudioObjectPropertySelector kClock = kAudioDevicePropertyClockSource;
    // The synthesizer's one clock source (0) still makes its own request.
    const Case cases[] = {
        {"a clock source, then a rate", {{kClock, 0}, {kRate, 48000}}, 2, 48000, 0},
        {"a rate, then a clock source", {{kRate, 44100}, {kClock, 0}}, 2, 44100, 0},
        {"a rate, then the rate in force", {{kRate, 48000}, {kRate, 44100}}, 2, 44100, 0},
        {"a rate, then the same again", {{kRate, 48000}, {kRate, 48000}}, 1, 48000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = host.ConfigurationRequests().size();
        for (const Setting& setting : c.settings) {
            const OSStatus set = setting.selector == kRate ? Set(kRate, setting.value)
                                                           : Set(kClock, UInt32(setting.value));
            ASSERT_EQ(set, 0);
        }
        const std::vector<PlugInHost::ConfigurationRequest> requests = RequestsSince(from);
        ASSERT_EQ(requests.size(), c.requests);
        for (const PlugInHost::ConfigurationRequest& request : requests)
            EXPECT_EQ(Perform(request.action, request.info), 0) << request.action;
        EXPECT_EQ(device->WaitingChanges(), 0u);
        EXPECT_EQ(ReadRate(), Float64(c.rate));
        EXPECT_EQ(rig.Synth().ToHost().Rate(), c.rate);
        EXPECT_EQ(Read32(kClock), c.clockSource);
        EXPECT_EQ(KernelClockSource(*other), c.clockSource);
    }
}

// The three-source interface reconfigures itself when an input is chosen:
// with the settings in force, so a rate the host set stays (before, the
// stored settings came back: 44.1 kHz).
class ThreeSourceInterfaceTest : public ServerConfigChangeTest {
protected:
    void SetUp() override
    {
        mVendor = kMonitorMatrixMakerVendorID;
        mProduct = kThreeSourceProductID;
        // Six inputs and two outputs of 16 bits, what the kernel's search
        // asks for first (it falls back to 44.1 kHz otherwise), and the
        // input selector and sampling-frequency requests it takes.
        model = sim::ProfileDevice::Load(audioserver::test::ChannelCountProfile(
            mVendor, mProduct, {{2}, 16}, {{6}, 16},
            "request type=0x21 request=0x01 reply=ok\nrequest type=0x22 request=0x01 reply=ok\n"));
        ASSERT_TRUE(model);
        ASSERT_NE(rig.Plug(model, mVendor, mProduct, 2), 0u);
        ServerConfigChangeTest::SetUp();
    }
    std::shared_ptr<sim::ProfileDevice> model;
};

TEST_F(ThreeSourceInterfaceTest, ChoosingAnInputKeepsTheRateTheHostSet)
{
    DeviceRef device(deviceID);
    ASSERT_EQ(ReadRate(), 44100.0);
    ASSERT_EQ(Set(kAudioDevicePropertyNominalSampleRate, Float64(48000)), 0);
    Settle();
    ASSERT_EQ(ReadRate(), 48000.0);
    const AudioObjectPropertyAddress item{kAudioSelectorControlPropertyCurrentItem, kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectID inputSource = 0;
    AudioObjectID owned[8];
    device->OwnedObjectIDs(owned);
    for (AudioObjectID id : owned) {
        AudioObjectPropertyScope scope = 0;
        AudioClassID kind = 0;
        if (host.Get(id, kAudioObjectPropertyClass, sizeof kind, &kind) == 0 && kind == kAudioDataSourceControlClassID &&
            host.Get(id, kAudioControlPropertyScope, sizeof scope, &scope) == 0 && scope == kAudioObjectPropertyScopeInput)
            inputSource = id;
    }
    ASSERT_NE(inputSource, 0u);
    for (const UInt32 choice : {3u, 2u, 1u}) {
        SCOPED_TRACE(choice);
        ASSERT_EQ(host.Calls().SetPropertyData(host.Driver(), inputSource, 0, &item, 0, nullptr, sizeof choice, &choice),
                  0);
        Settle();
        UInt32 current = 0;
        ASSERT_EQ(host.Get(inputSource, kAudioSelectorControlPropertyCurrentItem, sizeof current, &current), 0);
        EXPECT_EQ(current, choice);
        EXPECT_EQ(device->ChannelSettings().iFrequency, 48000u) << "the kernel runs another rate";
        EXPECT_EQ(ReadRate(), 48000.0);
    }
    for (OSStatus answer : host.ConfigurationAnswers())
        EXPECT_EQ(answer, 0);
}

// A change the device did not ask for, or asked for and has had performed,
// names no record of this device: refused, nothing changed. A change that
// applies a value needs its record.
TEST_F(ServerConfigChangeTest, AChangeRecordOfNoRequestIsRefused)
{
    DeviceRef device(deviceID);
    host.AnswerConfigurationChanges(false);
    const size_t from = host.ConfigurationRequests().size();
    ASSERT_EQ(Set(kAudioDevicePropertyNominalSampleRate, Float64(48000)), 0);
    const std::vector<PlugInHost::ConfigurationRequest> requests = RequestsSince(from);
    ASSERT_EQ(requests.size(), 1u);
    JvConfigChangeRequest madeUp = JvConfigChangeRequest::Number(48000, 8);
    struct Case {
        const char* name;
        UInt64 action;
        void* info;
        OSStatus answer;
        unsigned rate;
    };
    const Case cases[] = {
        {"a record made up", kChangeSampleRate, &madeUp, kAudioHardwareBadObjectError, 44100},
        {"the record under another action", kChangeClockSource, requests[0].info, kAudioHardwareBadObjectError, 44100},
        {"no record for a value", kChangeSampleRate, nullptr, kAudioHardwareIllegalOperationError, 44100},
        {"the device's own record", kChangeSampleRate, requests[0].info, 0, 48000},
        {"the same record again", kChangeSampleRate, requests[0].info, kAudioHardwareBadObjectError, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Perform(c.action, c.info), c.answer);
        EXPECT_EQ(device->ChannelSettings().iFrequency, c.rate);
        EXPECT_EQ(rig.Synth().ToHost().Rate(), c.rate);
    }
}

} // namespace
