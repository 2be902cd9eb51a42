// Device activation and deactivation: settings store, kernel connection,
// device description, the configuration handshake with other processes that
// hold the same kernel device, the stored settings, and the way back.
#include "drivers/audioserver/Plug-In/JvASDeviceModels.h"
#include "drivers/tools/StepLog.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/common/VIDPID.h"
#include "drivers/tools/FWUpdaterDetection.h"
#include "drivers/tools/OSXAsioRegistry.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/coreaudio/CADebugMacros.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

using platform::log::Channel;

namespace {

// A reply of exactly this length tells readDeviceDescription that another chunk may follow; a
// shorter one ends the transfer.
constexpr unsigned kInfoChunk = 256;
// Another process holds the configuration: poll its end this often.
constexpr uint64_t kConfiguredPollMs = 500;
// Ten polls of 500 ms bound the wait at about five seconds, so a process that never finishes
// configuring can't hold up activation for good.
constexpr int kConfiguredPolls = 10;

bool isModel(const JvAudioPluginClassCommons& device, const DeviceIdentity& model)
{
    return device.isDevice(model.idVendor, model.idProduct);
}

bool isMixerModel(const JvAudioPluginClassCommons& device)
{
    for (const DeviceIdentity& model : jvas::kMixerModels)
        if (isModel(device, model))
            return true;
    return false;
}

// A text field of the state block, which the kernel is not trusted to end.
template <size_t N>
void copyKernelText(QvString& to, const char (&field)[N], const char* suffix = "")
{
    // One byte more than the field, so a field filled to its last byte keeps all its text and
    // still ends in a zero. The suffix is added only after the conversion and can't push kernel
    // text out.
    char text[N + 1];
    std::memcpy(text, field, N);
    text[N] = 0;
    to.assign(text);
    to += suffix;
}

// Channel counts of the description's first formats for each mixer mode.
struct ModeChannels {
    // Outputs come first: {6, 4} means six playback and four capture channels.
    uint8_t out, in;
};
// Indexed by the mode byte the device reports. Mode 1 gives 6 out and 4 in, mode 2 gives 4 out and
// 6 in; readChannelMode ignores a mode past the end of the table.
constexpr ModeChannels kModeChannels[] = {{2, 2}, {6, 4}, {4, 6}};

// Changes only the first alternate of interfaces 1 (output) and 2 (input) in the first
// configuration; the other alternates keep the counts the device reported.
void setModeChannels(APIDeviceInfo& info, ModeChannels channels)
{
    APIConfigInfo& configuration = info.configurations[0];
    configuration.interfaces[1].alternates[0].streaming.bNrChannels = channels.out;
    configuration.interfaces[2].alternates[0].streaming.bNrChannels = channels.in;
}

} // namespace

// Runs in a fixed order: settings store, kernel connection, description, features, then
// configuration. Steps after _HW_Open read the shared state block through m_pDriverSM, so they
// can't move ahead of it. The device is then either configured here or left to another process,
// and the final value of bIsConfigured decides between InitComplete and the plain base activation.
void JvASPlugInDevice::Activate()
{
    mInitialized = false;
    mpRegistry = new OSXAsioRegistry(getIDRoot());
    logIfRefused(update(), "update");
    rereadStorage();
    if (!mpRegistry) {
        platform::log::Writef(Channel::System, LOG_ERR, "Could not create registry");
        return;
    }
    // Checked before _HW_Open, so no kernel connection is opened from here while the updater is at
    // work.
    if (fwUpdaterActive()) {
        std::fputs("firmware updater is active - exit\n", stdout);
        return;
    }
    mClientID = 0;
    mIOStartCount = 0;
    if (!_HW_Open()) {
        platform::log::Writef(Channel::System, LOG_ERR, "driver coud not be activated.\n");
        return;
    }
    logIfFailed(readVarnakUID(), "readVarnakUID");

    QvIOTrace trace("JvASPlugInDevice::Activate", this);
    {
        QvString name;
        copyKernelText(name, m_pDriverSM->mDisplayName);
        platform::log::Writef(Channel::System, LOG_NOTICE, "Activate driver %s\n", static_cast<const char*>(name));
    }
    mUserClassID = _HW_GetUserClassID();
    // Deactivate builds the same list of eight IDs to take these mappings out again, so the two
    // arrays have to change together.
    AudioObjectID owned[8];
    OwnedObjectIDs(owned);
    for (AudioObjectID id : owned)
        logIfFailed(JvASPlugInObjectMap::MapObject(id, this), "MapObject");
    mAttachIndex = -1;

    copyKernelText(mVendorName, m_pDriverSM->mVendorName);
    copyKernelText(mDeviceName, m_pDriverSM->mDisplayName);
    copyKernelText(mDeviceIDString, m_pDriverSM->mDeviceUID, "_CA");
    if (!readDeviceDescription())
        return;
    patchDescriptor();
    setupSpecificFeatures();
    mLowBufferFW = hasLowBufferFW();
    // The two additions are independent: a device that isn't high speed, on a system whose release
    // reads 12, ends with 6; either condition alone gives 3.
    mExtraOutputLatency = 0;
    if (m_pDriverSM->mHighSpeed == 0)
        mExtraOutputLatency += 3;
    if (GetMacOSRelease() == 12)
        mExtraOutputLatency += 3;
    if (isMixerModel(*this)) {
        int storedMode = 2;
        // The failure branch assigns 2 again inside the trace argument, which discards whatever
        // the getter may have left in the variable. Keep that assignment if the trace call is ever
        // removed, because storedMode is the fallback further down.
        if (getStoredMixerMode(storedMode))
            trace.trace("MixerMode from prefs returns", storedMode);
        else
            trace.trace("MixerMode from prefs failed", storedMode = 2);
        // The reply comes back in the buffer that carried the request, so the lock has to cover
        // everything from clearing byte 1 to reading byte 2.
        auto lock = DispatchLock();
        // Cleared first so that an 0xFF left over from an earlier request isn't mistaken for this
        // reply's marker.
        mDispatch.body.bytes[1] = 0;
        const bool answered = callDriver(Req_UserConfigChanged);
        const uint8_t reg = mDispatch.body.bytes[1];
        platform::log::Writef(Channel::System, LOG_WARNING, "Req_UserConfigChanged returns %d value %02X\n",
                              int(answered), unsigned(reg));
        // The device's own mode wins over the stored one. A reply with byte 1 = 0x00 and byte 2 =
        // 1 gives mode 1; a failed call or 0xFF in byte 1 gives storedMode.
        mMixerMode = answered && reg != 0xFF ? mDispatch.body.bytes[2] : uint32_t(storedMode);
        platform::log::Writef(Channel::System, LOG_WARNING, "MixerMode currentMode %d\n", int(mMixerMode));
        setModeChannels(mDeviceInfo, {2, 2});
    }
    mDigitalLock = m_pDriverSM->mZkExtData.mDigitalLock & 1;
    mReportedRunningSomewhere = isRunningSomewhere();
    mReportedRunning = false;

    // If the device is already configured, the settings in force are kept: the stored ones aren't
    // applied and no request to configure is sent.
    if (m_pDriverSM->bIsConfigured.load() != 0) {
        mInitialized = true;
    } else {
        trace.trace("device is not configured");
        bool configure = false;
        configurationHandshake(configure);
        if (configure) {
            trace.trace("Configuring!");
            // Must precede usbConfigureDevice, so that the stored clock source and digital modes
            // are in the shared block when the kernel is asked to configure. mInitialized is still
            // false here, which makes usbConfigureDevice take the stored format.
            restoreStoredExtData();
            usbConfigureDevice();
            if (isVarnakFarlink() && m_pDriverSM->bIsConfigured.load() != 0)
                configureVarnakChannelMap();
            if (isModel(*this, jvas::kChannelModeModel))
                readChannelMode();
            if (isMixerModel(*this))
                restoreMixerValues();
            // Gives back the claim taken in configurationHandshake, whether or not the kernel
            // reports success. Without this the count would stay above zero and later processes
            // would wait instead of configuring.
            m_pDriverSM->bIsConfiguring.store(m_pDriverSM->bIsConfiguring.load() - 1);
            mInitialized = true;
        } else {
            trace.trace("wait configured");
            // mInitialized isn't set in this branch; it becomes true only if the flag is up after
            // the wait and InitComplete runs to its end.
            waitForOtherConfiguration();
            trace.trace("end check configured", int(m_pDriverSM->bIsConfigured.load()));
        }
    }
    // Read afresh, since the kernel or another process may have changed the flag during the
    // branches above.
    if (m_pDriverSM->bIsConfigured.load() != 0) {
        InitComplete();
    } else {
        trace.trace("m_pDriverSM->cDriverConfigData.bIsConfigured is false");
        JvASPlugInObject::Activate();
    }
    // The host reads the new device whole: what it will know. (A later
    // InitComplete, another process's configuration done, takes settings in
    // and is told by the change it asks for.)
    rememberSettingsTold();
}

// Tries the stored configuration first and, if the device doesn't return to the configured state,
// the defaults once. With nothing stored the defaults are only filled in here and no request is
// sent. Either way the usage lists at the end are built from the map that mVarnakConfig then
// holds.
void JvASPlugInDevice::configureVarnakChannelMap()
{
    QvIOTrace trace("Varnak channel map", 0);
    const VIDPID identity(mDeviceInfo.idVendor, mDeviceInfo.idProduct, mDeviceInfo.bcdDevice, &mDeviceInfo.features);
    auto* uid = reinterpret_cast<char*>(&mVarnakDeviceUID);
    const auto setDefaults = [&] {
        mVarnakConfig.mChannelMap.setDefaults(identity);
        mVarnakConfig.mSampleRate = 48000; // the default configuration: 2 x 24 bits each way
        mVarnakConfig.mInputChannels = mVarnakConfig.mOutputChannels = 2;
        mVarnakConfig.mInputBits = mVarnakConfig.mOutputBits = 24;
    };
    if (!mHasStoredSettings || !getStoredVarnakConfigAndMapping(mVarnakConfig, uid)) {
        setDefaults();
    } else {
        for (int attempt = 0; attempt < 2; ++attempt) {
            uint64_t words[3];
            // The words serve only the log line; memcpy reads the structures as raw bytes without
            // breaking the aliasing rules.
            std::memcpy(&words[0], &mVarnakConfig, 8);
            std::memcpy(&words[1], &mVarnakConfig.mChannelMap, 8);
            std::memcpy(&words[2], &mVarnakConfig.mChannelMap.mOutputCodes[0], 8); // from the ninth code
            platform::log::Writef(Channel::System, LOG_NOTICE,
                                  "Varnak savedConfigMap:%032llX %032llX %032llX %lu %lu \n",
                                  static_cast<unsigned long long>(words[0]), static_cast<unsigned long long>(words[1]),
                                  static_cast<unsigned long long>(words[2]),
                                  static_cast<unsigned long>(sizeof mVarnakConfig),
                                  static_cast<unsigned long>(sizeof mVarnakConfig));
            {
                auto lock = DispatchLock();
                std::memset(&mDispatch.body, 0, sizeof mDispatch.body);
                mDispatch.body.words[0] = EJV_SetVarnakConfigAndChannelMap;
                // The request code takes the first four bytes of the body, so the configuration
                // starts at byte 4.
                std::memcpy(&mDispatch.body.bytes[4], &mVarnakConfig, sizeof mVarnakConfig);
                logIfFailed(callDriver(Req_Dispatch), "callDriver Req_Dispatch");
            }
            // Waits up to 5 x 50 ms = 250 ms per attempt, with the dispatch lock already released.
            // A nonzero flag ends the wait at once.
            for (int tries = 5; tries > 0 && m_pDriverSM->bIsConfigured.load() == 0; --tries) {
                trace.trace("wait for configured state", tries);
                platform::SleepMs(50);
            }
            // The second attempt leaves the loop whatever the flag says, so a device that refuses
            // both costs about half a second of waiting.
            if (m_pDriverSM->bIsConfigured.load() != 0 || attempt == 1)
                break;
            setDefaults(); // not accepted: the defaults, once
        }
    }
    mVarnakConfig.mChannelMap.getUsageList(mInputUsage, mOutputUsage, identity);
}

// Asks for the current mode until byte 1 is something other than 0xFF. The worst case is eleven
// requests with ten pauses of 100 ms, plus the first 200 ms: about 1.2 seconds besides the calls
// themselves.
void JvASPlugInDevice::readChannelMode()
{
    QvIOTrace trace("channel mode", 0);
    platform::SleepMs(200);
    int invalid = 0;
    bool answered = false;
    uint8_t reg = 0, mode = 0;
    for (int request = 0; request <= 10; ++request) {
        {
            // Locked per request, not around the loop, so other users of mDispatch can get in
            // during the pauses. The reply is copied to locals before the lock goes.
            auto lock = DispatchLock();
            mDispatch.body.bytes[1] = 0;
            answered = callDriver(Req_UserConfigChanged);
            reg = mDispatch.body.bytes[1];
            mode = mDispatch.body.bytes[2];
        }
        if (!answered || reg != 0xFF)
            break;
        ++invalid;
        if (request < 10)
            platform::SleepMs(100);
    }
    trace.trace("Req_UserConfigChanged retries", invalid);
    // Still 0xFF after the last request: the channel counts in the description stay as they were.
    if (answered && reg == 0xFF) {
        trace.trace("Req_UserConfigChanged failed");
        return;
    }
    trace.trace("mode", int(mode));
    if (mode < std::size(kModeChannels))
        setModeChannels(mDeviceInfo, kModeChannels[mode]);
}

void JvASPlugInDevice::restoreMixerValues()
{
    int values = 12;
    (void)getStoredMixerValues(values); // none stored: the default stays
    // Bit 6 is set whatever was stored: the default 12 (0x0C) goes out as 0x4C. The cast keeps
    // only the low 16 bits.
    const uint16_t word = uint16_t(values | 0x40);
    const uint16_t knob = 0;
    {
        auto lock = DispatchLock();
        std::memcpy(&mDispatch.body.bytes[0], &word, sizeof word);
        std::memcpy(&mDispatch.body.bytes[2], &knob, sizeof knob);
        logIfFailed(callDriver(Req_SetMixerValues), "callDriver Req_SetMixerValues");
    }
    QvIOTrace trace("mixer values", 0);
    trace.trace("Init MonMixPos AnalogInState", int(knob), int(word));
}

// The body is zeroed so that the request carries nothing but its code, and the answer is read from
// byte 4, behind that code. On failure mVarnakDeviceUID keeps its former value.
bool JvASPlugInDevice::readVarnakUID()
{
    auto lock = DispatchLock();
    std::memset(&mDispatch.body, 0, sizeof mDispatch.body);
    mDispatch.body.words[0] = EJV_GetVarnakUID;
    if (!callDriver(Req_Dispatch))
        return false;
    std::memcpy(&mVarnakDeviceUID, &mDispatch.body.bytes[4], sizeof mVarnakDeviceUID);
    return true;
}

// Puts the description together from numbered chunks, each placed where the last one ended. A
// structure of 600 bytes would arrive as 256, 256 and 88, written at offsets 0, 256 and 512, with
// left going 344, 88, 0.
bool JvASPlugInDevice::readDeviceDescription()
{
    QvIOTrace trace("copy apideviceinfo", 0);
    trace.trace("START GET APIDEVICEINFO");
    auto* copy = reinterpret_cast<uint8_t*>(&mDeviceInfo);
    size_t left = sizeof mDeviceInfo;
    // Held over the whole sequence, because each chunk's index and data share mDispatch with every
    // other request.
    auto lock = DispatchLock();
    for (uint32_t index = 0; left > 0; ++index) {
        mDispatch.body.words[0] = index;
        if (!callDriver(Req_GetAPIDeviceInfo)) {
            trace.trace(" GET APIDEVICEINFO failed at item", int(index));
            lock.unlock();
            _HW_Close();
            return false;
        }
        const uint32_t count = mDispatch.iReq; // the chunk's length comes back in the first word
        if (count >= 1 && count <= kInfoChunk) {
            // A chunk longer than the space left would be written past the end of mDeviceInfo:
            // with 88 bytes left, a count of 256 must not be copied.
            if (count > left)
                return false;
            std::memcpy(copy + (sizeof mDeviceInfo - left), mDispatch.body.bytes, count);
            left -= count;
        }
        // A short chunk, an empty one included, is the end of the data and not an error; bytes
        // that weren't delivered keep their former content.
        if (count != kInfoChunk)
            break;
    }
    trace.trace("END GET APIDEVICEINFO");
    decideIOKind();
    return true;
}

// bIsConfiguring counts the processes that want to configure. Each adds one, reads the count again
// to notice a rival, and steps back if it isn't alone. When configure comes back true, this
// process's claim is still counted and the caller has to take it off after configuring; when
// false, nothing is left to undo.
void JvASPlugInDevice::configurationHandshake(bool& configure)
{
    QvIOTrace trace("configuration handshake", 0);
    SharedU32& claims = m_pDriverSM->bIsConfiguring;
    if (int32_t(claims.load()) > 0) {
        trace.trace("i have to wait");
        configure = false;
        return;
    }
    trace.trace("inc m_pDriverSM->cDriverConfigData.bIsConfiguring");
    claims.store(claims.load() + 1);
    configure = true;
    // A rival shows as a count of 2 here: this process takes it back to 1 and gives way.
    if (claims.load() != 1) {
        trace.trace("some other driver also requested config");
        claims.store(claims.load() - 1);
        configure = false;
        // Zero after stepping back means the rival has withdrawn as well. Without the new claim
        // both would wait and neither would configure.
        if (claims.load() == 0) {
            trace.trace("other driver revoked from configuring");
            claims.store(claims.load() + 1);
            configure = true;
        }
    }
    if (!configure)
        return;
    trace.trace("check bSelfConfigure again");
    // Looks once more, for a rival that arrived after the first check or that claimed again at the
    // same moment.
    if (claims.load() != 1) {
        trace.trace("some other driver also requested config");
        claims.store(claims.load() - 1);
        configure = false;
    }
}

// Returns no result: running out of polls looks the same as success, so the caller reads
// bIsConfigured again.
void JvASPlugInDevice::waitForOtherConfiguration()
{
    QvIOTrace trace("wait for configured state", 0);
    for (int poll = 0; poll < kConfiguredPolls && m_pDriverSM->bIsConfigured.load() == 0; ++poll) {
        trace.trace("wait for configured state", kConfiguredPolls - poll);
        platform::SleepMs(kConfiguredPollMs);
    }
}

void JvASPlugInDevice::restoreStoredExtData()
{
    QvIOTrace trace("restore stored settings", 0);
    rereadStorage();
    CFDictionaryRef ext = nullptr;
    if (mSettings) {
        // The value is borrowed from mSettings and must not be released here. Its type is checked
        // before the cast because the stored file may hold anything under this key.
        CFTypeRef value = CFDictionaryGetValue(mSettings, CFSTR("ZkExtData"));
        if (value && CFGetTypeID(value) == CFDictionaryGetTypeID())
            ext = static_cast<CFDictionaryRef>(value);
    }
    if (!ext) {
        trace.trace("Could not find prefs for ext data");
        return;
    }
    // A reference into the shared block, so the assignments below land there directly with no
    // separate write. With no stored dictionary the function has already returned, and the record
    // stays as it was.
    JvZkExtData& data = m_pDriverSM->mZkExtData;
    // Defaults go in first, so a key that is absent or unusable leaves its field at a defined
    // value.
    data.setDefaults();
    data.mClockSource = 0;
    struct Field {
        CFStringRef key;
        uint32_t JvZkExtData::*field;
        const char* found;
        const char* absent;
    };
    static const Field kFields[] = {
        {CFSTR("ClockSource"), &JvZkExtData::mClockSource, "Reading clock source: %d\n",
         "Reading clock source: no saved pref\n"},
        {CFSTR("DigitalOutMode"), &JvZkExtData::mDigitalOutMode, "Reading mDigitalOutMode: %d\n",
         "Reading mDigitalOutMode: no saved pref\n"},
        {CFSTR("DigitalOutSelector"), &JvZkExtData::mDigitalOutSelector, "Reading mDigitalOutSelector: %d\n",
         "Reading mDigitalOutSelector: no saved pref\n"},
        {CFSTR("USB1Mode"), &JvZkExtData::mUSB1Mode, "Reading mUSB1Mode: %d\n", "Reading mUSB1Mode: no saved pref\n"},
    };
    // A value that isn't a number, or doesn't fit 32 bits, leaves the default in place without a
    // log line; the "no saved pref" text is for a missing key only.
    for (const Field& field : kFields) {
        CFTypeRef value = CFDictionaryGetValue(ext, field.key);
        SInt32 number = 0;
        if (value && CFGetTypeID(value) == CFNumberGetTypeID() &&
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number)) {
            // A stored -1 turns into 4294967295 here; for the clock source, the range check after
            // the loop then replaces it with 0.
            data.*field.field = uint32_t(number);
            platform::log::Writef(Channel::System, LOG_WARNING, field.found, int(number));
        } else if (!value) {
            platform::log::Writef(Channel::System, LOG_WARNING, "%s", field.absent);
        }
    }
    // Only a source the device offers reaches the kernel's record (a stored
    // number may come from another device or be damaged).
    if (data.mClockSource >= getNumClockSources()) {
        platform::log::Writef(Channel::System, LOG_WARNING,
                              "Stored clock source %u is not one of the device's %u, 0 used\n",
                              unsigned(data.mClockSource), getNumClockSources());
        data.mClockSource = 0;
    }
}

void JvASPlugInDevice::usbConfigureDevice()
{
    QvIOTrace trace("JvASPlugInDevice::usbConfigureDevice()", this);
    if (!m_pDriverSM) {
        trace.trace("no driver shared memory");
        return;
    }
    JvChannelSettings settings{};
    if (mInitialized) {
        // Configured again once running (the three-source interface's input
        // choice): with the settings in force, so nothing the host or
        // another client set since activation is dropped (the stored ones
        // brought the stored rate back).
        settings = m_pDriverSM->mChannelSettings;
    } else {
        // Initial values for a first start: 44.1 kHz, two channels each way, and 16 bits, which is
        // set below and not taken from the store.
        int frequency = 44100, inChannels = 2, outChannels = 2;
        // With nothing stored the defaults stay.
        (void)getStoredFrequency(frequency);
        (void)getStoredInChannels(inChannels);
        (void)getStoredOutChannels(outChannels);
        settings.iFrequency = uint32_t(frequency);
        settings.iInChannels = uint32_t(inChannels);
        settings.iInResolution = 16;
        settings.iOutChannels = uint32_t(outChannels);
        settings.iOutResolution = 16;
        settings.uConfiguration = 0;
        APIDeviceInfoScanResult input{}, output{};
        logIfFailed(usbFindConfiguration(false, input, output, settings), "usbFindConfiguration");
        // The configure request below is sent without arguments of its own, so the format has to
        // be in the shared block before it.
        m_pDriverSM->mChannelSettings = settings;
    }
    trace.trace("cJvChannelSettings.iFrequency", int(settings.iFrequency));
    trace.trace("cJvChannelSettings.iInChannels", int(settings.iInChannels));
    trace.trace("cJvChannelSettings.iInResolution", int(settings.iInResolution));
    trace.trace("cJvChannelSettings.iOutChannels", int(settings.iOutChannels));
    trace.trace("cJvChannelSettings.iOutResolution", int(settings.iOutResolution));
    trace.trace("cJvChannelSettings.uConfiguration", int(settings.uConfiguration));
    layOutInputRing(settings);
    logIfFailed(callDriver(Req_ConfigureDevice), "callDriver Req_ConfigureDevice");
}

// Called both before configuring and from InitComplete. The second call changes nothing if the
// format is still the same, and lays the ring out again if the settings in force turned out
// different.
void JvASPlugInDevice::layOutInputRing(const JvChannelSettings& settings)
{
    // The kernel writes the input ring as its reader laid it out; the reader
    // lays it out before the device streams into it.
    unsigned channels = 0;
    uint64_t frames = 0;
    if (!mpAudioSM_In || settings.iInChannels == 0 || settings.iFrequency == 0)
        return;
    // A ring that already matches is left alone, so its contents aren't reset under a running
    // stream. A ring for 2 channels at 44100 is kept for those settings but laid out anew for
    // 48000.
    if (mpAudioSM_In.load()->geometry(channels, frames) && channels == settings.iInChannels &&
        mpAudioSM_In.load()->mFrequency.load() == settings.iFrequency)
        return;
    mpAudioSM_In.load()->init(settings.iInChannels, settings.iFrequency);
    mZeroTimeStampPeriod = UInt32(mpAudioSM_In.load()->mMaxFrames.load());
}

// Takes the settings in the shared block as the truth and brings the host-side state into line
// with them: reported and requested formats, latencies, frame size, clock and source counts. The
// base activation comes after these, so it doesn't start from values of an earlier format.
void JvASPlugInDevice::InitComplete()
{
    QvIOTrace trace("JvASPlugInDevice::InitComplete", this);
    if (!m_pDriverSM)
        return;
    m_cTrueChannels = m_pDriverSM->mChannelSettings;
    layOutInputRing(m_cTrueChannels);
    updateChannelsToReport(mReportedSettings, m_cTrueChannels);
    mPendingSettingsMode = 0;
    // With the requested settings equal to the current ones, no format change is left over from
    // before.
    mRequestedSettings = m_cTrueChannels;
    mRequestedSettingsOut = m_cTrueChannels;
    mInputLatencyProperty.set(0, true);
    mOutputLatencyProperty.set(0, true);
    mForcedInputSafetyOffset = mForcedOutputSafetyOffset = -1;
    mForcedInputLatency = mForcedOutputLatency = mForcedOutputWriteOffset = -1;
    mOutputWriteOffset.store(UInt32(-1), std::memory_order_relaxed);
    if (m_cTrueChannels.iInChannels != 0) {
        // Replaces the period that layOutInputRing may have set from the ring's size. Without
        // input channels the earlier value stays.
        mZeroTimeStampPeriod = zeroTimeStampPeriod(m_cTrueChannels.iInChannels);
        LogWarning("AudioServer: %s %d\n", "Activate: Set mZeroTimeStampPeriod to", int(mZeroTimeStampPeriod));
    }
    mPendingFrameSize = 0;
    // A nonzero result ends the work here: the clock and source counts aren't refreshed, and
    // neither the base activation nor mInitialized below is reached.
    if (setFrameSize(mDefaultFrameSize, false, true) != 0) {
        trace.trace("setFrameSize failed");
        return;
    }
    mFormatChangeState = 0;
    mClockSource = int32_t(getCurrentClockSource());
    mInputSourceCount = getNumDataSources(true);
    mOutputSourceCount = getNumDataSources(false);
    platform::SleepMs(100);
    JvASPlugInObject::Activate();
    mInitialized = true;
}

void JvASPlugInDevice::Deactivate()
{
    QvIOTrace trace("JvASPlugInDevice::Deactivate", this);
    JvASPlugInObject::Deactivate();
    // State mutex, I/O gate and attach mutex are taken in this order and held to the end of the
    // function. Code that needs more than one of them has to keep the same order, or two threads
    // can block each other.
    CAMutex::Locker state(mStateMutex);
    JvASIOCycleGate::Change io(mIOGate);
    CAMutex::Locker attach(mAttachDetachMutex);
    AudioObjectID owned[8];
    OwnedObjectIDs(owned);
    // Unmapped before the connection closes, so the object map no longer leads to this device
    // while it is being taken down.
    for (AudioObjectID id : owned)
        JvASPlugInObjectMap::UnmapObject(id, this);
    _HW_Close();
    delete mpRegistry;
    // Cleared so that a second Deactivate deletes a null pointer, which does nothing.
    mpRegistry = nullptr;
    mIOStartCount = 0;
    // The dictionary from getProperties is owned here and released once copied. If the copy fails,
    // mSettings keeps the old dictionary and that one is written below.
    if (CFDictionaryRef properties = getProperties()) {
        CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, properties);
        CFRelease(properties);
        if (copy) {
            if (mSettings)
                CFRelease(mSettings);
            mSettings = copy;
        }
    }
    // Comes after mSettings has been replaced; anything this call put into the old dictionary
    // would be lost with it.
    if (isVarnakFarlink())
        logIfFailed(setStoredVarnakConfigAndMapping(mVarnakConfig, reinterpret_cast<char*>(&mVarnakDeviceUID), false), "setStoredVarnakConfigAndMapping mVarnakConfig");
    // Last, so the file gets the final state of mSettings. A failure is only logged, as the device
    // is already closed.
    logIfFailed(writeStorageProperties(mSettings), "writeStorageProperties");
}
