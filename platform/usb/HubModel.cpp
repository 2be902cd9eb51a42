/*
 * Answers standard control requests from two descriptors built in the constructor; the
 * configuration value is the only state that a request changes. A bus reset sets that value back
 * to 0.
 */
#include "platform/usb/HubModel.h"

#include <algorithm>
#include <cstring>

namespace platform::usb {

HubModel::HubModel(Speed speed, uint8_t ports) : mSpeed(speed), mPorts(ports)
{
    uint8_t protocol = speed >= Speed::High ? 1 : 0;
    mDevice = {18, descriptor::kDevice, 0x00, 0x02, usbclass::kHub, 0, protocol, 64,
               0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 1};
    // The third byte is the total length, 9 + 9 + 7 = 25, and must follow any descriptor added or
    // removed here.
    mConfig = {9, descriptor::kConfiguration, 25, 0, 1, 1, 0, 0xE0, 0,
               9, descriptor::kInterface, 0, 0, 1, usbclass::kHub, 0, 0, 0,
               7, descriptor::kEndpoint, 0x81, 0x03, 1, 0, 12};
}

ControlReply HubModel::Control(const SetupPacket& setup, std::span<uint8_t> data)
{
    if (setup.Type() != request::kStandard)
        return ControlReply::Stall();
    switch (setup.bRequest) {
    case request::kGetDescriptor: {
        const std::vector<uint8_t>* d = nullptr;
        uint8_t type = uint8_t(setup.wValue >> 8);
        if (type == descriptor::kDevice)
            d = &mDevice;
        else if (type == descriptor::kConfiguration && (setup.wValue & 0xFF) == 0)
            d = &mConfig;
        if (!d)
            return ControlReply::Stall();
        // A short buffer gets a prefix, not a stall: a host may read 9 bytes, learn the total of
        // 25 and ask again.
        size_t n = std::min(d->size(), data.size());
        std::memcpy(data.data(), d->data(), n);
        return ControlReply::Ok(uint32_t(n));
    }
    case request::kSetAddress:
        // Accepted without storing the address, since nothing in the model reads it.
        return ControlReply::Ok();
    case request::kSetConfiguration:
        mConfiguration = uint8_t(setup.wValue);
        return ControlReply::Ok();
    case request::kGetConfiguration:
        if (data.empty())
            return ControlReply::Stall();
        data[0] = mConfiguration;
        return ControlReply::Ok(1);
    default:
        (void)mPorts;
        return ControlReply::Stall();
    }
}

} // namespace platform::usb
