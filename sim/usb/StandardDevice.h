#pragma once
// Base of every simulated device: it holds the descriptors and answers the
// standard requests (GET_DESCRIPTOR, GET/SET_CONFIGURATION, GET/SET_INTERFACE,
// GET_STATUS, CLEAR/SET_FEATURE, SET_ADDRESS). Class and vendor requests and
// the endpoint traffic are left to the device.
#include "platform/usb/ConfigurationLayout.h"
#include "platform/usb/DeviceModel.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace sim {

using platform::usb::ControlReply;
using platform::usb::SetupPacket;
using platform::usb::Speed;

class StandardDevice : public platform::usb::DeviceModel {
public:
    explicit StandardDevice(Speed maxSpeed);

    // Device descriptor, configuration descriptors (by index) and strings (by
    // index; index 0, the language list, is built in).
    void SetDescriptors(std::vector<uint8_t> device, std::vector<std::vector<uint8_t>> configurations,
                        std::map<uint8_t, std::string> strings);
    const std::vector<uint8_t>& DeviceDescriptorBytes() const { return mDevice; }
    const std::vector<uint8_t>& ConfigurationBytes(size_t index) const { return mConfigurations.at(index); }

    uint8_t Configuration() const { return mConfiguration; }
    uint8_t Alternate(uint8_t interfaceNumber) const;
    Speed OperatingSpeed() const { return mSpeed; }
    bool IsAttached() const { return mLink != nullptr; }
    // Leaves the bus and comes back with the descriptors set by then.
    [[nodiscard]] bool RequestReenumeration();
    uint64_t CurrentFrame() const;
    // Bus resets while attached (the enumeration's included).
    uint32_t Resets() const { return mResets.load(); }

    // DeviceModel
    Speed MaxSpeed() const override { return mMaxSpeed; }
    void Attached(platform::usb::DeviceLink& link, Speed speed) override;
    void Detached() override;
    void BusReset() override;
    ControlReply Control(const SetupPacket& setup, std::span<uint8_t> data) override;
    void StartOfFrame(uint64_t, uint32_t) override {}
    size_t IsochronousIn(uint8_t, std::span<uint8_t>) override { return 0; }
    void IsochronousOut(uint8_t, std::span<const uint8_t>) override {}
    int PacketIn(uint8_t, std::span<uint8_t>) override { return -1; }
    [[nodiscard]] bool PacketOut(uint8_t, std::span<const uint8_t>) override { return false; }

protected:
    virtual ControlReply ClassRequest(const SetupPacket&, std::span<uint8_t>) { return ControlReply::Stall(); }
    virtual ControlReply VendorRequest(const SetupPacket&, std::span<uint8_t>) { return ControlReply::Stall(); }
    // After SET_CONFIGURATION (every interface back at alternate 0) and
    // after SET_INTERFACE.
    virtual void ConfigurationChanged(uint8_t) {}
    virtual void AlternateChanged(uint8_t, uint8_t) {}
    // The layout of the configuration in force, null when unconfigured.
    const platform::usb::ConfigurationLayout* ActiveLayout() const;

private:
    ControlReply Standard(const SetupPacket& setup, std::span<uint8_t> data);
    static ControlReply Answer(const std::vector<uint8_t>& bytes, std::span<uint8_t> data);

    Speed mMaxSpeed;
    Speed mSpeed;
    platform::usb::DeviceLink* mLink = nullptr;
    std::vector<uint8_t> mDevice;
    std::vector<std::vector<uint8_t>> mConfigurations;
    std::vector<platform::usb::ConfigurationLayout> mLayouts;
    std::map<uint8_t, std::string> mStrings;
    uint8_t mConfiguration = 0;
    std::map<uint8_t, uint8_t> mAlternates;
    std::map<uint8_t, bool> mHalted;
    std::atomic<uint32_t> mResets{0};
};

} // namespace sim
