// What the device can stream and the choice of settings for a sample rate.
#include "drivers/common/commons/JvAudioPluginClassCommons.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/StreamFormatSearch.h"
#include "drivers/common/commons/CommonsLog.h"
#include "drivers/tools/QvIOTrace.h"

#include <cstring>
#include <memory>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

using namespace commons;

namespace {

constexpr unsigned kFullSpeedBandwidth = 800;   // bytes per millisecond
constexpr unsigned kHighSpeedBandwidth = 24552;

bool offered(const APIDeviceInfo& info, unsigned configuration, unsigned rate, unsigned bits, unsigned channels,
             bool isOutput)
{
    // Either value of the flag will do; the second scan runs only when the first finds nothing.
    return scanAPIDeviceInfo(info, configuration, rate, uint8_t(bits), uint8_t(channels), true, isOutput).found ||
           scanAPIDeviceInfo(info, configuration, rate, uint8_t(bits), uint8_t(channels), false, isOutput).found;
}

// One side of a candidate combination.
struct Side {
    bool available = false;
    // Both indexes count from 0, so channel 1 stands for two channels. They may be read only while
    // available is true: a preset side without channels leaves channel at -1.
    int depth = 0;   // index
    int channel = 0; // index
};

// Whether a preset side's entry is available at rate index r.
bool presetAvailable(const XsDeviceCapabilitiesEx& caps, unsigned configuration, int r, uint32_t channels,
                     uint32_t bits, bool isOutput)
{
    // An unknown bit depth gives a negative index, so it has to be refused before the table is
    // touched. The rate index r is not checked here; the caller must pass a valid one.
    const int d = capsDepthIndex(bits);
    if (configuration >= caps.count || d < 0 || channels < 1 || channels > kCapsChannelCount)
        return false;
    const XsDeviceCapabilitiesBlock& block = caps.configurations[configuration];
    return (isOutput ? block.outputAvailable : block.inputAvailable)[r][d][channels - 1] != 0;
}

} // namespace

void JvAudioPluginClassCommons::getCaps(XsDeviceCapabilitiesEx& caps)
{
    // Clearing the whole table first makes count 0 for a device without configurations and leaves
    // the blocks past count reading as not available.
    std::memset(&caps, 0, sizeof caps);
    for (unsigned c = 0; c < mDeviceInfo.numConfigurations && c < kCapsConfigurations; ++c) {
        caps.count = c + 1;
        XsDeviceCapabilitiesBlock& block = caps.configurations[c];
        for (unsigned r = 0; r < kCapsRateCount; ++r)
            for (unsigned d = 0; d < kCapsDepthCount; ++d)
                for (unsigned n = 0; n < kCapsChannelCount; ++n) {
                    block.outputAvailable[r][d][n] = offered(mDeviceInfo, c, kCapsRates[r], kCapsDepths[d], n + 1, true);
                    block.inputAvailable[r][d][n] = offered(mDeviceInfo, c, kCapsRates[r], kCapsDepths[d], n + 1, false);
                }
    }
}

bool JvAudioPluginClassCommons::canSampleRate(unsigned rate)
{
    const int r = capsRateIndex(rate);
    if (r < 0)
        return false;
    // While the device is digitally locked, the rate in force is the only one that can pass.
    if (digitallyLocked() && rate != currentSettings().iFrequency)
        return false;
    // The capability table's entries of this rate (getCaps), looked up
    // alone and up to the first offered one: a rate list asks every rate.
    for (unsigned c = 0; c < mDeviceInfo.numConfigurations && c < kCapsConfigurations; ++c)
        for (unsigned d = 0; d < kCapsDepthCount; ++d)
            for (unsigned n = 0; n < kCapsChannelCount; ++n)
                if (offered(mDeviceInfo, c, rate, kCapsDepths[d], n + 1, true) ||
                    offered(mDeviceInfo, c, rate, kCapsDepths[d], n + 1, false))
                    return true;
    return false;
}

// Called with null ranges, it counts every usable listed rate and ignores capacity; with a list,
// it stops once capacity entries are written. Each entry has equal minimum and maximum, so it
// names a single rate, not a span.
unsigned JvAudioPluginClassCommons::getSampleRates(AudioValueRange* ranges, unsigned capacity)
{
    if (ranges && capacity == 0)
        return 0;
    unsigned count = 0;
    for (unsigned rate : kListedRates) {
        if (ranges && count >= capacity)
            break;
        if (!canSampleRate(rate))
            continue;
        if (ranges) {
            // Stored byte by byte: a host's list need not be aligned.
            const AudioValueRange range{double(rate), double(rate)};
            std::memcpy(reinterpret_cast<unsigned char*>(ranges) + count * sizeof range, &range, sizeof range);
        }
        ++count;
    }
    COMMONS_TRACE("Num sample rates= %u", count);
    return count;
}

// Only works out the settings for a rate; applying them is left to the caller, as setFrequency
// does through setSettings. It scores every pairing of an input and an output format in each
// configuration, then lets a usable preset replace the winner. On failure it returns false with
// changed false and settings untouched.
bool JvAudioPluginClassCommons::setSampleRate(bool inputFirst, unsigned rate, bool& changed,
                                              JvChannelSettings& settings)
{
    changed = false;
    const JvChannelSettings current = currentSettings();
    // A frequency of 0 marks "no preset"; the 99s are never looked up in that case.
    JvChannelSettings preset{0, 99, 99, 99, 99, 99};
    // For a listed device the current channels, depths and configuration become the preset and are
    // tried at the new rate. The old frequency in it serves only as the non-zero mark.
    if (identityInList(kRatePresetCurrentDevices, mDeviceInfo.idVendor, mDeviceInfo.idProduct, mDeviceInfo.bcdDevice))
        preset = current;
    // This replaces a preset taken from the list above. With one input channel now, both sides get
    // one channel at 24 bits; otherwise just one side runs, with two channels, and inputFirst
    // picks which.
    if ((rate == 88200 || rate == 96000) && isHighRateMonoDevice()) {
        preset = {rate, 0, 24, 0, 24, 0};
        if (current.iInChannels == 1)
            preset.iInChannels = preset.iOutChannels = 1;
        else if (inputFirst)
            preset.iInChannels = 2;
        else
            preset.iOutChannels = 2;
    }

    if (!canSampleRate(rate))
        return false;
    const int r = capsRateIndex(rate);
    if (r < 0)
        return false;
    auto caps = std::make_unique<XsDeviceCapabilitiesEx>();
    getCaps(*caps);
    const unsigned limit = isUSB2Device() ? kHighSpeedBandwidth : kFullSpeedBandwidth;

    uint32_t bestScore = 0;
    unsigned bestConfiguration = 0;
    Side bestIn;
    Side bestOut;
    for (unsigned c = 0; c < caps->count; ++c) {
        XsDeviceCapabilitiesBlock& b = caps->configurations[c];
        for (unsigned d = 0; d < kCapsDepthCount; ++d)
            for (unsigned n = 0; n < kCapsChannelCount; ++n) {
                // An unavailable entry scores 1, not 0, so that its product with the other side
                // keeps that side's score and one-way combinations can still compete.
                b.outputScore[r][d][n] = b.outputAvailable[r][d][n] ? (d + 1) * (n + 1) : 1;
                // The bonus marks entries that keep the channel count now in use.
                b.outputBonus[r][d][n] = b.outputAvailable[r][d][n] && n + 1 == current.iOutChannels ? 100 : 0;
                b.inputScore[r][d][n] = b.inputAvailable[r][d][n] ? (d + 1) * (n + 1) : 1;
                b.inputBonus[r][d][n] = b.inputAvailable[r][d][n] && n + 1 == current.iInChannels ? 100 : 0;
            }
        // The loops run from the most channels and the greatest depth index downwards. As an equal
        // score does not replace the best, a tie goes to the earlier configuration, then to more
        // input channels.
        for (int in = kCapsChannelCount - 1; in >= 0; --in)
            for (int id = kCapsDepthCount - 1; id >= 0; --id)
                for (int on = kCapsChannelCount - 1; on >= 0; --on)
                    for (int od = kCapsDepthCount - 1; od >= 0; --od) {
                        const bool inAvailable = b.inputAvailable[r][id][in];
                        const bool outAvailable = b.outputAvailable[r][od][on];
                        uint32_t score = b.inputScore[r][id][in] * b.outputScore[r][od][on];
                        // Equal depths on both sides are favoured. Two channels at depth index 1
                        // each way score 4 * 4 = 16, raised to 64 here; with the output at depth
                        // index 0 the score is 4 * 2 = 8 and stays there.
                        if (inAvailable && outAvailable && id == od)
                            score *= 4;
                        // The bonuses are multiplied, so keeping both channel counts adds 100 *
                        // 100 = 10000, while keeping just one adds nothing.
                        score += b.inputBonus[r][id][in] * b.outputBonus[r][od][on];
                        if (score <= bestScore)
                            continue;
                        // Input and output share one limit, and a side that is not available costs
                        // nothing. A combination over the limit is skipped before bestScore is
                        // raised, so a lower-scoring one that fits can still win.
                        unsigned bandwidth = 0;
                        if (inAvailable)
                            bandwidth += unsigned(calcBW(r, id, in));
                        if (outAvailable)
                            bandwidth += unsigned(calcBW(r, od, on));
                        if (bandwidth > limit)
                            continue;
                        bestScore = score;
                        bestConfiguration = c;
                        bestIn = {inAvailable, id, in};
                        bestOut = {outAvailable, od, on};
                    }
    }

    if (preset.iFrequency != 0) {
        // A side with no channels has nothing to look up and passes. If either side fails, the
        // winner of the search stands.
        const bool inOk = preset.iInChannels == 0 ||
                          presetAvailable(*caps, preset.uConfiguration, r, preset.iInChannels, preset.iInResolution, false);
        const bool outOk = preset.iOutChannels == 0 || presetAvailable(*caps, preset.uConfiguration, r,
                                                                       preset.iOutChannels, preset.iOutResolution, true);
        if (inOk && outOk) {
            // Not weighed against the search's score: the preset wins outright, and 100 merely has
            // to pass the test for a result below.
            bestScore = 100;
            bestConfiguration = preset.uConfiguration;
            bestIn = {preset.iInChannels != 0, capsDepthIndex(preset.iInResolution), int(preset.iInChannels) - 1};
            bestOut = {preset.iOutChannels != 0, capsDepthIndex(preset.iOutResolution), int(preset.iOutChannels) - 1};
        }
    }

    // A pair with neither side available scores 1, and 0 means that nothing was accepted, so
    // neither counts as a result.
    if (bestScore <= 1)
        return false;
    settings = {};
    settings.iFrequency = rate;
    settings.uConfiguration = bestConfiguration;
    const uint32_t inBits = bestIn.available ? kCapsDepths[bestIn.depth] : 0;
    const uint32_t outBits = bestOut.available ? kCapsDepths[bestOut.depth] : 0;
    settings.iInChannels = bestIn.available ? uint32_t(bestIn.channel + 1) : 0;
    // A side that is not available takes the other side's resolution. Output alone at 24 bits
    // gives 0 input channels with an input resolution of 24.
    settings.iInResolution = bestIn.available ? inBits : outBits;
    settings.iOutChannels = bestOut.available ? uint32_t(bestOut.channel + 1) : 0;
    settings.iOutResolution = bestOut.available ? outBits : inBits;

    // The configuration index counts too: the same formats under another configuration are
    // reported as a change.
    changed = !(settings.iFrequency == current.iFrequency && settings.iInChannels == current.iInChannels &&
                settings.iInResolution == current.iInResolution && settings.iOutChannels == current.iOutChannels &&
                settings.iOutResolution == current.iOutResolution && settings.uConfiguration == current.uConfiguration);
    return true;
}

// Asking for the rate already in force succeeds at once, without choosing or applying settings
// again.
bool JvAudioPluginClassCommons::setFrequency(bool inputFirst, unsigned rate, bool holdBackWhileRunning)
{
    QvIOTrace trace("bool AUDIO_PLUGIN_CLASS::setFrequency(bool, unsigned int)", int(rate));
    trace.trace("Frequency is ", int(rate));
    if (rate == m_cTrueChannels.iFrequency)
        return true;
    bool changed = false;
    JvChannelSettings settings{};
    if (!setSampleRate(inputFirst, rate, changed, settings)) {
        trace.trace("setSampleRate failed");
        return false;
    }
    // The request to hold back is passed on only if a stream is running at this moment; a result
    // of 0 from setSettings is taken as success.
    return setSettings(settings, inputFirst, holdBackWhileRunning && isRunningStream(), false) == 0;
}

TALVO_DRIVER_END
