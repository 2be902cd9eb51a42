// The configuration changes the host performs on the device, end to end on
// the full-stack rig: a rate the device offers is applied and reaches the
// synthesizer, any other is ignored; a new kernel configuration is adopted;
// the clock source, an unknown action and an abort.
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

#include <gtest/gtest.h>

#include <cstring>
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
    // The host performs `action` with a number in the change record.
    OSStatus Perform(UInt64 action, uint64_t number, bool isInput = false)
    {
        JvConfigChangeRequest request;
        request.isInput = isInput ? 1 : 0;
        std::memcpy(&request.format, &number, sizeof number);
        return host.Calls().PerformDeviceConfigurationChange(host.Driver(), deviceID, action, &request);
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

TEST_F(ServerConfigChangeTest, ARateTheDeviceOffersIsAppliedAndAnyOtherIgnored)
{
    DeviceRef device(deviceID);
    ASSERT_EQ(device->ChannelSettings().iFrequency, 44100u);
    struct Case {
        uint64_t asked;
        unsigned expected; // the device's and the synthesizer's rate afterwards
    };
    const Case cases[] = {{48000, 48000}, {44101, 48000}, {0, 48000}, {44100, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(Perform(kChangeSampleRate, c.asked), 0);
        Settle();
        EXPECT_TRUE(rig.RunUntil([&] { return device->ChannelSettings().iFrequency == c.expected; }, 3000));
        EXPECT_EQ(rig.Synth().ToHost().Rate(), c.expected);
        EXPECT_EQ(rig.Synth().FromHost().Rate(), c.expected);
    }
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
        uint64_t number;
        bool abort;
        bool csrcNoticed;
        const char* logged;
    };
    const Case cases[] = {
        {"a new clock source", kChangeClockSource, 1, false, true, nullptr},
        {"the same clock source again", kChangeClockSource, 1, false, false, nullptr},
        {"an unknown action", 12, 0, false, false, "PerformConfigChange unknown 12"},
        {"an abort", kChangeClockSource, 0, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::log::Capture log;
        const size_t from = host.Notices().size();
        const JvChannelSettings settings = device->ChannelSettings();
        if (c.abort) {
            JvConfigChangeRequest request;
            std::memcpy(&request.format, &c.number, sizeof c.number);
            host.Calls().AbortDeviceConfigurationChange(host.Driver(), deviceID, c.action, &request);
        } else {
            EXPECT_EQ(Perform(c.action, c.number), 0);
        }
        Settle();
        EXPECT_EQ(Contains(NoticedSince(from), CoreAudioFourCC("csrc")), c.csrcNoticed);
        EXPECT_EQ(std::memcmp(&settings, &device->ChannelSettings(), sizeof settings), 0);
        EXPECT_FALSE(device->InStreamingSuspended());
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
    }
}

} // namespace
