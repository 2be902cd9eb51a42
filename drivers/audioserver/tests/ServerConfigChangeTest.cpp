// The configuration changes the host performs on the device, end to end on
// the full-stack rig: a rate the device offers is applied and reaches the
// synthesizer, any other is refused; a new kernel configuration is adopted;
// the clock source reaches the kernel and another client's is told; each
// request keeps its own value until the host performs it; a change record
// the device did not hand out is refused; an unknown action and an abort.
#include "drivers/audioserver/Plug-In/JvASConfigActions.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/testing/DeviceRef.h"
#include "drivers/audioserver/Plug-In/testing/DriverUnload.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/system/Log.h"
#include "drivers/common/SharedRecords.h"
#include "sim/rig/FullStackRig.h"
#include "drivers/client/discovery/DriverConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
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

    void SetUp() override
    {
        ASSERT_EQ(host.Load(&JvASPlugInCreate), 0);
        ASSERT_TRUE(rig.RunUntil(
            [&] {
                const std::vector<AudioObjectID> listed = host.DeviceList();
                deviceID = listed.empty() ? kAudioObjectUnknown : listed.front();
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
    // A second client of the kernel driver (the device library's kind of
    // connection, its own state-block mapping and request record).
    static std::unique_ptr<DriverConnection> OtherClient()
    {
        io_service_t service = sim::rig::CopyFirstDriverService();
        auto connection = std::make_unique<DriverConnection>(service);
        IOObjectRelease(service);
        return connection->ioIsOpen() ? std::move(connection) : nullptr;
    }
    // The clock source the kernel runs, asked by a client of its own.
    static uint32_t KernelClockSource(DriverConnection& client)
    {
        client.mDispatch.body.dispatch.words[0] = EJV_GetClockSource;
        return client.callDriver(Req_Dispatch) ? client.mDispatch.body.dispatch.words[1] : 0xDEADu;
    }
    // Selectors notified for the device since notice `from`.
    std::vector<AudioObjectPropertySelector> NoticedSince(size_t from) const
    {
        std::vector<AudioObjectPropertySelector> selectors;
        const std::vector<PlugInHost::Notice> all = host.Notices();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].objectID == deviceID)
                for (const AudioObjectPropertyAddress& a : all[i].addresses)
                    selectors.push_back(a.mSelector);
        return selectors;
    }
    // What the device library does when its program sets new settings: the
    // kernel reconfigures and tells its other clients.
    static kern_return_t PrepareNewConfigAsLibrary(const JvChannelSettings& settings)
    {
        io_service_t service = sim::rig::CopyFirstDriverService();
        io_connect_t connection = 0;
        kern_return_t result = IOServiceOpen(service, mach_task_self(), UCT_AUDIO, &connection);
        IOObjectRelease(service);
        if (result != kIOReturnSuccess)
            return result;
        OSXDispatch record{};
        record.iReq = Req_PrepareNewConfigRegular;
        record.body.settings = settings;
        size_t outSize = sizeof record;
        result = IOConnectCallStructMethod(connection, kAudioMethodCallDriver, &record, sizeof record, &record,
                                           &outSize);
        IOServiceClose(connection);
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

TEST_F(ServerConfigChangeTest, ClockSourceUnknownActionAndAbort)
{
    DeviceRef device(deviceID);
    struct Case {
        const char* name;
        UInt64 action;
        UInt32 source; // set through 'csrc' (the host performs the change)
        bool abort;
        bool csrcNoticed;
        const char* logged;
    };
    const Case cases[] = {
        {"a new clock source", kChangeClockSource, 1, false, true, nullptr},
        {"the same clock source again", kChangeClockSource, 1, false, false, nullptr},
        {"an unknown action", 12, 0, false, false, "PerformConfigChange unknown 12"},
        {"an abort of a change never asked for", kChangeClockSource, 0, true, false,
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
            EXPECT_EQ(Set(kAudioDevicePropertyClockSource, c.source), 0);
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

// A clock source the host sets reaches the kernel and is then the one
// reported; one the kernel does not take leaves the one in force, reported
// and told again; another client's source, which the kernel runs, is reported
// and told once the host has performed the change its notice asks for.
TEST_F(ServerConfigChangeTest, AClockSourceReachesTheKernelAndAnotherClientsIsTold)
{
    std::unique_ptr<DriverConnection> other = OtherClient();
    ASSERT_TRUE(other);
    ASSERT_EQ(KernelClockSource(*other), 0u);
    ASSERT_EQ(Read32(kAudioDevicePropertyClockSource), 0u);
    struct Case {
        const char* name;
        bool byOtherClient;
        UInt32 source;  // asked
        UInt32 inForce; // the kernel's and the reported afterwards
        OSStatus answer; // the host's perform
    };
    const Case cases[] = {
        {"the host's source", false, 1, 1, 0},
        {"another client's", true, 0, 0, 0},
        {"the host's again", false, 1, 1, 0},
        {"a source the kernel does not take", false, 5, 0, kAudioHardwareIllegalOperationError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = host.Notices().size();
        const size_t answered = host.ConfigurationAnswers().size();
        if (c.byOtherClient) {
            other->mDispatch.body.dispatch.words[0] = EJV_SetClockSource;
            other->mDispatch.body.dispatch.words[1] = c.source;
            ASSERT_TRUE(other->callDriver(Req_Dispatch));
        } else {
            ASSERT_EQ(Set(kAudioDevicePropertyClockSource, c.source), 0);
        }
        ASSERT_TRUE(rig.RunUntil(
            [&] {
                Settle();
                return host.ConfigurationAnswers().size() > answered;
            },
            3000))
            << "the change performed";
        EXPECT_EQ(host.ConfigurationAnswers()[answered], c.answer);
        EXPECT_EQ(KernelClockSource(*other), c.inForce);
        EXPECT_EQ(Read32(kAudioDevicePropertyClockSource), c.inForce) << "reported";
        EXPECT_TRUE(Contains(NoticedSince(from), kAudioDevicePropertyClockSource)) << "the host was not told";
    }
}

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
    const Case cases[] = {
        {"a clock source, then a rate", {{kClock, 0}, {kRate, 48000}}, 2, 48000, 0},
        {"a rate, then a clock source", {{kRate, 44100}, {kClock, 1}}, 2, 44100, 1},
        {"a rate, then the rate in force", {{kRate, 48000}, {kRate, 44100}}, 2, 44100, 1},
        {"a rate, then the same again", {{kRate, 48000}, {kRate, 48000}}, 1, 48000, 1},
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
