/*
 * Gives drivers one interface of a device's configuration and owns the pipes of the alternate
 * setting in force. The stored layout, interface number and current alternate together select the
 * entry from which getters and pipes take their values. Opening builds the pipes, closing or
 * losing the device drops them, and choosing another alternate replaces them all.
 */
#include "platform/usb/IOUSBInterface.h"
#include "platform/system/Log.h"

#include "platform/usb/Bus.h"
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/IOUSBPipe.h"
#include "platform/usb/PropertyMatch.h"

using namespace platform::usb;

OSDefineMetaClassAndStructors(IOUSBInterface, IOService)

IOUSBInterface* IOUSBInterface::withDevice(IOUSBDevice* device, const ConfigurationLayout& layout, UInt8 number)
{
    IOUSBInterface* itf = OSTypeAlloc(IOUSBInterface);
    if (!itf)
        return nullptr;
    if (!itf->init()) {
        itf->release();
        return nullptr;
    }
    itf->mDevice = device;
    itf->mLayout = layout;
    itf->mNumber = number;
    itf->setName("IOUSBInterface");
    // The alternate is still 0 here, so the published class, subclass and protocol are those of
    // alternate 0. They are not rewritten when the alternate changes, whereas the getters follow
    // it.
    if (const InterfaceLayout* l = itf->Current()) {
        platform::log::LogIfFailed(itf->setProperty("bInterfaceNumber", number, 8), "setProperty bInterfaceNumber");
        platform::log::LogIfFailed(itf->setProperty("bInterfaceClass", l->interfaceClass, 8), "setProperty bInterfaceClass");
        platform::log::LogIfFailed(itf->setProperty("bInterfaceSubClass", l->subClass, 8), "setProperty bInterfaceSubClass");
        platform::log::LogIfFailed(itf->setProperty("bInterfaceProtocol", l->protocol, 8), "setProperty bInterfaceProtocol");
        platform::log::LogIfFailed(itf->setProperty("bConfigurationValue", layout.value, 8), "setProperty bConfigurationValue");
    }
    return itf;
}

// Looked up afresh on each call, so changing mAlternate is enough to switch the getters and the
// next MakePipes. Null when the layout has no such pair.
const InterfaceLayout* IOUSBInterface::Current() const { return mLayout.Find(mNumber, mAlternate); }

UInt8 IOUSBInterface::GetInterfaceClass() const { return Current() ? Current()->interfaceClass : 0; }
UInt8 IOUSBInterface::GetInterfaceSubClass() const { return Current() ? Current()->subClass : 0; }
UInt8 IOUSBInterface::GetInterfaceProtocol() const { return Current() ? Current()->protocol : 0; }
UInt8 IOUSBInterface::GetNumEndpoints() const { return Current() ? UInt8(Current()->endpoints.size()) : 0; }
bool IOUSBInterface::HasAlternate(UInt8 alternate) const { return mLayout.Find(mNumber, alternate) != nullptr; }

void IOUSBInterface::MakePipes()
{
    // Dropping first lets this run on an interface that already has pipes without leaking or
    // doubling them.
    DropPipes();
    Bus* bus = mDevice ? mDevice->SimulatedBus() : nullptr;
    if (!bus || !Current())
        return;
    for (const EndpointLayout& e : Current()->endpoints)
        if (IOUSBPipe* pipe = IOUSBPipe::withEndpoint(bus, mDevice->BusDeviceID(), e))
            mPipes.push_back(pipe);
}

void IOUSBInterface::DropPipes()
{
    // Abort needs the bus pointer that Disconnect clears, so it comes first. The release gives up
    // the interface's reference only: a transfer in flight holds its own.
    for (IOUSBPipe* pipe : mPipes) {
        platform::log::LogIfRefused(pipe->Abort(), "Abort");
        pipe->Disconnect();
        pipe->release();
    }
    mPipes.clear();
}

IOReturn IOUSBInterface::SetAlternateInterface(IOService* forClient, UInt16 alternateSetting)
{
    if (!isOpen(forClient))
        return kIOReturnNotOpen;
    Bus* bus = mDevice ? mDevice->SimulatedBus() : nullptr;
    if (!bus)
        return kIOReturnNoDevice;
    if (!HasAlternate(UInt8(alternateSetting)))
        return kIOReturnBadArgument;
    // Pipe pointers handed out earlier are stale from here on, even if the request fails, because
    // MakePipes creates new objects.
    DropPipes();
    SetupPacket set{request::kInterface, request::kSetInterface, alternateSetting, mNumber, 0};
    IOReturn r = IOReturn(bus->DeviceRequest(mDevice->BusDeviceID(), set, nullptr, nullptr, 100, 500));
    if (r == kIOReturnSuccess)
        mAlternate = UInt8(alternateSetting);
    // Runs on failure too: if a switch from 0 to 1 is refused, mAlternate is still 0 and the pipes
    // of alternate 0 are rebuilt.
    MakePipes();
    return r;
}

IOUSBPipe* IOUSBInterface::GetPipeObj(UInt8 index)
{
    if (!isOpen() || index >= mPipes.size())
        return nullptr;
    return mPipes[index];
}

bool IOUSBInterface::open(IOService* forClient, IOOptionBits options, void* arg)
{
    if (!IOService::open(forClient, options & ~kIOUSBInterfaceOpenAlt, arg))
        return false;
    // The alternate is selected outside the service lock: the request runs
    // frames, and their completions may call back into this interface.
    if ((options & kIOUSBInterfaceOpenAlt) &&
        SetAlternateInterface(forClient, UInt16(uintptr_t(arg))) != kIOReturnSuccess) {
        // Undoes the open, so a caller that gets false holds nothing.
        close(forClient);
        return false;
    }
    return true;
}

bool IOUSBInterface::handleOpen(IOService* forClient, IOOptionBits options, void* arg)
{
    // A refused open must return before MakePipes, which would replace the pipes of the client
    // already inside.
    if (!IOService::handleOpen(forClient, options, arg))
        return false;
    MakePipes();
    return true;
}

void IOUSBInterface::handleClose(IOService* forClient, IOOptionBits options)
{
    DropPipes();
    IOService::handleClose(forClient, options);
}

bool IOUSBInterface::matchPropertyTable(OSDictionary* table, SInt32* score)
{
    if (!NumbersMatch(this, table, {"bInterfaceNumber", "bInterfaceClass", "bInterfaceSubClass", "bInterfaceProtocol"}))
        return false;
    return IOService::matchPropertyTable(table, score);
}

void IOUSBInterface::Disconnect()
{
    DropPipes();
    // With no device, MakePipes creates nothing and SetAlternateInterface reports
    // kIOReturnNoDevice to an open client.
    mDevice = nullptr;
}

void IOUSBInterface::free()
{
    DropPipes();
    IOService::free();
}
