// The device's streams as Core Audio stream descriptions: the current
// formats, the format lists and setting a format.
#include "drivers/common/commons/JvAudioPluginClassCommons.h"
#include "drivers/tools/StepLog.h"

#include "drivers/common/StreamFormatSearch.h"
#include "drivers/common/VIDPID.h"
#include "drivers/common/commons/CommonsLog.h"
#include "drivers/common/commons/VarnakCounts.h"

#include <algorithm>
#include <vector>
#include "drivers/common/BuildNamespace.h"

// This code translates between the driver's channel settings and Core Audio stream descriptions,
// in both directions. The current format is built from the reported, requested or true settings,
// depending on whether a change is held back. The format lists come from one walk over the device
// information, which serves both the count and the entries; a caller must therefore ask for the
// count first and pass it back. Setting a format maps the reported channel count back to the
// device's own, searches for a configuration that fits and hands the result to setSettings. The
// format ID and flags are stored only once the settings are in force.
TALVO_DRIVER_BEGIN

namespace {

// The order matters: walkFormats stops at the first depth that fits, so a device offering 16 and
// 24 bits for a rate and channel count is listed with 16.
constexpr uint32_t kFormatDepths[] = {16, 20, 24, 32};
// Rates tried in turn for a request without a rate.
constexpr uint32_t kRequestRates[] = {32000, 44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000};

// Bytes one sample takes in a frame: 20 bits travel in three bytes just as 24 do, so a stereo
// frame of either takes 6 bytes.
uint32_t bytesFromBits(uint32_t bits)
{
    switch (bits) {
    case 20:
    case 24: return 3;
    case 32: return 4;
    default: return 2;
    }
}

// Calls `visit` (rate, channels, depth) for each entry of a format list, in
// list order.
template <class Visit>
void walkFormats(const JvAudioPluginClassCommons& device, bool isInput, Visit visit)
{
    const VIDPID id = VIDPID::fromDeviceInfo(device.mDeviceInfo);
    const bool locked = device.digitallyLocked();
    const uint32_t current = device.currentSettings().iFrequency;
    for (uint32_t rate : commons::kListedRates) {
        // While digitally locked, only the rate in force is listed: a device locked at 48000 shows
        // no entry for 44100.
        if (locked && rate != current)
            continue;
        // Mono entries are looked for only from 88200 up, the rates at which usbFindConfiguration
        // may settle on one channel.
        uint32_t first = rate >= 88200 ? 1 : 2;
        uint32_t last = 8;
        if (device.isVarnakFarlink()) {
            first = last = isInput ? device.mReportedSettings.iInChannels : device.mReportedSettings.iOutChannels;
        } else if (id.isKarnCompatible()) {
            first = 2;
            last = 32;
        }
        bool any = false;
        // The bound of 0xFF protects the cast below: 256 would become 0 channels and match the
        // wrong entry.
        for (uint32_t channels = first; channels <= last && channels <= 0xFF; ++channels) {
            for (uint32_t depth : kFormatDepths) {
                if (scanAPIDeviceInfo(device.mDeviceInfo, 0, rate, uint8_t(depth), uint8_t(channels), false, !isInput)
                        .found) {
                    visit(rate, channels, depth);
                    any = true;
                    // One entry for each rate and channel count; deeper resolutions of the same
                    // pair are not listed.
                    break;
                }
            }
        }
        if (any && id.isAC3compatible())
            visit(rate, 0, 0); // an AC-3 entry: counted, not described
    }
}

} // namespace

// Describes the format as it is to be seen now. While settings are held back, channels and bits
// come from the requested settings, so a client sees the change before the driver has made it.
OSStatus JvAudioPluginClassCommons::getStreamFormat(bool isInput, AudioStreamBasicDescription* format, bool physical,
                                                    unsigned maxChannels)
{
    if (!m_pDriverSM)
        return kIOReturnNoDevice;
    if (!format)
        return kIOReturnBadArgument;
    AudioStreamBasicDescription& f = *format;
    f = {};
    f.mSampleRate = mReportedSettings.iFrequency;
    f.mFramesPerPacket = 1;
    f.mReserved = 0;
    if (physical) {
        f.mFormatID = isInput ? mPhysicalFormatIn : mPhysicalFormatOut;
        // 12 is signed integer (4) together with packed (8); PCM carries the signed integer flag
        // alone.
        f.mFormatFlags = f.mFormatID == kAudioFormat60958AC3 ? 12 : 4;
    } else {
        f.mFormatID = isInput ? mVirtualFormatIn : mVirtualFormatOut;
        f.mFormatFlags = isInput ? mFormatFlagsIn : mFormatFlagsOut;
    }
    const bool ac3 = f.mFormatID == kAudioFormat60958AC3;

    const JvChannelSettings current = currentSettings();
    uint32_t bits;
    if (mPendingSettingsMode != 0)
        bits = isInput ? mRequestedSettings.iInResolution : mRequestedSettings.iOutResolution;
    else
        bits = isInput ? current.iInResolution : current.iOutResolution;
    const uint32_t channels = streamFormatChannels(isInput, physical, maxChannels);
    // Virtual PCM is described with 32-bit samples whatever the device runs; its own resolution
    // shows only in physical and AC-3 formats.
    if (!physical && !ac3)
        bits = 32;
#if defined(TALVO_BUILD_SERVER)
    // The server describes each stream in 32-bit packed containers, which replaces the bits and
    // flags chosen above.
    bits = 32;
    f.mFormatFlags = 12;
#endif
    // Outside the server, a stereo stream at 24 bits has physical frames of 3 * 2 = 6 bytes and
    // virtual PCM frames of 4 * 2 = 8.
    const uint32_t bytes = !physical && !ac3 ? 4 : bytesFromBits(bits);
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    f.mBytesPerFrame = f.mBytesPerPacket = bytes * channels;
    return 0;
}

uint32_t JvAudioPluginClassCommons::streamFormatChannels(bool isInput, bool physical, unsigned maxChannels) const
{
    const uint32_t formatID =
        physical ? (isInput ? mPhysicalFormatIn : mPhysicalFormatOut) : (isInput ? mVirtualFormatIn : mVirtualFormatOut);
    uint32_t channels;
    if (mPendingSettingsMode != 0) {
        channels = isInput ? mRequestedSettings.iInChannels : mRequestedSettings.iOutChannels;
    } else {
        // Physical formats show the true counts and virtual ones the reported counts. Six inputs
        // thus read as 6 physical and 2 virtual, since updateChannelsToReport turns 6 into 2.
        const JvChannelSettings& source = physical && !isVarnakFarlink() ? m_cTrueChannels : mReportedSettings;
        channels = isInput ? source.iInChannels : source.iOutChannels;
    }
    const bool sixOutputs = !isInput && isSixOutputDevice();
    if (sixOutputs)
        channels = 6;
    if (formatID == kAudioFormat60958AC3)
        channels = 2;
    const uint32_t rate = mReportedSettings.iFrequency;
    // At these rates usbFindConfiguration may set one side to 0 channels on a device that is not
    // USB 2. If the requested settings still name a count for that side, it is reported in place
    // of 0.
    if (channels == 0 && !isUSB2Device() && (rate == 88200 || rate == 96000)) {
        const uint32_t requested = isInput ? mRequestedSettings.iInChannels : mRequestedSettings.iOutChannels;
        if (requested != 0)
            channels = requested;
    }
    channels = std::min<uint32_t>(channels, maxChannels);
    // The six-output count is returned even where `maxChannels` is smaller.
    return sixOutputs ? 6 : channels;
}

// A refused read is only logged. Without m_pDriverSM the description is not even cleared, so it
// keeps what the caller had put there.
void JvAudioPluginClassCommons::readStreamFormats(JvStreamFormats& formats, unsigned maxChannels)
{
    // Each format is read whatever the others answered.
    const OSStatus statuses[] = {getStreamFormat(true, &formats.inputVirtual, false, maxChannels),
                                 getStreamFormat(true, &formats.inputPhysical, true, maxChannels),
                                 getStreamFormat(false, &formats.outputVirtual, false, maxChannels),
                                 getStreamFormat(false, &formats.outputPhysical, true, maxChannels)};
    for (const OSStatus status : statuses)
        logIfRefused(status, "reading a stream format");
}

unsigned JvAudioPluginClassCommons::getStreamFormatNum(bool isInput, bool physical)
{
    unsigned count = 0;
    if (!(isInput && hasNoInputs()))
        walkFormats(*this, isInput, [&](uint32_t, uint32_t channels, uint32_t) {
            // A virtual PCM entry counts twice, as float and as signed integer. Three PCM entries
            // and one AC-3 entry make 7 virtual formats but 4 physical ones. getStreamFormats must
            // write by the same rule.
            count += channels == 0 || physical ? 1 : 2;
        });
    COMMONS_TRACE("%s %u / %d", physical ? "found physical formats / isInput" : "found virtual formats / isInput", count,
             int(isInput));
    return count;
}

OSStatus JvAudioPluginClassCommons::getStreamFormats(bool isInput, AudioStreamBasicDescription* list, unsigned count,
                                                     bool physical, unsigned maxChannels)
{
    if (!list)
        return kIOReturnBadArgument;
#if defined(TALVO_BUILD_SERVER)
    // In the server a count of 1 asks for the current format, not for a list of one entry.
    if (count == 1)
        return getStreamFormat(isInput, list, physical);
#endif
    // The count is taken afresh, so a list sized before the digital lock or the rate changed is
    // refused when the number of entries differs.
    if (count != getStreamFormatNum(isInput, physical)) {
        COMMONS_WARNING("numDescriptors does not match %u\n", count);
        return kIOReturnBadArgument;
    }
    std::fill(list, list + count, AudioStreamBasicDescription{});
    unsigned written = 0;
    const bool sixOutputs = !isInput && isSixOutputDevice();
    const commons::ChannelCounts varnak = commons::varnakChannelCounts(mDeviceInfo.idProduct);
    auto put = [&](const AudioStreamBasicDescription& entry) {
        // The walk runs a second time after the count was checked and could yield more entries if
        // the device's state changed in between. The bound keeps those out of the caller's list.
        if (written < count)
            list[written] = entry;
        ++written;
    };
    walkFormats(*this, isInput, [&](uint32_t rate, uint32_t scanned, uint32_t depth) {
        if (scanned == 0) { // AC-3 entries stay zero
            // The slot is used up all the same, which keeps the later entries in step with the
            // count.
            ++written;
            return;
        }
        // The scan gives the device's own count; what follows turns it into the count that clients
        // are shown, by the same rules as updateChannelsToReport. setStreamFormat has to map it
        // back.
        uint32_t channels = scanned;
        if (isInput && channels == 6)
            channels = 2;
        if (isInput && hasNoInputs())
            channels = 0;
        if (sixOutputs)
            channels = 6;
        if (isVarnakFarlink())
            channels = isInput ? varnak.input : varnak.output;
        channels = std::min<uint32_t>(channels, maxChannels);

        AudioStreamBasicDescription entry{};
        entry.mSampleRate = rate;
        entry.mFormatID = kAudioFormatLinearPCM;
        entry.mFramesPerPacket = 1;
        if (physical) {
            entry.mFormatFlags = 4;
            entry.mBitsPerChannel = depth;
            entry.mBytesPerFrame = entry.mBytesPerPacket = bytesFromBits(depth) * channels;
#if defined(TALVO_BUILD_SERVER)
            entry.mFormatFlags = 12;
            entry.mBitsPerChannel = 32;
            entry.mBytesPerFrame = entry.mBytesPerPacket = 4 * channels;
#endif
            entry.mChannelsPerFrame = channels;
            put(entry);
            return;
        }
        // Both entries share one shape and differ only in their flags, 1 for float and 4 for
        // signed integer, which setStreamFormat accepts for a virtual format.
        entry.mBitsPerChannel = 32;
        entry.mChannelsPerFrame = channels;
        entry.mBytesPerFrame = entry.mBytesPerPacket = 4 * channels;
        entry.mFormatFlags = kAudioFormatFlagIsFloat;
        put(entry);
        entry.mFormatFlags = kAudioFormatFlagIsSignedInteger;
        put(entry);
    });
    return 0;
}

OSStatus JvAudioPluginClassCommons::getAvailableFormats(bool isInput, AudioStreamRangedDescription* list, int count,
                                                        bool physical, unsigned maxChannels)
{
    if (!list || count <= 0)
        return kIOReturnBadArgument;
    // A separate array takes the formats first, so a refused request leaves the caller's list
    // untouched.
    std::vector<AudioStreamBasicDescription> formats(static_cast<size_t>(count));
    const OSStatus status = getStreamFormats(isInput, formats.data(), unsigned(count), physical, maxChannels);
    if (status != 0)
        return status;
    for (int i = 0; i < count; ++i) {
        list[i].mFormat = formats[size_t(i)];
        // Minimum and maximum are equal because each entry stands for one discrete rate, not a
        // span.
        list[i].mSampleRateRange = {formats[size_t(i)].mSampleRate, formats[size_t(i)].mSampleRate};
    }
    return 0;
}

void JvAudioPluginClassCommons::preprocessSetStreamFormat(AudioStreamBasicDescription* format, bool isInput,
                                                          bool) const
{
    if (!format)
        return;
    // Undoes the reporting of six inputs as two, so that the format names the count the device
    // really runs.
    if (isInput && format->mChannelsPerFrame == 2 && m_cTrueChannels.iInChannels == 6)
        format->mChannelsPerFrame = 6;
    if (isVarnakFarlink())
        format->mChannelsPerFrame = isInput ? m_cTrueChannels.iInChannels : m_cTrueChannels.iOutChannels;
}

OSStatus JvAudioPluginClassCommons::setStreamFormat(bool isInput, const AudioStreamBasicDescription* format,
                                                    bool physical)
{
    if (!m_pDriverSM)
        return kIOReturnNoDevice;
    if (!format)
        return kAudioDeviceUnsupportedFormatError;
    // A call that arrives while another is still in progress answers 0 and changes nothing; the
    // outer call alone decides the format.
    if (mSetFormatNesting++ > 0) {
        --mSetFormatNesting;
        return 0;
    }
    // Lowers the counter on every return below. Were one path to miss it, all later calls would
    // count as nested and do nothing.
    struct Unnest {
        int& nesting;
        ~Unnest() { --nesting; }
    } unnest{mSetFormatNesting};

    uint32_t channels = format->mChannelsPerFrame;
    const uint32_t bits = format->mBitsPerChannel;
    // From here on, counts as clients see them become the device's counts: a physical request for
    // 2 inputs on a device running 6 means all 6, and would otherwise look like a change of shape.
    if (physical && isInput && channels == 2 && m_cTrueChannels.iInChannels == 6)
        channels = 6;
    if (physical && isInput && channels == 0 && hasNoInputs())
        channels = 4;
    if (!isInput && channels == 4 && isSixOutputDevice())
        channels = 6;
    if (isVarnakFarlink()) {
        const commons::ChannelCounts varnak = commons::varnakChannelCounts(mDeviceInfo.idProduct);
        channels = isInput ? varnak.input : varnak.output;
    }

    const AudioFormatID currentPhysical = isInput ? mPhysicalFormatIn : mPhysicalFormatOut;
    const bool formatChanged = physical && format->mFormatID != currentPhysical;
    const bool ac3 = format->mFormatID == kAudioFormat60958AC3;

    uint32_t flags = format->mFormatFlags;
    if (!physical) {
        // The virtual flags allowed are float (1), signed integer (4) and packed signed integer
        // (12).
        if (flags != 1 && flags != 4 && flags != 12)
            return kAudioDeviceUnsupportedFormatError;
    } else if (ac3) {
        if (flags != 4 && flags != 12)
            return kAudioDeviceUnsupportedFormatError;
    } else {
        // For physical PCM the caller's flags are not looked at; the stored ones stay.
        flags = isInput ? mFormatFlagsIn : mFormatFlagsOut;
    }

    // Starting from held-back settings lets this change build on them: an output format set now
    // keeps an input format that is still pending.
    JvChannelSettings settings = mPendingSettingsMode != 0 ? mRequestedSettings : currentSettings();
    uint32_t& settingsChannels = isInput ? settings.iInChannels : settings.iOutChannels;
    uint32_t& settingsBits = isInput ? settings.iInResolution : settings.iOutResolution;
    settingsChannels = channels;
    settingsBits = bits;
    COMMONS_WARNING("%s %d\n", isInput ? " INPUT Phys" : "setStreamFormat OUTPUT Phys", int(physical));

    // A double outside the range of uint32_t must not be cast, and a NaN fails both comparisons;
    // either gives 0, which means no rate was asked. Fractions are cut off.
    const uint32_t rate = format->mSampleRate > 0 && format->mSampleRate < 4294967296.0 ? uint32_t(format->mSampleRate)
                                                                                         : 0;
    if (rate != 0) {
        settings.iFrequency = rate;
    } else {
        auto exists = [&](uint32_t candidate) {
            return channels <= 0xFF && bits <= 0xFF &&
                   scanAPIDeviceInfo(mDeviceInfo, 0, candidate, uint8_t(bits), uint8_t(channels), false, !isInput)
                       .found;
        };
        // The present rate is kept if it offers this shape; otherwise the lowest listed rate that
        // does is taken. If none fits, the rate stays and the searches below decide.
        if (!exists(settings.iFrequency))
            for (uint32_t candidate : kRequestRates)
                if (exists(candidate)) {
                    settings.iFrequency = candidate;
                    break;
                }
    }

    // The server's physical formats are 32-bit host containers (see
    // getStreamFormats): a physical PCM request searches the device's
    // resolutions as a virtual one does.
#if defined(TALVO_BUILD_SERVER)
    const bool searchBits = !physical || ac3 || bits == 32;
#else
    // Physical PCM skips the search here and goes to setSettings with the resolution asked, which
    // must fit as it is; the fallbacks there alter only the other side.
    const bool searchBits = !physical || ac3;
#endif
    if (searchBits) {
        // A virtual request falls back to 24, 20 and 16 bits (also a virtual
        // AC-3 one), a physical AC-3 request to 24.
        static constexpr uint32_t kFallbackBits[] = {24, 20, 16};
        const size_t tries = physical && ac3 ? 1 : 3;
        // Each search may also change the configuration index and the other side in `settings`,
        // and the next try starts from that. A virtual request for 32 bits on a device that has
        // only 24 fails once, then succeeds with 24 left in `settings`.
        bool found = usbFindConfigurationSettings(isInput, settings);
        for (size_t i = 0; !found && i < tries; ++i) {
            settingsBits = kFallbackBits[i];
            found = usbFindConfigurationSettings(isInput, settings);
        }
        if (!found)
            return kAudioDeviceUnsupportedFormatError;
    }

    // Run only after the settings are accepted, so a refused request leaves the stored format ID
    // and flags as they were.
    auto store = [&] {
        (isInput ? mFormatFlagsIn : mFormatFlagsOut) = flags;
        if (physical)
            (isInput ? mPhysicalFormatIn : mPhysicalFormatOut) = format->mFormatID;
        else
            (isInput ? mVirtualFormatIn : mVirtualFormatOut) = format->mFormatID;
    };
    // Compared after the search, so a 32-bit virtual request that came down to the 24 bits already
    // running counts as no change. A new physical format ID counts as a change of shape even with
    // equal numbers.
    const bool sameShape = settings.iInChannels == m_cTrueChannels.iInChannels &&
                           settings.iInResolution == m_cTrueChannels.iInResolution &&
                           settings.iOutChannels == m_cTrueChannels.iOutChannels &&
                           settings.iOutResolution == m_cTrueChannels.iOutResolution && !formatChanged;
    // The driver has nothing to do, but the flags may still differ, as between float and integer,
    // so they are stored.
    if (sameShape && settings.iFrequency == m_cTrueChannels.iFrequency) {
        store();
        return 0;
    }
#if !defined(TALVO_BUILD_SERVER)
    // Outside the server, a change of channels, resolution or physical format ID is refused during
    // IO; a change of rate alone goes on to setSettings.
    if (!sameShape && isIORunning()) {
        COMMONS_WARNING("ERROR %s while streaming\n", "setStreamFormat");
        return kIOReturnBusy;
    }
#endif
    // `isInput` names the side that must come out as asked. The change is made at once and not
    // held back, and an answer of 0 means the settings read back from the driver agree on the rate
    // and that side.
    const OSStatus status = setSettings(settings, isInput, false, false);
    if (status == 0)
        store();
    return status;
}

TALVO_DRIVER_END
