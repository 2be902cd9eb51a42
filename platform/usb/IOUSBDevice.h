#pragma once
// A device on the simulated bus as the kernel sees it: identity, descriptors,
// control requests, configuration, its interfaces and its controller. Drivers
// open it (with kIOServiceSeize to take it from user space) before
// configuring it.
#include "platform/iokit/kernel/IOService.h"
#include "platform/usb/Faults.h"
#include "platform/usb/IOUSBTypes.h"

#include <vector>

namespace platform::usb {
class Bus;
}
class IOUSBController;
class IOUSBInterface;
class IOUSBPipe;

// The registry plane of the USB topology: device, its hub, ... the root hub.
constexpr const char* kIOUSBPlane = "IOUSB";
#define gIOUSBPlane (IORegistryEntry::getPlane(kIOUSBPlane))

class IOUSBDevice : public IOService {
    OSDeclareDefaultStructors(IOUSBDevice)
public:
    // Stand-in: the nub of bus device `id`, with its registry properties.
    [[nodiscard]] static IOUSBDevice* withBusDevice(platform::usb::Bus* bus, platform::usb::DeviceId id,
                                      IOUSBController* controller);

    IOUSBController* GetBus() const { return mController; }
    UInt16 GetVendorID() const;
    UInt16 GetProductID() const;
    UInt16 GetDeviceRelease() const;
    UInt8 GetDeviceClass() const;
    UInt8 GetSpeed() const { return mSpeed; }
    USBDeviceAddress GetAddress() const { return mAddress; }
    UInt8 GetMaxPacketSize() const;
    UInt8 GetManufacturerStringIndex() const;
    UInt8 GetProductStringIndex() const;
    UInt8 GetSerialNumberStringIndex() const;
    UInt8 GetNumConfigurations() const;
    UInt32 GetLocationID() const { return mLocationID; }
    // Power the port offers, in units of 2 mA.
    UInt32 GetBusPowerAvailable() const;

    // Control request on endpoint 0: synchronous without a completion,
    // otherwise queued and completed through it. Time-outs in ms.
    [[nodiscard]] IOReturn DeviceRequest(IOUSBDevRequest* request, UInt32 noDataTimeout = 5000, UInt32 completionTimeout = 0,
                           IOUSBCompletion* completion = nullptr);
    // The configuration descriptor whose bConfigurationValue is `configValue`,
    // read from the device (at most `length` bytes).
    [[nodiscard]] IOReturn GetConfigurationDescriptor(UInt8 configValue, void* data, UInt32 length);
    // The whole configuration descriptor at `configIndex` as read at
    // enumeration; null when there is none.
    const UInt8* GetFullConfigurationDescriptor(UInt8 configIndex);
    // String descriptor `index` as a zero-terminated text (low byte of each
    // UTF-16 unit).
    [[nodiscard]] IOReturn GetStringDescriptor(UInt8 index, char* buffer, int maxLength, UInt16 language = 0x0409);

    // Sets the configuration (SET_CONFIGURATION) and publishes its
    // interfaces; with `startMatching` they are registered for matching.
    [[nodiscard]] IOReturn SetConfiguration(IOService* forClient, UInt8 configValue, bool startMatching = true);
    [[nodiscard]] IOReturn GetConfiguration(UInt8* configNumber);
    // Port reset; the device comes back unconfigured (or as a new device when
    // it changed its identity, and this one terminates).
    [[nodiscard]] IOReturn ResetDevice();
    // Leaves the bus and comes back as a new device.
    [[nodiscard]] IOReturn ReEnumerateDevice(UInt32 options = 0);
    IOUSBPipe* GetPipeZero();

    // Next interface after `current` (null: the first) that matches.
    IOUSBInterface* FindNextInterface(IOUSBInterface* current, IOUSBFindInterfaceRequest* request);

    [[nodiscard]] bool handleOpen(IOService* forClient, IOOptionBits options, void* arg) override;
    void handleClose(IOService* forClient, IOOptionBits options) override;
    bool matchPropertyTable(OSDictionary* table, SInt32* score) override;
    void free() override;

    // Stand-in.
    platform::usb::Bus* SimulatedBus() const { return mBus.load(); }
    platform::usb::DeviceId BusDeviceID() const { return mId; }
    // The device left the bus: pending and later calls fail, interfaces go.
    void Disconnect();

private:
    UInt8 DescriptorByte(size_t offset) const;
    void DropInterfaces();

    std::atomic<platform::usb::Bus*> mBus{nullptr};
    platform::usb::DeviceId mId = 0;
    IOUSBController* mController = nullptr; // retained
    std::vector<UInt8> mDescriptor;
    std::vector<std::vector<UInt8>> mConfigurations;
    UInt8 mSpeed = 0;
    USBDeviceAddress mAddress = 0;
    UInt32 mLocationID = 0;
    IOUSBPipe* mPipeZero = nullptr;
    std::vector<IOUSBInterface*> mInterfaces; // retained
};
