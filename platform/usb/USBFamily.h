#pragma once
// Publishes a simulated bus in the IOKit registry, as the USB family does:
// the controller service, one IOUSBDevice nub per device (hubs and the root
// hub included, linked in the "IOUSB" plane), registered for matching so that
// a driver's personality starts on its device. A device that leaves the bus
// has its nub terminated. The family must end before its bus.
#include "platform/usb/Bus.h"

#include <map>
#include <mutex>

class IOUSBController;
class IOUSBDevice;

namespace platform::usb {

class USBFamily final : public Bus::Listener {
public:
    explicit USBFamily(Bus& bus);
    ~USBFamily() override;
    USBFamily(const USBFamily&) = delete;
    USBFamily& operator=(const USBFamily&) = delete;

    IOUSBController* Controller() const { return mController; }
    // The nub of a bus device (not retained), null when there is none.
    IOUSBDevice* Device(DeviceId id) const;

    void DeviceArrived(Bus& bus, DeviceId id) override;
    void DeviceGone(Bus& bus, DeviceId id) override;

private:
    void Publish(DeviceId id);
    // Takes a device's nub out of the registry and drops the family's reference.
    void Withdraw(IOUSBDevice* device);

    Bus& mBus;
    IOUSBController* mController = nullptr;
    mutable std::mutex mMutex;
    std::map<DeviceId, IOUSBDevice*> mDevices; // retained
};

} // namespace platform::usb
