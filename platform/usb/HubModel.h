#pragma once
// A USB hub (class 9) as the bus plugs it in: the root hub of the controller
// and every external hub. It answers the standard requests; its ports are the
// bus's business.
#include "platform/usb/DeviceModel.h"

#include <vector>

namespace platform::usb {

class HubModel final : public DeviceModel {
public:
    HubModel(Speed speed, uint8_t ports);

    Speed MaxSpeed() const override { return mSpeed; }
    void Attached(DeviceLink&, Speed speed) override { mSpeed = speed; }
    void Detached() override {}
    void BusReset() override { mConfiguration = 0; }
    ControlReply Control(const SetupPacket& setup, std::span<uint8_t> data) override;
    void StartOfFrame(uint64_t, uint32_t) override {}
    size_t IsochronousIn(uint8_t, std::span<uint8_t>) override { return 0; }
    void IsochronousOut(uint8_t, std::span<const uint8_t>) override {}
    int PacketIn(uint8_t, std::span<uint8_t>) override { return -1; } // no port changes to report
    [[nodiscard]] bool PacketOut(uint8_t, std::span<const uint8_t>) override { return false; }

private:
    Speed mSpeed;
    uint8_t mPorts;
    uint8_t mConfiguration = 0;
    std::vector<uint8_t> mDevice;
    std::vector<uint8_t> mConfig;
};

} // namespace platform::usb
