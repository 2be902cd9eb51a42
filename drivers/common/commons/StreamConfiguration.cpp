// Choosing a USB configuration for channel settings and handing new settings
// to the kernel driver.
#include "drivers/common/commons/JvAudioPluginClassCommons.h"
#include "drivers/tools/StepLog.h"

#include "drivers/common/StreamFormatSearch.h"
#include "drivers/common/VIDPID.h"
#include "drivers/common/commons/CommonsLog.h"
#include "drivers/common/commons/VarnakCounts.h"
#include <algorithm>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace {

constexpr uint32_t kFallbackResolutions[] = {28, 24, 20, 16};

bool isHighRate(uint32_t rate)
{
    return rate == 88200 || rate == 96000;
}

// The configuration index counts: settings of another configuration are
// another configuration, which only the kernel can make.
bool sameSettings(const JvChannelSettings& a, const JvChannelSettings& b)
{
    return a.iFrequency == b.iFrequency && a.iInChannels == b.iInChannels && a.iInResolution == b.iInResolution &&
           a.iOutChannels == b.iOutChannels && a.iOutResolution == b.iOutResolution &&
           a.uConfiguration == b.uConfiguration;
}

// What a caller asked of new settings and reads back: the rate and the side
// it asked for (inputFirst: the input). The other side is the driver's and
// the fallbacks' to fit (the driver opens the synthesizer's six inputs where
// none were asked); the format reports tell it.
bool askedSideInForce(const JvChannelSettings& inForce, const JvChannelSettings& asked, bool inputFirst)
{
    const uint32_t channels = inputFirst ? asked.iInChannels : asked.iOutChannels;
    const uint32_t bits = inputFirst ? asked.iInResolution : asked.iOutResolution;
    return inForce.iFrequency == asked.iFrequency &&
           (channels == 0 || ((inputFirst ? inForce.iInChannels : inForce.iOutChannels) == channels &&
                              (inputFirst ? inForce.iInResolution : inForce.iOutResolution) == bits));
}

} // namespace

bool JvAudioPluginClassCommons::usbFindConfiguration(bool inputFirst, APIDeviceInfoScanResult& input,
                                                     APIDeviceInfoScanResult& output, JvChannelSettings& settings)
{
    input = {};
    output = {};
    const bool highRateMono = isHighRateMonoDevice();

    if (!isUSB2Device()) {
        if (isHighRate(settings.iFrequency)) {
            if (highRateMono)
                platform::log::Writef(platform::log::Channel::Console, LOG_ERR,
                                      "In AUDIO_PLUGIN_CLASS::usbFindConfiguration Force Mono in high sample rate \n");
            if (inputFirst) {
                if (settings.iInChannels == 1)
                    settings.iOutChannels = 1;
                else if (settings.iInChannels == 2)
                    settings.iOutChannels = 0;
                else
                    settings.iInChannels = 0;
            } else {
                if (settings.iOutChannels == 1)
                    settings.iInChannels = 1;
                else if (settings.iOutChannels == 2)
                    settings.iInChannels = 0;
                else if (highRateMono)
                    settings.iOutChannels = 0;
            }
        } else if (highRateMono) {
            if (settings.iInChannels == 0)
                settings.iInChannels = settings.iOutChannels;
            else if (settings.iOutChannels == 0)
                settings.iOutChannels = settings.iInChannels;
        }
    }

    if (isMirrorResolutionDevice()) {
        uint32_t& otherChannels = inputFirst ? settings.iOutChannels : settings.iInChannels;
        if (settings.iFrequency <= 48000 && otherChannels == 1)
            otherChannels = 2;
        if (inputFirst)
            settings.iOutResolution = settings.iInResolution;
        else
            settings.iInResolution = settings.iOutResolution;
    }

    // The settings are looked for in the configuration they name, then in
    // the device's other configurations in order; the first where both
    // directions fit is the one the settings name from then on (the kernel
    // configures the index it is given). A rate only another configuration
    // offers is thus set in that configuration, and the counts are checked
    // where they will run. Nothing fits: the settings as the named
    // configuration's search left them.
    const unsigned named = settings.uConfiguration;
    const unsigned configurations = std::min<unsigned>(mDeviceInfo.numConfigurations, commons::kCapsConfigurations);
    JvChannelSettings result = settings;
    bool ok = findInConfiguration(named, input, output, result);
    for (unsigned c = 0; !ok && c < configurations; ++c) {
        JvChannelSettings other = settings;
        other.uConfiguration = c;
        APIDeviceInfoScanResult otherInput;
        APIDeviceInfoScanResult otherOutput;
        if (c != named && findInConfiguration(c, otherInput, otherOutput, other)) {
            ok = true;
            result = other;
            input = otherInput;
            output = otherOutput;
        }
    }
    settings = result;
    if (ok)
        logBandwidth(input, output);
    return ok;
}

bool JvAudioPluginClassCommons::findInConfiguration(unsigned configuration, APIDeviceInfoScanResult& input,
                                                    APIDeviceInfoScanResult& output, JvChannelSettings& settings) const
{
    auto scan = [&](bool isOutput) {
        const uint32_t bits = isOutput ? settings.iOutResolution : settings.iInResolution;
        const uint32_t channels = isOutput ? settings.iOutChannels : settings.iInChannels;
        if (bits > 0xFF || channels > 0xFF)
            return APIDeviceInfoScanResult{};
        return scanAPIDeviceInfo(mDeviceInfo, configuration, settings.iFrequency, uint8_t(bits), uint8_t(channels),
                                 false, isOutput);
    };
    input = scan(false);
    output = scan(true);

    if (!input.found && output.found && settings.iInChannels > 0) {
        settings.iInResolution = settings.iOutResolution;
        input = scan(false);
    } else if (input.found && !output.found && settings.iOutChannels > 0) {
        settings.iOutResolution = settings.iInResolution;
        output = scan(true);
    }

    const bool outputOk = output.found || settings.iOutChannels == 0;
    return input.found ? outputOk : (settings.iInChannels == 0 && outputOk);
}

void JvAudioPluginClassCommons::logBandwidth(APIDeviceInfoScanResult& input, APIDeviceInfoScanResult& output)
{
    const unsigned required = usbCalculateBandwidth(input, output);
    const uint32_t used = requestWord(Req_GetAllocatedBandWidth, 0);
    const uint32_t free = requestWord(Req_GetFreeBandWidth, 0);
    const bool highSpeed = isUSB2Device();
    uint32_t sum = used + free;
    if (isKarnCompatible())
        sum = 1023;
    if (highSpeed)
        sum *= 8;
    if (highSpeed && mDeviceInfo.features.hasFeature(kSpecFeatureBulk))
        sum = required;
    COMMONS_WARNING("CHECK USB BANDWIDTH AVAILABLE used/free/sum/required %u %u %u %u\n", used, free, sum, required);
    if (sum < required)
        COMMONS_WARNING("NOT ENOUGH USB BANDWIDTH AVAILABLE used/free/sum/required %u %u %u %u\n", used, free, sum,
                        required);
}

bool JvAudioPluginClassCommons::usbFindConfigurationSettings(bool inputFirst, JvChannelSettings& settings)
{
    APIDeviceInfoScanResult input;
    APIDeviceInfoScanResult output;
    return usbFindConfiguration(inputFirst, input, output, settings);
}

void JvAudioPluginClassCommons::updateChannelsToReport(JvChannelSettings& report,
                                                       const JvChannelSettings& settings) const
{
    report = settings;
    if (report.iInChannels == 6)
        report.iInChannels = 2;
    if (hasNoInputs())
        report.iInChannels = 0;
    if (isSixOutputDevice())
        report.iOutChannels = 6;
    if (isVarnakFarlink()) {
        const commons::ChannelCounts counts = commons::varnakChannelCounts(mDeviceInfo.idProduct);
        report.iInChannels = counts.input;
        report.iOutChannels = counts.output;
    }
}

OSStatus JvAudioPluginClassCommons::setSettings(JvChannelSettings settings, bool inputFirst, bool holdBack,
                                                bool force)
{
    if (!m_pDriverSM)
        return kIOReturnNoDevice;
    JvStreamFormats before;
    readStreamFormats(before);
    const JvChannelSettings current = currentSettings();

    // The fallbacks change only the side not asked for (the output when the
    // input was asked, and the other way round): the rate and the asked side
    // are set as asked or refused, so the answer 0 with another shape of the
    // other side is kept; the format reports (checkReportFormatChange) and
    // the read-back tell that side as it is.
    if (!usbFindConfigurationSettings(inputFirst, settings)) {
        uint32_t& resolution = inputFirst ? settings.iOutResolution : settings.iInResolution;
        uint32_t& channels = inputFirst ? settings.iOutChannels : settings.iInChannels;
        const uint32_t requested = resolution;
        bool ok = false;
        for (uint32_t bits : kFallbackResolutions) {
            resolution = bits;
            if ((ok = usbFindConfigurationSettings(inputFirst, settings)))
                break;
        }
        if (!ok)
            resolution = requested;
        for (uint32_t count = 63; !ok && count >= 1; --count) {
            channels = count;
            if ((ok = usbFindConfigurationSettings(inputFirst, settings)))
                break;
            for (uint32_t bits : kFallbackResolutions) {
                resolution = bits;
                if ((ok = usbFindConfigurationSettings(inputFirst, settings)))
                    break;
            }
        }
        if (!ok)
            return kIOReturnBadArgument;
    }

    bool changed = !sameSettings(settings, current);
    // Held back: reported now, made at the library's next IOProc start. Only
    // the library holds settings back; its cycle sizes every copy by its IO
    // buffers and rings (takeCycleBuffers), never by these counts, so a
    // count reported early sizes nothing in use. The server applies every
    // setting when its host performs the change (setFrequency), so it never
    // reports counts that are not in force.
    if (holdBack) {
        mRequestedSettings = settings;
        mPendingSettingsMode = inputFirst ? 1 : 2;
        mRequestedSettingsOut = settings;
        m_cTrueChannels = settings;
        updateChannelsToReport(mReportedSettings, settings);
        changed = false;
    }
    if (!changed && !force)
        return 0;

    bool taken;
    {
        const auto record = holdRequestRecord();
        mDispatch.body.settings = settings;
        taken = callDriver(Req_PrepareNewConfigRegular);
    }
    // The answer is what the driver runs afterwards: the settings read back
    // equal to those asked, or a refusal (the driver may have laid the old
    // settings out again, so everything below is refreshed either way).
    const JvChannelSettings inForce = currentSettings();
    taken = taken && askedSideInForce(inForce, settings, inputFirst);
    if (!taken)
        COMMONS_WARNING("%snew settings %u Hz %u/%u in %u/%u out refused; in force %u Hz %u/%u in %u/%u out\n",
                        commons::kLogPrefix, settings.iFrequency, settings.iInChannels, settings.iInResolution,
                        settings.iOutChannels, settings.iOutResolution, inForce.iFrequency, inForce.iInChannels,
                        inForce.iInResolution, inForce.iOutChannels, inForce.iOutResolution);
    m_cTrueChannels = inForce;
    mDigitalLock = m_pDriverSM->mZkExtData.mDigitalLock & 1;
    if (hasNoInputs())
        m_cTrueChannels.iInChannels = 0;
    mPendingSettingsMode = 0;
    mRequestedSettings = m_cTrueChannels;
    updateChannelsToReport(mReportedSettings, m_cTrueChannels);

    COMMONS_WARNING("SetSettings framesize %d\n", int(mFrameSize.get()));
    logIfFailed(setFrameSize(mFrameSize.get(), false, true) == 0, "setting the frame size");
    updateLatencies();
    updateSafetyOffsets();
#if !defined(TALVO_BUILD_SERVER)
    // The library stores the rate in force after its own configuration as
    // after another's (newConfigLibrary): its next configuration of the
    // device (usbConfigureDevice) starts from it.
    storeRate(m_cTrueChannels.iFrequency);
    checkReportFormatChange(before);
#endif
    return taken ? 0 : refusedConfigurationStatus();
}

OSStatus JvAudioPluginClassCommons::refusedConfigurationStatus()
{
    // The driver keeps the failed configuration's status (no bandwidth, a
    // stalled or silent device); a refusal without one is a plain error.
    uint32_t status = 0;
    if (readReplyWord(Req_getConfigStatus, status) && status != 0 && status != uint32_t(kIOReturnInvalid))
        return OSStatus(status);
    return kIOReturnError;
}

TALVO_DRIVER_END
