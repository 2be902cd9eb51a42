// The IO rule over generated sequences, for both user-space drivers at once:
// the device library's IO cycles (LibraryUnderRelayouts) and the server
// driver's host cycles (zero time stamp, ReadInput, WriteMix through the
// device's IO operations) on one input ring, interleaved with the kernel's
// deliveries and with other clients' configuration changes that lay every
// ring out again (wider, narrower, another rate, the same settings), some of
// them after a chosen access of a cycle to a ring's header (TrapAccesses),
// some while the server's client waits for its synchronisation; the kernel
// synchronises its clients, the library takes the configuration, the server
// hears the kernel's notice and the host performs what it asks; and the host
// sets the server's rate while its IO runs, performing the change the device
// asks for (the kernel restarts the stream at the rate asked). The host also
// sets several settings (rate, clock source, both data sources, both
// streams' formats, some of them not offered) before it performs any, and
// sets the output level and mute, which apply at once; another client
// changes the clock source, the data sources, the level and the mute, the
// kernel refuses for a while what the host's changes and sets ask of it, and
// the device is unplugged while changes wait (and plugged again).
// After each step: no access outside a buffer (the address checker), nothing
// handed on or written that is not the ring's frames at their positions or
// silence with a count, whole frames in every ring, and each client's time
// going on (the library's current time, the server's zero time stamp), and
// every service pass after a server cycle on the current layout finding the
// server's client anchored; after a rate the host set, the rate the device
// reports is the kernel's (a setting reported is a setting in force) and
// the host was told. Every reported value is the kernel's: the clock source,
// the data sources, the output level and mute after every step, the rate and
// both streams' formats once the device has heard the kernel and nothing
// waits; a value reported anew was told in the step that changed it; each
// change the host performs answers 0 exactly when its own value is then in
// force, and so does each level or mute set (refused by the kernel: an
// error, the kernel's value reported); performed with the
// kernel taking everything and no other client between, the host's last
// value of each setting is in force; changes performed after an unplug are
// refused ('stop') and nothing breaks.
#include "drivers/audioserver/Plug-In/JvASConfigActions.h"
#include "drivers/audioserver/Plug-In/JvASConfigChanges.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/audioserver/Plug-In/JvIOLog.h"
#include "drivers/audioserver/Plug-In/testing/RingDevice.h"
#include "drivers/client/device/testing/LibraryUnderRelayouts.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/testing/APIDeviceInfoBuilder.h"
#include "drivers/common/testing/KernelServiceStub.h"
#include "drivers/common/testing/RingKernel.h"
#include "drivers/common/testing/StoreTrap.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/CAException.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/system/HostClock.h"
#include "platform/system/ProcessTable.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using audioserver::test::RingDevice;
using drivercommon::test::RingKernel;
namespace clk = platform::clock;

constexpr unsigned kRate = 44100;
constexpr UInt32 kHostFrames = 256;

// The server driver as the host drives it: IO started and anchored on the
// shared input ring, host cycles of 256 frames whenever the input has them.
class ServerUnderRelayouts {
public:
    // `before`: the kernel's state block of the device as its last server
    // device left it (a device plugged again), else a fresh one.
    ServerUnderRelayouts(RingKernel& kernel, AudioSM& input, const DriverSM* before = nullptr) : mKernel(kernel)
    {
        mDevice.Configure(6, 6, 2, 2);
        if (before) {
            mDevice.State().mZkExtData = before->mZkExtData;
            mDevice.State().mControls = before->mControls;
        } else {
            // Three input sources and two output sources, the first of each
            // selected, each output with a stereo level and a mute; clock
            // source 0.
            XsDeviceControls& controls = mDevice.State().mControls;
            controls.cIn.iCount = 3;
            controls.cIn.iSelector = 1;
            controls.cOut.iCount = 2;
            controls.cOut.iSelector = 1;
            for (XsEndpoint& output : controls.cOut.cEndpoints) {
                output.bHasVolume = 1;
                output.iChannels = 2;
                output.cVolume[0] = output.cVolume[1] = {kLevelMinimum, -1024, 0};
                output.bHasMute = 1;
            }
        }
        // Output and input interfaces with the widths the layouts here use,
        // at both rates; the kernel restarts the stream with the settings the
        // device asks for (both streams kept: a stream of none is refused).
        // The device is the two-clock interface: its sources 0 and 1 listed.
        drivercommon::test::APIDeviceInfoBuilder description(kClockSourceMakerVendorID, kTwoClockProductID, 0x0100);
        description.configuration().interface(0, 1).interface(1).alternate(0, 0, 0);
        for (uint8_t width : {2, 4, 6})
            description.alternate(uint8_t(width / 2), 24, width).rates({kRate, 48000}).endpoint(0x01, 392);
        description.interface(2).alternate(0, 0, 0);
        for (uint8_t width : {2, 6, 8})
            description.alternate(uint8_t(width / 2), 24, width).rates({kRate, 48000}).endpoint(0x82, 392);
        mDevice.Describe(description.info());
        mDevice.SetKind(kClockSourceMakerVendorID, kTwoClockProductID, true, mKernel.Rate()); // the kernel's rate
        // The kernel as the device's changes find it: a new configuration,
        // the clock source (it takes 0 and 1, anything else as 0, and answers
        // the one it runs), the data sources, the levels and the mute (the
        // wish written into its record stands), each refused while it
        // refuses (its record then as it was: the refusing side restores it).
        mDevice.AnswerKernelRequests([this](uint32_t request, OSXDispatch& record) {
            uint32_t* words = record.body.dispatch.words;
            switch (request) {
            case Req_PrepareNewConfigRegular: {
                const JvChannelSettings& asked = record.body.settings;
                if (mRefuses || asked.iInChannels == 0 || asked.iOutChannels == 0)
                    return false;
                mKernel.LayOut(asked.iInChannels, asked.iOutChannels, asked.iFrequency);
                TakeSettings();
                return true;
            }
            case Req_Dispatch:
                if (words[0] == EJV_GetClockSource) {
                    words[1] = mDevice.State().mZkExtData.mClockSource;
                    return true;
                }
                if (words[0] != EJV_SetClockSource || mRefuses)
                    return false;
                mDevice.State().mZkExtData.mClockSource = words[1] > 1 ? 0 : words[1];
                words[1] = mDevice.State().mZkExtData.mClockSource;
                return true;
            case Req_UpdateDataSourceSelector:
            case Req_UpdateVolumeStatus:
            case Req_UpdateMuteStatus: return !mRefuses;
            case Req_GetAllocatedBandWidth: record.body.words[0] = 0; return true;
            case Req_GetFreeBandWidth: record.body.words[0] = 1000; return true;
            default: return false;
            }
        });
        mDevice.UseOutputConverter(audioInt32CopyShift); // as a start chooses it
        mDevice.mpAudioSM_In = &input; // the kernel's one input ring of the device
        TakeSettings();
        // As activation leaves it: the kernel's settings adopted, the
        // client's ring laid out as the kernel runs.
        mDevice.Output().init(mKernel.OutChannels(), mKernel.Rate());
        mDevice.handleNewConfig();
        mDevice.TakeDataSourceCounts();
        mDevice.MarkInitialized();
        mDevice.MarkAttached();
        mDevice.MarkStarted();
        mDevice.MarkStreaming();
        mDevice.JvASPlugInObject::Activate();
    }

    // ---- the settings ---------------------------------------------------------------------
    enum class Setting {
        Rate,
        ClockSource,
        InputSource,
        OutputSource,
        InputFormat,
        OutputFormat,
        OutputLevel,
        OutputMute
    };
    struct Value {
        UInt32 number = 0; // a rate, a clock source, an item, a mute value
        AudioStreamBasicDescription format{};
        Float32 level = 0;
    };
    // Levels whose raw values lie exactly on the range (the scalar read back
    // is the one set).
    static constexpr Float32 kLevels[] = {0.0f, 0.25f, 0.5f, 1.0f};
    static constexpr int16_t kLevelMinimum = -8192;
    // The values the device reports, read as the host reads them.
    struct Reported {
        Float64 rate = 0;
        UInt32 clockSource = 0, inputSource = 0, outputSource = 0;
        AudioStreamBasicDescription input{}, output{};
        Float32 outputLevel = -1;
        UInt32 outputMute = 0;
    };
    Reported Read() const
    {
        Reported r;
        Get(mDevice.GetObjectID(), kAudioDevicePropertyNominalSampleRate, r.rate);
        Get(mDevice.GetObjectID(), kAudioDevicePropertyClockSource, r.clockSource);
        Get(SourceControl(true), kAudioSelectorControlPropertyCurrentItem, r.inputSource);
        Get(SourceControl(false), kAudioSelectorControlPropertyCurrentItem, r.outputSource);
        Get(mDevice.InputStreamID(), kAudioStreamPropertyPhysicalFormat, r.input);
        Get(mDevice.OutputStreamID(), kAudioStreamPropertyPhysicalFormat, r.output);
        Get(Owned(kOutputVolume), kAudioLevelControlPropertyScalarValue, r.outputLevel);
        Get(Owned(kOutputMute), kAudioBooleanControlPropertyValue, r.outputMute);
        return r;
    }
    // The formats a stream offers ('pfta').
    std::vector<AudioStreamBasicDescription> Offered(bool isInput) const
    {
        const AudioObjectID stream = isInput ? mDevice.InputStreamID() : mDevice.OutputStreamID();
        const AudioObjectPropertyAddress address{kAudioStreamPropertyAvailablePhysicalFormats,
                                                 kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
        std::vector<AudioStreamRangedDescription> list(
            mDevice.GetPropertyDataSize(stream, 0, address, 0, nullptr) / sizeof(AudioStreamRangedDescription));
        UInt32 size = 0;
        mDevice.GetPropertyData(stream, 0, address, 0, nullptr, UInt32(list.size() * sizeof list[0]), size,
                                list.data());
        std::vector<AudioStreamBasicDescription> formats;
        for (size_t i = 0; i < size / sizeof list[0]; ++i)
            formats.push_back(list[i].mFormat);
        return formats;
    }
    // The host sets one setting (nothing performed yet); the setter's answer.
    OSStatus Set(Setting setting, const Value& value)
    {
        const auto [object, selector] = Names(setting);
        const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                                 kAudioObjectPropertyElementMaster};
        const Float64 rate = value.number;
        const void* data = setting == Setting::Rate ? static_cast<const void*>(&rate)
                           : setting == Setting::InputFormat || setting == Setting::OutputFormat
                               ? static_cast<const void*>(&value.format)
                           : setting == Setting::OutputLevel ? static_cast<const void*>(&value.level)
                                                             : static_cast<const void*>(&value.number);
        const UInt32 size = setting == Setting::Rate ? 8
                            : setting == Setting::InputFormat || setting == Setting::OutputFormat ? 40
                                                                                                    : 4;
        try {
            mDevice.SetPropertyData(object, 0, address, 0, nullptr, size, data);
        } catch (const CAException& e) {
            return e.GetError();
        }
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
        return 0;
    }
    // The object and property of a setting as the host names them.
    std::pair<AudioObjectID, AudioObjectPropertySelector> Names(Setting setting) const
    {
        switch (setting) {
        case Setting::Rate: return {mDevice.GetObjectID(), kAudioDevicePropertyNominalSampleRate};
        case Setting::ClockSource: return {mDevice.GetObjectID(), kAudioDevicePropertyClockSource};
        case Setting::InputSource: return {SourceControl(true), kAudioSelectorControlPropertyCurrentItem};
        case Setting::OutputSource: return {SourceControl(false), kAudioSelectorControlPropertyCurrentItem};
        case Setting::InputFormat: return {mDevice.InputStreamID(), kAudioStreamPropertyPhysicalFormat};
        case Setting::OutputFormat: return {mDevice.OutputStreamID(), kAudioStreamPropertyPhysicalFormat};
        case Setting::OutputLevel: return {Owned(kOutputVolume), kAudioLevelControlPropertyScalarValue};
        case Setting::OutputMute: return {Owned(kOutputMute), kAudioBooleanControlPropertyValue};
        }
        return {};
    }
    // The setting a waiting change carries, by its action.
    static Setting SettingOf(const JvASConfigChanges::Change& change)
    {
        switch (change.action) {
        case kChangeSampleRate: return Setting::Rate;
        case kChangeClockSource: return Setting::ClockSource;
        case kChangeInputDataSource: return Setting::InputSource;
        case kChangeOutputDataSource: return Setting::OutputSource;
        default: return change.record.isInput ? Setting::InputFormat : Setting::OutputFormat;
        }
    }
    // Whether the device reports `setting` at the value a change carried.
    static bool InForce(Setting setting, const JvConfigChangeRequest& asked, const Reported& r)
    {
        switch (setting) {
        case Setting::Rate: return r.rate == Float64(asked.number(8));
        case Setting::ClockSource: return r.clockSource == asked.number(4);
        case Setting::InputSource: return r.inputSource == asked.number(4);
        case Setting::OutputSource: return r.outputSource == asked.number(4);
        case Setting::InputFormat:
        case Setting::OutputFormat: {
            const AudioStreamBasicDescription& now = setting == Setting::InputFormat ? r.input : r.output;
            return now.mSampleRate == asked.format.mSampleRate &&
                   now.mChannelsPerFrame == asked.format.mChannelsPerFrame;
        }
        case Setting::OutputLevel:
        case Setting::OutputMute: return false; // applied at once, never a change
        }
        return false;
    }
    // Whether the device reports a level or mute the host set.
    static bool InForce(Setting setting, const Value& asked, const Reported& r)
    {
        return setting == Setting::OutputLevel ? r.outputLevel == asked.level : r.outputMute == asked.number;
    }
    // The reported values that differ, as the object and property a host is
    // told of.
    std::vector<std::pair<AudioObjectID, AudioObjectPropertySelector>> Differences(const Reported& a,
                                                                                  const Reported& b) const
    {
        std::vector<std::pair<AudioObjectID, AudioObjectPropertySelector>> changed;
        auto format = [](const AudioStreamBasicDescription& x, const AudioStreamBasicDescription& y) {
            return x.mSampleRate != y.mSampleRate || x.mChannelsPerFrame != y.mChannelsPerFrame;
        };
        if (a.rate != b.rate)
            changed.push_back(Names(Setting::Rate));
        if (a.clockSource != b.clockSource)
            changed.push_back(Names(Setting::ClockSource));
        if (a.inputSource != b.inputSource)
            changed.push_back(Names(Setting::InputSource));
        if (a.outputSource != b.outputSource)
            changed.push_back(Names(Setting::OutputSource));
        if (format(a.input, b.input))
            changed.push_back(Names(Setting::InputFormat));
        if (format(a.output, b.output))
            changed.push_back(Names(Setting::OutputFormat));
        if (a.outputLevel != b.outputLevel)
            changed.push_back(Names(Setting::OutputLevel));
        if (a.outputMute != b.outputMute)
            changed.push_back(Names(Setting::OutputMute));
        return changed;
    }
    // The reported values are the kernel's: what is read from the kernel at
    // every read always; what the device adopts once it has heard the
    // kernel (`heard`) and nothing waits.
    void CheckReported(bool heard) const
    {
        const Reported r = Read();
        const DriverSM& kernel = const_cast<RingDevice&>(mDevice).State();
        auto item = [](uint8_t selector) {
            for (UInt32 bit = 0; bit < 8; ++bit)
                if (selector & (1u << bit))
                    return bit + 1;
            return UInt32(1);
        };
        EXPECT_EQ(r.clockSource, kernel.mZkExtData.mClockSource) << "the clock source reported";
        EXPECT_EQ(r.inputSource, item(kernel.mControls.cIn.iSelector)) << "the input source reported";
        EXPECT_EQ(r.outputSource, item(kernel.mControls.cOut.iSelector)) << "the output source reported";
        const XsEndpoint& output = kernel.mControls.cOut.cEndpoints[item(kernel.mControls.cOut.iSelector) - 1];
        EXPECT_EQ(r.outputLevel, Float32(output.cVolume[0].cur - kLevelMinimum) / Float32(-kLevelMinimum))
            << "the output level reported";
        EXPECT_EQ(output.cVolume[1].cur, output.cVolume[0].cur) << "the output level's channels apart";
        EXPECT_EQ(r.outputMute, UInt32(output.iMute)) << "the output mute reported";
        if (!heard || mDevice.WaitingChanges() != 0)
            return;
        EXPECT_EQ(r.rate, Float64(mKernel.Rate())) << "the rate reported";
        EXPECT_EQ(r.input.mSampleRate, Float64(mKernel.Rate())) << "the input format reported";
        EXPECT_EQ(r.input.mChannelsPerFrame, std::min(mKernel.InChannels(), 2u)) << "the input format reported";
        EXPECT_EQ(r.output.mSampleRate, Float64(mKernel.Rate())) << "the output format reported";
        EXPECT_EQ(r.output.mChannelsPerFrame, mKernel.OutChannels()) << "the output format reported";
    }
    // Another client changes the clock source, a data source, the output
    // level (`value` an index of kLevels) or mute (`setting`, `value`)
    // through the kernel, whose notice the device hears; the host performs
    // what the device asks for.
    void OtherClientSets(platform::coreaudio::test::PlugInHost& host, Setting setting, UInt32 value)
    {
        uint32_t code = STC_ChangeDataSource;
        DriverSM& kernel = mDevice.State();
        XsControlGroup& outputs = kernel.mControls.cOut;
        XsEndpoint& output = outputs.cEndpoints[outputs.iSelector == 2 ? 1 : 0];
        if (setting == Setting::ClockSource) {
            kernel.mZkExtData.mClockSource = value;
            code = STC_SampleCkSrcChanged;
        } else if (setting == Setting::OutputLevel) {
            output.cVolume[0].cur = output.cVolume[1].cur =
                int16_t(kLevelMinimum + int(-kLevelMinimum * kLevels[value]));
            code = STC_ChangeVolume;
        } else if (setting == Setting::OutputMute) {
            output.iMute = uint8_t(value);
            code = STC_ChangeMute;
        } else {
            (setting == Setting::InputSource ? kernel.mControls.cIn : kernel.mControls.cOut).iSelector =
                uint8_t(1u << (value - 1));
        }
        const JV_StateChange notice = JV_StateChange::make(code, 0, kOtherClient, 0);
        mDevice.KernelDriverNotificationHandler(&notice);
        PerformRequests(host);
    }
    void Refuse(bool refuses) { mRefuses = refuses; }
    // The host's requests so far are other devices'.
    void RequestsFrom(platform::coreaudio::test::PlugInHost& host)
    {
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
        mPerformed = host.ConfigurationRequests().size();
    }
    DriverSM& State() { return mDevice.State(); }
    size_t Waiting() const { return mDevice.WaitingChanges(); }
    // The device unplugged while changes wait: it goes, then the host
    // performs what waits, each refused ('stop'). The number performed.
    size_t Unplug(platform::coreaudio::test::PlugInHost& host)
    {
        mDevice.Deactivate();
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
        const auto requests = host.ConfigurationRequests();
        size_t performed = 0;
        for (; mPerformed < requests.size(); ++mPerformed, ++performed)
            EXPECT_EQ(mDevice.PerformConfigChange(requests[mPerformed].action, requests[mPerformed].info),
                      kAudioHardwareNotRunningError)
                << "a change performed on a device unplugged";
        return performed;
    }
    // Changes the host performed whose value was not taken.
    size_t NotTaken() const { return size_t(std::count(mAnswers.begin(), mAnswers.end(), kAudioHardwareIllegalOperationError)); }

    AudioSM& Output() { return mDevice.Output(); }
    // The start: the server client attached (the kernel synchronises its
    // ring at its next pass), anchored once the kernel's input runs.
    void Attach() { Output().mClientState = 2; }
    void Start() { mDevice.AnchorAsStarted(); }

    // The kernel's state block says the kernel's settings.
    void TakeSettings()
    {
        mDevice.State().mChannelSettings = {mKernel.Rate(), mKernel.InChannels(), 24, mKernel.OutChannels(), 24, 0};
    }

    // The kernel's notice of a new configuration reaches the device; the
    // host performs every change the device asks for, as it comes.
    void HearNewConfiguration(platform::coreaudio::test::PlugInHost& host)
    {
        TakeSettings();
        const JV_StateChange notice = JV_StateChange::make(STC_NewConfig, 0, kOtherClient, 0);
        mDevice.KernelDriverNotificationHandler(&notice);
        PerformRequests(host);
    }

    // The host sets the rate while IO runs, then performs what the device
    // asks for. Once performed, the rate the device reports is the kernel's
    // (taken, or reported as not taken) and the host was told of it. True
    // when the change took the kernel to the rate.
    bool SetRate(platform::coreaudio::test::PlugInHost& host, unsigned rate)
    {
        const unsigned kernelBefore = mKernel.Rate();
        const Float64 reportedBefore = ReportedRate();
        const size_t notices = host.Notices().size();
        const Float64 asked = rate;
        mDevice.SetPropertyData(mDevice.GetObjectID(), 0, kNominalRate, 0, nullptr, sizeof asked, &asked);
        // Performed with whatever waits before it (nothing is asked when the
        // rate is the one the device will run anyway).
        PerformRequests(host);
        const Float64 reported = ReportedRate();
        EXPECT_EQ(reported, Float64(mKernel.Rate())) << "the rate reported is not the rate in force";
        bool told = false;
        const auto all = host.Notices();
        for (size_t i = notices; i < all.size(); ++i)
            for (const AudioObjectPropertyAddress& a : all[i].addresses)
                told |= all[i].objectID == mDevice.GetObjectID() && a.mSelector == kNominalRate.mSelector;
        // Told of a rate reported anew, or of one not taken (the rate in
        // force again).
        if (reported != reportedBefore || reported != asked) {
            EXPECT_TRUE(told) << "the host was not told of the rate";
        }
        return kernelBefore != rate && mKernel.Rate() == rate;
    }

    static constexpr AudioObjectPropertyAddress kNominalRate{
        kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};

    Float64 ReportedRate() const
    {
        Float64 rate = 0;
        UInt32 size = 0;
        mDevice.GetPropertyData(mDevice.GetObjectID(), 0, kNominalRate, 0, nullptr, sizeof rate, size, &rate);
        return rate;
    }

    // The host performs every change the device asks for, as it comes. A
    // change that carries the host's value answers 0 exactly when that value
    // is then in force; when not, the host is told of the value in force.
    void PerformRequests(platform::coreaudio::test::PlugInHost& host)
    {
        for (int round = 0; round < 4; ++round) {
            CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
            const auto requests = host.ConfigurationRequests();
            if (requests.size() == mPerformed)
                break;
            for (; mPerformed < requests.size(); ++mPerformed) {
                const auto& request = requests[mPerformed];
                const std::optional<JvASConfigChanges::Change> change = mDevice.WaitingChange(request.info);
                if (request.deviceID != mDevice.GetObjectID())
                    continue; // another device's (one unplugged)
                EXPECT_TRUE(change.has_value()) << "a request of no waiting change";
                const size_t notices = host.Notices().size();
                const OSStatus answer = mDevice.PerformConfigChange(request.action, request.info);
                mAnswers.push_back(answer);
                EXPECT_TRUE(answer == 0 || answer == kAudioHardwareIllegalOperationError) << answer;
                if (!change || !change->fromHost)
                    continue;
                const Setting setting = SettingOf(*change);
                EXPECT_EQ(answer == 0, InForce(setting, change->record, Read()))
                    << "the answer to change " << request.action << " is not what is in force";
                if (answer != 0) {
                    EXPECT_TRUE(Told(host, notices, Names(setting))) << "a value not taken was not told";
                }
            }
        }
    }
    // Whether the host was told of a property of an object since notice `from`.
    static bool Told(platform::coreaudio::test::PlugInHost& host, size_t from,
                     std::pair<AudioObjectID, AudioObjectPropertySelector> name)
    {
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
        const auto all = host.Notices();
        for (size_t i = from; i < all.size(); ++i)
            for (const AudioObjectPropertyAddress& a : all[i].addresses)
                if (all[i].objectID == name.first && a.mSelector == name.second)
                    return true;
        return false;
    }

    // One host cycle when the input ring holds its frames (`relaid`: after
    // access `access` of the cycle to the header of the input ring, or of
    // the output ring, the rings are laid out anew as the kernel prepared).
    void Cycle(bool relaid = false, bool outputRing = false, size_t access = 0)
    {
        const uint64_t from = mTime + mDevice.InitialInFramePos();
        const AudioSM& input = *mDevice.mpAudioSM_In.load();
        if (from + kHostFrames > input.getFramePos() || from + input.mMaxFrames.load() < input.getFramePos())
            return; // the host's time is not there (yet, or any more)
        const uint32_t layout = mKernel.Layout();
        const unsigned ringChannels = input.mChannelsPerFrame; // the host gets these, the rest of its own silent
        const UInt32 underruns = mDevice.InputUnderruns(), relayouts = mDevice.InputRelayouts();
        const UInt32 outRelayouts = mDevice.OutputRelayouts();
        // The host's buffers are as wide as the device's streams report
        // ('pft '; a host told of new formats sizes them anew).
        const unsigned hostIn = mDevice.hostChannels(true);
        const unsigned hostOut = mDevice.hostChannels(false);
        std::vector<int32_t> in(kHostFrames * hostIn, -1);
        std::vector<int32_t> mix(kHostFrames * hostOut);
        for (UInt32 f = 0; f < kHostFrames; ++f)
            for (unsigned c = 0; c < hostOut; ++c)
                mix[f * hostOut + c] = RingKernel::Sample(mLayoutOut, mTime + f, c) * 256;
        AudioServerPlugInIOCycleInfo cycle{};
        cycle.mInputTime.mSampleTime = Float64(mTime);
        cycle.mOutputTime.mSampleTime = Float64(mTime);
        const uint64_t writeAt = mTime + mDevice.InitialOutFramePos() + mDevice.OutputWriteOffset();
        auto run = [&] {
            Float64 sample;
            UInt64 hostTime, seed;
            mDevice.GetZeroTimeStamp(sample, hostTime, seed);
            EXPECT_EQ(mDevice.DoIOOperation(0, kAudioServerPlugInIOOperationReadInput, kHostFrames, cycle, in.data(), nullptr), noErr);
            EXPECT_EQ(mDevice.DoIOOperation(0, kAudioServerPlugInIOOperationWriteMix, kHostFrames, cycle, mix.data(), nullptr), noErr);
        };
        if (relaid) {
            AudioSM& ring = outputRing ? Output() : *mDevice.mpAudioSM_In.load();
            size_t seen = 0;
            drivercommon::test::TrapAccesses(&ring.mChannelsPerFrame, 4, run, [&] {
                if (seen++ == access)
                    mKernel.MakeLayOut();
            });
        } else {
            run();
        }
        // The ring's frames of the host's positions (the host's channels
        // beyond the ring's silent), then silence counted as an underrun; or
        // silence throughout, counted as a re-layout.
        size_t whole = 0;
        for (RingKernel::Tag tag; whole < kHostFrames; ++whole) {
            bool frame = true;
            for (unsigned c = 0; c < hostIn && frame; ++c)
                frame = c < ringChannels ? RingKernel::Decode(in[whole * hostIn + c], tag) && tag.channel == c &&
                                               tag.layout == (layout & 31) && tag.position == ((from + whole) & 4095)
                                         : in[whole * hostIn + c] == 0;
            if (!frame)
                break;
        }
        for (size_t i = whole * hostIn; i < in.size(); ++i)
            ASSERT_EQ(in[i], 0) << "input frame " << i / hostIn << " neither the ring's nor silence";
        if (whole < kHostFrames) {
            EXPECT_TRUE(mDevice.InputUnderruns() != underruns || mDevice.InputRelayouts() != relayouts)
                << "silence handed on without a count";
        }
        if (!relaid && mDevice.OutputRelayouts() == outRelayouts) {
            for (UInt32 f : {0u, kHostFrames - 1}) {
                EXPECT_TRUE(RingKernel::Carries(Output(), writeAt + f, mLayoutOut, mTime + f,
                                                std::min(hostOut, Output().mChannelsPerFrame)))
                    << "output frame " << f;
            }
        }
        mTime += kHostFrames;
        ++mCycles;
    }

    // The zero time stamp: once handed out, never the idle (0, 0) again,
    // and never back.
    void CheckTime()
    {
        Float64 sample = 0;
        UInt64 hostTime = 0, seed = 0;
        mDevice.GetZeroTimeStamp(sample, hostTime, seed);
        if (mLastHost != 0) {
            EXPECT_NE(hostTime, 0u) << "the idle zero time stamp while IO runs";
            EXPECT_GE(sample, mLastSample) << "the zero time stamp went back";
            EXPECT_GE(hostTime, mLastHost) << "the zero time stamp went back";
        }
        mLastSample = sample;
        mLastHost = hostTime;
    }

    size_t Cycles() const { return mCycles; }
    UInt32 Relayouts() { return mDevice.InputRelayouts() + mDevice.OutputRelayouts(); }

private:
    template <class T> void Get(AudioObjectID object, AudioObjectPropertySelector selector, T& value) const
    {
        const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                                 kAudioObjectPropertyElementMaster};
        UInt32 size = 0;
        mDevice.GetPropertyData(object, 0, address, 0, nullptr, sizeof value, size, &value);
    }
    // The device's sub-objects, in the order it draws their IDs.
    static constexpr size_t kOutputVolume = 3, kOutputMute = 5, kInputSource = 6, kOutputSource = 7;
    AudioObjectID Owned(size_t index) const
    {
        AudioObjectID ids[8];
        mDevice.OwnedObjectIDs(ids);
        return ids[index];
    }
    AudioObjectID SourceControl(bool isInput) const { return Owned(isInput ? kInputSource : kOutputSource); }
    static constexpr uint64_t kOtherClient = 0xC11E;

    RingKernel& mKernel;
    RingDevice mDevice;
    bool mRefuses = false;
    uint64_t mTime = 0; // the host's next sample time
    uint32_t mLayoutOut = 7; // the host's output frames carry this layout in their tags
    size_t mPerformed = 0;
    std::vector<OSStatus> mAnswers; // the device's answer to each change performed
    size_t mCycles = 0;
    Float64 mLastSample = 0;
    UInt64 mLastHost = 0;
};

struct Settings {
    unsigned in, out, rate;
};

// The host's settings since it last performed the changes waiting: the
// last value asked of each, and whether anything but the host's own changes
// came between (another client, a re-layout, the kernel refusing).
struct WaitingSettings {
    using Setting = ServerUnderRelayouts::Setting;
    std::optional<UInt32> clockSource, inputSource, outputSource;
    // The last setting that carries a rate: a rate, or a format (with its
    // stream and channels).
    std::optional<Setting> rateKind;
    ServerUnderRelayouts::Value rateValue;
    size_t asked = 0;
    // Another client's clock source or data source, or the kernel refusing:
    // no last value holds. A re-layout by another client: the rate and the
    // formats' last values do not hold.
    bool disturbed = false;
    bool relaid = false;

    void Asked(Setting setting, const ServerUnderRelayouts::Value& value)
    {
        ++asked;
        switch (setting) {
        case Setting::ClockSource: clockSource = value.number; break;
        case Setting::InputSource: inputSource = value.number; break;
        case Setting::OutputSource: outputSource = value.number; break;
        default:
            rateKind = setting;
            rateValue = value;
            break;
        }
    }
    // Performed with the kernel taking everything and nothing between: the
    // host's last value of each setting is in force.
    void CheckInForce(const ServerUnderRelayouts::Reported& r) const
    {
        if (asked == 0 || disturbed)
            return;
        if (clockSource) {
            EXPECT_EQ(r.clockSource, *clockSource) << "the host's last clock source";
        }
        if (inputSource) {
            EXPECT_EQ(r.inputSource, *inputSource) << "the host's last input source";
        }
        if (outputSource) {
            EXPECT_EQ(r.outputSource, *outputSource) << "the host's last output source";
        }
        if (!rateKind || relaid)
            return;
        const bool format = *rateKind != Setting::Rate;
        const Float64 rate = format ? rateValue.format.mSampleRate : Float64(rateValue.number);
        EXPECT_EQ(r.rate, rate) << "the host's last rate";
        if (*rateKind == Setting::InputFormat) {
            EXPECT_EQ(r.input.mChannelsPerFrame, rateValue.format.mChannelsPerFrame) << "the host's last input";
        }
        if (*rateKind == Setting::OutputFormat) {
            EXPECT_EQ(r.output.mChannelsPerFrame, rateValue.format.mChannelsPerFrame) << "the host's last output";
        }
    }
};

TEST(ClientsUnderRelayouts, GeneratedSequencesKeepTheIORuleForTheLibraryAndTheServer)
{
    platform::test::TempRoot root;
    clk::ScopedVirtual clock{clk::kNsPerSec, true};
    platform::coreaudio::test::PlugInHost host;
    JvASPlugInPlugIn::SetHost(host.Host());
    // A format set names its caller's process: the system's process table
    // is not scanned for it (hundreds of reads a set).
    platform::proc::ListOnlyInjectedProcesses(true);
    {
        clienttest::LibraryUnderRelayouts library;
        ASSERT_TRUE(library.Ready());
        RingKernel kernel(library.Input(), 6, 2, kRate);
        auto server = std::make_unique<ServerUnderRelayouts>(kernel, library.Input());
        kernel.AddClient(library.Output());
        kernel.AddClient(server->Output());
        uint64_t delivered = 0;
        auto deliver = [&](unsigned frames) {
            clk::Advance(uint64_t(frames) * (clk::kNsPerSec / kernel.Rate()));
            kernel.Deliver(frames, clk::Now());
            delivered += frames;
        };
        server->Attach();
        kernel.Synchronise();
        deliver(512);
        server->Start();
        library.TakeConfiguration(kernel, 256);

        static constexpr Settings kLayouts[] = {{6, 2, kRate}, {8, 2, kRate}, {2, 2, kRate}, {6, 4, kRate},
                                                {6, 2, 48000}, {2, 6, 48000}};
        static constexpr unsigned kDeliveries[] = {64, 128, 256, 300, 512};
        using Setting = ServerUnderRelayouts::Setting;
        static constexpr Setting kSettings[] = {Setting::Rate,        Setting::ClockSource,  Setting::InputSource,
                                                Setting::OutputSource, Setting::InputFormat, Setting::OutputFormat,
                                                Setting::OutputLevel, Setting::OutputMute};
        // What another client changes.
        static constexpr Setting kOtherSettings[] = {Setting::ClockSource, Setting::InputSource, Setting::OutputSource,
                                                     Setting::OutputLevel, Setting::OutputMute};
        enum Step {
            kDeliver,
            kLibrary,
            kLibraryRelaid,
            kServer,
            kServerRelaid,
            kChange,
            kSynchronise,
            kTake,
            kHear,
            kChangeWhileServerWaits,
            kSetRate,
            kSet,
            kPerform,
            kOtherClient,
            kRefuse,
            kUnplug
        };
        static constexpr int kWeights[] = {30, 15, 3, 15, 3, 2, 10, 8, 8, 3, 3, 20, 6, 3, 2, 1};
        int ratesTaken = 0; // rates the host set while IO ran and the kernel took
        int anchoredAfterWaiting = 0; // re-layouts while the server waited, a server cycle, a service pass
        size_t severalPerformed = 0;  // batches of two settings or more performed, no other client between
        size_t otherClientSettings = 0;
        size_t unpluggedWaiting = 0;  // changes performed after their device was unplugged
        size_t notTaken = 0;          // changes of devices unplugged since, answered 'nope'
        size_t controlsTaken = 0, controlsRefused = 0; // level and mute sets the kernel took, refused
        bool heard = true; // the server has heard every re-layout of the kernel
        WaitingSettings waiting;
        constexpr int kSequences = 16;
        constexpr int kSteps = 60;
        for (int seed = 1; seed <= kSequences; ++seed) {
            std::mt19937 generator{uint32_t(seed)};
            auto pick = [&generator](size_t count) { return size_t(generator() % count); };
            std::discrete_distribution<int> steps(std::begin(kWeights), std::end(kWeights));
            bool serverCycledSinceLayout = false; // a whole server cycle ran on the current layout
            bool relaidWhileServerWaited = false;
            for (int n = 0; n < kSteps; ++n) {
                int step = steps(generator);
                // A ring is laid out again only once its clients have been
                // synchronised on the previous layout (the kernel's pass
                // comes long before a restart is over); the host's changes
                // lay them out too.
                const bool synchronised = library.Output().mClientState.load() == 1 &&
                                          server->Output().mClientState.load() == 1;
                if ((step == kLibraryRelaid || step == kServerRelaid || step == kChange || step == kSetRate ||
                     step == kPerform || step == kOtherClient) &&
                    !synchronised)
                    step = kSynchronise;
                const std::string name = "seed " + std::to_string(seed) + " step " + std::to_string(n) + " kind " +
                                         std::to_string(step);
                SCOPED_TRACE(name);
                const Settings current{kernel.InChannels(), kernel.OutChannels(), kernel.Rate()};
                const Settings& layout = pick(2) ? current : kLayouts[pick(std::size(kLayouts))];
                const bool relaid = step == kLibraryRelaid || step == kServerRelaid;
                const uint64_t clockBefore = clk::Now(), deliveredBefore = delivered;
                const size_t serverCycles = server->Cycles();
                const ServerUnderRelayouts::Reported before = server->Read();
                const size_t notices = host.Notices().size();
                if (relaid || step == kChange)
                    kernel.PrepareLayOut(layout.in, layout.out, layout.rate);
                switch (step) {
                case kDeliver: deliver(kDeliveries[pick(std::size(kDeliveries))]); break;
                case kLibrary: library.Cycle(kernel); break;
                case kLibraryRelaid: library.CycleRelaidAt(kernel, pick(2) != 0, pick(24)); break;
                case kServer: server->Cycle(); break;
                case kServerRelaid: server->Cycle(true, pick(2) != 0, pick(24)); break;
                case kChange: kernel.MakeLayOut(); break;
                case kSynchronise:
                    kernel.Synchronise();
                    // Whatever the re-layouts, a server client that has run a
                    // cycle since is anchored by the service pass.
                    if (serverCycledSinceLayout) {
                        EXPECT_EQ(server->Output().mClientState.load(), 1u) << "the server's client was left unanchored";
                        anchoredAfterWaiting += relaidWhileServerWaited;
                        relaidWhileServerWaited = false;
                    }
                    break;
                case kTake: library.TakeConfiguration(kernel); break;
                case kHear: server->HearNewConfiguration(host); break;
                case kChangeWhileServerWaits:
                    // Forced at that moment: a restart puts the synchronised
                    // client to waiting, and another comes before the service
                    // pass.
                    if (server->Output().mClientState.load() == 1)
                        kernel.LayOut(current.in, current.out, current.rate);
                    kernel.LayOut(layout.in, layout.out, layout.rate);
                    relaidWhileServerWaited = true;
                    break;
                case kSetRate: {
                    // Mostly the other rate; sometimes the one in force.
                    const unsigned rate = pick(4) == 0 ? kernel.Rate() : kernel.Rate() == kRate ? 48000 : kRate;
                    waiting.Asked(Setting::Rate, ServerUnderRelayouts::Value{rate, {}});
                    ratesTaken += server->SetRate(host, rate);
                    break;
                }
                case kSet: {
                    // One setting, nothing performed yet: a value the setting
                    // offers, sometimes one it does not. A level or mute
                    // applies at once.
                    const Setting setting = kSettings[pick(std::size(kSettings))];
                    ServerUnderRelayouts::Value value;
                    OSStatus expected = 0;
                    switch (setting) {
                    case Setting::Rate: value.number = pick(2) ? kRate : 48000; break;
                    case Setting::ClockSource:
                        value.number = UInt32(pick(3)); // the device lists 0 and 1
                        if (value.number > 1)
                            expected = kAudioHardwareIllegalOperationError;
                        break;
                    case Setting::OutputLevel: value.level = ServerUnderRelayouts::kLevels[pick(4)]; break;
                    case Setting::OutputMute: value.number = UInt32(pick(2)); break;
                    case Setting::InputSource:
                    case Setting::OutputSource: {
                        const UInt32 sources = setting == Setting::InputSource ? 3 : 2;
                        value.number = UInt32(1 + pick(sources + 1));
                        if (value.number > sources)
                            expected = kAudioHardwareBadPropertySizeError;
                        break;
                    }
                    case Setting::InputFormat:
                    case Setting::OutputFormat: {
                        const std::vector<AudioStreamBasicDescription> offered =
                            server->Offered(setting == Setting::InputFormat);
                        ASSERT_FALSE(offered.empty());
                        value.format = offered[pick(offered.size())];
                        if (pick(4) == 0) { // a width the stream does not offer
                            value.format.mChannelsPerFrame = setting == Setting::InputFormat ? 4 : 5;
                            value.format.mBytesPerFrame = value.format.mBytesPerPacket =
                                4 * value.format.mChannelsPerFrame;
                            expected = kAudioDeviceUnsupportedFormatError;
                        }
                        break;
                    }
                    }
                    const OSStatus answer = server->Set(setting, value);
                    if (setting == Setting::OutputLevel || setting == Setting::OutputMute) {
                        // Answered 0 exactly when then in force; else refused,
                        // the kernel's value reported (checked below).
                        EXPECT_TRUE(answer == 0 || answer == kAudioHardwareIllegalOperationError) << answer;
                        EXPECT_EQ(answer == 0, ServerUnderRelayouts::InForce(setting, value, server->Read()))
                            << "a level or mute set answered " << answer;
                        (answer == 0 ? controlsTaken : controlsRefused) += 1;
                        break;
                    }
                    EXPECT_EQ(answer, expected);
                    if (expected == 0)
                        waiting.Asked(setting, value);
                    break;
                }
                case kPerform: server->PerformRequests(host); break;
                case kOtherClient: {
                    const Setting setting = kOtherSettings[pick(std::size(kOtherSettings))];
                    const UInt32 value = setting == Setting::ClockSource   ? UInt32(pick(2))
                                         : setting == Setting::InputSource ? UInt32(1 + pick(3))
                                         : setting == Setting::OutputLevel ? UInt32(pick(4))
                                         : setting == Setting::OutputMute  ? UInt32(pick(2))
                                                                           : UInt32(1 + pick(2));
                    server->OtherClientSets(host, setting, value);
                    ++otherClientSettings;
                    break;
                }
                case kRefuse:
                    // Until the next changes are performed.
                    server->Refuse(true);
                    waiting.disturbed = true;
                    break;
                case kUnplug: {
                    // Unplugged while a change waits, then plugged again: the
                    // kernel's device keeps its state, a new device object
                    // opens it, attaches and anchors.
                    if (server->Waiting() == 0) {
                        EXPECT_EQ(server->Set(Setting::ClockSource, ServerUnderRelayouts::Value{1, {}}), 0);
                    }
                    unpluggedWaiting += server->Unplug(host);
                    const DriverSM state = server->State();
                    kernel.RemoveClient(server->Output());
                    notTaken += server->NotTaken();
                    server = std::make_unique<ServerUnderRelayouts>(kernel, library.Input(), &state);
                    server->RequestsFrom(host);
                    kernel.AddClient(server->Output());
                    server->Attach();
                    kernel.Synchronise();
                    deliver(512);
                    server->Start();
                    heard = true;
                    break;
                }
                }
                // The kernel's state block says the settings of its last
                // restart, as the kernel writes it.
                if (relaid || step == kChange || step == kChangeWhileServerWaits)
                    server->TakeSettings();
                if (step == kServer && server->Cycles() != serverCycles)
                    serverCycledSinceLayout = true;
                if (relaid || step == kChange || step == kChangeWhileServerWaits || step == kSetRate ||
                    step == kPerform || step == kOtherClient || step == kHear || step == kUnplug)
                    serverCycledSinceLayout = false;
                if (relaid || step == kChange || step == kChangeWhileServerWaits) {
                    heard = false;
                    waiting.relaid = true;
                }
                if (step == kHear)
                    heard = true;
                // What waited is performed: with nothing between, the host's
                // last value of each setting is in force. The kernel takes
                // everything again.
                if (step == kPerform || step == kHear || step == kSetRate) {
                    if (waiting.asked >= 2 && !waiting.disturbed)
                        ++severalPerformed;
                    waiting.CheckInForce(server->Read());
                }
                if (step == kPerform || step == kHear || step == kSetRate || step == kOtherClient || step == kUnplug) {
                    waiting = WaitingSettings{};
                    server->Refuse(false);
                }
                const bool rings = step != kDeliver && step != kSynchronise;
                // The server's waits (late frames, its notice, an anchoring)
                // move the clock on without frames.
                const bool clockFollowed =
                    clk::Now() - clockBefore == (delivered - deliveredBefore) * (clk::kNsPerSec / kernel.Rate());
                library.Check(kernel, rings, clockFollowed);
                if (rings) {
                    uint64_t where = 0;
                    EXPECT_TRUE(RingKernel::FramesWhole(server->Output(), where)) << "server output frame " << where;
                }
                server->CheckTime();
                // Every reported value is the kernel's, and one reported anew
                // was told in this step (a new device is read afresh).
                server->CheckReported(heard);
                if (step != kUnplug) {
                    for (const auto& told : server->Differences(before, server->Read()))
                        EXPECT_TRUE(ServerUnderRelayouts::Told(host, notices, told))
                            << "reported anew and not told: " << told.second;
                }
                if (testing::Test::HasFatalFailure())
                    return;
            }
        }
        EXPECT_GT(library.Calls(), 0u);
        EXPECT_GT(server->Cycles(), 0u);
        EXPECT_GT(library.RelaidCycles() + server->Relayouts(), 0u) << "no cycle met a re-layout";
        EXPECT_GT(anchoredAfterWaiting, 0) << "the server's client never waited through a re-layout";
        EXPECT_GT(ratesTaken, 0) << "no rate set while IO ran was taken";
        EXPECT_GT(severalPerformed, 0u) << "never several settings performed together";
        EXPECT_GT(otherClientSettings, 0u) << "no other client's setting";
        EXPECT_GT(unpluggedWaiting, 0u) << "no change waited through an unplug";
        EXPECT_GT(notTaken + server->NotTaken(), 0u) << "no change refused by the kernel";
        EXPECT_GT(controlsTaken, 0u) << "no level or mute set taken";
        EXPECT_GT(controlsRefused, 0u) << "no level or mute set refused by the kernel";
    }
    JvIOLog::Flush();
    kernelstub::RemoveAllServices();
    platform::proc::ListOnlyInjectedProcesses(false);
    JvASPlugInPlugIn::SetHost(nullptr);
}

} // namespace
