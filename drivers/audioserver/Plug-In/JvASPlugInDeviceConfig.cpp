// Configuration changes the host performs on request, the adoption of a new
// kernel configuration, latencies, safety offsets and the running checks.
#include "drivers/audioserver/JvASLog.h"
#include "drivers/tools/StepLog.h"
#include "drivers/audioserver/Plug-In/JvASDeviceModels.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASConfigActions.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/tools/OSXAsioRegistry.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADebugMacros.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <syslog.h>
#include <vector>

namespace {

using jvas::Log;
using jvas::nowMs;

bool isAnyModel(const JvAudioPluginClassCommons& device, const DeviceIdentity* models, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (device.isDevice(models[i].idVendor, models[i].idProduct))
            return true;
    return false;
}

uint32_t rateOf(const AudioStreamBasicDescription& physicalIn, const AudioStreamBasicDescription& physicalOut)
{
    const uint32_t in = uint32_t(physicalIn.mSampleRate);
    return in != 0 ? in : uint32_t(physicalOut.mSampleRate);
}

bool formatDiffers(AudioStreamBasicDescription before, AudioStreamBasicDescription after)
{
    before.mSampleRate = 0.0;
    after.mSampleRate = 0.0;
    return std::memcmp(&before, &after, sizeof before) != 0;
}

constexpr AudioObjectPropertyAddress global(const char (&selector)[5])
{
    return {CoreAudioFourCC(selector), kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
}

} // namespace

// The settings door's rule: a setting reported is a setting in force.
// What the host sets that changes the IO configuration (rate, clock source,
// data source, a stream's format) is not applied by the setter
// (JvASPluginSetProperty.cpp): it becomes a change the host performs here,
// with the device's locks held and the IO gate closed, IO running or not,
// each request with its own record (JvASConfigChanges.h). The action sends
// the value to the kernel at once (nothing is held back for later) and the
// device then reports what the kernel runs: the value asked when it was
// taken; when not, the value in force, told to the host again, and the
// perform answers 'nope'. A setter compares what it is asked with the value
// the device will run once what waits is performed: the host's last value
// still waiting, else the kernel's. Another client's change reaches the
// device as the kernel's notice: what is read from the kernel at every read
// is told at once; what the device adopts is adopted when the host performs
// the change the notice asks for, and then told. A value the device does
// not offer (a clock source it does not list, a format it does not offer) is
// refused by the setter, which asks for nothing. A level or mute is applied
// by its setter at once, and the set answers what was done: 'nope' when the
// kernel did not take it, the kernel's value still reported. No setting is
// recorded without being sent: a value is either the kernel's or refused.
//
// | setting                  | read from                       | the kernel does not take a set | the host is told                   | test                                 |
// |--------------------------|---------------------------------|--------------------------------|------------------------------------|--------------------------------------|
// | nominal rate 'nsrt'      | the kernel's settings, adopted  | the rate in force stays and is | a new rate: 'nsrt', 'ltnc', both   | ServerConfigChangeTest ARateSet-     |
// |                          | when a change is performed      | told ('nsrt'); 'nope'          | streams' 'pft '/'pfta', when       | WhileIORunsIsTheRateInForceWhen-     |
// |                          | (each rate change first takes   |                                | performed; another client's: when  | Reported, SettingsBeforeTheHost-     |
// |                          | what the kernel runs)           |                                | the change its notice asked for is | PerformsKeepTheirValues; Clients-    |
// |                          |                                 |                                | performed                          | UnderRelayoutsTest                   |
// | clock source 'csrc',     | the kernel's state block, at    | only a source the device lists | when performed, if the source in   | ServerConfigChangeTest ClockSources- |
// | 'JvCS'                   | every read. Listed ('csc#'):    | is asked (any other: 'nope' at | force is not the one last told or  | Test (a row per kind of device: one  |
// |                          | two where the clock can be      | the setter, nothing asked); a  | not the one asked; another         | source, the two-clock interface,     |
// |                          | chosen (the two-clock           | listed one not taken: the      | client's: when its change is       | the framework's family), Clock-      |
// |                          | interface, a clock-select       | source in force stays and is   | performed (a new rate with it:     | SourceUnknownActionAndAbort;         |
// |                          | device, the framework's family  | told ('csrc'); 'nope'. Another | kChangeNewConfig, the same)        | ClientsUnderRelayoutsTest; VIDPID-   |
// |                          | with a digital input), one      | client's unlisted source: the  |                                    | Test ClockSourcesFollowWhereThe-     |
// |                          | elsewhere; the kernel keeps     | kernel keeps 0                 |                                    | ClockCanBeChosen                     |
// |                          | any other number as 0           |                                |                                    |                                      |
// | data source 'scci'       | the kernel's selector (state    | the control record as it was,  | selected anew or not taken: 'scci' | ServerControlsTest TheCurrentItemIs- |
// | (both selectors)         | block), at every read           | the item in force told         | when performed (selected anew: its | TheKernelsSelection; DeviceConfig-   |
// |                          |                                 | ('scci'); 'nope'               | level and mute too); another       | Test ADataSourceIsReportedOnlyOnce-  |
// |                          |                                 |                                | client's: 'scci' of both           | TheKernelSelectedIt; ClientsUnder-   |
// |                          |                                 |                                | selectors, their levels and mute,  | RelayoutsTest                        |
// |                          |                                 |                                | at its notice                      |                                      |
// | stream format 'pft ',    | the kernel's settings, adopted  | only offered formats are asked | the formats that changed when      | ServerPropertiesTest Formats-        |
// | 'sfmt' (either stream)   | as the rate; an input as narrow | ('pfta': what the stream can   | performed; not taken: 'pft '/'pfta'| OfferedAreTheOnesTheStreamsTake;     |
// |                          | as its reads                    | report once set, each once;    | of the stream again                | DeviceConfigTest TheChannelMode-     |
// |                          |                                 | '!dat' at the setter); one not |                                    | ModelTakesOnlyItsFormatInForce;      |
// |                          |                                 | taken: the formats in force    |                                    | ClientsUnderRelayoutsTest            |
// |                          |                                 | stay and are told; 'nope'      |                                    |                                      |
// | levels 'lcsv', 'lcdv';   | the kernel's control record, at | the set answers 'nope', the    | both level values (mute: and       | ServerControlsTest LevelsAreRead-    |
// | mute 'bcvl'              | every read; a level in dB on    | control record as it was (the  | 'bcvl') after every set, taken or  | FromTheFeatureUnit..., ALevelSetIn-  |
// |                          | the unit's own scale            | commons restore it); every     | not; another client's: at its      | DecibelsIsThatLevelOnTheUnit, Mute-  |
// |                          | (JvASLevelScale.h)              | channel of the unit in one     | notice                             | IsReadAndSetOnTheUnit, AnotherCli-   |
// |                          |                                 | request: all or none           |                                    | entsControlsAreTold, ALevelOrMute-   |
// |                          |                                 |                                |                                    | TheKernelRefuses...; ServerControls- |
// |                          |                                 |                                |                                    | OnASixChannelUnitTest; Clients-      |
// |                          |                                 |                                |                                    | UnderRelayoutsTest                   |
// | hog mode                 | not a property of this device   | -                              | -: the host keeps hog mode; the    | StateChangeTest ChangedVolumeMute-   |
// |                          | (its host keeps it)             |                                | kernel's hog owner holds nobody off| MonitorAndCodec                      |
// | stream activity 'sact'   | the host's flag (set under the  | not the kernel's: the IO cycle | 'sact' of the stream when it       | DeviceIOTest AnInactiveStreamMoves-  |
// |                          | state lock, read by the IO      | honours it (an inactive stream | changed                            | SilenceAndItsChangeIsTold            |
// |                          | cycle)                          | moves silence)                 |                                    |                                      |
// | the kernel's own settings| the kernel, at every read       | the set answers an error       | -: read anew at every read         | ServerPropertiesTest PrivateValues-  |
// | ('JvDM', 'JvOS', 'JvU1', |                                 | (kIOReturnInternalError); the  |                                    | GoThroughTheKernel, APrivateSetting- |
// | 'JvSt', 'JvFM', 'JvFP',  |                                 | read answers the kernel's      |                                    | TheKernelRefusesAnswersAnErrorAnd-   |
// | 'JvSV', 'JvMM', 'JvRM',  |                                 | value, the one in force        |                                    | TheModeInForceReadsBack              |
// | 'JvMF')                  |                                 |                                |                                    |                                      |
// | a change still waiting   | -                               | -                              | an unplug drops it: the perform    | ClientsUnderRelayoutsTest (unplug    |
// | when the device goes     |                                 |                                | answers 'stop' (or '!obj' once     | steps)                               |
// |                          |                                 |                                | the device is gone)                |                                      |
//
// The paths that take the kernel's settings in (its channel settings, rate
// and digital lock; the clock source and data sources are read at every read
// and told as above). Rule: whichever path takes them in, the host is told of
// what differs from what it was last told (tellSettingsInForce: 'nsrt' for a
// rate, 'ltnc', each stream's 'pft '/'pfta' whose format changed, 'nsr#' and
// both streams' formats for the lock), once; the IO cycle moves the host's
// frames as wide as the streams then report.
//
// | path                           | what it takes in                     | the host is told                   | test                               |
// |--------------------------------|--------------------------------------|------------------------------------|------------------------------------|
// | the kernel's notice (another   | nothing of the settings: it asks the | when the change it asked for is    | ServerConfigChangeTest ANewKernel- |
// | client's STC_NewConfig, clock  | host for a change (new configuration,| performed (the rows below)         | ConfigurationIsAskedForAndAdopted, |
// | source, STC_INITCOMPLETE)      | clock source, wake-up)               |                                    | ClockSourcesTest                   |
// | an IO start (createIOBuffers)  | the settings and lock in force       | at the start, what differs         | ServerConfigChangeTest Another-    |
// | and RestartIO                  | (another client's, its change still  | (the change performed later finds  | ClientsRateTakenByAnIOStartIsTold; |
// |                                | waiting)                             | nothing more)                      | ServerSettingsUnderClientsTest     |
// | a wake-up (system power-on,    | the settings in force, as every      | at its end, what differs           | ServerSettingsUnderClientsTest;    |
// | a re-anchoring)                | change performed                     |                                    | DeviceConfigTest (re-anchoring)    |
// | any configuration change       | the settings in force at its end     | at its end, what differs; a value  | ServerConfigChangeTest, Clients-   |
// | performed                      | (adoptKernelSettings), the clock     | asked and not taken again          | UnderRelayoutsTest, ServerSettings-|
// |                                | source (adoptClockSource)            |                                    | UnderClientsTest                   |
// | a change of the device's own   | nothing: asked for again while still | when performed                     | ServerConfigChangeTest AnAborted-  |
// | the host aborts                | needed (rule beside AbortConfig-     |                                    | NewConfigurationIsAskedForAgain;   |
// |                                | Change)                              |                                    | DeviceConfigTest AnAbortedWakeUp...|
// | the three-source interface's   | nothing new: it is configured again  | - (nothing changes)                | ThreeSourceInterfaceTest Choosing- |
// | input choice                   | with the settings in force           |                                    | AnInputKeepsTheRateTheHostSet      |
// | activation                     | everything                           | - (the host reads the new device); | ServerStackTest                    |
// |                                |                                      | what it knows is remembered        |                                    |
namespace {

// Actions that apply a value the host set, which their record carries.
bool carriesHostValue(UInt64 action)
{
    switch (action) {
    case kChangeSampleRate:
    case kChangePhysicalFormat:
    case kChangePhysicalFormatToo:
    case kChangeInputDataSource:
    case kChangeOutputDataSource:
        return true;
    default:
        return false;
    }
}

} // namespace

// A change the host aborts. Rule: a change the device asked for on its own
// account (a notice's or a wake-up: it carries no value of the host's) is
// asked for again while the device still needs it, at most kAskAgainAfterAbort
// times in a row (a change performed ends the run); after that the need is
// left to the next change performed or IO start, both of which take what the
// kernel runs and tell the host (logged). A host's setting the host aborts
// is dropped: the device keeps what the kernel runs, which it reports.
//
// | change aborted                    | still needed when                        | test                               |
// |-----------------------------------|------------------------------------------|------------------------------------|
// | new configuration, mixer mode     | the kernel runs other settings or lock   | ServerConfigChangeTest AnAborted-  |
// | (a notice's)                      | than the device took                     | NewConfigurationIsAskedForAgain    |
// | clock source (a notice's)         | the kernel runs another source than the  | the generated ServerSettingsUnder- |
// |                                   | one reported                             | ClientsTest                        |
// | wake-up (a re-anchoring's, the    | IO runs on an input ring without its     | DeviceConfigTest AnAbortedWakeUp-  |
// | system's power-on)                | anchor, or streaming is suspended        | IsAskedForAgain                    |
// | any other, or the host's setting  | - (dropped)                              | ClockSourceUnknownActionAndAbort   |
bool JvASPlugInDevice::stillNeeded(UInt64 action)
{
    if (!m_pDriverSM)
        return false;
    switch (action) {
    case kChangeNewConfig:
    case kChangeMixerMode:
        return std::memcmp(&m_cTrueChannels, &m_pDriverSM->mChannelSettings, sizeof m_cTrueChannels) != 0 ||
               mDigitalLock != (m_pDriverSM->mZkExtData.mDigitalLock & 1);
    case kChangeClockSource:
        return clockSourceInForce() != mClockSource;
    case kWakeUp:
        return inputRingLaidOutWhileRunning() || mInStreamingSuspended;
    default:
        return false;
    }
}

OSStatus JvASPlugInDevice::AbortConfigChange(UInt64 action, void* info)
{
    if (!info)
        return 0;
    const std::optional<JvASConfigChanges::Change> change = mConfigChanges.Take(action, info);
    if (!change) {
        Log(LOG_WARNING, "@%lld AbortConfigChange %llu: not a change this device asked for\n", nowMs(),
            static_cast<unsigned long long>(action));
        return kAudioHardwareBadObjectError;
    }
    if (change->fromHost)
        return 0; // the host's own setting: what the kernel runs stays reported
    CAMutex::Locker state(mStateMutex);
    if (action == kWakeUp)
        mReanchorRequested = false; // no wake-up outstanding any more
    if (!stillNeeded(action))
        return 0;
    if (mAbortedAdoptions >= kAskAgainAfterAbort) {
        Log(LOG_WARNING, "@%lld AbortConfigChange %llu: aborted %u times in a row, left to the next change or IO "
                         "start\n",
            nowMs(), static_cast<unsigned long long>(action), unsigned(mAbortedAdoptions));
        return 0;
    }
    ++mAbortedAdoptions;
    Log(LOG_WARNING, "@%lld AbortConfigChange %llu: still needed, asked for again (%u)\n", nowMs(),
        static_cast<unsigned long long>(action), unsigned(mAbortedAdoptions));
    if (action == kWakeUp && inputRingLaidOutWhileRunning())
        mReanchorRequested = true;
    requestConfigurationChange(GetObjectID(), uint32_t(action));
    return 0;
}

OSStatus JvASPlugInDevice::PerformConfigChange(UInt64 action, void* info)
{
    QvIOTrace trace("JvASPlugInDevice::PerformConfigChange", this);
    Log(LOG_WARNING, "@%lld PerformConfigChange In, %s\n", nowMs(), mInitialized ? "Initialized" : "NOT initialized");
    // The state lock first: a deactivation closes the connection and unmaps
    // the state block under it, so what is checked below holds for the whole
    // change. Lock order: state, request record, IO (the kernel's state
    // changes hold the first two while a new configuration lays the IO out
    // again).
    CAMutex::Locker state(mStateMutex);
    const std::optional<JvASConfigChanges::Change> change =
        info ? mConfigChanges.Take(action, info) : std::nullopt;
    if (!mInitialized) {
        Log(LOG_WARNING, "Not initialized yet\n");
        return kAudioHardwareNotRunningError;
    }
    if (!m_pDriverSM) {
        Log(LOG_WARNING, "Shared memory null\n");
        return kAudioHardwareNotRunningError;
    }
    // The change names its record: one this device did not hand out for the
    // action is another's, or none.
    if (info && !change) {
        Log(LOG_WARNING, "@%lld PerformConfigChange %llu: not a change this device asked for, refused\n", nowMs(),
            static_cast<unsigned long long>(action));
        return kAudioHardwareBadObjectError;
    }
    const bool fromHost = change && change->fromHost;
    if (carriesHostValue(action) && !fromHost) {
        Log(LOG_WARNING, "@%lld PerformConfigChange %llu without the value it applies, refused\n", nowMs(),
            static_cast<unsigned long long>(action));
        return kAudioHardwareIllegalOperationError;
    }
    auto record = DispatchLock();
    JvASIOCycleGate::Change io(mIOGate);
    mPerformConfigChange = true;
    decideIOKind();
    const JvConfigChangeRequest request = change ? change->record : JvConfigChangeRequest{};
    const bool isInput = request.isInput != 0;
    bool taken = true;

    switch (action) {
    case kWakeUp:
        Log(LOG_WARNING, "@%lld PerformConfigChange received kJvConfigWakeUp\n", nowMs());
        mReanchorRequested = false; // a re-anchoring's request answered (or another wake-up: the same)
        break;
    case kChangeSampleRate: {
        Log(LOG_WARNING, "@%lld PerformConfigChange received kJvConfigChangeSampleRate\n", nowMs());
        trace.trace("Action kJvConfigChangeSampleRate");
        Log(LOG_WARNING, "@%lld PerformConfigChange kJvConfigChangeSampleRate\n", nowMs());
        taken = changeSampleRate(isInput, request.number(sizeof(uint64_t)));
        break;
    }
    case kChangePhysicalFormat:
    case kChangePhysicalFormatToo: {
        Log(LOG_WARNING, "@%lld PerformConfigChange received kJvConfigChangePhysicalFormat\n", nowMs());
        trace.trace("Action kJvConfigChangePhysicalFormat");
        Log(LOG_WARNING, "@%lld PerformConfigChange kJvConfigChangePhysicalFormat\n", nowMs());
        taken = changeStreamFormat(isInput, request.format);
        platform::SleepMs(200);
        break;
    }
    case kChangeNewConfig: {
        Log(LOG_WARNING, "@%lld PerformConfigChange received kJvConfigChangeNewConfig\n", nowMs());
        trace.trace("Action kJvConfigChangeNewConfig");
        if (isVarnakFarlink())
            refreshVarnak();
        if (isAnyModel(*this, jvas::kMixerModels, std::size(jvas::kMixerModels)))
            adoptMixerModelMode();
        if (isDevice(jvas::kChannelModeModel.idVendor, jvas::kChannelModeModel.idProduct))
            adoptChannelModelMode();
        handleNewConfig();
        tellSettingsInForce();
        // Another client's clock source that came with a new rate.
        logIfFailed(adoptClockSource(), "adopting the clock source");
        break;
    }
    case kChangeMixerMode:
        trace.trace("Action kJvConfigChangeMixerMode");
        Log(LOG_WARNING, "@%lld PerformConfigChange received kJvConfigChangeMixerMode\n", nowMs());
        handleNewConfig();
        tellSettingsInForce();
        break;
    case kChangeInputDataSource:
    case kChangeOutputDataSource:
        taken = changeDataSource(action == kChangeInputDataSource, UInt32(request.number(sizeof(UInt32))));
        break;
    case kDigitalOutModeWait:
        platform::SleepMs(50);
        break;
    case kChangeClockSource:
        taken = changeClockSource(fromHost ? std::optional<uint32_t>(uint32_t(request.number(sizeof(uint32_t))))
                                           : std::nullopt);
        platform::SleepMs(50);
        break;
    case kVarnakRefresh:
    case kVarnakRefreshToo:
        refreshVarnak();
        break;
    default:
        trace.trace("Action", int(action));
        Log(LOG_WARNING, "@%lld PerformConfigChange unknown %lld\n", nowMs(), static_cast<long long>(action));
        break;
    }
    // Every change ends on what the kernel runs, told (a new configuration
    // another client made, waiting in a change the host aborted, is taken
    // by whatever change comes next).
    adoptKernelSettings();
    tellSettingsInForce();
    mAbortedAdoptions = 0;
    // A host that keeps IO running across the change reads on over the
    // rings as the change left them, and writes with the converter for the
    // device as the change left it (a rate across 96 kHz, another usage).
    reanchorLaidOutRings();
    if (mIOStartCount != 0)
        chooseOutputConverter();
    mInStreamingSuspended = false;
    mPerformConfigChange = false;
    Log(LOG_WARNING, "@%lld PerformConfigChange Out, mInStreamingSuspended false\n", nowMs());
    return taken ? 0 : kAudioHardwareIllegalOperationError;
}

void JvASPlugInDevice::adoptKernelSettings()
{
    if (std::memcmp(&m_cTrueChannels, &m_pDriverSM->mChannelSettings, sizeof m_cTrueChannels) != 0)
        handleNewConfig();
}

bool JvASPlugInDevice::changeSampleRate(bool isInput, uint64_t rate)
{
    // The kernel may already run another configuration than the device last
    // adopted (another client's, whose change is still to come): the device
    // takes it first, so the rate is asked of what is in force, and what it
    // reports afterwards is in force.
    adoptKernelSettings();
    AudioValueRange ranges[8];
    const unsigned count = getSampleRates(ranges, 8);
    for (unsigned i = 0; i < count; ++i)
        if (uint64_t(ranges[i].mMinimum) == rate) {
            // Made now, IO running or not: the host performs a change only
            // when it allows one, and the gate holds the IO cycle out. Held
            // back, the rate would be reported and never reach the kernel.
            if (!setFrequency(isInput, unsigned(rate), false))
                Log(LOG_WARNING, "@%lld PerformConfigChange rate %llu refused by the kernel\n", nowMs(),
                    static_cast<unsigned long long>(rate));
            platform::SleepMs(500);
            break;
        }
    adoptKernelSettings();
    tellSettingsInForce();
    if (m_cTrueChannels.iFrequency == rate)
        return true;
    // Not taken: the host is told to read the rate again, which is the rate
    // in force.
    Log(LOG_WARNING, "@%lld PerformConfigChange rate %llu not taken, %u in force\n", nowMs(),
        static_cast<unsigned long long>(rate), unsigned(m_cTrueChannels.iFrequency));
    if (GetObjectID() != 0)
        notifyDevice(CoreAudioFourCC("nsrt"));
    return false;
}

bool JvASPlugInDevice::changeStreamFormat(bool isInput, const AudioStreamBasicDescription& asked)
{
    adoptKernelSettings();
    AudioStreamBasicDescription format = asked;
    preprocessSetStreamFormat(&format, isInput, true);
    const OSStatus status = setStreamFormat(isInput, &format, true);
    adoptKernelSettings();
    tellSettingsInForce();
    // Taken when the stream reports it now (asked again while in force
    // included, whatever the kernel answered).
    AudioStreamBasicDescription now{};
    const bool reported = getStreamFormat(isInput, &now, true, streamChannelLimit(isInput)) == 0;
    if (reported && now.mSampleRate == asked.mSampleRate && now.mChannelsPerFrame == asked.mChannelsPerFrame)
        return true;
    // Not taken: the stream's formats in force are told again.
    Log(LOG_WARNING, "@%lld PerformConfigChange %s format %u channels at %u not taken (0x%X), %u at %u in force\n",
        nowMs(), isInput ? "input" : "output", unsigned(asked.mChannelsPerFrame), unsigned(asked.mSampleRate),
        unsigned(status), unsigned(now.mChannelsPerFrame), unsigned(now.mSampleRate));
    if (GetObjectID() != 0) {
        const AudioObjectPropertyAddress formats[2] = {global("pft "), global("pfta")};
        JvASPlugInPlugIn::Host_PropertiesChanged(isInput ? mInputStreamID : mOutputStreamID, 2, formats);
    }
    return false;
}

bool JvASPlugInDevice::changeDataSource(bool isInput, UInt32 item)
{
    const UInt32 before = dataSourceInForce(isInput);
    const OSStatus status = setDataSource(isInput, item);
    const UInt32 inForce = dataSourceInForce(isInput);
    // Taken when the kernel selects it now; the host is told of an item
    // selected anew, and of the item in force when the one asked was not
    // taken.
    const bool taken = inForce == item;
    if (!taken)
        Log(LOG_WARNING, "@%lld PerformConfigChange data source %u not taken (0x%X), %u in force\n", nowMs(),
            unsigned(item), unsigned(status), unsigned(inForce));
    if (!taken || inForce != before) {
        const AudioObjectPropertyAddress address = global("scci");
        JvASPlugInPlugIn::Host_PropertiesChanged(isInput ? mInputSourceID : mOutputSourceID, 1, &address);
    }
    // Another source brings its own level and mute.
    if (inForce != before)
        tellLevelAndMute(isInput);
    return taken;
}

bool JvASPlugInDevice::adoptClockSource()
{
    const int32_t inForce = clockSourceInForce();
    if (inForce == mClockSource)
        return false;
    mClockSource = inForce;
    notifyDevice(CoreAudioFourCC("csrc"));
    return true;
}

bool JvASPlugInDevice::changeClockSource(std::optional<uint32_t> asked)
{
    // The host's source goes to the kernel, which answers with the source it
    // runs (it takes only the sources it knows); another client's is the
    // kernel's already.
    const bool sent = !asked || setClockSource(*asked);
    const bool told = adoptClockSource();
    tellSettingsInForce();
    // Taken when the kernel runs it now (asked again while in force
    // included, whatever the kernel answered).
    if (!asked || clockSourceInForce() == int32_t(*asked))
        return true;
    Log(LOG_WARNING, "@%lld PerformConfigChange clock source %u not taken (%s), %d in force\n", nowMs(),
        unsigned(*asked), sent ? "another" : "refused", int(clockSourceInForce()));
    if (!told)
        notifyDevice(CoreAudioFourCC("csrc"));
    return false;
}

int32_t JvASPlugInDevice::clockSourceInForce() const
{
    return m_pDriverSM ? int32_t(m_pDriverSM->mZkExtData.mClockSource) : mClockSource;
}

UInt32 JvASPlugInDevice::dataSourceInForce(bool isInput) const
{
    return UInt32(getDataSourceID(isInput));
}

unsigned JvASPlugInDevice::streamChannelLimit(bool isInput) const
{
    // The input's reads hand the host at most two channels.
    if (isInput)
        return hasNoInputs() ? 0 : 2;
    return std::numeric_limits<unsigned>::max();
}

std::vector<AudioStreamRangedDescription> JvASPlugInDevice::offeredFormats(bool isInput) const
{
    std::vector<AudioStreamRangedDescription> offered;
    const unsigned count = commons().getStreamFormatNum(isInput, true);
    if (count == 0)
        return offered;
    std::vector<AudioStreamRangedDescription> all(count);
    if (commons().getAvailableFormats(isInput, all.data(), int(count), true, streamChannelLimit(isInput)) != 0)
        return offered;
    for (const AudioStreamRangedDescription& entry : all) {
        if (entry.mFormat.mFormatID == 0)
            continue; // an AC-3 entry, counted and not described
        const bool listed = std::any_of(offered.begin(), offered.end(), [&](const AudioStreamRangedDescription& o) {
            return sameFormat(o.mFormat, entry.mFormat);
        });
        if (!listed)
            offered.push_back(entry);
    }
    return offered;
}

bool JvASPlugInDevice::sameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBitsPerChannel == b.mBitsPerChannel;
}

void JvASPlugInDevice::refreshVarnak()
{
    if (CFDictionaryRef properties = getProperties())
        CFRelease(properties);
    if (readVarnakUID()) {
        logIfFailed(setStoredVarnakConfigAndMapping(mVarnakConfig, reinterpret_cast<char*>(&mVarnakDeviceUID), true), "setStoredVarnakConfigAndMapping mVarnakConfig");
        if (mpRegistry)
            logIfFailed(mpRegistry->setVarnakConfigAndMapping(mVarnakConfig, reinterpret_cast<char*>(&mVarnakDeviceUID)), "setVarnakConfigAndMapping");
    }
}

void JvASPlugInDevice::adoptMixerModelMode()
{
    auto lock = DispatchLock();
    if (!callDriver(Req_UserConfigChanged)) {
        LogWarning("AudioServer: %s\n", " Req_UserConfigChanged failed");
        return;
    }
    const bool pending = mDispatch.body.bytes[0] != 0;
    const uint8_t value = mDispatch.body.bytes[1];
    const uint8_t mode = mDispatch.body.bytes[2];
    Log(LOG_WARNING, "Req_UserConfigChanged configPending %d value %02X value1 %d\n", int(pending),
        unsigned(value), int(mode));
    LogWarning("AudioServer: %s\n", mode != 0 ? "Go to Multitrack mode" : "Go to Mixer mode");
    mMixerMode = mode != 0 ? 2 : 0;
    APIConfigInfo& configuration = mDeviceInfo.configurations[0];
    configuration.interfaces[1].alternates[0].streaming.bNrChannels = 2;
    configuration.interfaces[2].alternates[0].streaming.bNrChannels = 2;
    if (pending) {
        m_cTrueChannels = m_pDriverSM->mChannelSettings;
        updateChannelsToReport(mReportedSettings, m_cTrueChannels);
        mRequestedSettings = m_cTrueChannels;
    }
}

void JvASPlugInDevice::adoptChannelModelMode()
{
    auto lock = DispatchLock();
    if (!callDriver(Req_UserConfigChanged)) {
        LogWarning("AudioServer: %s\n", " Req_UserConfigChanged failed");
        return;
    }
    struct Mode {
        const char* text;
        uint8_t second, third;
        uint32_t mixerMode;
    };
    static constexpr Mode kModes[] = {{"Go to 2x2 mode", 2, 2, 0}, {"Go to 4x6 mode", 6, 4, 1}, {"Go to 6x4 mode", 4, 6, 2}};
    const uint8_t value1 = mDispatch.body.bytes[2];
    const Mode& mode = kModes[value1 < 2 ? value1 : 2];
    LogWarning("AudioServer: %s\n", mode.text);
    APIConfigInfo& configuration = mDeviceInfo.configurations[0];
    configuration.interfaces[1].alternates[0].streaming.bNrChannels = mode.second;
    configuration.interfaces[2].alternates[0].streaming.bNrChannels = mode.third;
    mMixerMode = mode.mixerMode;
}

void JvASPlugInDevice::tellSettingsInForce()
{
    JvStreamFormats now{};
    readStreamFormats(now, 128);
    const JvStreamFormats& old = mToldFormats;
    const uint32_t oldRate = rateOf(old.inputPhysical, old.outputPhysical);
    const uint32_t newRate = rateOf(now.inputPhysical, now.outputPhysical);
    // A rate is part of both physical formats: a new rate alone is reported
    // too (the rate, and both streams' formats).
    const bool rateChanged = oldRate != newRate;
    const bool inChanged = rateChanged || formatDiffers(old.inputPhysical, now.inputPhysical);
    const bool outChanged = rateChanged || formatDiffers(old.outputPhysical, now.outputPhysical);
    const bool digitalLockChanged = mDigitalLock != mToldDigitalLock;
    // What is told from here on is what the host knows.
    mToldFormats = now;
    mToldDigitalLock = mDigitalLock;
    if (GetObjectID() == 0 || !(inChanged || outChanged || digitalLockChanged))
        return;
    notifyDevice(CoreAudioFourCC("ltnc"));
    const AudioObjectPropertyAddress streamFormats[2] = {global("pft "), global("pfta")};
    if (rateChanged) {
        Log(LOG_WARNING, "checkReportFormatChange sr changed %d to %d\n", int(oldRate), int(newRate));
        notifyDevice(CoreAudioFourCC("nsrt"));
    }
    if (inChanged) {
        Log(LOG_WARNING, "checkReportFormatChange phys in changed\n");
        JvASPlugInPlugIn::Host_PropertiesChanged(mInputStreamID, 2, streamFormats);
    }
    if (outChanged) {
        Log(LOG_WARNING, "checkReportFormatChange phys out changed\n");
        JvASPlugInPlugIn::Host_PropertiesChanged(mOutputStreamID, 2, streamFormats);
    }
    if (digitalLockChanged) {
        Log(LOG_WARNING, "checkReportFormatChange digital lock changed\n");
        notifyDevice(CoreAudioFourCC("nsr#"));
        JvASPlugInPlugIn::Host_PropertiesChanged(mInputStreamID, 2, streamFormats);
        JvASPlugInPlugIn::Host_PropertiesChanged(mOutputStreamID, 2, streamFormats);
    }
}

void JvASPlugInDevice::rememberSettingsTold()
{
    readStreamFormats(mToldFormats, 128);
    mToldDigitalLock = mDigitalLock;
}

void JvASPlugInDevice::handleNewConfig()
{
    QvIOTrace trace("JvASPlugInDevice::handleNewConfig", this);
    const JvChannelSettings kept = m_cTrueChannels;
    if (!m_pDriverSM)
        return;
    const uint8_t kernelLock = m_pDriverSM->mZkExtData.mDigitalLock & 1;
    Log(LOG_WARNING, "STC_NewConfig mDigitalLock Old %d New %d\n", int(mDigitalLock), int(kernelLock));
    const JvChannelSettings& kernel = m_pDriverSM->mChannelSettings;
    trace.trace("iFrequency", int(kernel.iFrequency));
    trace.trace("iInChannels", int(kernel.iInChannels));
    trace.trace("iInResolution", int(kernel.iInResolution));
    trace.trace("iOutChannels", int(kernel.iOutChannels));
    trace.trace("iOutResolution", int(kernel.iOutResolution));
    trace.trace("uConfiguration", int(kernel.uConfiguration));
    m_cTrueChannels = kernel;
    layOutInputRing(m_cTrueChannels);
    if (std::memcmp(&kept, &m_cTrueChannels, sizeof kept) != 0 || mDigitalLock != kernelLock) {
        mDigitalLock = kernelLock;
        updateChannelsToReport(mReportedSettings, m_cTrueChannels);
    }
    mZeroTimeStampPeriod = zeroTimeStampPeriod(m_cTrueChannels.iInChannels);
    LogWarning("AudioServer: %s %d\n", "handleNewConfig: Set mZeroTimeStampPeriod to", int(mZeroTimeStampPeriod));
}

UInt32 JvASPlugInDevice::zeroTimeStampPeriod(UInt32 inputChannels)
{
    const UInt32 frames = inputChannels != 0 ? 131072 / inputChannels : 65536;
    UInt32 period = 1;
    while (period * 2 <= frames)
        period *= 2;
    return period;
}

// ---- latencies and safety offsets ------------------------------------------------------------------

void JvASPlugInDevice::updateLatencies()
{
    QvIOTrace trace("void JvASPlugInDevice::updateLatencies()", 0);
    // Computed here and stored once at the end: an IO write may read it
    // meanwhile (the member's note).
    uint32_t writeOffset = 500;
    const double F = m_cTrueChannels.iFrequency;
    const uint32_t Fs = m_cTrueChannels.iFrequency != 0 ? m_cTrueChannels.iFrequency : 44100;
    double inMs = mExtraOutputLatency;
    double outMs;
    switch (Fs) {
    case 48000: inMs += 5.6, outMs = 4.5; break;
    case 44100: inMs += 4.8, outMs = 8.5; break;
    case 32000: inMs += 4.8, outMs = 9; break;
    default: inMs += 5.6, outMs = 10; break;
    }
    if (isKarnCompatible())
        inMs = mExtraOutputLatency + (Fs == 32000 || Fs == 44100 || Fs == 48000 ? 3.0 : 3.5);
    uint32_t input = uint32_t(inMs * F / 1000);
    uint32_t output = uint32_t(outMs * F / 1000);
    if (isVantrelBulkDevice()) {
        input = uint32_t(F * 2.56 / 1000 + 12.56);
        output = uint32_t(F * -2.5 / 1000 + 533);
    }
    if (isKRN192Compatible()) {
        input = uint32_t(F * 1.2 / 1000 + 135);
        output = uint32_t(F * -0.8 / 1000 + 668);
        if (mLowBufferFW) {
            double dIn = 0, dOut = 0;
            if (Fs == 44100 || Fs == 48000)
                dIn = -2, dOut = -2;
            else if (Fs == 88200 || Fs == 96000)
                dIn = -0.5, dOut = -1;
            input += uint32_t(int32_t(dIn * F / 1000));
            output += uint32_t(int32_t(dOut * F / 1000));
        }
    }
    if (isVantrelBulkInIsocOutDevice()) {
        input = uint32_t(Fs * 2.34 / 1000 + 32);
        output = uint32_t(Fs * -2.48 / 1000 + writeOffset * 1.1);
    }
    if (isVarnakFarlink()) {
        input = 400 + 48;
        output = input + 48;
    }
    if (isKRN30Compatible()) {
        switch (Fs) {
        case 44100: output = 500; break;
        case 48000: output = 490; break;
        case 88200: output = 420; break;
        case 96000: output = 400; break;
        case 176400: output = 390; break;
        case 192000: output = 350; break;
        default: output = 550; break;
        }
    }
    if (mForcedInputLatency != -1)
        input = uint32_t(mForcedInputLatency);
    if (mForcedOutputLatency != -1)
        output = uint32_t(mForcedOutputLatency);
    if (mForcedOutputWriteOffset != -1)
        writeOffset = uint32_t(mForcedOutputWriteOffset);
    if (mOutputWriteOffset.load(std::memory_order_relaxed) != writeOffset)
        mOutputWriteOffset.store(writeOffset, std::memory_order_relaxed);
    const bool inChanged = mInputLatencyProperty.set(input, false);
    const bool outChanged = mOutputLatencyProperty.set(output, false);
    if ((inChanged || outChanged) && GetObjectID() != 0)
        notifyDevice(CoreAudioFourCC("ltnc"));
}

void JvASPlugInDevice::updateSafetyOffsets()
{
    const uint32_t Fs = m_cTrueChannels.iFrequency != 0 ? m_cTrueChannels.iFrequency : 44100;
    uint32_t ms = 4;
    if (isVarnakFarlink())
        ms = 3;
    if (isAnyModel(*this, jvas::kFiveMsSafetyModels, std::size(jvas::kFiveMsSafetyModels)))
        ms = 5;
    if (!m_pDriverSM || m_pDriverSM->mHighSpeed == 0)
        ms += 3;
    uint32_t input = ms * Fs / 1000;
    uint32_t output = Fs / 1000;
    if (isKarnCompatible())
        input = uint32_t(Fs * 2.7 / 1000);
    if (isVantrelBulkInIsocOutDevice()) {
        output = Fs / 1000;
        input = Fs * 15 / 10000;
    }
    if (isVantrelBulkDevice())
        input = uint32_t(Fs * 1.55 / 1000 + 10.75);
    if (isKRN192Compatible()) {
        output = Fs / 1000;
        input = Fs * 420 / 100000 + 8;
    }
    if (isDevice(jvas::kExtraInputSafetyModel.idVendor, jvas::kExtraInputSafetyModel.idProduct))
        input += 60;
    if (mForcedInputSafetyOffset != -1)
        input = uint32_t(mForcedInputSafetyOffset);
    if (mForcedOutputSafetyOffset != -1)
        output = uint32_t(mForcedOutputSafetyOffset);
    bool changed = false;
    if (input != mInputSafetyOffset)
        mInputSafetyOffset = input, changed = true;
    if (output != mOutputSafetyOffset)
        mOutputSafetyOffset = output, changed = true;
    if (changed && GetObjectID() != 0)
        notifyDevice(CoreAudioFourCC("saft"));
}

UInt32 JvASPlugInDevice::getLatency(bool isInput)
{
    updateLatencies();
    return isInput ? mInputLatencyProperty.get() : mOutputLatencyProperty.get();
}

UInt32 JvASPlugInDevice::getSafetyOffset(bool isInput)
{
    updateSafetyOffsets();
    return isInput ? mInputSafetyOffset : mOutputSafetyOffset;
}

void JvASPlugInDevice::checkRunningSomewhere()
{
    const bool running = isRunningSomewhere();
    if (running == mReportedRunningSomewhere)
        return;
    mReportedRunningSomewhere = running;
    notifyDevice(CoreAudioFourCC("goin"));
}

void JvASPlugInDevice::checkRunningStream()
{
    const bool running = isRunningStream();
    if (running == mReportedRunning)
        return;
    mReportedRunning = running;
    notifyDevice(CoreAudioFourCC("goin"));
}
