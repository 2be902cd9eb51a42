// Kernel headers first: the user header's string macros share names with the
// kernel's constants.
#include "platform/usb/IOUSBDevice.h"

#include "platform/usb/user/IOUSBDeviceInterface.h"

#include "platform/usb/Bus.h"
#include "platform/usb/UserDevice.h"
#include "platform/usb/user/PlugInSupport.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace platform::usb::user {

// The device interface's records and table (the interface interface has
// its own of the same names).
namespace deviceinterface {
namespace {

// These constant UUIDs belong to CoreFoundation, so callers do not release them. The bytes are the
// identity clients look up and must not change.
CFUUIDRef UserClientType()
{
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x3B, 0x8E, 0x51, 0x0C, 0x7A, 0x24, 0x4D, 0x93, 0xB6, 0x1F, 0x2E,
                                          0x70, 0xC9, 0x45, 0x18, 0xA2);
}

CFUUIDRef Interface245()
{
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x91, 0x4F, 0x06, 0xD2, 0x3C, 0x58, 0x47, 0xE1, 0x8A, 0x72, 0x0B,
                                          0x5D, 0xE6, 0x39, 0xC4, 0x17);
}

// Declared ahead of its definition because the record points at the table, while the table lists
// functions that need the record.
extern const IOUSBDeviceInterface245 kDeviceTable;

// One device interface: the pointer handed out is the address of `table`.
struct DeviceInterface {
    using Family = IOUSBDevice;
    static CFUUIDRef InterfaceID() { return Interface245(); }

    // Takes over a reference the caller already holds: nothing is retained here, and Free gives
    // that one back.
    explicit DeviceInterface(IOUSBDevice* d) : device(d) {}
    void Free() { device->release(); }

    // Clients call through (*device)->Method(device), so what lies behind the handle must be the
    // table pointer.
    const IOUSBDeviceInterface245* table = &kDeviceTable;
    // Starts at 1, the reference of whoever asked for the interface.
    std::atomic<ULONG> refs{1};
    IOUSBDevice* device; // retained
};

using Records = InterfaceRecords<DeviceInterface>;

DeviceInterface* From(void* self) { return Records::From(self); }

// Shared by the plain getters. The value comes from the retained nub and not from a bus transfer,
// so it can still be read after an unplug. The result is converted to the width of the out
// parameter.
template <typename T, typename Get> [[nodiscard]] IOReturn Read(void* self, T* out, Get get)
{
    if (!out)
        return kIOReturnBadArgument;
    *out = T(get(*From(self)->device));
    return kIOReturnSuccess;
}

[[nodiscard]] IOReturn GetDeviceClass(void* self, UInt8* v)
{
    return Read(self, v, [](IOUSBDevice& d) { return d.GetDeviceClass(); });
}
[[nodiscard]] IOReturn GetDeviceVendor(void* self, UInt16* v)
{
    return Read(self, v, [](IOUSBDevice& d) { return d.GetVendorID(); });
}
[[nodiscard]] IOReturn GetDeviceProduct(void* self, UInt16* v)
{
    return Read(self, v, [](IOUSBDevice& d) { return d.GetProductID(); });
}
[[nodiscard]] IOReturn GetDeviceSpeed(void* self, UInt8* v)
{
    return Read(self, v, [](IOUSBDevice& d) { return d.GetSpeed(); });
}
[[nodiscard]] IOReturn GetLocationID(void* self, UInt32* v)
{
    return Read(self, v, [](IOUSBDevice& d) { return d.GetLocationID(); });
}

// Common path of both request calls. The count is cleared first, so an early return reports 0
// bytes. done must be valid; both callers pass the address of a field in a request they have
// checked for null.
[[nodiscard]] IOReturn Request(void* self, UInt8 type, UInt8 request, UInt16 value, UInt16 index, UInt16 length, void* data,
                 UInt32* done, UInt32 noDataTimeout, UInt32 completionTimeout)
{
    *done = 0;
    // A null buffer is fine for a request without a data stage.
    if (length && !data)
        return kIOReturnBadArgument;
    IOUSBDevice* device = From(self)->device;
    Bus* bus = device->SimulatedBus();
    // A nub without a bus is answered here, before a device id is looked up.
    if (!bus)
        return kIOReturnNoDevice;
    // Access is set up for this one request from the bus and the device id. The nub is not opened,
    // so a control request can go out while a driver holds it.
    UserDevice access(*bus, device->BusDeviceID());
    uint32_t actual = 0;
    Status s = access.DeviceRequest(SetupPacket{type, request, value, index, length}, data, &actual, noDataTimeout,
                                    completionTimeout);
    *done = actual;
    // The status is converted by a plain cast, which relies on bus status codes having the numeric
    // values of IOReturn codes. The count above is stored on failure as well.
    return IOReturn(s);
}

[[nodiscard]] IOReturn DeviceRequest(void* self, IOUSBDevRequest* r)
{
    if (!r)
        return kIOReturnBadArgument;
    // This request structure has no timeout fields, so both are passed as 0.
    return Request(self, r->bmRequestType, r->bRequest, r->wValue, r->wIndex, r->wLength, r->pData, &r->wLenDone, 0, 0);
}

[[nodiscard]] IOReturn DeviceRequestTO(void* self, IOUSBDevRequestTO* r)
{
    if (!r)
        return kIOReturnBadArgument;
    return Request(self, r->bmRequestType, r->bRequest, r->wValue, r->wIndex, r->wLength, r->pData, &r->wLenDone,
                   r->noDataTimeout, r->completionTimeout);
}

// Entries are matched to the structure by position, so their order must follow its declaration.
// The null first entry is the reserved slot that precedes the three IUnknown functions.
const IOUSBDeviceInterface245 kDeviceTable = {
    nullptr,          Records::QueryInterface, Records::AddRef, Records::Release, GetDeviceClass,  GetDeviceVendor,
    GetDeviceProduct, GetDeviceSpeed,          GetLocationID,   DeviceRequest,    DeviceRequestTO,
};

} // namespace
} // namespace deviceinterface

// Asking for the type id also registers the plug-in type.
CFUUIDRef DeviceUserClientTypeID() { return deviceinterface::Records::Register(deviceinterface::UserClientType()); }

CFUUIDRef DeviceInterfaceID245()
{
    // Registers here too, so it does not matter which of the two ids a client asks for first.
    // Register therefore has to cope with repeated calls.
    deviceinterface::Records::Register(deviceinterface::UserClientType());
    return deviceinterface::Interface245();
}

namespace test {
// Lets tests check that the interfaces handed out have been released again.
size_t LiveDeviceInterfaces() { return deviceinterface::Records::live.load(); }
} // namespace test

} // namespace platform::usb::user
