/*
 * Feeds kernel notifications to the device and checks what each one causes: requests to the
 * kernel, values stored in the registry and calls to the host, which the fixture records as hooks.
 * A record carries a code, a value, a sender and an extra word; for several codes the sender
 * decides whether the host is told, since a device's own changes are mostly kept quiet. The
 * handler runs in the calling thread, so its waits can be measured around the call. Server and
 * library react differently to many codes, hence the separate expectations and the tests built for
 * one of them only.
 */
#include "drivers/common/commons/tests/CommonsFixture.h"

#include "drivers/common/DriverIdentifiers.h"
#include "drivers/tools/OSXAsioRegistry.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <string>
#include <vector>

namespace commons::test {
namespace {

// The default sender; it has to differ from the device's own client ID, because several tests
// compare the two cases.
constexpr uint64_t kOtherClient = 0xBEEF;
// Clock differences are compared in nanoseconds, so 100 of these are a wait of 100 ms.
constexpr uint64_t kNsPerMs = 1000000;

class StateChanges : public CommonsTest {
protected:
    StateChanges() : mRegistry(CFSTR(TALVO_IDENTIFIER_ROOT))
    {
        // These settings are the base line: a later test makes a change by writing other settings
        // into the block, which then differ from the 48 kHz, 6 inputs and 2 outputs connected
        // here.
        device().connect(settings(48000, 6, 24, 2, 24));
        device().mpRegistry = &mRegistry;
    }

    // Delivers one record; returns the hooks it caused.
    std::vector<std::string> deliver(uint32_t code, uint32_t value = 0, uint64_t sender = kOtherClient,
                                     uint32_t extra = 0)
    {
        // Only the hooks are cleared, so the list returned belongs to this record alone. The
        // kernel's calls keep adding up over deliveries, and a test that counts them afresh must
        // clear them itself.
        device().hooks.clear();
        const JV_StateChange change = JV_StateChange::make(code, value, sender, extra);
        device().KernelDriverNotificationHandler(&change);
        return device().hooks;
    }
    uint64_t own() { return device().mClientID; }

    // Declared before mRegistry, so it is constructed first and destroyed last: the registry
    // exists only while the temporary root does.
    platform::test::TempRoot mRoot;
    OSXAsioRegistry mRegistry;
};

using Hooks = std::vector<std::string>;

TEST_F(StateChanges, RecordsOfAnotherSizeAreDropped)
{
    platform::log::Capture log;
    JV_StateChange change = JV_StateChange::make(STC_STREAM_BROKEN, 0, kOtherClient, 0);
    // Only the size is wrong. The code is one that would otherwise send recovery requests, so the
    // empty call list shows that the record was dropped before its code was acted on.
    change.size = 24;
    device().KernelDriverNotificationHandler(&change);
    device().KernelDriverNotificationHandler(nullptr);
    EXPECT_TRUE(device().kernel.calls.empty());
    EXPECT_TRUE(log.Contains("state change of unexpected size 24 dropped"));
}

TEST_F(StateChanges, StreamBrokenRunsBothRecoveryStages)
{
    // Taken before the delivery, because the handler itself waits: it returns after 100 ms or
    // more, with both requests sent in order.
    const uint64_t start = platform::clock::Now();
    deliver(STC_STREAM_BROKEN);
    const std::vector<std::string> expected = {"R" + std::to_string(Req_HandleStreamBroken1),
                                               "R" + std::to_string(Req_HandleStreamBroken2)};
    EXPECT_EQ(device().kernel.calls, expected);
    EXPECT_GE(platform::clock::Now() - start, 100 * kNsPerMs);

    device().kernel.calls.clear();
    // With the first stage refused, the second must not be sent.
    device().kernel.fail(Req_HandleStreamBroken1);
    deliver(STC_STREAM_BROKEN);
    EXPECT_EQ(device().kernel.count(Req_HandleStreamBroken2), 0u) << "only after the first stage";
}

TEST_F(StateChanges, ChangedVolumeMuteMonitorAndCodec)
{
    // The device holds what the change reports (the library reads it back).
    device().kernel.onCommand(EJV_GetWMCodecValues, [](OSXDispatch& d) {
        // Answers as a device in which register 21 of codec 1 holds 3 and all else reads 0: the
        // third half word names the codec, the fourth the register, and the fifth takes the reply.
        d.body.dispatch.halves[4] = d.body.dispatch.halves[2] == 1 && d.body.dispatch.halves[3] == 21 ? 3 : 0;
        return true;
    });
    // The value names the codec, 1. The extra word packs the register into its upper half and the
    // register's content into its lower half, here 21 and 3.
    deliver(STC_ChangeWolfson, 1, kOtherClient, 21u << 16 | 3);
    uint32_t stored = 0;
    ASSERT_TRUE(mRegistry.getWolfsonRegister(1, 21, stored));
    EXPECT_EQ(stored, 3u);
    // The content 3 is binary 11, so bit 1 is set, and the flag belongs to codec 1 alone; codec 0
    // stays clear.
    EXPECT_TRUE(device().mWolfsonReg21Bit1[1]);
    EXPECT_FALSE(device().mWolfsonReg21Bit1[0]);
#if defined(TALVO_BUILD_SERVER)
    // The server works from the record alone and reads nothing back, unlike the library, which
    // asks the device again.
    EXPECT_EQ(device().kernel.countCommand(EJV_GetWMCodecValues), 0u);
    // Another client's levels, mute or data source: the device tells its
    // host; its own change, the monitor and the hog owner: nothing.
    for (uint32_t code : {STC_ChangeVolume, STC_ChangeMute, STC_ChangeDataSource}) {
        EXPECT_EQ(deliver(code), Hooks{"controlsChangedElsewhere " + std::to_string(code)}) << code;
        EXPECT_EQ(deliver(code, 0, own()), Hooks{}) << code;
    }
    for (uint32_t code : {STC_ChangeMonitor, STC_HOGMODECHANGED})
        EXPECT_EQ(deliver(code), Hooks{}) << code;
#else
    EXPECT_EQ(device().kernel.countCommand(EJV_GetWMCodecValues), 6u) << "registers 7, 21, 22 of both codecs";
    EXPECT_EQ(deliver(STC_ChangeVolume), Hooks{"onVolumeChanged"});
    EXPECT_EQ(deliver(STC_ChangeMute), Hooks{"onMuteChanged"});
    EXPECT_EQ(deliver(STC_ChangeMonitor), Hooks{"onMonitorChanged"});
    EXPECT_EQ(deliver(STC_HOGMODECHANGED), Hooks{"devicePropertyChanged oink"});
#endif
}

TEST_F(StateChanges, ClientsAttachingAndDetaching)
{
#if defined(TALVO_BUILD_SERVER)
    // In both builds an attach or detach leads to the two running checks, whoever sent it.
    EXPECT_EQ(deliver(STC_ClientAttached, 2), (Hooks{"checkRunningSomewhere", "checkRunningStream"}));
    EXPECT_EQ(deliver(STC_ClientDetached, 1), (Hooks{"checkRunningSomewhere", "checkRunningStream"}));
#else
    // The library also passes on another client's attach with its value and extra word, here 2 and
    // 5. For the device's own attach that last call is left out, and a detach passes on the value
    // only.
    EXPECT_EQ(deliver(STC_ClientAttached, 2, kOtherClient, 5),
              (Hooks{"checkRunningSomewhere", "checkRunningStream", "onOtherClientAttached 2 5"}));
    EXPECT_EQ(deliver(STC_ClientAttached, 2, own()), (Hooks{"checkRunningSomewhere", "checkRunningStream"}));
    EXPECT_EQ(deliver(STC_ClientDetached, 1),
              (Hooks{"checkRunningSomewhere", "checkRunningStream", "onOtherClientDetached 1"}));
#endif
}

TEST_F(StateChanges, DigitalOutputModeIsStored)
{
    // The record carries no mode; the handler has to ask the device, which answers 1 here.
    device().kernel.replyWord1(EJV_GetDigitalOutMode, 1);
    device().kernel.replyWord1(EJV_GetClockSource, 2);
#if defined(TALVO_BUILD_SERVER)
    EXPECT_EQ(deliver(STC_DigiOutModeChanged), Hooks{"request 77 8"});
    // The host gets no request for a change the device made itself.
    EXPECT_EQ(deliver(STC_DigiOutModeChanged, 0, own()), Hooks{});
#else
    EXPECT_EQ(deliver(STC_DigiOutModeChanged), Hooks{"propertiesChanged device JvDM"});
    uint32_t mode = 0;
    mRegistry.getDigitalOutMode(mode);
    EXPECT_EQ(mode, 1u);
#endif
    EXPECT_GE(device().kernel.countCommand(EJV_GetDigitalOutMode), 1u) << "the mode stored is read from the device";
}

// A digital out mode or clock source the device did not answer is not
// stored (it was stored as 0xFFFFFFFF); the value stored before stays.
TEST_F(StateChanges, AFailedReadStoresNoDigitalOutModeOrClockSource)
{
    // Known values are stored first, so that the checks below can tell a value kept from one
    // overwritten after the failed read.
    ASSERT_TRUE(mRegistry.setDigitalOutMode(1));
    ASSERT_TRUE(mRegistry.setClockSource(1));
    device().kernel.failCommand(EJV_GetDigitalOutMode);
    device().kernel.failCommand(EJV_GetClockSource);
    platform::log::Capture log;
    deliver(STC_DigiOutModeChanged);
    deliver(STC_SampleCkSrcChanged);
    uint32_t mode = 0, source = 0;
    // Read by key, so that the result also proves the entry is still there. The variables start at
    // 0, which cannot be mistaken for the stored 1.
    EXPECT_TRUE(mRegistry.getUInt32Value(mode, CFSTR("DigitalOutMode")));
    EXPECT_TRUE(mRegistry.getUInt32Value(source, CFSTR("ClockSource")));
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(source, 1u);
    EXPECT_TRUE(log.Contains("digital out mode not read"));
    EXPECT_TRUE(log.Contains("clock source not read"));
#if defined(TALVO_BUILD_SERVER)
    EXPECT_EQ(device().mCurrentClockSource, 0u) << "the source last read stays";
#endif
}

TEST_F(StateChanges, ClockSourceChange)
{
    device().kernel.replyWord1(EJV_GetClockSource, 2);
#if defined(TALVO_BUILD_SERVER)
    EXPECT_EQ(deliver(STC_SampleCkSrcChanged), Hooks{"request 77 9"}) << "rate unchanged";
    EXPECT_EQ(device().mCurrentClockSource, 2u);
    // The block now says 44.1 kHz while the device still holds 48, so the server asks for a
    // different change than it does for a new clock source at the same rate.
    device().block->mChannelSettings.iFrequency = 44100;
    EXPECT_EQ(deliver(STC_SampleCkSrcChanged), Hooks{"request 77 4"}) << "rate changed";
    EXPECT_EQ(deliver(STC_SampleCkSrcChanged, 0, own()), Hooks{});
    // Stored every time, own changes included: one read for the request, one for the store.
    EXPECT_EQ(device().kernel.countCommand(EJV_GetClockSource), 5u);
#else
    EXPECT_EQ(deliver(STC_SampleCkSrcChanged),
              (Hooks{"propertiesChanged device nsr#", "propertiesChanged input pft ", "propertiesChanged input pfta",
                     "propertiesChanged output pft ", "propertiesChanged output pfta"}));
    uint32_t source = 0;
    mRegistry.getClockSource(source);
    EXPECT_EQ(source, 2u);
    // Here the library behaves the other way round from the server: once the block's rate differs
    // from the device's, the clock source notice causes no property reports.
    device().block->mChannelSettings.iFrequency = 44100;
    EXPECT_EQ(deliver(STC_SampleCkSrcChanged), Hooks{});
#endif
}

#if defined(TALVO_BUILD_SERVER)

TEST_F(StateChanges, ServerIgnoresOtherCodesAndInactiveDevices)
{
    for (uint32_t code : {0u, 1u, 4u, 5u, 14u, 15u, 17u, 33u, 48u, 51u, 53u, 0x10000u, 0x20000u, 0x20001u}) {
        EXPECT_EQ(deliver(code), Hooks{}) << code;
        EXPECT_TRUE(device().kernel.calls.empty()) << code;
    }
    // An inactive device drops even codes that it would otherwise act on, the first being the end
    // of its initialisation.
    device().active = false;
    EXPECT_EQ(deliver(STC_INITCOMPLETE), Hooks{});
    EXPECT_EQ(deliver(STC_ClientAttached), Hooks{});
}

TEST_F(StateChanges, ServerPowerOnAfterABrokenStream)
{
    deliver(STC_STREAM_BROKEN);
    EXPECT_TRUE(device().mInStreamingSuspended);
    // The broken stream above has already sent the second stage once; cleared here so that the
    // count of 1 belongs to the power-on notice.
    device().kernel.calls.clear();
    EXPECT_EQ(deliver(STC_STREAM_AT_POWER_ON), Hooks{"request 77 0"});
    EXPECT_EQ(device().kernel.count(Req_HandleStreamBroken2), 1u);
    EXPECT_TRUE(device().mInStreamingSuspended);
    // The state found on arrival decides about the wake-up request, but the notice leaves the
    // stream marked as suspended in either case. A test of the wake-up therefore has to set this
    // flag before each delivery.
    device().mInStreamingSuspended = false;
    EXPECT_EQ(deliver(STC_STREAM_AT_POWER_ON), Hooks{}) << "no wake-up without a suspended stream";
    EXPECT_TRUE(device().mInStreamingSuspended);
}

TEST_F(StateChanges, ServerNewConfiguration)
{
    platform::log::Capture log;
    // The handler waits 300 ms or more before it returns, even if it finds nothing changed.
    const uint64_t start = platform::clock::Now();
    EXPECT_EQ(deliver(STC_NewConfig, 0, own()), Hooks{});
    EXPECT_EQ(log.Count("JvASPlugInDevice received STC_NewConfig: no change"), 1u);
    EXPECT_GE(platform::clock::Now() - start, 300 * kNsPerMs);
    EXPECT_EQ(deliver(STC_NewConfig), Hooks{}) << "unchanged, from another client";

    device().block->mChannelSettings.iInChannels = 4;
    // The device's own notice must leave the difference standing: the next one, from another
    // client, still finds 4 inputs in the block against the 6 in force and asks for the change.
    EXPECT_EQ(deliver(STC_NewConfig, 0, own()), Hooks{}) << "the device's own change";
    EXPECT_EQ(deliver(STC_NewConfig), Hooks{"request 77 4"});
    // Puts the settings back in step, so that the digital lock is the only difference left to
    // cause the request.
    device().block->mChannelSettings = device().m_cTrueChannels;
    device().block->mZkExtData.mDigitalLock = 1;
    EXPECT_EQ(deliver(STC_NewConfig), Hooks{"request 77 4"}) << "the digital lock changed";
}

// Every re-layout of the rings is anchored again, whatever caused it: a
// notice while IO runs on an input ring laid out again (the kernel restarted
// the stream) asks for a wake-up change, whose end anchors it, also when the
// settings did not change or the change was the device's own; new settings
// from another client still ask for a new-configuration change, which ends
// by anchoring too.
TEST_F(StateChanges, ServerNewConfigurationWithTheInputRingLaidOutAgain)
{
    const struct {
        const char* what;
        bool changed, own;
        Hooks hooks;
    } cases[] = {
        {"the same settings", false, false, {"request 77 0"}},
        {"the same settings, the device's own", false, true, {"request 77 0"}},
        {"new settings, the device's own", true, true, {"request 77 0"}},
        {"new settings from another client", true, false, {"request 77 4"}},
    };
    device().inputRingLaidOut = true;
    for (const auto& c : cases) {
        // Each case starts with no difference between block and device, so a change written for
        // one row cannot leak into the next.
        device().block->mChannelSettings = device().m_cTrueChannels;
        if (c.changed)
            device().block->mChannelSettings.iInChannels = 4;
        EXPECT_EQ(deliver(STC_NewConfig, 0, c.own ? own() : kOtherClient), c.hooks) << c.what;
    }
}

TEST_F(StateChanges, ServerFirmwareUpdateModeRemovesTheDevice)
{
    // The order matters: the plug-in is obtained first and released only after its properties are
    // reported, and the device is taken from the plug-in's list before it is deactivated. Its own
    // release comes last, after the request to the host, which still needs the device.
    EXPECT_EQ(deliver(STC_FirmwareUpdateMode),
              (Hooks{"copyOwnerPlugIn", "removeDevice", "Deactivate", "plugInPropertiesChanged ownd dev#",
                     "releasePlugIn", "request 77 10", "releaseDevice"}));
    // If no plug-in is found, there is no list to leave and nothing to release; only the request
    // remains.
    device().plugInFound = false;
    EXPECT_EQ(deliver(STC_FirmwareUpdateMode), (Hooks{"copyOwnerPlugIn", "request 77 10"}));
}

TEST_F(StateChanges, ServerInitComplete)
{
    EXPECT_EQ(deliver(STC_INITCOMPLETE), (Hooks{"InitComplete", "request 77 4"}));
    // For this mixer the stored mode is looked up first, ahead of InitComplete; other than that
    // the sequence is the same.
    device().describe(APIDeviceInfoBuilder(kMixerMakerVendorID, kMixerProductB, 1).configuration());
    device().storedMixerMode = 2;
    EXPECT_EQ(deliver(STC_INITCOMPLETE), (Hooks{"getStoredMixerMode", "InitComplete", "request 77 4"}));
}

TEST_F(StateChanges, ServerStoresTheFarlinkSystemAudioDevice)
{
    EXPECT_EQ(deliver(STC_VarnakSystemAudioDevice), Hooks{}) << "not a Farlink";
    device().describe(APIDeviceInfoBuilder(kVarnakVendorID, 8, 1).configuration());
    device().mVarnakDeviceUID = 0x0102030405060708ull;
    EXPECT_EQ(deliver(STC_VarnakSystemAudioDevice), Hooks{"storeProperties com.varnak.farlink.8"});
    ASSERT_EQ(device().storedProperties.size(), 1u);
    // The UID is stored as its eight bytes in memory order, lowest first on a little-endian
    // machine, so 0x0102030405060708 begins with 8. The device's product number, 8, ends the name
    // it is stored under.
    EXPECT_EQ(device().storedProperties[0].second, (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
}

#else

TEST_F(StateChanges, LibraryIgnoresOtherCodes)
{
    for (uint32_t code : {0u, 14u, 16u, 33u, 51u, 52u, 0x20001u}) {
        EXPECT_EQ(deliver(code), Hooks{}) << code;
        EXPECT_TRUE(device().kernel.calls.empty()) << code;
    }
    EXPECT_EQ(deliver(STC_VarnakSystemAudioDevice), Hooks{}) << "no system-wide store";
}

TEST_F(StateChanges, LibraryPowerOnWaitsThenRecovers)
{
    // The wait happens inside the handler, so this test takes more than three seconds.
    const uint64_t start = platform::clock::Now();
    deliver(STC_STREAM_AT_POWER_ON);
    EXPECT_GE(platform::clock::Now() - start, 3100 * kNsPerMs);
    EXPECT_EQ(device().kernel.count(Req_HandleStreamBroken2), 1u);
}

TEST_F(StateChanges, LibraryDataSourceChangeReattaches)
{
    EXPECT_EQ(deliver(STC_ChangeDataSource), Hooks{"onDataSourceChanged"});
    // From this state the source change becomes a full cycle: detach first, then new mappings, and
    // the report only at the end. In the state before, the report was all that happened. The hooks
    // in between are left open here.
    device().mAttachState = 2;
    const Hooks hooks = deliver(STC_ChangeDataSource);
    ASSERT_GE(hooks.size(), 3u);
    EXPECT_EQ(hooks.front(), "callDetach");
    EXPECT_EQ(hooks.back(), "onDataSourceChanged");
    EXPECT_EQ(device().mAttachState, 1u) << "the rings are mapped again";
}

TEST_F(StateChanges, LibraryPassesOnWakeAndStoresTheChannelMap)
{
    EXPECT_EQ(deliver(STC_StreamResumedAfterWake), Hooks{"onJV_StateChange 65536"});
    device().mVarnakDeviceUID = 0x1122334455667788ull;
    device().mVarnakConfig.mSampleRate = 96000;
    deliver(STC_VarnakChannelMapChanged);
    JV_Varnak_ConfigAndMap stored{};
    // The UID's raw bytes are the key, not a text form of it, so the lookup must use the same
    // eight bytes as the handler did when it stored the map.
    ASSERT_TRUE(mRegistry.getVarnakConfigAndMapping(stored, reinterpret_cast<const char*>(&device().mVarnakDeviceUID)));
    EXPECT_EQ(stored.mSampleRate, 96000u);
}

// One kind of change: the settings the kernel puts into the block, the attach state when the
// notice arrives (2 in the streaming rows, 0 in the idle ones), and the hooks expected in exactly
// this order.
struct NewConfigCase {
    const char* what;
    JvChannelSettings next;
    uint32_t attachState;
    Hooks hooks;
    uint32_t storedRate; // 0: none stored
};

TEST_F(StateChanges, LibraryNewConfigurationByWhatChanged)
{
    const std::string prepare[] = {"unmap", "map 4", "map 5", "checkRunningStream"};
    // Puts the steps that map the rings again between the hooks that come before and those that
    // come after, as they appear when a streaming device is set up anew.
    auto withPrepare = [&](Hooks before, Hooks after) {
        before.insert(before.end(), std::begin(prepare), std::end(prepare));
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    // The rows of the rule beside newConfigLibrary. A rate that came with
    // new channels or a new resolution was not stored (0), and channels that
    // came with a new rate left the IO buffers as they were: those rows'
    // expectations encoded the faults and changed with the mend.
    const Hooks buffers = {"createAudioIOBuffer in 4 4 256", "createAudioIOBuffer out 2 2 256", "updateLatencies",
                           "updateSafetyOffsets"};
    // Both lists are taken by value, so the shared list of buffer hooks stays unchanged for the
    // rows that follow.
    auto then = [](Hooks first, Hooks next) {
        first.insert(first.end(), next.begin(), next.end());
        return first;
    };
    // New channel counts bring the buffer hooks. The format report comes with new channels, or
    // with a new rate at the same resolution. Detaching and mapping again happen in state 2 for a
    // new rate at the same resolution. For "rate and channels" that gives detach, buffers for 4
    // inputs and 2 outputs, format report, mapping, then the format check, with 44100 stored. The
    // final notification appears if the resolution changed, or if neither rate nor channels did.
    const NewConfigCase cases[] = {
        {"nothing", settings(48000, 6, 24, 2, 24), 2, {"JvLibPropertyNotify PlNC"}, 0},
        {"configuration index", settings(48000, 6, 24, 2, 24, 1), 2,
         {"checkReportFormatChange", "JvLibPropertyNotify PlNC"}, 48000},
        {"rate while streaming", settings(44100, 6, 24, 2, 24), 2,
         withPrepare({"callDetach", "onFormatChanged"}, {"checkReportFormatChange"}), 44100},
        {"rate while idle", settings(44100, 6, 24, 2, 24), 0, {"onFormatChanged", "checkReportFormatChange"}, 44100},
        {"rate and channels", settings(44100, 4, 24, 2, 24), 2,
         withPrepare(then(then({"callDetach"}, buffers), {"onFormatChanged"}), {"checkReportFormatChange"}), 44100},
        {"rate and channels while idle", settings(44100, 4, 24, 2, 24), 0,
         then(buffers, {"onFormatChanged", "checkReportFormatChange"}), 44100},
        {"channels", settings(48000, 4, 24, 2, 24), 0, then(buffers, {"onFormatChanged", "checkReportFormatChange"}),
         48000},
        {"channels and resolution", settings(48000, 4, 16, 2, 24), 0,
         then(buffers, {"onFormatChanged", "checkReportFormatChange", "JvLibPropertyNotify PlNC"}), 48000},
        {"rate, channels and resolution", settings(44100, 4, 16, 2, 24), 0,
         then(buffers, {"onFormatChanged", "checkReportFormatChange", "JvLibPropertyNotify PlNC"}), 44100},
        {"resolution", settings(48000, 6, 16, 2, 24), 2, {"checkReportFormatChange", "JvLibPropertyNotify PlNC"}, 48000},
        {"rate and resolution", settings(44100, 6, 16, 2, 24), 2,
         {"checkReportFormatChange", "JvLibPropertyNotify PlNC"}, 44100},
    };
    for (const NewConfigCase& c : cases) {
        device().connect(settings(48000, 6, 24, 2, 24));
        device().mAttachState = c.attachState;
        device().mFrameSize.set(256, false);
        // The registry outlives a single round, so the rate is set to 0 first; a 0 found
        // afterwards means the notice stored none.
        EXPECT_TRUE(mRegistry.setSampleRate(0));
        device().block->mChannelSettings = c.next;
        EXPECT_EQ(deliver(STC_NewConfig), c.hooks) << c.what;
        EXPECT_EQ(device().m_cTrueChannels.iFrequency, c.next.iFrequency) << c.what;
        // Starts at 1, a value no row expects, so the comparison cannot pass without a real read.
        uint32_t rate = 1;
        EXPECT_TRUE(mRegistry.getSampleRate(rate));
        EXPECT_EQ(rate, c.storedRate) << c.what;
    }
    // Without this pointer the notice is still passed on to the library's clients, and nothing
    // else happens.
    device().m_pDriverSM = nullptr;
    EXPECT_EQ(deliver(STC_NewConfig), Hooks{"JvLibPropertyNotify PlNC"});
}

#endif

} // namespace
} // namespace commons::test
