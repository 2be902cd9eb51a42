#pragma once
// A user-space client's access to a USB device (what the user-side device
// interface offers), with the platform's rules: control requests on endpoint
// 0 need no open, even while a kernel driver holds the device; requests that
// change the configuration or an alternate setting need the device open for
// this client, which a driver's hold (or another client's) prevents.
#include "platform/usb/Bus.h"

namespace platform::usb {

class UserDevice {
public:
    UserDevice(Bus& bus, DeviceId id) : mBus(bus), mId(id) {}
    ~UserDevice() { Close(); }
    UserDevice(const UserDevice&) = delete;
    UserDevice& operator=(const UserDevice&) = delete;

    // kIOReturnExclusiveAccess while a driver or another client holds it.
    [[nodiscard]] Status Open();
    void Close();
    bool IsOpen() const;

    [[nodiscard]] Status DeviceRequest(const SetupPacket& setup, void* data, uint32_t* actual = nullptr,
                         uint32_t noDataTimeoutMs = 0, uint32_t completionTimeoutMs = 0);

    uint16_t VendorID() const;
    uint16_t ProductID() const;
    uint32_t LocationID() const;
    uint8_t DeviceClass() const;
    Speed DeviceSpeed() const;

private:
    Bus& mBus;
    DeviceId mId;
};

} // namespace platform::usb
