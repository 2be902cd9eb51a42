// The kernel driver's state changes: each build keeps its device, its host
// and the settings store in step with what changed.
#include "drivers/common/commons/JvAudioPluginClassCommons.h"
#include "drivers/tools/StepLog.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/commons/CommonsLog.h"
#include "drivers/tools/OSXAsioRegistry.h"
#include "platform/system/Sleep.h"

#include <cstring>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN


namespace {

const char* stateChangeName(uint32_t code)
{
    switch (code) {
    case STC_STREAM_BROKEN: return "STC_STREAM_BROKEN";
    case STC_NewConfig: return "STC_NewConfig";
    case STC_ChangeVolume: return "STC_ChangeVolume";
    case STC_ChangeMute: return "STC_ChangeMute";
    case STC_ChangeMonitor: return "STC_ChangeMonitor";
    case STC_ChangeWolfson: return "STC_ChangeWolfson";
    case STC_ChangeDataSource: return "STC_ChangeDataSource";
    case STC_STREAM_AT_POWER_ON: return "STC_STREAM_AT_POWER_ON";
    case STC_HOGMODECHANGED: return "STC_HOGMODECHANGED";
    case STC_DigiOutModeChanged: return "STC_DigiOutModeChanged";
    case STC_INITCOMPLETE: return "STC_INITCOMPLETE";
    default: return "STC_?";
    }
}

void printConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printConsole(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    platform::log::Writev(platform::log::Channel::Console, LOG_INFO, format, args);
    va_end(args);
}

// The codec registers the device library re-reads after a codec change.
struct CodecRegister {
    uint16_t codec;
    uint16_t reg;
};
constexpr CodecRegister kReReadRegisters[] = {{0, 7}, {1, 7}, {0, 21}, {1, 21}, {0, 22}, {1, 22}};

} // namespace

void JvAudioPluginClassCommons::KernelDriverNotificationHandler(const JV_StateChange* change)
{
    // The record comes from the kernel: take only whole records of the known size.
    if (!change || change->size != sizeof(JV_StateChange)) {
        COMMONS_WARNING("%sstate change of unexpected size %u dropped\n", commons::kLogPrefix,
                        change ? unsigned(change->size) : 0u);
        return;
    }
#if defined(TALVO_BUILD_SERVER)
    if (!isActive())
        return;
    stateChangeServer(*change);
#else
    stateChangeLibrary(*change);
#endif
}

void JvAudioPluginClassCommons::recoverBrokenStream()
{
    COMMONS_LOG("HandleStreamBroken");
    if (!callDriver(Req_HandleStreamBroken1))
        return;
    platform::SleepMs(100);
    logIfFailed(callDriver(Req_HandleStreamBroken2), "HandleStreamBroken2");
}

void JvAudioPluginClassCommons::storeWolfsonChange(const JV_StateChange& change)
{
    const uint32_t codec = change.value;
    const uint32_t reg = change.extra >> 16;
    const uint32_t value = change.extra & 0xFFFF;
    printConsole("STC_ChangeWolfson: size=%ld, param1=%08x, param2=%08x\n", 8L, change.value, change.extra);
    printConsole("STC_ChangeWolfson with register %d, value %d, codec %d\n", int(reg), int(value), int(codec));
    if (mpRegistry)
        logIfFailed(mpRegistry->setWolfsonRegister(int(codec), int(reg), value) && mpRegistry->store(),
                            "storing a codec register");
    if (reg == 21)
        mWolfsonReg21Bit1[codec != 0 ? 1 : 0] = (value & 2) != 0;
}

// A setting is stored only as read from the device: a read that failed
// (-1) leaves the stored value as it was (it was stored as 0xFFFFFFFF, which
// the next configuration then asked for). Test: StateChanges
// AFailedReadStoresNoDigitalOutModeOrClockSource.
void JvAudioPluginClassCommons::storeAsRead(long value, bool (OSXAsioRegistry::*store)(uint32_t), const char* what)
{
    if (value < 0)
        COMMONS_WARNING("%s%s not read: the stored one stays\n", commons::kLogPrefix, what);
    else
        logIfFailed((mpRegistry->*store)(uint32_t(value)), what);
}

void JvAudioPluginClassCommons::storeDigitalOutMode()
{
    if (mpRegistry)
        storeAsRead(getDigitalOutMode(), &OSXAsioRegistry::setDigitalOutMode, "digital out mode");
}

void JvAudioPluginClassCommons::storeClockSource()
{
    if (mpRegistry)
        storeAsRead(getCurrentClockSource(), &OSXAsioRegistry::setClockSource, "clock source");
}

#if defined(TALVO_BUILD_SERVER)

void JvAudioPluginClassCommons::stateChangeServer(const JV_StateChange& change)
{
    const bool own = change.sender == mClientID;
    switch (change.code) {
    case STC_STREAM_AT_POWER_ON:
        COMMONS_LOG("STC_STREAM_AT_POWER_ON");
        if (mInStreamingSuspended) {
            requestConfigurationChange(getObjectID(), commons::kJvConfigWakeUp);
            mInStreamingSuspended = false;
        }
        [[fallthrough]];
    case STC_STREAM_BROKEN:
        COMMONS_WARNING("JvASPlugInDevice received STC_STREAM_BROKEN\n");
        COMMONS_LOG("STC_STREAM_BROKEN, mInStreamingSuspended");
        mInStreamingSuspended = true;
        recoverBrokenStream();
        break;
    case STC_NewConfig: {
        platform::SleepMs(300);
        if (!m_pDriverSM)
            break;
        // Rule: every re-layout of the rings is anchored again, whatever
        // caused it. New settings from another client are adopted by a
        // new-configuration change, which ends by anchoring the rings. A
        // notice that brings no new settings (a kernel restart that kept
        // them, such as another client's selector change), or the device's
        // own, may still have laid the input ring out again under running
        // IO: then a wake-up change is asked for, whose end anchors it.
        const JvChannelSettings current = m_pDriverSM->mChannelSettings;
        const bool same = std::memcmp(&m_cTrueChannels, &current, sizeof current) == 0 &&
                          mDigitalLock == (m_pDriverSM->mZkExtData.mDigitalLock & 1);
        if (!same && !own) {
            requestConfigurationChange(getObjectID(), commons::kJvConfigChangeNewConfig);
        } else if (inputRingLaidOutWhileRunning()) {
            COMMONS_WARNING("JvASPlugInDevice received STC_NewConfig: input ring laid out again while IO runs\n");
            requestConfigurationChange(getObjectID(), commons::kJvConfigWakeUp);
        } else if (same) {
            COMMONS_WARNING("JvASPlugInDevice received STC_NewConfig: no change\n");
        }
        break;
    }
    case STC_ChangeVolume:
    case STC_ChangeMute:
    case STC_ChangeDataSource:
        COMMONS_LOG(stateChangeName(change.code));
        // The device reads these controls from the kernel's record: another
        // client's change is in force at once, and the host is told to read
        // them again. Its own change was told by its setter or its
        // configuration change.
        if (!own)
            controlsChangedElsewhere(change.code);
        break;
    case STC_ChangeMonitor:
    case STC_HOGMODECHANGED:
        // Logged only: the server's device publishes neither a monitor
        // control nor a hog-mode property (its host keeps hog mode itself),
        // and the kernel's hog owner holds nobody off the device.
        COMMONS_LOG(stateChangeName(change.code));
        break;
    case STC_ChangeWolfson:
        COMMONS_LOG("STC_ChangeWolfson");
        storeWolfsonChange(change);
        break;
    case STC_ClientAttached:
    case STC_ClientDetached:
        COMMONS_LOG(change.code == STC_ClientAttached ? "STC_ClientAttached:" : "STC_ClientDetached:");
        checkRunningSomewhere();
        checkRunningStream();
        break;
    case STC_FirmwareUpdateMode: {
        const AudioObjectID device = getObjectID();
        void* plugIn = copyOwnerPlugIn();
        if (plugIn) {
            removeDeviceFromPlugIn(plugIn);
            Deactivate();
            const AudioObjectPropertyAddress addresses[2] = {
                {CoreAudioFourCC("ownd"), kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster},
                {CoreAudioFourCC("dev#"), kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster},
            };
            plugInPropertiesChanged(plugIn, 2, addresses);
            releasePlugIn(plugIn);
        }
        requestConfigurationChange(device, commons::kJvConfigFirmwareUpdate);
        // Last: dropping the map's retain may delete this device.
        if (plugIn)
            releaseDevice();
        return;
    }
    case STC_DigiOutModeChanged:
        COMMONS_WARNING("Plugin received STC_DigiOutModeChanged\n");
        COMMONS_LOG("STC_DigiOutModeChanged");
        if (!own)
            requestConfigurationChange(getObjectID(), commons::kJvConfigDigitalOutModeWait);
        storeDigitalOutMode();
        break;
    case STC_SampleCkSrcChanged:
        COMMONS_NOTICE("STC_SampleCkSrcChanged\n");
        if (!own) {
            // The source last read stays when the device does not answer.
            if (const long source = getCurrentClockSource(); source >= 0)
                mCurrentClockSource = uint32_t(source);
            const bool rateChanged = m_pDriverSM && m_cTrueChannels.iFrequency != m_pDriverSM->mChannelSettings.iFrequency;
            requestConfigurationChange(getObjectID(), rateChanged ? commons::kJvConfigChangeNewConfig
                                                                  : commons::kJvConfigClockSourceChanged);
        }
        storeClockSource();
        break;
    case STC_INITCOMPLETE: {
        COMMONS_WARNING("JvASPlugInDevice received STC_INITCOMPLETE\n");
        platform::SleepMs(100);
        COMMONS_LOG("STC_INITCOMPLETE");
        if (isDevice(kMixerMakerVendorID, kMixerProductA) || isDevice(kMixerMakerVendorID, kMixerProductB)) {
            int mode = 0;
            if (getStoredMixerMode(mode))
                COMMONS_TRACE("MixerMode from prefs returns %d", mode);
            else
                COMMONS_TRACE("MixerMode from prefs failed");
        }
        InitComplete();
        requestConfigurationChange(getObjectID(), commons::kJvConfigChangeNewConfig);
        break;
    }
    case STC_VarnakSystemAudioDevice: {
        if (!isVarnakFarlink() || !m_pDriverSM)
            break;
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&mVarnakDeviceUID), 8);
        CFStringRef key = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s.%u"), commons::kFarlinkKeyPrefix,
                                                   unsigned(m_pDriverSM->mProductID));
        logIfFailed(storeProperties(key, data) && CFPreferencesAppSynchronize(key),
                            "storing the system audio device");
        CFRelease(key);
        CFRelease(data);
        break;
    }
    default:
        break;
    }
}

#else

void JvAudioPluginClassCommons::stateChangeLibrary(const JV_StateChange& change)
{
    const bool own = change.sender == mClientID;
    const char* name = stateChangeName(change.code);
    switch (change.code) {
    case STC_STREAM_AT_POWER_ON:
        COMMONS_NOTICE("%s%s\n", commons::kLogPrefix, name);
        platform::SleepMs(3000);
        [[fallthrough]];
    case STC_STREAM_BROKEN:
        COMMONS_WARNING("JvASPlugInDevice received STC_STREAM_BROKEN\n");
        COMMONS_NOTICE("%sSTC_STREAM_BROKEN, mInStreamingSuspended\n", commons::kLogPrefix);
        recoverBrokenStream();
        break;
    case STC_NewConfig:
        newConfigLibrary();
        break;
    case STC_ChangeVolume:
    case STC_ChangeMute:
    case STC_ChangeMonitor: {
        COMMONS_NOTICE("%s%s\n", commons::kLogPrefix, name);
        void (JvAudioPluginClassCommons::*callback)() =
            change.code == STC_ChangeVolume ? &JvAudioPluginClassCommons::onVolumeChanged
            : change.code == STC_ChangeMute ? &JvAudioPluginClassCommons::onMuteChanged
                                            : &JvAudioPluginClassCommons::onMonitorChanged;
        (this->*callback)();
        break;
    }
    case STC_ChangeWolfson:
        COMMONS_NOTICE("%s%s\n", commons::kLogPrefix, name);
        storeWolfsonChange(change);
        if (mpRegistry) {
            for (const CodecRegister& r : kReReadRegisters) {
                const long value = getWolfsonRegister(r.codec, r.reg);
                if (value >= 0)
                    logIfFailed(mpRegistry->setWolfsonRegister(r.codec, r.reg, uint32_t(value)),
                                        "storing a codec register");
            }
            logIfFailed(mpRegistry->store(), "storing the codec registers");
        }
        break;
    case STC_ChangeDataSource:
        COMMONS_NOTICE("%s%s\n", commons::kLogPrefix, name);
        if (mAttachState != 0) {
            mAttachState = 0;
            printConsole("QvOSXDevice::onServiceInterestCallback STC_ChangeDataSource, callDetach\n");
            callDetach();
            logIfFailed(prepareHardware(), "preparing the hardware after a data source change");
        }
        onDataSourceChanged();
        break;
    case STC_ClientAttached:
    case STC_ClientDetached: {
        const bool attached = change.code == STC_ClientAttached;
        COMMONS_NOTICE("%s%s\n", commons::kLogPrefix, attached ? "STC_ClientAttached:" : "STC_ClientDetached:");
        checkRunningSomewhere();
        checkRunningStream();
        if (own)
            break;
        if (attached)
            onOtherClientAttached(change.value, change.extra);
        else
            onOtherClientDetached(change.value);
        break;
    }
    case STC_HOGMODECHANGED:
        COMMONS_NOTICE("%s%s\n", commons::kLogPrefix, name);
        devicePropertyChanged(CoreAudioFourCC("oink"));
        break;
    case STC_DigiOutModeChanged:
        COMMONS_WARNING("Plugin received STC_DigiOutModeChanged\n");
        COMMONS_NOTICE("%s%s\n", commons::kLogPrefix, name);
        audioObjectPropertiesChanged(JvPropertyTarget::Device, {CoreAudioFourCC("JvDM"), kAudioObjectPropertyScopeGlobal,
                                                               kAudioObjectPropertyElementMaster});
        storeDigitalOutMode();
        break;
    case STC_SampleCkSrcChanged:
        COMMONS_NOTICE("STC_SampleCkSrcChanged\n");
        if (m_pDriverSM && m_cTrueChannels.iFrequency == m_pDriverSM->mChannelSettings.iFrequency) {
            auto address = [](const char (&selector)[5]) {
                return AudioObjectPropertyAddress{CoreAudioFourCC(selector), kAudioObjectPropertyScopeGlobal,
                                                  kAudioObjectPropertyElementMaster};
            };
            audioObjectPropertiesChanged(JvPropertyTarget::Device, address("nsr#"));
            for (JvPropertyTarget stream : {JvPropertyTarget::InputStream, JvPropertyTarget::OutputStream}) {
                audioObjectPropertiesChanged(stream, address("pft "));
                audioObjectPropertiesChanged(stream, address("pfta"));
            }
        }
        storeClockSource();
        break;
    case STC_StreamResumedAfterWake:
        onJV_StateChange(change);
        break;
    case STC_VarnakChannelMapChanged:
        if (mpRegistry)
            logIfFailed(mpRegistry->setVarnakConfigAndMapping(
                                    mVarnakConfig, reinterpret_cast<const char*>(&mVarnakDeviceUID)),
                                "storing the channel map");
        break;
    case STC_VarnakSystemAudioDevice:
        if (isVarnakFarlink() && mpSystemRegistry)
            logIfFailed(mpSystemRegistry->setUInt64Value(mVarnakDeviceUID, CFSTR("SystemAudioDevice")),
                                "storing the system audio device");
        break;
    default:
        break;
    }
}

void JvAudioPluginClassCommons::newConfigLibrary()
{
    const AudioObjectPropertySelector kNewConfigNotice = CoreAudioFourCC("PlNC");
    COMMONS_NOTICE("XRLIB: %s %d\n", "STC_NewConfig", int(getAudioObjectID()));
    JvStreamFormats before;
    readStreamFormats(before);
    if (!m_pDriverSM) {
        JvLibPropertyNotify(kNewConfigNotice);
        return;
    }
    JvChannelSettings old;
    // What follows reads the settings adopted here from this copy: once the
    // attach is asked for again, the IO thread rewrites them (under the lock).
    JvChannelSettings adopted;
    bool same;
    {
        // Held only while the copies change: what follows takes other locks.
        std::lock_guard config(mConfigLock);
        old = m_cTrueChannels;
        m_cTrueChannels = m_pDriverSM->mChannelSettings;
        adopted = m_cTrueChannels;
        mDigitalLock = m_pDriverSM->mZkExtData.mDigitalLock & 1;
        same = std::memcmp(&old, &adopted, sizeof old) == 0;
    }
    if (same) {
        JvLibPropertyNotify(kNewConfigNotice);
        return;
    }
    const bool rateChanged = old.iFrequency != adopted.iFrequency;
    const bool channelsChanged =
        old.iInChannels != adopted.iInChannels || old.iOutChannels != adopted.iOutChannels;
    const bool resolutionChanged =
        old.iInResolution != adopted.iInResolution || old.iOutResolution != adopted.iOutResolution;
    const bool wasAttached = mAttachState != 0;

    auto detach = [&](bool toStandardOutput) {
        if (mAttachState == 0)
            return;
        mAttachState = 0;
        const char* text = "QvOSXDevice::onServiceInterestCallback STC_NewConfig, callDetach\n";
        if (toStandardOutput)
            printConsole("%s", text);
        else
            COMMONS_NOTICE("%s", text);
        callDetach();
    };

    // Rule: a new configuration is carried whole into what the library
    // keeps. Whatever changed, the rate in force is stored (the next
    // configuration the library makes starts from it) and the formats are
    // reported; new channel counts rebuild the IO buffers, from which the
    // HAL plug-in answers the stream configuration ('slay'); a new rate or
    // new channel counts make the IO thread let go, tell the client and map
    // the rings again. Table (each row a case of
    // StateChanges.LibraryNewConfigurationByWhatChanged, and of the
    // generated CommonsOnTheRig.NewConfigurationsAreKeptWhole):
    //
    //   what changed              detach, onFormatChanged,  IO buffers  stored rate  formats   'PlNC'
    //                             rings mapped again
    //   nothing                   -                         -           -            -         yes
    //   configuration index only  -                         -           yes          reported  yes
    //   rate                      yes                       -           yes          reported  -
    //   channels                  yes                       rebuilt     yes          reported  -
    //   rate and channels         yes                       rebuilt     yes          reported  -
    //   resolution                -                         -           yes          reported  yes
    //   rate and resolution       -                         -           yes          reported  yes
    //   channels and resolution   yes                       rebuilt     yes          reported  yes
    //     (with or without rate)
    //
    // (Before, a rate that came with new channels or a new resolution was
    // not stored, and channels that came with a new rate left the IO
    // buffers at the old counts.) The rings are mapped again only when the
    // IO thread was attached.
    const bool onlyRate = rateChanged && !channelsChanged && !resolutionChanged;
    const bool letGo = channelsChanged || onlyRate;
    if (letGo) {
        detach(onlyRate);
        updateChannelsToReport(mReportedSettings, adopted);
        if (channelsChanged)
            logIfFailed(createIOBuffers(), "creating the IO buffers for the new channels");
        onFormatChanged();
        if (wasAttached)
            logIfFailed(prepareHardware(), "preparing the hardware for the new format");
    }
    checkReportFormatChange(before);
    storeRate(adopted.iFrequency);
    if (!letGo || resolutionChanged)
        JvLibPropertyNotify(kNewConfigNotice);
}

void JvAudioPluginClassCommons::storeRate(uint32_t rate)
{
    if (mpRegistry)
        logIfFailed(mpRegistry->setSampleRate(rate), "storing the sample rate");
}

#endif

TALVO_DRIVER_END
