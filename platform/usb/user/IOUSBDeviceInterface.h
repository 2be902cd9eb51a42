#pragma once
// The user-side interface of a USB device, reached through the plug-in of
// the USB device user-client type:
//
//   IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID,
//                                     kIOCFPlugInInterfaceID, &plugIn, &score);
//   (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID245), (LPVOID*)&device);
//
// It follows the platform's rules for user-space clients (see UserDevice.h):
// control requests on endpoint 0 need no open, even while a kernel driver
// holds the device. Calls on an interface whose device has left the bus
// answer kIOReturnNoDevice.
#include "platform/iokit/user/IOCFPlugIn.h"
#include "platform/usb/IOUSBTypes.h"

extern "C" {

// The plug-in type of USB devices and the device interface it offers.
#define kIOUSBDeviceUserClientTypeID (platform::usb::user::DeviceUserClientTypeID())
#define kIOUSBDeviceInterfaceID245 (platform::usb::user::DeviceInterfaceID245())

// A control request with its own time-outs (ms; 0 = none).
struct IOUSBDevRequestTO {
    UInt8 bmRequestType;
    UInt8 bRequest;
    UInt16 wValue;
    UInt16 wIndex;
    UInt16 wLength;
    void* pData;
    UInt32 wLenDone; // bytes moved
    UInt32 noDataTimeout;
    UInt32 completionTimeout;
};

typedef struct IOUSBDeviceStruct245 {
    void* _reserved;
    HRESULT (*QueryInterface)(void* self, REFIID iid, LPVOID* ppv);
    ULONG (*AddRef)(void* self);
    ULONG (*Release)(void* self);
    IOReturn (*GetDeviceClass)(void* self, UInt8* devClass);
    IOReturn (*GetDeviceVendor)(void* self, UInt16* devVendor);
    IOReturn (*GetDeviceProduct)(void* self, UInt16* devProduct);
    IOReturn (*GetDeviceSpeed)(void* self, UInt8* devSpeed);
    IOReturn (*GetLocationID)(void* self, UInt32* locationID);
    // Without time-outs of its own (the bus's limit applies).
    IOReturn (*DeviceRequest)(void* self, IOUSBDevRequest* req);
    IOReturn (*DeviceRequestTO)(void* self, IOUSBDevRequestTO* req);
} IOUSBDeviceInterface245;

} // extern "C"

namespace platform::usb::user {

// Each also makes sure the USB device type is registered with the plug-in
// layer.
CFUUIDRef DeviceUserClientTypeID();
CFUUIDRef DeviceInterfaceID245();

namespace test {
// Device interfaces alive in the process, for leak checks.
size_t LiveDeviceInterfaces();
} // namespace test

} // namespace platform::usb::user
