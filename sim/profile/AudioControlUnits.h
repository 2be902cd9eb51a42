#pragma once
// The audio-class units of a profile device: feature units (mute and volume
// per channel, channel 0 the master) and selector units, addressed by their
// unit word (unit ID << 8 | interface). They answer GET_CUR, GET_MIN and
// GET_MAX and keep what SET_CUR writes.
#include "platform/usb/DeviceModel.h"
#include "platform/usb/USBTypes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace sim {

using platform::usb::ControlReply;
using platform::usb::SetupPacket;

class AudioControlUnits {
public:
    void AddFeature(uint16_t unit, uint8_t channels, int16_t minimum, int16_t maximum, int16_t volume, uint8_t mute);
    void AddSelector(uint16_t unit, uint8_t value);

    // Empty when no unit answers the request (the device then stalls).
    std::optional<ControlReply> Request(const SetupPacket& setup, std::span<uint8_t> data);

    // State of a unit; 0 for a unit or channel that does not exist.
    int16_t Volume(uint16_t unit, uint8_t channel) const;
    uint8_t Mute(uint16_t unit, uint8_t channel) const;
    uint8_t Selector(uint16_t unit) const;

private:
    struct Feature {
        int16_t minimum = 0;
        int16_t maximum = 0;
        std::vector<int16_t> volume; // index 0: master
        std::vector<uint8_t> mute;
    };
    std::optional<ControlReply> FeatureRequest(Feature& f, const SetupPacket& setup, std::span<uint8_t> data);

    std::map<uint16_t, Feature> mFeatures;
    std::map<uint16_t, uint8_t> mSelectors;
};

} // namespace sim
