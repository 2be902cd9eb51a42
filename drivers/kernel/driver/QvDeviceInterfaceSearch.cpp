// The device model's interface search: the device predicates, the
// device-specific data, the stream wishes and the search of alternate
// settings with its fall-backs, and the disabling of formats.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/UsbMidiTransport.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "drivers/kernel/usb/SynthesisedDescriptors.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstring>

// Decides which interfaces and alternate settings the driver streams through.
// findInterfacesInConfig picks the configuration, assigns the MIDI, control, HID and base
// streaming interfaces, then has streamWishes state the wanted format and searchWithFallbacks look
// for alternates that carry it. The wish travels as an array of five numbers that the search
// changes in place, and the final values are written back to the current settings, so these may
// differ from what was asked. Role tests depend on the device descriptor having been scanned. The
// disabling functions edit the parsed formats and so have to run before a search to affect it.
TALVO_KERNEL_BEGIN

namespace {

using Role = KernelDeviceRole;

// These are indexes into the wish array. searchWithFallbacks passes w[0] to w[4] by position to
// tryFindInterfaces, so the order here and the parameter order there must stay the same.
enum Wish { kFrequency, kInChannels, kOutChannels, kInBits, kOutBits };

// Built-in stream wishes: a high-speed default fills only counts still 0; a
// fixed row replaces the wish.
struct StreamWishRow {
    Role role;
    // When false, bits and inChannelsFullSpeed are not read at all.
    bool fixed;
    int inChannels, outChannels; // -1: unchanged
    int bits;                    // -1: unchanged
    int inChannelsFullSpeed;     // fixed rows whose count depends on the speed; -1: as inChannels
};
// streamWishes stops at the first row whose role matches. For IM3 at high speed the row gives 4
// inputs and, through -2, 4 outputs; at full speed it gives 2 and 2, with 24 bits in both cases.
// KF4 sets 6 outputs and leaves the inputs and the bits alone.
constexpr StreamWishRow kStreamWishes[] = {
    {Role::OM1, false, 2, 10, -1, -1},  {Role::OM2, false, 6, 6, -1, -1},   {Role::OM3, false, 4, 4, -1, -1},
    {Role::OM4, false, 6, 4, -1, -1},   {Role::OM5, false, 6, 4, -1, -1},   {Role::OM6, false, 6, 4, -1, -1},
    {Role::OM7, false, 4, 4, -1, -1},   {Role::OM8, false, 6, 6, -1, -1},   {Role::CpldDevice, false, 16, 8, -1, -1},
    {Role::KF7, false, 16, 16, -1, -1}, {Role::VeskoDevice, false, 16, 16, -1, -1},
    {Role::OM10, true, 2, 2, 24, -1},   {Role::IM3, true, 4, -2, 24, 2}, // -2: as the inputs
    {Role::IM1, true, 2, 2, 24, -1},    {Role::IM2, true, 2, 2, 24, -1},    {Role::KF4, true, -1, 6, -1, -1},
    {Role::KF8, true, 24, 16, 24, -1},  {Role::KF9, true, 2, 2, 24, -1},
};

// The 30-series' fixed wish (the family has no role of its own): 2 channels
// of 32 bits each way, the only format of its alternates, which carry one
// rate each. Without it the wish kept the record's 24 bits, no alternate
// matched at the rate asked, and the fall-backs settled on 44.1 kHz
// whatever rate was asked for.
constexpr int kThirtySeriesChannels = 2;
constexpr int kThirtySeriesBits = 32;

// One retry with fixed values after a failed search, and the start of the
// fallback loop.
struct RetryRow {
    Role role;
    // A search that ran the whole ladder ends at 96000, or at 192000 where can192 allows it, so
    // that is the rate a 0 keeps.
    int inChannels, outChannels, bits, frequency; // frequency 0: what the failed search ended with
    // Starting counts of the fallback loop, which steps down by 2. They need to be even for the
    // loop to reach 2 and 0.
    int loopIn, loopOut;
};
// Only the first matching row is used. A role without a row gets no retry and enters the loop at 8
// by 8.
constexpr RetryRow kRetries[] = {
    {Role::OM9, 2, 4, 16, 0, 8, 8},        {Role::CpldDevice, 16, 8, 24, 44100, 16, 8},
    {Role::KF7, 16, 16, 24, 44100, 16, 16}, {Role::OM10, 2, 2, 24, 44100, 2, 2},
    {Role::VeskoDevice, 16, 16, 24, 88200, 16, 16}, {Role::OM1, 2, 10, 24, 44100, 2, 10},
    {Role::OM2, 6, 6, 24, 44100, 6, 6},    {Role::OM3, 4, 4, 24, 44100, 4, 4},
    {Role::OM4, 6, 4, 24, 44100, 6, 4},    {Role::OM5, 6, 4, 24, 44100, 6, 4},
    {Role::OM6, 6, 4, 24, 44100, 6, 4},    {Role::OM7, 4, 4, 24, 44100, 4, 4},
    {Role::OM8, 6, 6, 24, 44100, 6, 6},    {Role::KF10, 2, 2, 24, 44100, 2, 2},
};

// Varnak alternate settings by channels and bits (16, 24); 0: none.
int varnakAlternate(int channels, int bits)
{
    // Four channels at 24 bits give alternate 5, while eight at 24 bits give 0 because there is no
    // such setting. Zero channels give alternate 1 whatever the bits, and a count outside the
    // table gives 0.
    struct Row {
        int channels, alt16, alt24;
    } rows[] = {{0, 1, 1}, {2, 2, 3}, {4, 4, 5}, {6, 5, 7}, {8, 6, 0}};
    for (const Row& r : rows)
        if (r.channels == channels)
            return channels == 0 ? 1 : bits == 16 ? r.alt16 : bits == 24 ? r.alt24 : 0;
    return 0;
}

// The next rate of the ladder; 0: the search gives up.
int nextFrequency(int frequency, bool can192)
{
    // The order is one of preference, not of size: 44100, 48000, 32000, 88200, 96000, then 176400
    // and 192000 if allowed. There is no wrapping round, and a rate outside the list ends the
    // search at once.
    switch (frequency) {
    case 44100: return 48000;
    case 48000: return 32000;
    case 32000: return 88200;
    case 88200: return 96000;
    case 96000: return can192 ? 176400 : 0;
    case 176400: return 192000;
    default: return 0;
    }
}

} // namespace

// ---- predicates -----------------------------------------------------------------

bool QvDevice::hasRole(KernelDeviceRole role) const
{
    // The release number takes part in the match, so two units with the same vendor and product
    // can have different roles.
    const JV_DeviceDescriptor& id = m_DeviceDescriptor;
    return hasKernelRole(role, id.idVendor, id.idProduct, id.bcdDevice);
}

bool QvDevice::isKarnCompatible() const { return getVIDPID().isKarnCompatible(); }
bool QvDevice::isKarnCompatibleWithRawMidi() const { return validFlag(kSpecFeatureRawMidiVendorPort); }
// A valid record decides alone, and the role is asked only when there is none. A record without
// the feature therefore turns it off even for a KF5 device.
bool QvDevice::isKarnCompatibleWithRegularMidi() const
{
    return hasValidRecord() ? mInitSettings.hasFeature(kSpecFeatureMidiVendorPort) : hasRole(Role::KF5);
}
bool QvDevice::isKRN30Compatible() const { return getVIDPID().isKRN30Compatible(); }
bool QvDevice::isKRN192Compatible() const { return getVIDPID().isKRN192Compatible(); }
bool QvDevice::isVantrelBulkDevice() const { return getVIDPID().isVantrelBulkDevice(mIsUSB2); }
// The role counts only at high speed and without a valid record. A true result makes
// findInterfacesInConfig take output from interface 0 and input from interface 1.
bool QvDevice::isVantrelBulkInIsocOutDevice() const
{
    return getVIDPID().isVantrelBulkInIsocOutDevice(mIsUSB2) ||
           (!hasValidRecord() && mIsUSB2 && hasRole(Role::IM3));
}
// Governs how far the rate ladder climbs: without it nextFrequency stops after 96000.
bool QvDevice::can192() const
{
    if (hasValidRecord())
        return mInitSettings.hasFeature(kSpecFeature192k);
    return hasRole(Role::RRB) || hasRole(Role::RRD) || hasRole(Role::KF1b) ||
           hasRole(Role::KF5) || hasRole(Role::VeskoDevice);
}
bool QvDevice::zkHasNoDigital() const { return getVIDPID().hasNoDigitalInput(); }
bool QvDevice::canHandleRequestsWhileStreaming() const
{
    if (hasValidRecord())
        return mInitSettings.hasFeature(kSpecFeatureRequestsWhileStreaming);
    return hasRole(Role::KF5) || kKarnFallbackDevice.matches(m_DeviceDescriptor.idVendor,
                                                                     m_DeviceDescriptor.idProduct,
                                                                     m_DeviceDescriptor.bcdDevice);
}
bool QvDevice::preventUSB1Mode() const { return validFlag(kSpecFeatureNoUSB1Mode); }
// The default is the reverse of the other feature tests: without a valid record the answer is
// true, and only a valid record lacking the feature makes it false.
bool QvDevice::setFreqOnOutPipe() const
{
    return !hasValidRecord() || mInitSettings.hasFeature(kSpecFeatureRateOnOutputPipes);
}

EStreamingType QvDevice::getStreamingType() const
{
    return getVIDPID().isVarnakFarlink() ? kStreamingVarnak : kStreamingPlain;
}

// ---- device-specific data and formats --------------------------------------------

void QvDevice::initDeviceSpecificData()
{
    // Clears whatever an earlier scan left. A count of 0 afterwards means that streamWishes keeps
    // the channels it has worked out.
    std::memset(&mDeviceSpecific, 0, sizeof mDeviceSpecific);
    if (validFlag(kSpecFeatureNoUSB1Mode))
        mDeviceSpecific.mRequiresUSB2 = 1;
    if (hasRole(Role::RRB) || hasRole(Role::RRD) || hasRole(Role::RRW))
        mDeviceSpecific.mMsWait = 100;
    if (hasRole(Role::CpldDevice)) {
        mDeviceSpecific.mClockSourceSettings[0] = 1;
        mDeviceSpecific.mClockSourceSettings[1] = 1;
    }
    // Any count above 0 makes streamWishes replace both channel counts with these and ask for 24
    // bits.
    if (hasRole(Role::RRA) || hasRole(Role::RRB) || hasRole(Role::RRC) ||
        hasRole(Role::RRD)) {
        mDeviceSpecific.mReadNumInputs = 2;
        mDeviceSpecific.mReadNumOutputs = 2;
    }
    IOLog("USB: %s %d %d %d\n", "mDeviceSpecific->", mDeviceSpecific.mReadNumInputs,
          mDeviceSpecific.mReadNumOutputs, mDeviceSpecific.mMsWait);
}

void QvDevice::buildDummyDescriptor()
{
    USB::buildDummyDescriptor(getVIDPID(), m_cConfigurations, mIsUSB2, mDeviceSpecific);
}

void QvDevice::assignTalvoMidiInterface(QvConfigurationDescriptor* configuration)
{
    // The result is null both without a configuration and when it has no interface 4.
    m_pcTalvoMidiInterface = configuration ? configuration->getInterface(4) : nullptr;
    IOLog("USB: %s 0x%X\n", "m_pcTalvoMidiInterface is ", unsigned(uintptr_t(m_pcTalvoMidiInterface)));
}

// Shared walk of the disabling functions: it hands each part of each streaming interface,
// alternates included, to the callable, which edits the part in place and returns true if it did.
// The result serves only the log; the walk goes on after a hit, so every matching part is reached.
template <class Disable> void QvDevice::disableParts(Disable disable)
{
    for (int c = 0; c < m_cConfigurations.getCount(); ++c) {
        QvConfigurationDescriptor* configuration = getConfigurationDescriptor(c);
        for (int i = 0; i < configuration->getInterfaceCount(); ++i) {
            QvInterfaceDescriptor* interface = configuration->getInterfaceByIndex(i);
            if (!interface->isAudioStreamingIn() && !interface->isAudioStreamingOut())
                continue;
            for (int a = -1; a < interface->getAlternateCount(); ++a) {
                QvInterfaceDescriptor* alternate = a < 0 ? interface : interface->getAlternateSettingByIndex(a);
                for (int p = 0; p < alternate->getAudioStreamingCount(); ++p)
                    if (disable(*alternate->getAudioStreamingSpecific(p)))
                        IOLog("USB: %s\n", "DISABLE Alternate");
            }
        }
    }
}

void QvDevice::disableAllByFrequency(uint32_t rate)
{
    QvIOTrace t("QvDevice::disableAllByFrequency", int(rate));
    disableParts([rate](QvInterfaceDescriptorSpecificAS& part) {
        // Parts that do not describe a format carry no rates to compare and are passed over.
        if (!part.isFormatType())
            return false;
        // A range cannot have one rate cut out of it, so the whole part goes when the rate lies
        // inside, bounds included. Removing 88200 clears a range of 44100 to 96000 but leaves one
        // of 8000 to 48000.
        if (part.isContinousFrequency()) {
            if (part.getLowerFrequency() > rate || rate > part.getUpperFrequency())
                return false;
            part.clear();
            return true;
        }
        // With separate rates only the matching entry is cleared, and the part keeps its other
        // rates.
        for (uint8_t i = 0; i < part.getCountFrequencies(); ++i) {
            if (part.getFrequency(i) == rate) {
                part.clearFrequency(i);
                return true;
            }
        }
        return false;
    });
}

void QvDevice::disableAllByResolution(int bits)
{
    // Clears the whole part at every rate it offers, not just one of its entries.
    disableParts([bits](QvInterfaceDescriptorSpecificAS& part) {
        if (!part.isFormatType() || part.getBitResolution() != bits)
            return false;
        part.clear();
        return true;
    });
}

void QvDevice::disableAllByChannels(uint8_t channels)
{
    // Compares for equality, so larger and smaller channel counts stay available.
    disableParts([channels](QvInterfaceDescriptorSpecificAS& part) {
        if (!part.isFormatType() || part.getNumChannels() != channels)
            return false;
        part.clear();
        return true;
    });
}

// ---- the search ------------------------------------------------------------------

void QvDevice::streamWishes(JvChannelSettings& s, int w[5])
{
    // The wish is built in layers, each replacing what the one before set: fixed starting values,
    // the record, the device's own wish, then the counts in mDeviceSpecific. Of the caller's
    // format only the rate survives, and only if it is 44100 or 48000; 96000 becomes 44100.
    int frequency = (s.iFrequency == 44100 || s.iFrequency == 48000) ? int(s.iFrequency) : 44100;
    s.iFrequency = uint32_t(frequency);
    s.iInChannels = 6;
    s.iInResolution = 16;
    s.iOutChannels = 2;
    s.iOutResolution = 16;
    if (getVIDPID().isVarnakFarlink()) {
        DriverSM* sm = getDriverSM();
        // A first input code of 0 is taken to mean that the shared maps have not been filled. Both
        // then get the defaults, and the format becomes 48000 with 2 channels of 24 bits each way,
        // since varnakSearch accepts no other rate. The configuration index is carried over
        // because the caller has already settled it. Maps already filled are only logged.
        if (sm && sm->mVarnakInputMap[0] == 0) {
            IOLog("USB: %s\n", "Initialize mVarnakChannelMap");
            JV_Varnak_ChannelMap map;
            map.setDefaults(getVIDPID());
            std::memcpy(sm->mVarnakInputMap, map.mInputCodes, sizeof map.mInputCodes);
            std::memcpy(sm->mVarnakOutputMap, map.mOutputCodes, sizeof map.mOutputCodes);
            s = JvChannelSettings{48000, 2, 24, 2, 24, s.uConfiguration};
            frequency = 48000;
        } else if (sm) {
            for (int i = 0; i < 8; ++i)
                IOLog("USB: %s %d %d\n", "Initialize mVarnakChannelMap.mEInputMap", i, sm->mVarnakInputMap[i]);
            for (int i = 0; i < 8; ++i)
                IOLog("USB: %s %d %d\n", "Initialize mVarnakChannelMap.mEOutputMap", i, sm->mVarnakOutputMap[i]);
        }
    }
    IOLog("USB: %s %d\n", "findInterfacesInConfig iFrequency ", frequency);
    w[kFrequency] = frequency;
    w[kInChannels] = int(s.iInChannels);
    w[kOutChannels] = int(s.iOutChannels);
    w[kInBits] = int(s.iInResolution);
    w[kOutBits] = int(s.iOutResolution);

    const uint8_t* record = reinterpret_cast<const uint8_t*>(&mInitSettings);
    // The counts are read by byte position, with the high-speed ones 152 bytes after the
    // full-speed ones: 1 and 153 for inputs, 77 and 229 for outputs. Any change to the layout of
    // mInitSettings has to be matched here.
    if (record[0] != 0) {
        w[kInChannels] = mIsUSB2 ? record[153] : record[1];
        w[kOutChannels] = mIsUSB2 ? record[229] : record[77];
        w[kInBits] = w[kOutBits] = 24;
    }
    // Each device matches at most one fixed or default wish.
    const bool thirtySeries = isKRN30Compatible();
    // Must come after the record, whose 24 bits it replaces. The loop below then skips every row,
    // so nothing from the table overrides it.
    if (thirtySeries) {
        w[kInChannels] = w[kOutChannels] = kThirtySeriesChannels;
        w[kInBits] = w[kOutBits] = kThirtySeriesBits;
    }
    for (const StreamWishRow& row : kStreamWishes) {
        if (thirtySeries || !hasRole(row.role))
            continue;
        // The starting wish has no zero counts, so a default takes effect only where the record
        // supplied a 0. For OM1 at high speed, a record with 0 inputs and 10 outputs ends as 2 and
        // 10.
        if (!row.fixed) {
            if (mIsUSB2 && w[kInChannels] == 0)
                w[kInChannels] = row.inChannels;
            if (mIsUSB2 && w[kOutChannels] == 0)
                w[kOutChannels] = row.outChannels;
        } else {
            // Worked out before the outputs because -2 copies it as it stands; a row using -2
            // therefore needs a real input count.
            int in = (!mIsUSB2 && row.inChannelsFullSpeed >= 0) ? row.inChannelsFullSpeed : row.inChannels;
            if (in >= 0)
                w[kInChannels] = in;
            if (row.outChannels != -1)
                w[kOutChannels] = row.outChannels == -2 ? in : row.outChannels;
            if (row.bits >= 0)
                w[kInBits] = w[kOutBits] = row.bits;
        }
        break;
    }
    s.iInChannels = uint32_t(w[kInChannels]);
    s.iOutChannels = uint32_t(w[kOutChannels]);
    s.iInResolution = uint32_t(w[kInBits]);
    s.iOutResolution = uint32_t(w[kOutBits]);
    // These overrides reach only the wish array. The settings were stored just above and catch up
    // when findInterfacesInConfig writes the search result back.
    if (mDeviceSpecific.mReadNumInputs > 0 || mDeviceSpecific.mReadNumOutputs > 0) {
        IOLog("USB: %s 0x%X 0x%X\n", "mReadNumInputs mReadNumOutputs", mDeviceSpecific.mReadNumInputs,
              mDeviceSpecific.mReadNumOutputs);
        w[kInChannels] = mDeviceSpecific.mReadNumInputs;
        w[kOutChannels] = mDeviceSpecific.mReadNumOutputs;
        w[kInBits] = w[kOutBits] = 24;
    }
    if (hasRole(Role::RRA) || hasRole(Role::RRB) || hasRole(Role::RRC) ||
        hasRole(Role::RRD)) {
        w[kInChannels] = w[kOutChannels] = 2;
        w[kInBits] = w[kOutBits] = 24;
    }
    IOLog("USB: %s 0x%p\n", "tryFindInterfaces pcFoundIn", static_cast<void*>(nullptr));
    IOLog("USB: %s 0x%p\n", "tryFindInterfaces pcFoundOut", static_cast<void*>(nullptr));
    IOLog("USB: %s 0x%X 0x%X 0x%X 0x%X 0x%X\n", "tryFindInterfaces CH", w[0], w[1], w[2], w[3], w[4]);
}

// Picks the alternates by number from varnakAlternate instead of comparing formats. It is all or
// nothing: if either direction has no alternate, both results are null. It leaves the wish
// unchanged on failure, as it has no rate ladder.
bool QvDevice::varnakSearch(QvInterfaceDescriptor*& in, QvInterfaceDescriptor*& out, int frequency, int inChannels,
                            int outChannels, int inBits, int outBits)
{
    in = out = nullptr;
    if (frequency != 48000) {
        IOLog("USB: %s\n", "...iFrequency != 48000\n");
        return false;
    }
    auto alternateOf = [](QvInterfaceDescriptor* interface, int channels, int bits) -> QvInterfaceDescriptor* {
        int number = varnakAlternate(channels, bits);
        return interface && number ? interface->getAlternateSetting(uint16_t(number)) : nullptr;
    };
    in = alternateOf(m_pcInInterface, inChannels, inBits);
    out = alternateOf(m_pcOutInterface, outChannels, outBits);
    if (!in) {
        IOLog("USB: %s %d %d\n", "...pcFoundIn is NULL. Channels/Bits", inChannels, inBits);
        out = nullptr;
        return false;
    }
    if (!out) {
        IOLog("USB: %s %d %d\n", "...pcFoundOut is NULL. Channels/Bits", outChannels, outBits);
        in = nullptr;
        return false;
    }
    IOLog("USB: %s\n", "QvDevice::tryFindInterfaces valid for Varnak Farlink");
    return true;
}

// Tries the format as asked, then 44100 with 2 channels of 16 bits once, then a ladder of bits and
// rates with the channel counts asked for. The format parameters work both ways: on success they
// hold what matched, on failure the last combination tried. Callers must pass in and out as null,
// because a direction with 0 channels is not searched and keeps the value it came with.
bool QvDevice::tryFindInterfaces(QvInterfaceDescriptor*& in, QvInterfaceDescriptor*& out, int& frequency,
                                 int& inChannels, int& outChannels, int& inBits, int& outBits)
{
    QvIOTrace t(nullptr, 0);
    IOLog("ENTER tryFindInterfaces interfaces frq:%d ins:%d outs:%d inbits:%d outbits:%d\n", frequency, inChannels,
          outChannels, inBits, outBits);
    if (getVIDPID().isVarnakFarlink())
        return varnakSearch(in, out, frequency, inChannels, outChannels, inBits, outBits);

    const VIDPID device = getVIDPID();
    const int entryIn = inChannels, entryOut = outChannels;
    bool firstFallbackPending = true;
    for (;;) {
        t.trace("seek alternate interfaces...Freq", frequency);
        t.trace("                         ...inC/outC/inRes/outRes ", inChannels, outChannels, inBits, outBits);
        if (m_pcInInterface && inChannels > 0)
            in = m_pcInInterface->findAlternateSetting(frequency, inChannels, inBits, device);
        if (m_pcOutInterface && outChannels > 0)
            out = m_pcOutInterface->findAlternateSetting(frequency, outChannels, outBits, device);
        // A direction without an interface, or with 0 channels, does not block success: 0 inputs
        // and 2 outputs succeed on the output alone. If the device has neither streaming
        // interface, the first pass succeeds with both results null.
        bool outOk = !m_pcOutInterface || out;
        bool found = (m_pcInInterface && in && outOk) || (!m_pcInInterface && outOk) ||
                     (inChannels == 0 && m_pcOutInterface && out) || (outChannels == 0 && m_pcInInterface && in);
        if (found)
            break;
        in = out = nullptr;
        // This pass leaves 16 bits and 44100 behind, so the ladder that follows begins at 44100
        // with 20 bits.
        if (firstFallbackPending) {
            frequency = 44100;
            inChannels = outChannels = 2;
            inBits = outBits = 16;
            firstFallbackPending = false;
            continue;
        }
        // The stereo pass overwrote the counts, so the ladder needs the ones from entry again.
        inChannels = entryIn;
        outChannels = entryOut;
        // Bits climb 16, 20, 24, 32 at one rate before the rate changes: after 44100 with 32 bits
        // comes 48000 with 16. The input bits steer both directions, so differing resolutions are
        // tried only in the first pass.
        int bits = inBits == 16 ? 20 : inBits == 20 ? 24 : inBits == 24 ? 32 : 0;
        int next = frequency;
        if (bits == 0) {
            bits = 16;
            next = nextFrequency(frequency, can192());
        }
        // At the end of the ladder the caller's values stay the last ones tried.
        if (next == 0) {
            IOLog("USB: %s\n", "...abort tryFindInterface(...)\n");
            IOLog("EXIT tryFindInterfaces FAILED\n");
            in = out = nullptr;
            return false;
        }
        frequency = next;
        inBits = outBits = bits;
    }
    t.trace("...found\n");
    if (in) {
        IOLog("USB: %s 0x%X 0x%X\n", "XX...IN num/alt", in->bInterfaceNumber, in->bAlternateSetting);
        IOLog("frequ %d, chan in %d, res %d\n", frequency, inChannels, inBits);
    } else if (!m_pcInInterface && inChannels != 0) {
        IOLog("NO IN\n");
        inChannels = inBits = 0;
    }
    if (out) {
        IOLog("USB: %s 0x%X 0x%X\n", "XX...OUT num/alt", out->bInterfaceNumber, out->bAlternateSetting);
        IOLog("chan out %d, res %d\n", outChannels, outBits);
    } else if (!m_pcOutInterface && outChannels != 0) {
        IOLog("NO OUT\n");
        outChannels = outBits = 0;
    }
    IOLog("EXIT tryFindInterfaces SUCCESS\n");
    return true;
}

// Works in three stages, each reached only if the one before failed: the wish itself, one retry
// with the fixed values for the role, then a loop over falling channel counts. On success w holds
// the format that was found.
bool QvDevice::searchWithFallbacks(QvInterfaceDescriptor*& in, QvInterfaceDescriptor*& out, int w[5])
{
    auto search = [&] { return tryFindInterfaces(in, out, w[0], w[1], w[2], w[3], w[4]); };
    if (search())
        return true;
    // Loop bounds for a device without a row in kRetries.
    int loopIn = 8, loopOut = 8;
    for (const RetryRow& retry : kRetries) {
        if (!hasRole(retry.role))
            continue;
        w[kInChannels] = retry.inChannels;
        w[kOutChannels] = retry.outChannels;
        w[kInBits] = w[kOutBits] = retry.bits;
        if (retry.frequency)
            w[kFrequency] = retry.frequency;
        if (search())
            return true;
        loopIn = retry.loopIn;
        loopOut = retry.loopOut;
        break;
    }
    // Outputs are given up before inputs. From 2 by 10 the order is 2/10, 2/8 and so on to 2/0,
    // then 0/10 down to 0/2; 0/0 is skipped because it would ask for no stream at all.
    for (int inChannels = loopIn; inChannels >= 0; inChannels -= 2) {
        for (int outChannels = loopOut; outChannels >= 0; outChannels -= 2) {
            if (inChannels == 0 && outChannels == 0)
                continue;
            // The failed search before has moved these values, so they are all set again. Since
            // each search can climb the ladder itself, a match found here need not be at 44100 or
            // 16 bits.
            w[kFrequency] = 44100;
            w[kInChannels] = inChannels;
            w[kOutChannels] = outChannels;
            w[kInBits] = w[kOutBits] = 16;
            if (search())
                return true;
        }
    }
    return false;
}

// Returns false only when there is no configuration at all. A failed format search still gives
// true, with the streaming interfaces normally null, so a caller has to look at those pointers
// before it streams.
bool QvDevice::findInterfacesInConfig()
{
    QvIOTrace t(nullptr, 0);
    JvChannelSettings& s = getCurrentSettings();
    IOLog("USB: %s 0x%X 0x%X 0x%X 0x%X 0x%X\n", "findInterfacesInConfig CH", s.iFrequency, s.iInChannels,
          s.iOutChannels, s.iInResolution, s.iOutResolution);
    IOLog("USB: %s %d\n", "CurrentConfig", s.uConfiguration);

    QvConfigurationDescriptor* c = getConfigurationDescriptor(int(s.uConfiguration));
    // An index with no configuration behind it falls back to the first one, and the setting is
    // corrected to match.
    if (!c) {
        c = getConfigurationDescriptor(0);
        if (!c)
            return false;
        s.uConfiguration = 0;
        t.trace("set CurrentConfig to ", 0);
    }
    m_pcCurrentConfiguration = c;
    const bool validRecord = hasValidRecord();

    // MIDI.
    m_pcMidiInterface = c->findMidiInterface();
    // The interface wanted is the one numbered just below the MIDI interface found: 3 leads to 2.
    // If that one does not exist the pointer is null and the search for a vendor interface takes
    // over.
    if (m_pcMidiInterface && hasRole(Role::MidiBelow))
        m_pcMidiInterface = c->getInterface(uint8_t(m_pcMidiInterface->bInterfaceNumber - 1));
    if (m_pcMidiInterface) {
        IOLog("USB: %s\n", "Found True MIDI interface");
    } else {
        // The fallbacks run from the general to the specific, each only while nothing has been
        // found: a vendor interface, the one named by a valid record, then alternate 1 of
        // interface 0 for the devices tested below.
        m_pcMidiInterface = c->findVendorInterface();
        if (!m_pcMidiInterface && validRecord) {
            IOLog("USB: %s %d %d\n", "Set MIDI Interface", mInitSettings.midiInterface, mInitSettings.midiAlternate);
            if (QvInterfaceDescriptor* midi = c->getInterface(mInitSettings.midiInterface))
                m_pcMidiInterface = midi->getAlternateSetting(mInitSettings.midiAlternate);
        }
        if (!m_pcMidiInterface && ((validRecord && mInitSettings.hasFeature(kSpecFeatureBulk) && mIsUSB2) ||
                                   hasRole(Role::IM1) || hasRole(Role::IM2) ||
                                   hasRole(Role::IM3))) {
            if (QvInterfaceDescriptor* zero = c->getInterface(0))
                m_pcMidiInterface = zero->getAlternateSetting(1);
        }
        IOLog("USB: %s\n", m_pcMidiInterface ? "Found Vendor(MIDI) interface" : "NO Vendor(MIDI) interface");
    }

    // Control and HID.
    m_pcControlInterface = c->findAudioControlInterface();
    m_pcHIDInterface = c->findHIDInterface();
    IOLog("USB: %s\n", m_pcControlInterface ? "Found Audio Control interface" : "NO Audio Control interface");
    IOLog("USB: %s\n", m_pcHIDInterface ? "Found HID interface" : "NO HID interface");

    const bool varnak = getVIDPID().isVarnakFarlink();
    m_pcVarnakVendorInterface = nullptr;
    // Fixed numbers replace whatever the searches above came up with, even if an interface turns
    // out to be missing and the pointer becomes null.
    if (varnak) {
        m_pcControlInterface = c->getInterface(2);
        m_pcMidiInterface = c->getInterface(3);
        m_pcVarnakVendorInterface = c->getInterface(4);
        IOLog("USB: %s\n", m_pcVarnakVendorInterface ? "Found Varnak Vendor interface" : "NO Varnak Vendor interface");
    }

    // The streaming interfaces.
    m_pcInInterface = nullptr;
    m_pcOutInterface = nullptr;
    // From here to the role tests, a later assignment overwrites an earlier one, so the order of
    // these blocks is their precedence. The input count is still the one from the previous
    // settings, as streamWishes has not run yet.
    if (hasRole(Role::MidiBelow) && s.iInChannels == 4)
        m_pcInInterface = c->getInterface(10);
    if ((validRecord && mInitSettings.hasFeature(kSpecFeatureBulk) && mIsUSB2) || isVantrelBulkInIsocOutDevice()) {
        m_pcOutInterface = c->getInterface(0);
        m_pcInInterface = c->getInterface(1);
    }
    if (varnak) {
        IOLog("assign interfaces for VENDOR_VARNAK\n");
        m_pcInInterface = c->getInterface(0);
        m_pcOutInterface = c->getInterface(1);
    }
    if (isKRN30Compatible()) {
        IOLog("assign interfaces for KRN 30");
        // Drops the control interface that the search by class may have found.
        m_pcControlInterface = nullptr;
        m_pcInInterface = c->getInterface(2);
        m_pcOutInterface = c->getInterface(1);
    }
    if (hasRole(Role::ClockSelect)) {
        m_pcOutInterface = c->getInterface(2);
        // Selector 2 takes the input from interface 5, any other value from 4, as does a missing
        // DriverSM. A changed selector therefore takes effect here only when this method runs
        // again.
        bool digital = getDriverSM() && mControlsInForce.cIn.iSelector == 2;
        m_pcInInterface = c->getInterface(digital ? 5 : 4);
        m_pcControlInterface = c->getInterface(1);
    }
    if (hasRole(Role::LateOutput) && !m_pcOutInterface)
        m_pcOutInterface = c->getInterface(1);
    // The remaining steps only fill pointers that are still null: first with the interface numbers
    // from the record, then with whatever the configuration itself marks as audio streaming.
    if (reinterpret_cast<const uint8_t*>(&mInitSettings)[0] != 0) {
        if (!m_pcInInterface) {
            IOLog("USB: %s %d\n", "Setting in interface", mInitSettings.inputInterface);
            m_pcInInterface = c->getInterface(mInitSettings.inputInterface);
        }
        if (!m_pcOutInterface) {
            IOLog("USB: %s %d\n", "Setting out interface", mInitSettings.outputInterface);
            m_pcOutInterface = c->getInterface(mInitSettings.outputInterface);
        }
    }
    if (!m_pcInInterface) {
        m_pcInInterface = c->findAudioStreamingInInterface();
        IOLog("USB: %s\n", m_pcInInterface ? "Found Audio Streaming In interface" : "NO Audio Streaming In interface");
    }
    if (!m_pcOutInterface) {
        m_pcOutInterface = c->findAudioStreamingOutInterface();
        IOLog("USB: %s\n",
              m_pcOutInterface ? "Found Audio Streaming Out interface" : "NO Audio Streaming Out interface");
    }

    // Wishes and search.
    int w[5];
    // Overwrites the format in s as well as filling w, so the format asked for is no longer
    // available after this call.
    streamWishes(s, w);
    QvInterfaceDescriptor* foundIn = nullptr;
    QvInterfaceDescriptor* foundOut = nullptr;
    bool found = searchWithFallbacks(foundIn, foundOut, w);
    IOLog("USB: %s %d %d\n", "...bFound is / Freq", found, w[kFrequency]);
    // Stores what was really found, or the last combination tried if nothing was.
    s.iInChannels = uint32_t(w[kInChannels]);
    s.iOutChannels = uint32_t(w[kOutChannels]);
    s.iInResolution = uint32_t(w[kInBits]);
    s.iOutResolution = uint32_t(w[kOutBits]);
    s.iFrequency = uint32_t(w[kFrequency]);

    // A direction that ended with 0 channels still gets alternate 1, the same setting
    // varnakAlternate gives for 0 channels, even though the search returned nothing for it.
    if (varnak) {
        if (w[kInChannels] == 0 && !foundIn && m_pcInInterface)
            foundIn = m_pcInInterface->getAlternateSetting(1);
        if (w[kOutChannels] == 0 && !foundOut && m_pcOutInterface)
            foundOut = m_pcOutInterface->getAlternateSetting(1);
    }
    if (foundIn)
        IOLog("USB: %s 0x%X 0x%X\n", "pcFoundIn Num/Alternate", foundIn->bInterfaceNumber, foundIn->bAlternateSetting);
    if (foundOut)
        IOLog("USB: %s 0x%X 0x%X\n", "pcFoundOut Num/Alternate", foundOut->bInterfaceNumber,
              foundOut->bAlternateSetting);
    // Until now these pointers held the base interfaces that the search started from; from here
    // they hold the chosen alternates, or null. That is why a new run clears them and looks the
    // base interfaces up again.
    m_pcInInterface = foundIn;
    m_pcOutInterface = foundOut;

    assignTalvoMidiInterface(c);
    // The pipes are assigned last because this call is given the whole device, whose interface
    // pointers must be final by then.
    mZK.assignPipes(this);
    if (mpMidiDevice)
        mpMidiDevice->assignPipes(m_pcMidiInterface);
    IOLog("findInterfacesInConfig: m_pcMidiInterface=%p mpMidiDevice=%p m_pcControlInterface=%p\n",
          static_cast<void*>(m_pcMidiInterface), static_cast<void*>(mpMidiDevice), static_cast<void*>(m_pcControlInterface));
    return true;
}

TALVO_KERNEL_END
