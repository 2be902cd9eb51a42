/*
 * Plays the device side of USB control transfers. Control sorts requests by type: standard ones
 * are answered from the stored descriptor bytes and the layouts parsed from them, the others go to
 * virtual handlers that stall by default. The selected configuration, alternates and halted
 * endpoints form the state, which a bus reset or SET_CONFIGURATION clears before the derived class
 * is told through its hook. The link is held only between Attached and Detached.
 */
#include "sim/usb/StandardDevice.h"

#include "sim/usb/DescriptorBuilder.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace platform::usb;

StandardDevice::StandardDevice(Speed maxSpeed) : mMaxSpeed(maxSpeed), mSpeed(maxSpeed) {}

// Replaces the data but leaves the selected configuration and alternates alone; an attached host
// reads the new bytes once it enumerates again.
void StandardDevice::SetDescriptors(std::vector<uint8_t> device, std::vector<std::vector<uint8_t>> configurations,
                                    std::map<uint8_t, std::string> strings)
{
    mDevice = std::move(device);
    mConfigurations = std::move(configurations);
    mStrings = std::move(strings);
    mLayouts.clear();
    for (const auto& c : mConfigurations) {
        auto layout = ConfigurationLayout::Parse(c);
        // A configuration that does not parse still gets a layout, so both lists keep the same
        // indices, and its raw bytes can still be read by the host.
        mLayouts.push_back(layout ? *layout : ConfigurationLayout{});
    }
}

uint8_t StandardDevice::Alternate(uint8_t interfaceNumber) const
{
    auto it = mAlternates.find(interfaceNumber);
    // Only interfaces that were explicitly set have an entry, so a missing one reads as alternate
    // 0.
    return it == mAlternates.end() ? 0 : it->second;
}

bool StandardDevice::RequestReenumeration()
{
    if (!mLink)
        return false;
    mLink->RequestReenumeration();
    return true;
}

uint64_t StandardDevice::CurrentFrame() const { return mLink ? mLink->Frame() : 0; }

void StandardDevice::Attached(DeviceLink& link, Speed speed)
{
    mLink = &link;
    mSpeed = speed;
}

void StandardDevice::Detached()
{
    // The link goes first so that the BusReset below is not counted as a reset, yet still drops
    // the configuration and notifies the derived class.
    mLink = nullptr;
    BusReset();
}

void StandardDevice::BusReset()
{
    if (mLink)
        ++mResets;
    // Taken before the clearing, so the hook runs only if a configuration was in force. By then
    // Configuration() already returns 0.
    bool wasConfigured = mConfiguration != 0;
    mConfiguration = 0;
    mAlternates.clear();
    mHalted.clear();
    if (wasConfigured)
        ConfigurationChanged(0);
}

// The pointer leads into mLayouts and does not survive the next SetDescriptors. Value 0 means
// unconfigured and so matches no layout.
const ConfigurationLayout* StandardDevice::ActiveLayout() const
{
    for (const auto& l : mLayouts)
        if (mConfiguration && l.value == mConfiguration)
            return &l;
    return nullptr;
}

ControlReply StandardDevice::Answer(const std::vector<uint8_t>& bytes, std::span<uint8_t> data)
{
    // The host may ask for less than there is: with room for 9 bytes of a 60-byte configuration,
    // it gets the first 9, which include the total length.
    size_t n = std::min(bytes.size(), data.size());
    std::memcpy(data.data(), bytes.data(), n);
    return ControlReply::Ok(uint32_t(n));
}

ControlReply StandardDevice::Control(const SetupPacket& setup, std::span<uint8_t> data)
{
    switch (setup.Type()) {
    case request::kStandard:
        return Standard(setup, data);
    case request::kClass:
        return ClassRequest(setup, data);
    case request::kVendor:
        return VendorRequest(setup, data);
    default:
        return ControlReply::Stall();
    }
}

ControlReply StandardDevice::Standard(const SetupPacket& setup, std::span<uint8_t> data)
{
    const ConfigurationLayout* active = ActiveLayout();
    switch (setup.bRequest) {
    case request::kGetDescriptor: {
        // The high byte is the type and the low byte the index, so 0x0302 asks for string 2.
        uint8_t type = uint8_t(setup.wValue >> 8);
        uint8_t index = uint8_t(setup.wValue);
        if (type == descriptor::kDevice)
            return Answer(mDevice, data);
        // The index is a position in the list, not the configuration value that SET_CONFIGURATION
        // takes.
        if (type == descriptor::kConfiguration && index < mConfigurations.size())
            return Answer(mConfigurations[index], data);
        if (type == descriptor::kString) {
            if (index == 0)
                return Answer(BuildLanguageDescriptor(), data);
            auto it = mStrings.find(index);
            if (it != mStrings.end())
                return Answer(BuildStringDescriptor(it->second), data);
        }
        return ControlReply::Stall();
    }
    case request::kSetAddress:
        // The address is only acknowledged; nothing here stores it.
        return ControlReply::Ok();
    case request::kGetConfiguration:
        if (data.empty())
            return ControlReply::Stall();
        data[0] = mConfiguration;
        return ControlReply::Ok(1);
    case request::kSetConfiguration: {
        uint8_t value = uint8_t(setup.wValue);
        // Zero is accepted as the way back to unconfigured. Selecting the current value again
        // still resets alternates and halts and calls the hook.
        bool known = value == 0 || std::any_of(mLayouts.begin(), mLayouts.end(),
                                               [value](const ConfigurationLayout& l) { return l.value == value; });
        if (!known)
            return ControlReply::Stall();
        mConfiguration = value;
        mAlternates.clear();
        mHalted.clear();
        ConfigurationChanged(value);
        return ControlReply::Ok();
    }
    case request::kGetInterface: {
        uint8_t itf = uint8_t(setup.wIndex);
        // Alternate 0 stands for the interface as a whole: if it is not in the layout, the
        // interface does not exist.
        if (!active || !active->Find(itf, 0) || data.empty())
            return ControlReply::Stall();
        data[0] = Alternate(itf);
        return ControlReply::Ok(1);
    }
    case request::kSetInterface: {
        uint8_t itf = uint8_t(setup.wIndex);
        uint8_t alt = uint8_t(setup.wValue);
        if (!active || !active->Find(itf, alt))
            return ControlReply::Stall();
        mAlternates[itf] = alt;
        AlternateChanged(itf, alt);
        return ControlReply::Ok();
    }
    case request::kGetStatus: {
        if (data.size() < 2)
            return ControlReply::Stall();
        // The key is the endpoint address with its direction bit, so 0x81 and 0x01 halt
        // separately. An endpoint not seen before reads as not halted.
        data[0] = setup.Recipient() == request::kEndpoint && mHalted[uint8_t(setup.wIndex)] ? 1 : 0;
        data[1] = 0;
        return ControlReply::Ok(2);
    }
    case request::kClearFeature:
    case request::kSetFeature:
        if (setup.Recipient() == request::kEndpoint && setup.wValue == request::kEndpointHalt) {
            mHalted[uint8_t(setup.wIndex)] = setup.bRequest == request::kSetFeature;
            return ControlReply::Ok();
        }
        // Other features are acknowledged for the device without being stored, and stalled for
        // interfaces and endpoints.
        return setup.Recipient() == request::kDevice ? ControlReply::Ok() : ControlReply::Stall();
    default:
        return ControlReply::Stall();
    }
}

} // namespace sim
