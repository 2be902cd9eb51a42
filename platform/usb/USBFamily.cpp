/*
 * Mirrors the devices of a bus into the IOKit registry, as a controller with device nubs below it.
 * Construction publishes what is already plugged in and then listens; arrivals and departures
 * after that add or withdraw nubs. The map owns one reference to each nub, and its mutex is not
 * held while nubs are registered or terminated, since that can run driver code that calls back
 * here.
 */
#include "platform/usb/USBFamily.h"

#include "platform/system/Log.h"
#include "platform/usb/IOUSBController.h"
#include "platform/usb/IOUSBDevice.h"

#include <syslog.h>

namespace platform::usb {

USBFamily::USBFamily(Bus& bus) : mBus(bus)
{
    mController = bus.IsUSB2Controller() ? OSTypeAlloc(IOUSBControllerV2) : OSTypeAlloc(IOUSBController);
    if (mController && mController->init()) {
        // The bus is attached before registerService, which can start drivers that use the
        // controller.
        mController->AttachBus(&bus);
        mController->setName(bus.IsUSB2Controller() ? "IOUSBControllerV2" : "IOUSBController");
        mController->registerService();
        platform::log::LogIfFailed(mController->attachToParent(IORegistryEntry::getRegistryRoot(), gIOUSBPlane), "attachToParent");
    }
    // Devices already on the bus, parents before children (ids grow with
    // plugging, and a hub is always plugged before what hangs below it).
    for (DeviceId id : bus.Devices())
        Publish(id);
    bus.AddListener(this);
}

USBFamily::~USBFamily()
{
    // Listening stops first, so that teardown does not compete with new arrivals.
    mBus.RemoveListener(this);
    std::map<DeviceId, IOUSBDevice*> devices;
    {
        std::lock_guard<std::mutex> g(mMutex);
        devices.swap(mDevices);
    }
    // Descending ids take children before their hub: device 5 goes before hub 2.
    for (auto it = devices.rbegin(); it != devices.rend(); ++it)
        Withdraw(it->second);
    if (mController) {
        mController->detachFromParent(IORegistryEntry::getRegistryRoot(), gIOUSBPlane);
        mController->AttachBus(nullptr);
        platform::log::LogIfFailed(mController->terminate(), "terminate");
        mController->release();
    }
}

// The pointer is borrowed: the map keeps the reference, and DeviceGone gives it up.
IOUSBDevice* USBFamily::Device(DeviceId id) const
{
    std::lock_guard<std::mutex> g(mMutex);
    auto it = mDevices.find(id);
    return it == mDevices.end() ? nullptr : it->second;
}

void USBFamily::Publish(DeviceId id)
{
    auto info = mBus.Info(id);
    if (!info || !mController)
        return;
    IOUSBDevice* device = IOUSBDevice::withBusDevice(&mBus, id, mController);
    if (!device) {
        log::Writef(log::Channel::Kernel, LOG_ERR, "USB family: no nub for device %u\n", unsigned(id));
        return;
    }
    IOService* provider = mController;
    IORegistryEntry* usbParent = mController;
    // A parent without a nub means the device hangs directly on the controller. A hub must
    // therefore be published before its children.
    if (IOUSBDevice* hub = Device(info->parent)) {
        provider = hub;
        usbParent = hub;
    }
    platform::log::LogIfFailed(device->attach(provider), "attach");
    platform::log::LogIfFailed(device->attachToParent(usbParent, gIOUSBPlane), "attachToParent");
    {
        std::lock_guard<std::mutex> g(mMutex);
        // Entered before registerService, so a driver started by it can already find the nub.
        mDevices[id] = device;
    }
    device->registerService();
}

void USBFamily::DeviceArrived(Bus&, DeviceId id) { Publish(id); }

void USBFamily::DeviceGone(Bus&, DeviceId id)
{
    IOUSBDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> g(mMutex);
        auto it = mDevices.find(id);
        if (it == mDevices.end())
            return;
        device = it->second;
        // Whoever removes the entry takes over its reference, so a repeated notice finds nothing
        // and returns.
        mDevices.erase(it);
    }
    Withdraw(device);
}

void USBFamily::Withdraw(IOUSBDevice* device)
{
    // Cut off from the bus first, so clients fail their calls while termination is under way.
    device->Disconnect();
    // The USB plane link holds parent and child for each other: undone here,
    // or a device and its hub (or controller) would keep each other alive.
    for (IORegistryEntry* parent : device->copyParents(gIOUSBPlane)) {
        device->detachFromParent(parent, gIOUSBPlane);
        parent->release();
    }
    platform::log::LogIfFailed(device->terminate(), "terminate");
    device->release();
}

} // namespace platform::usb
