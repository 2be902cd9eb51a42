// Configuration changes the host performs on request, the adoption of a new
// kernel configuration, latencies, safety offsets and the running checks.
#include "drivers/audioserver/JvASLog.h"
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

#include <cstring>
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
// What the host sets that changes the IO configuration is not applied by
// the setter (JvASPluginSetProperty.cpp): it becomes a change the host
// performs here, with the device's locks held and the IO gate closed, IO
// running or not. The action applies it at once (nothing is held back for
// later) and the device then reports what the kernel runs: the new value
// when it was taken; when not, the value in force, with a notice so that
// the host reads it again.
//
// | setting (setter)             | action                | reported afterwards              | test                                  |
// |------------------------------|-----------------------|----------------------------------|---------------------------------------|
// | nominal rate ('nsrt')        | kChangeSampleRate     | setFrequency made at once; the   | ServerConfigChangeTest ARateSetWhile- |
// |                              |                       | kernel's settings adopted; a new | IORunsIsTheRateInForceWhenReported,   |
// |                              |                       | rate told ('nsrt', both streams' | ARateTheDeviceOffersIsApplied...;     |
// |                              |                       | formats); one not taken: 'nsrt'  | ClientsUnderRelayoutsTest (generated, |
// |                              |                       | again, the rate in force         | rates set while IO runs); Server-     |
// |                              |                       |                                  | PropertiesTest SettingTheRateReaches- |
// |                              |                       |                                  | TheSynthesizer                        |
// | stream format ('pft ',       | kChangePhysicalFormat | setStreamFormat (never held      | ServerPropertiesTest AFourChannel-    |
// | 'sfmt')                      |                       | back); the formats read back,    | InputFormatReachesTheKernel; Device-  |
// |                              |                       | the changed ones told            | ConfigTest AnInputOnlyFormatChange... |
// | data source ('scci')         | kChangeInput/Output-  | the item current once the kernel | DeviceConfigTest ADataSourceIsRe-     |
// |                              | DataSource            | selected it; else the item in    | portedOnlyOnceTheKernelSelectedIt;    |
// |                              |                       | force, with a notice             | ServerControlsTest                    |
// | clock source ('csrc', 'JvCS')| kChangeClockSource    | left as it is: the source is     | ServerConfigChangeTest ClockSource-   |
// |                              |                       | recorded and told, and nothing   | UnknownActionAndAbort                 |
// |                              |                       | sends it to the kernel (only the |                                       |
// |                              |                       | two-clock model has a second)    |                                       |
// | another client's settings    | kChangeNewConfig      | the kernel's settings adopted,   | ServerConfigChangeTest ANewKernel-    |
// | (the kernel's notice)        |                       | the changes told                 | ConfigurationIsAskedForAndAdopted     |
void JvASPlugInDevice::AbortConfigChange(UInt64, void*) {}

void JvASPlugInDevice::PerformConfigChange(UInt64 action, void* info)
{
    QvIOTrace trace("JvASPlugInDevice::PerformConfigChange", this);
    Log(LOG_WARNING, "@%lld PerformConfigChange In, %s\n", nowMs(), mInitialized ? "Initialized" : "NOT initialized");
    if (!mInitialized) {
        Log(LOG_WARNING, "Not initialized yet\n");
        return;
    }
    if (!m_pDriverSM) {
        Log(LOG_WARNING, "Shared memory null\n");
        return;
    }
    // Lock order: state, request record, IO (the kernel's state changes
    // hold the first two while a new configuration lays the IO out again).
    CAMutex::Locker state(mStateMutex);
    auto record = DispatchLock();
    JvASIOCycleGate::Change io(mIOGate);
    mPerformConfigChange = true;
    decideIOKind();
    JvStreamFormats old{};
    getStreamFormat(true, &old.inputVirtual, false, 128);
    getStreamFormat(true, &old.inputPhysical, true, 128);
    getStreamFormat(false, &old.outputVirtual, false, 128);
    getStreamFormat(false, &old.outputPhysical, true, 128);
    const auto* request = static_cast<const JvConfigChangeRequest*>(info);
    const bool isInput = request && request->isInput != 0;
    // A number travels at the start of the format field.
    uint64_t number = 0;
    if (request)
        std::memcpy(&number, &request->format, sizeof number);

    switch (action) {
    case kWakeUp:
        Log(LOG_WARNING, "@%lld PerformConfigChange received kJvConfigWakeUp\n", nowMs());
        mReanchorRequested = false; // a re-anchoring's request answered (or another wake-up: the same)
        break;
    case kChangeSampleRate: {
        Log(LOG_WARNING, "@%lld PerformConfigChange received kJvConfigChangeSampleRate\n", nowMs());
        trace.trace("Action kJvConfigChangeSampleRate");
        Log(LOG_WARNING, "@%lld PerformConfigChange kJvConfigChangeSampleRate\n", nowMs());
        changeSampleRate(isInput, number, old);
        break;
    }
    case kChangePhysicalFormat:
    case kChangePhysicalFormatToo: {
        Log(LOG_WARNING, "@%lld PerformConfigChange received kJvConfigChangePhysicalFormat\n", nowMs());
        trace.trace("Action kJvConfigChangePhysicalFormat");
        Log(LOG_WARNING, "@%lld PerformConfigChange kJvConfigChangePhysicalFormat\n", nowMs());
        if (request) {
            AudioStreamBasicDescription format = request->format;
            preprocessSetStreamFormat(&format, isInput, true);
            setStreamFormat(isInput, &format, true);
        }
        checkReportFormatChange(old, false);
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
        const bool lockChanged = mDigitalLock != (m_pDriverSM->mZkExtData.mDigitalLock & 1);
        handleNewConfig();
        checkReportFormatChange(old, lockChanged);
        break;
    }
    case kChangeMixerMode:
        trace.trace("Action kJvConfigChangeMixerMode");
        Log(LOG_WARNING, "@%lld PerformConfigChange received kJvConfigChangeMixerMode\n", nowMs());
        handleNewConfig();
        checkReportFormatChange(old, false);
        break;
    case kChangeInputDataSource:
    case kChangeOutputDataSource:
        changeDataSource(action == kChangeInputDataSource, UInt32(number));
        break;
    case kDigitalOutModeWait:
        platform::SleepMs(50);
        break;
    case kChangeClockSource:
        if (int32_t(number) != mClockSource) {
            mClockSource = int32_t(number);
            notifyDevice(CoreAudioFourCC("csrc"));
            checkReportFormatChange(old, false);
        }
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
    // A host that keeps IO running across the change reads on over the
    // rings as the change left them, and writes with the converter for the
    // device as the change left it (a rate across 96 kHz, another usage).
    reanchorLaidOutRings();
    if (mIOStartCount != 0)
        chooseOutputConverter();
    mInStreamingSuspended = false;
    mPerformConfigChange = false;
    Log(LOG_WARNING, "@%lld PerformConfigChange Out, mInStreamingSuspended false\n", nowMs());
}

void JvASPlugInDevice::changeSampleRate(bool isInput, uint64_t rate, const JvStreamFormats& old)
{
    AudioValueRange ranges[8];
    const unsigned count = getSampleRates(ranges, 8);
    for (unsigned i = 0; i < count; ++i)
        if (uint64_t(ranges[i].mMinimum) == rate) {
            // Made now, IO running or not: the host performs a change only
            // when it allows one, and the gate holds the IO cycle out. Held
            // back, the rate would be reported and never reach the kernel.
            setFrequency(isInput, unsigned(rate), false);
            platform::SleepMs(500);
            break;
        }
    // The kernel may already run another rate than the device last adopted
    // (another client's configuration, whose change is still to come): the
    // device takes the kernel's settings now, so what it reports is in force.
    if (m_cTrueChannels.iFrequency != currentSettings().iFrequency)
        handleNewConfig();
    checkReportFormatChange(old, false);
    if (m_cTrueChannels.iFrequency != rate && GetObjectID() != 0) {
        // Not taken: the host is told to read the rate again, which is the
        // rate in force.
        Log(LOG_WARNING, "@%lld PerformConfigChange rate %llu not taken, %u in force\n", nowMs(),
            static_cast<unsigned long long>(rate), unsigned(m_cTrueChannels.iFrequency));
        notifyDevice(CoreAudioFourCC("nsrt"));
    }
}

void JvASPlugInDevice::changeDataSource(bool isInput, UInt32 item)
{
    UInt32& current = isInput ? mInputSourceItem : mOutputSourceItem;
    if (setDataSource(isInput, item) == 0) {
        current = item;
        return;
    }
    // Not taken: the selector keeps the item in force, which the host is
    // told to read again.
    Log(LOG_WARNING, "@%lld PerformConfigChange data source %u not taken, %u in force\n", nowMs(), unsigned(item),
        unsigned(current));
    const AudioObjectPropertyAddress address{kAudioSelectorControlPropertyCurrentItem, kAudioObjectPropertyScopeGlobal,
                                          kAudioObjectPropertyElementMaster};
    JvASPlugInPlugIn::Host_PropertiesChanged(isInput ? mInputSourceID : mOutputSourceID, 1, &address);
}

void JvASPlugInDevice::refreshVarnak()
{
    if (CFDictionaryRef properties = getProperties())
        CFRelease(properties);
    if (readVarnakUID()) {
        setStoredVarnakConfigAndMapping(mVarnakConfig, reinterpret_cast<char*>(&mVarnakDeviceUID), true);
        if (mpRegistry)
            mpRegistry->setVarnakConfigAndMapping(mVarnakConfig, reinterpret_cast<char*>(&mVarnakDeviceUID));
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

void JvASPlugInDevice::checkReportFormatChange(const JvStreamFormats& old, bool digitalLockChanged)
{
    JvStreamFormats now{};
    getStreamFormat(true, &now.inputVirtual, false, 128);
    getStreamFormat(true, &now.inputPhysical, true, 128);
    getStreamFormat(false, &now.outputVirtual, false, 128);
    getStreamFormat(false, &now.outputPhysical, true, 128);
    const uint32_t oldRate = rateOf(old.inputPhysical, old.outputPhysical);
    const uint32_t newRate = rateOf(now.inputPhysical, now.outputPhysical);
    // A rate is part of both physical formats: a new rate alone is reported
    // too (the rate, and both streams' formats).
    const bool rateChanged = oldRate != newRate;
    const bool inChanged = rateChanged || formatDiffers(old.inputPhysical, now.inputPhysical);
    const bool outChanged = rateChanged || formatDiffers(old.outputPhysical, now.outputPhysical);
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
