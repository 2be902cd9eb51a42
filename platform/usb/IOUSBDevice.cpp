/*
 * Presents one device on the bus to its clients. withBusDevice copies the descriptors the bus
 * holds, and the getters answer from that copy, while requests, resets and configuration changes
 * go to the bus under the device's id. A client opens the device and then calls SetConfiguration,
 * which fills mInterfaces with one object per interface number. These stay until the next
 * configuration, a reset, Disconnect or free drops them. Disconnect also clears mBus, and from
 * then on calls that need the bus fail.
 */
#include "platform/usb/IOUSBDevice.h"

#include "platform/system/Log.h"
#include "platform/usb/Bus.h"
#include "platform/usb/IOUSBController.h"
#include "platform/usb/IOUSBInterface.h"
#include "platform/usb/IOUSBPipe.h"
#include "platform/usb/PropertyMatch.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace platform::usb;

OSDefineMetaClassAndStructors(IOUSBDevice, IOService)

namespace {
// Power a port offers, in units of 2 mA (500 mA).
constexpr UInt32 kPortPower = 250;
} // namespace

IOUSBDevice* IOUSBDevice::withBusDevice(Bus* bus, DeviceId id, IOUSBController* controller)
{
    auto info = bus ? bus->Info(id) : std::nullopt;
    if (!info)
        return nullptr;
    IOUSBDevice* dev = OSTypeAlloc(IOUSBDevice);
    if (!dev)
        return nullptr;
    if (!dev->init()) {
        dev->release();
        return nullptr;
    }
    dev->mBus = bus;
    dev->mId = id;
    dev->mController = controller;
    // Balanced by the release in free, so the controller outlives this device.
    if (controller)
        controller->retain();
    dev->mDescriptor = info->deviceDescriptor;
    dev->mConfigurations = info->configurations;
    dev->mSpeed = UInt8(info->speed);
    dev->mAddress = info->address;
    dev->mLocationID = info->locationID;
    dev->setName("IOUSBDevice");
    platform::log::LogIfFailed(dev->setProperty("idVendor", dev->GetVendorID(), 16), "setProperty idVendor");
    platform::log::LogIfFailed(dev->setProperty("idProduct", dev->GetProductID(), 16), "setProperty idProduct");
    platform::log::LogIfFailed(dev->setProperty("bcdDevice", dev->GetDeviceRelease(), 16), "setProperty bcdDevice");
    platform::log::LogIfFailed(dev->setProperty("bDeviceClass", dev->GetDeviceClass(), 8), "setProperty bDeviceClass");
    platform::log::LogIfFailed(dev->setProperty("locationID", info->locationID, 32), "setProperty locationID");
    platform::log::LogIfFailed(dev->setProperty("USB Address", info->address, 16), "setProperty USB Address");
    platform::log::LogIfFailed(dev->setProperty("Device Speed", dev->mSpeed, 8), "setProperty Device Speed");
    return dev;
}

UInt8 IOUSBDevice::DescriptorByte(size_t offset) const
{
    // Bytes missing from a short descriptor read as 0, so the getters need no length check of
    // their own.
    return offset < mDescriptor.size() ? mDescriptor[offset] : 0;
}

// Descriptor fields are little-endian: bytes 0x34, 0x12 give 0x1234.
UInt16 IOUSBDevice::GetVendorID() const { return UInt16(DescriptorByte(8) | DescriptorByte(9) << 8); }
UInt16 IOUSBDevice::GetProductID() const { return UInt16(DescriptorByte(10) | DescriptorByte(11) << 8); }
UInt16 IOUSBDevice::GetDeviceRelease() const { return UInt16(DescriptorByte(12) | DescriptorByte(13) << 8); }
UInt8 IOUSBDevice::GetDeviceClass() const { return DescriptorByte(4); }
UInt8 IOUSBDevice::GetMaxPacketSize() const { return DescriptorByte(7); }
UInt8 IOUSBDevice::GetManufacturerStringIndex() const { return DescriptorByte(14); }
UInt8 IOUSBDevice::GetProductStringIndex() const { return DescriptorByte(15); }
UInt8 IOUSBDevice::GetSerialNumberStringIndex() const { return DescriptorByte(16); }
UInt8 IOUSBDevice::GetNumConfigurations() const { return DescriptorByte(17); }
UInt32 IOUSBDevice::GetBusPowerAvailable() const { return kPortPower; }

IOReturn IOUSBDevice::DeviceRequest(IOUSBDevRequest* request, UInt32 noDataTimeout, UInt32 completionTimeout,
                                    IOUSBCompletion* completion)
{
    Bus* bus = mBus.load();
    if (!bus || isInactive())
        return kIOReturnNoDevice;
    if (!request || (request->wLength && !request->pData))
        return kIOReturnBadArgument;
    SetupPacket setup{request->bmRequestType, request->bRequest, request->wValue, request->wIndex, request->wLength};
    // Cleared first, so a request that is refused does not keep the count of an earlier use.
    request->wLenDone = 0;
    // Without a completion the call blocks until the bus has a result; with one it returns after
    // submission and the result goes to the callback.
    if (!completion) {
        uint32_t actual = 0;
        IOReturn r = IOReturn(bus->DeviceRequest(mId, setup, request->pData, &actual, noDataTimeout, completionTimeout));
        request->wLenDone = actual;
        return r;
    }
    if (!completion->action)
        return kIOReturnBadArgument;
    // The completion is copied, so the caller's may go away after this call. The request is
    // captured by pointer: it and its data buffer must last until the callback has run.
    IOUSBCompletion c = *completion;
    // Taken before submission, so the callback's release has its match however early it runs, and
    // the device stays alive while the transfer is pending.
    retain();
    Status s = bus->SubmitControl(mId, setup, request->pData, noDataTimeout, completionTimeout,
                                  [this, c, request](Status st, uint32_t actual) {
                                      request->wLenDone = actual;
                                      // The last argument is what did not move, not what did: 18
                                      // of 64 bytes moved reports 46.
                                      c.action(c.target, c.parameter, IOReturn(st), request->wLength - actual);
                                      release();
                                  });
    // A refused submission gives the reference back here. The balance depends on the bus not
    // running the callback in that case.
    if (s != status::kSuccess)
        release();
    return IOReturn(s);
}

IOReturn IOUSBDevice::GetConfigurationDescriptor(UInt8 configValue, void* data, UInt32 length)
{
    if (!data)
        return kIOReturnBadArgument;
    for (size_t i = 0; i < mConfigurations.size(); ++i) {
        // Byte 5 is the configuration value, which callers pass; the request below needs the index
        // instead. A value of 1 found at index 0 asks for index 0.
        if (mConfigurations[i].size() < 9 || mConfigurations[i][5] != configValue)
            continue;
        // wLength has 16 bits, so a larger length is capped: 70000 becomes 65535, where a plain
        // cast would leave 4464.
        IOUSBDevRequest get{0x80, request::kGetDescriptor, UInt16(descriptor::kConfiguration << 8 | i), 0,
                            UInt16(std::min<UInt32>(length, 0xFFFF)), data, 0};
        return DeviceRequest(&get, 100, 500);
    }
    return kIOReturnBadArgument;
}

const UInt8* IOUSBDevice::GetFullConfigurationDescriptor(UInt8 configIndex)
{
    // Takes an index, not a configuration value. The pointer leads into this object's own copy, so
    // it must not be used after the device is freed.
    return configIndex < mConfigurations.size() ? mConfigurations[configIndex].data() : nullptr;
}

IOReturn IOUSBDevice::GetStringDescriptor(UInt8 index, char* buffer, int maxLength, UInt16 language)
{
    if (!buffer || maxLength <= 0)
        return kIOReturnBadArgument;
    // Ends the buffer before anything can fail, so later errors leave an empty string.
    buffer[0] = 0;
    // String descriptor 0 holds the language list, and an index of 0 in a descriptor means that
    // there is no string.
    if (index == 0)
        return kIOReturnBadArgument;
    UInt8 raw[256] = {};
    IOUSBDevRequest get{0x80, request::kGetDescriptor, UInt16(descriptor::kString << 8 | index), language, 255, raw, 0};
    IOReturn r = DeviceRequest(&get, 100, 500);
    if (r != kIOReturnSuccess)
        return r;
    // Trusts neither count alone: the text ends at the bytes that arrived or at the descriptor's
    // own length, whichever is less.
    UInt32 length = std::min<UInt32>(get.wLenDone, raw[0]);
    if (length < 2 || raw[1] != descriptor::kString)
        return kIOReturnDeviceError;
    int n = 0;
    // Characters are two bytes, low byte first, and only the low byte is kept. The bounds skip a
    // half character at the end and leave room for the terminator: a 10-byte descriptor holds 4
    // characters, but maxLength 4 yields 3.
    for (UInt32 i = 2; i + 1 < length && n + 1 < maxLength; i += 2)
        buffer[n++] = char(raw[i]);
    buffer[n] = 0;
    return kIOReturnSuccess;
}

IOReturn IOUSBDevice::SetConfiguration(IOService* forClient, UInt8 configValue, bool startMatching)
{
    Bus* bus = mBus.load();
    if (!bus || isInactive())
        return kIOReturnNoDevice;
    // Tells a device held by another client from one that nobody has opened.
    if (!isOpen(forClient))
        return isOpen() ? kIOReturnExclusiveAccess : kIOReturnNotOpen;
    // The old interfaces go before the request is sent, so they are gone even when it fails.
    DropInterfaces();
    SetupPacket set{0, request::kSetConfiguration, configValue, 0, 0};
    IOReturn r = IOReturn(bus->DeviceRequest(mId, set, nullptr, nullptr, 100, 500));
    // Value 0 unconfigures the device, which leaves no interfaces to build.
    if (r != kIOReturnSuccess || configValue == 0)
        return r;
    for (const auto& bytes : mConfigurations) {
        auto layout = ConfigurationLayout::Parse(bytes);
        if (!layout || layout->value != configValue)
            continue;
        for (UInt8 number : layout->InterfaceNumbers()) {
            IOUSBInterface* itf = IOUSBInterface::withDevice(this, *layout, number);
            if (!itf)
                continue;
            if (!itf->attach(this)) {
                itf->release();
                continue;
            }
            // The list takes over the creation reference, which DropInterfaces releases. Adding
            // comes before registering, so a driver that matches can already find the interface
            // through FindNextInterface.
            mInterfaces.push_back(itf);
            if (startMatching)
                itf->registerService();
        }
    }
    return kIOReturnSuccess;
}

IOReturn IOUSBDevice::GetConfiguration(UInt8* configNumber)
{
    if (!configNumber)
        return kIOReturnBadArgument;
    IOUSBDevRequest get{0x80, request::kGetConfiguration, 0, 0, 1, configNumber, 0};
    return DeviceRequest(&get, 100, 500);
}

IOReturn IOUSBDevice::ResetDevice()
{
    Bus* bus = mBus.load();
    if (!bus)
        return kIOReturnNoDevice;
    // A reset leaves the device unconfigured, so clients must call SetConfiguration again and look
    // up new interfaces.
    DropInterfaces();
    return IOReturn(bus->ResetDevice(mId));
}

IOReturn IOUSBDevice::ReEnumerateDevice(UInt32)
{
    Bus* bus = mBus.load();
    if (!bus)
        return kIOReturnNoDevice;
    return bus->Reenumerate(mId) ? kIOReturnSuccess : kIOReturnNoDevice;
}

IOUSBPipe* IOUSBDevice::GetPipeZero()
{
    // Created on first use and kept. The device owns the reference, so callers that hold on to the
    // pipe need their own.
    if (!mPipeZero && mBus.load())
        mPipeZero = IOUSBPipe::withEndpoint(mBus.load(), mId, EndpointLayout{0, 0, GetMaxPacketSize(), 0});
    return mPipeZero;
}

IOUSBInterface* IOUSBDevice::FindNextInterface(IOUSBInterface* current, IOUSBFindInterfaceRequest* request)
{
    if (!request)
        return nullptr;
    auto it = mInterfaces.begin();
    if (current) {
        // An interface that is no longer listed, such as one from before a reset, ends the search
        // instead of starting it over.
        it = std::find(mInterfaces.begin(), mInterfaces.end(), current);
        if (it == mInterfaces.end())
            return nullptr;
        ++it;
    }
    // The wanted value is wider than a byte so that the don't-care value cannot equal a real
    // class, subclass or protocol.
    auto fits = [](UInt16 want, UInt8 have) { return want == kIOUSBFindInterfaceDontCare || want == have; };
    for (; it != mInterfaces.end(); ++it) {
        IOUSBInterface* itf = *it;
        if (request->bAlternateSetting != kIOUSBFindInterfaceDontCare &&
            !itf->HasAlternate(UInt8(request->bAlternateSetting)))
            continue;
        // Class, subclass and protocol as the interface's alternate 0 gives them.
        if (fits(request->bInterfaceClass, itf->GetInterfaceClass()) &&
            fits(request->bInterfaceSubClass, itf->GetInterfaceSubClass()) &&
            fits(request->bInterfaceProtocol, itf->GetInterfaceProtocol()))
            return itf;
    }
    return nullptr;
}

bool IOUSBDevice::handleOpen(IOService* forClient, IOOptionBits options, void* arg)
{
    Bus* bus = mBus.load();
    if (!bus)
        return false;
    // The claim on the bus comes first and is undone below if the service refuses the open, so
    // both always agree on the owner.
    if (bus->Open(mId, forClient, Bus::ClientKind::Kernel, (options & kIOServiceSeize) != 0) != status::kSuccess)
        return false;
    if (!IOService::handleOpen(forClient, options, arg)) {
        bus->Close(mId, forClient);
        return false;
    }
    return true;
}

void IOUSBDevice::handleClose(IOService* forClient, IOOptionBits options)
{
    // After Disconnect there is no bus claim to give up, but the service's own open state must
    // still be cleared.
    if (Bus* bus = mBus.load())
        bus->Close(mId, forClient);
    IOService::handleClose(forClient, options);
}

bool IOUSBDevice::matchPropertyTable(OSDictionary* table, SInt32* score)
{
    // A table whose numbers differ is turned down before the base class looks at it.
    if (!NumbersMatch(this, table, {"idVendor", "idProduct", "bcdDevice", "bDeviceClass"}))
        return false;
    return IOService::matchPropertyTable(table, score);
}

void IOUSBDevice::DropInterfaces()
{
    for (IOUSBInterface* itf : mInterfaces) {
        // The release comes last because the two calls before it need the object alive.
        itf->Disconnect();
        platform::log::LogIfFailed(itf->terminate(), "terminate");
        itf->release();
    }
    mInterfaces.clear();
}

void IOUSBDevice::Disconnect()
{
    DropInterfaces();
    // Cut off from the bus but not released, so a pointer from GetPipeZero stays valid until free.
    if (mPipeZero)
        mPipeZero->Disconnect();
    mBus = nullptr;
}

void IOUSBDevice::free()
{
    // Covers a device freed without Disconnect; after one the list is empty and this does nothing.
    DropInterfaces();
    OSSafeReleaseNULL(mPipeZero);
    OSSafeReleaseNULL(mController);
    IOService::free();
}
