/*
 * Answers audio-class control requests from two tables, feature units and selectors, both keyed by
 * the whole wIndex word. A request is tried against the features first and then the selectors, and
 * an empty result leaves the caller free to look for an answer elsewhere. What SET_CUR writes
 * lands in the same tables that the read accessors use. There is no lock here, so callers must
 * keep requests and accessors apart.
 */
#include "sim/profile/AudioControlUnits.h"

#include <cstring>

namespace sim {

namespace {
constexpr uint8_t kSetCur = 0x01, kGetCur = 0x81, kGetMin = 0x82, kGetMax = 0x83;
constexpr uint8_t kMuteControl = 1, kVolumeControl = 2;
} // namespace

void AudioControlUnits::AddFeature(uint16_t unit, uint8_t channels, int16_t minimum, int16_t maximum, int16_t volume,
                                   uint8_t mute)
{
    Feature& f = mFeatures[unit];
    f.minimum = minimum;
    f.maximum = maximum;
    // One entry more than the channel count, because index 0 is the master: channels=2 gives
    // indices 0 to 2.
    f.volume.assign(size_t(channels) + 1, volume);
    f.mute.assign(size_t(channels) + 1, mute);
}

void AudioControlUnits::AddSelector(uint16_t unit, uint8_t value)
{
    mSelectors[unit] = value;
}

std::optional<ControlReply> AudioControlUnits::Request(const SetupPacket& setup, std::span<uint8_t> data)
{
    // Recipient 1 is an interface; requests to the device or an endpoint are left to the caller.
    if (setup.Recipient() != 1)
        return std::nullopt;
    if (auto f = mFeatures.find(setup.wIndex); f != mFeatures.end())
        return FeatureRequest(f->second, setup, data);
    auto s = mSelectors.find(setup.wIndex);
    if (s == mSelectors.end() || setup.wValue != 0 || data.empty())
        return std::nullopt;
    if (setup.bRequest == kGetCur) {
        data[0] = s->second;
        return ControlReply::Ok(1);
    }
    if (setup.bRequest == kSetCur) {
        s->second = data[0];
        return ControlReply::Ok(1);
    }
    return std::nullopt;
}

std::optional<ControlReply> AudioControlUnits::FeatureRequest(Feature& f, const SetupPacket& setup,
                                                              std::span<uint8_t> data)
{
    // The high byte selects the control and the low byte the channel, so wValue 0x0201 is the
    // volume of channel 1.
    const uint8_t control = uint8_t(setup.wValue >> 8);
    const size_t channel = setup.wValue & 0xFF;
    if (channel >= f.volume.size())
        return std::nullopt;
    if (control == kMuteControl && !data.empty()) {
        if (setup.bRequest == kGetCur)
            data[0] = f.mute[channel];
        else if (setup.bRequest == kSetCur)
            f.mute[channel] = data[0] ? 1 : 0;
        else
            return std::nullopt;
        return ControlReply::Ok(1);
    }
    if (control != kVolumeControl || data.size() < 2)
        return std::nullopt;
    int16_t value = 0;
    switch (setup.bRequest) {
    case kGetCur: value = f.volume[channel]; break;
    case kGetMin: value = f.minimum; break;
    case kGetMax: value = f.maximum; break;
    case kSetCur:
        std::memcpy(&value, data.data(), 2);
        // A value out of range is clamped, not refused: with a range of -100 to 0, writing 5
        // stores 0 and still succeeds.
        f.volume[channel] = value < f.minimum ? f.minimum : value > f.maximum ? f.maximum : value;
        return ControlReply::Ok(2);
    default: return std::nullopt;
    }
    std::memcpy(data.data(), &value, 2);
    return ControlReply::Ok(2);
}

int16_t AudioControlUnits::Volume(uint16_t unit, uint8_t channel) const
{
    auto f = mFeatures.find(unit);
    return f != mFeatures.end() && channel < f->second.volume.size() ? f->second.volume[channel] : 0;
}

uint8_t AudioControlUnits::Mute(uint16_t unit, uint8_t channel) const
{
    auto f = mFeatures.find(unit);
    return f != mFeatures.end() && channel < f->second.mute.size() ? f->second.mute[channel] : 0;
}

uint8_t AudioControlUnits::Selector(uint16_t unit) const
{
    auto s = mSelectors.find(unit);
    return s != mSelectors.end() ? s->second : 0;
}

} // namespace sim
