// Kernel headers first: the user header's string macros share names with the
// kernel's constants.
#include "platform/iokit/kernel/IOMemoryDescriptor.h"
#include "platform/system/Log.h"
#include "platform/iokit/kernel/IOUserClient.h"
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/IOUSBInterface.h"
#include "platform/usb/IOUSBPipe.h"

#include "platform/usb/user/IOUSBInterfaceInterface.h"

#include "platform/usb/user/PlugInSupport.h"

#include <atomic>
#include <mutex>

namespace platform::usb::user {

// The interface interface's records and table (the device interface has
// its own of the same names).
namespace interfaceinterface {
namespace {

CFUUIDRef UserClientType()
{
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x6C, 0x17, 0xA4, 0x3E, 0x52, 0x0B, 0x4B, 0x8D, 0x9F, 0x31, 0xE2,
                                          0x48, 0x0D, 0x7C, 0x95, 0x6A);
}

CFUUIDRef InterfaceUUID()
{
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0xD3, 0x40, 0x8E, 0x21, 0x6F, 0xA9, 0x4C, 0x05, 0xB7, 0x5E, 0x19,
                                          0x82, 0xC4, 0x3A, 0x60, 0xF1);
}

// Declared ahead because InterfaceRecord's initialiser takes its address, while the definition has
// to follow the functions it lists. `extern` keeps this a declaration; a const object without it
// would need its initialiser here.
extern const IOUSBInterfaceInterface kInterfaceTable;

// One interface interface: the pointer handed out is the address of
// `table`. `client` stands for the user client that holds the interface
// open on the platform.
struct InterfaceRecord {
    using Family = IOUSBInterface;
    static CFUUIDRef InterfaceID() { return InterfaceUUID(); }

    // Takes over the reference CopyFamilyObject obtained, so nothing is retained here and Free
    // gives it back once.
    explicit InterfaceRecord(IOUSBInterface* i) : itf(i) {}
    void Free();

    // Must stay the first member: Query hands out the address of this field, and From casts that
    // same address straight back to a record.
    const IOUSBInterfaceInterface* table = &kInterfaceTable;
    // Starts at 1 for the caller of Query, which hands out the new record without an AddRef.
    std::atomic<ULONG> refs{1};
    IOUSBInterface* itf;         // retained
    // Doubles as the open flag: null before Open and after Close, and while set it owns one
    // reference.
    IOService* client = nullptr; // while open
    // Made on the first request for an event source and kept across Close and a later Open; Free
    // destroys it.
    IONotificationPortRef port = nullptr;
};

using Records = InterfaceRecords<InterfaceRecord>;

InterfaceRecord* From(void* self) { return Records::From(self); }

// One transfer in flight: the caller's buffer as a memory descriptor, and
// where its completion goes.
struct Transfer {
    IOMemoryDescriptor* memory = nullptr;
    // The requested byte count, kept because the bus reports only what was left over.
    UInt32 size = 0;
    mach_port_t port = 0;
    IOAsyncCallback1 callback = nullptr;
    void* refcon = nullptr;
};

// Runs on the owner's run loop: the result goes to the caller's callback.
void DeliverCompletion(void* callback, IOReturn result, void** args, uint32_t numArgs)
{
    // TransferDone packs the byte count first and the caller's refcon second, so both must be
    // present before the callback can be called.
    if (numArgs < 2)
        return;
    reinterpret_cast<IOAsyncCallback1>(callback)(args[1], result, args[0]);
}

// Runs where the bus completes transfers: the result is queued on the
// owner's port.
void TransferDone(void* target, void*, IOReturn status, UInt32 remaining)
{
    // Ownership of the record passed here when the pipe accepted the transfer. It is deleted last
    // because its port, callback, size and refcon are still read below.
    auto* transfer = static_cast<Transfer*>(target);
    transfer->memory->release();
    OSAsyncReference64 reference = {};
    // The owner's port will call DeliverCompletion, with the caller's own callback travelling in
    // the reference's refcon slot. That leaves the argument array free for the caller's refcon.
    IOUserClient::setAsyncReference64(reference, transfer->port, mach_vm_address_t(uintptr_t(&DeliverCompletion)),
                                      io_user_reference_t(uintptr_t(transfer->callback)));
    // With size 512 and remaining 100 the callback gets 412. A remaining count above size gives 0
    // instead of wrapping round in the unsigned subtraction.
    io_user_reference_t args[2] = {io_user_reference_t(remaining <= transfer->size ? transfer->size - remaining : 0),
                                   io_user_reference_t(uintptr_t(transfer->refcon))};
    platform::log::LogIfRefused(IOUserClient::sendAsyncResult64(reference, status, args, 2), "sendAsyncResult64");
    delete transfer;
}

// A second Close answers kIOReturnNotOpen. The interface is closed before the client is released,
// because the client pointer is what identifies the holder; clearing it lets Open succeed again.
[[nodiscard]] IOReturn Close(void* self)
{
    InterfaceRecord* r = From(self);
    if (!r->client)
        return kIOReturnNotOpen;
    r->itf->close(r->client);
    r->client->release();
    r->client = nullptr;
    return kIOReturnSuccess;
}

void InterfaceRecord::Free()
{
    platform::log::LogIfRefused(Close(this), "Close");
    if (port)
        IONotificationPortDestroy(port);
    // Released last, since Close above still works on the interface.
    itf->release();
}

// Repeated calls reuse the one port and so return the same source. A null `source` is accepted and
// still creates the port, which Submit requires.
[[nodiscard]] IOReturn CreateInterfaceAsyncEventSource(void* self, CFRunLoopSourceRef* source)
{
    InterfaceRecord* r = From(self);
    if (!r->port)
        r->port = IONotificationPortCreate(kIOMasterPortDefault);
    if (source)
        *source = r->port ? IONotificationPortGetRunLoopSource(r->port) : nullptr;
    return r->port ? kIOReturnSuccess : kIOReturnNoMemory;
}

// Takes the interface for this record. The checks run from the most basic refusal to the most
// specific: device gone, interface not published, interface held by someone else. Opening a record
// twice is refused like a foreign holder.
[[nodiscard]] IOReturn Open(void* self)
{
    InterfaceRecord* r = From(self);
    if (r->client)
        return kIOReturnExclusiveAccess;
    if (!r->itf->GetDevice())
        return kIOReturnNoDevice;
    if (!r->itf->isRegistered())
        return kIOReturnNotReady; // not published: no user-space client may have it
    if (r->itf->isOpen())
        return kIOReturnExclusiveAccess; // a driver (or another client) holds it
    // A bare IOService serves as the holder's identity; FindPipe and Close later present the same
    // pointer to the interface.
    IOService* client = OSTypeAlloc(IOService);
    if (!client || !client->init()) {
        if (client)
            client->release();
        return kIOReturnNoMemory;
    }
    // The interface has the last word here, whatever the isOpen test above said. On refusal the
    // new client is dropped and the record stays closed.
    if (!r->itf->open(client)) {
        client->release();
        return kIOReturnExclusiveAccess;
    }
    r->client = client;
    return kIOReturnSuccess;
}

[[nodiscard]] IOReturn GetInterfaceNumber(void* self, UInt8* number)
{
    if (!number)
        return kIOReturnBadArgument;
    *number = From(self)->itf->GetInterfaceNumber();
    return kIOReturnSuccess;
}

[[nodiscard]] IOReturn GetLocationID(void* self, UInt32* location)
{
    if (!location)
        return kIOReturnBadArgument;
    IOUSBDevice* device = From(self)->itf->GetDevice();
    if (!device)
        return kIOReturnNoDevice;
    *location = device->GetLocationID();
    return kIOReturnSuccess;
}

[[nodiscard]] IOReturn GetNumEndpoints(void* self, UInt8* count)
{
    if (!count)
        return kIOReturnBadArgument;
    *count = From(self)->itf->GetNumEndpoints();
    return kIOReturnSuccess;
}

// The pipe behind a pipe reference, for the client that holds the
// interface open.
[[nodiscard]] IOReturn FindPipe(InterfaceRecord* r, UInt8 pipeRef, IOUSBPipe** pipe)
{
    // Tested before the open state, so a caller whose device has gone hears kIOReturnNoDevice even
    // if it never opened the interface.
    if (!r->itf->GetDevice())
        return kIOReturnNoDevice;
    if (!r->client || !r->itf->isOpen(r->client))
        return kIOReturnNotOpen;
    *pipe = pipeRef ? r->itf->GetPipeObj(UInt8(pipeRef - 1)) : nullptr;
    // References start at 1 while GetPipeObj is indexed from 0: pipeRef 1 looks up index 0, and 3
    // looks up index 2. Reference 0, or an index without a pipe, ends as kIOReturnBadArgument.
    return *pipe ? kIOReturnSuccess : kIOReturnBadArgument;
}

// Null output pointers are skipped, so a caller can ask for just some values. If the pipe isn't
// found, no output is written.
[[nodiscard]] IOReturn GetPipeProperties(void* self, UInt8 pipeRef, UInt8* direction, UInt8* number, UInt8* transferType,
                           UInt16* maxPacketSize, UInt8* interval)
{
    IOUSBPipe* pipe = nullptr;
    if (IOReturn r = FindPipe(From(self), pipeRef, &pipe); r != kIOReturnSuccess)
        return r;
    if (direction)
        *direction = pipe->GetDirection();
    if (number)
        *number = pipe->GetEndpointNumber();
    if (transferType)
        *transferType = pipe->GetType();
    if (maxPacketSize)
        *maxPacketSize = pipe->GetMaxPacketSize();
    if (interval)
        *interval = pipe->GetInterval();
    return kIOReturnSuccess;
}

// Common path of both transfer directions. A failure is reported only through the return value;
// once the pipe accepts, the outcome arrives through the callback.
[[nodiscard]] IOReturn Submit(void* self, bool in, UInt8 pipeRef, void* buf, UInt32 size, IOAsyncCallback1 callback, void* refcon)
{
    InterfaceRecord* r = From(self);
    IOUSBPipe* pipe = nullptr;
    if (IOReturn result = FindPipe(r, pipeRef, &pipe); result != kIOReturnSuccess)
        return result;
    if (!buf || !size || !callback)
        return kIOReturnBadArgument;
    if (!r->port)
        return kIOReturnNotReady; // no event source to complete on
    auto* transfer = new Transfer{nullptr, size, IONotificationPortGetMachPort(r->port), callback, refcon};
    transfer->memory = IOMemoryDescriptor::withAddress(buf, size, in ? kIODirectionIn : kIODirectionOut);
    if (!transfer->memory) {
        delete transfer;
        return kIOReturnNoMemory;
    }
    IOUSBCompletion completion{transfer, &TransferDone, nullptr};
    IOReturn result = in ? pipe->Read(transfer->memory, 0, 0, size, &completion)
                         : pipe->Write(transfer->memory, 0, 0, size, &completion);
    // A refused transfer is freed here, on the footing that its completion will not run. After
    // acceptance the record must not be touched, as TransferDone may already have deleted it.
    if (result != kIOReturnSuccess) {
        transfer->memory->release();
        delete transfer;
    }
    return result;
}

[[nodiscard]] IOReturn ReadPipeAsync(void* self, UInt8 pipeRef, void* buf, UInt32 size, IOAsyncCallback1 callback, void* refcon)
{
    return Submit(self, true, pipeRef, buf, size, callback, refcon);
}

[[nodiscard]] IOReturn WritePipeAsync(void* self, UInt8 pipeRef, void* buf, UInt32 size, IOAsyncCallback1 callback, void* refcon)
{
    return Submit(self, false, pipeRef, buf, size, callback, refcon);
}

[[nodiscard]] IOReturn AbortPipe(void* self, UInt8 pipeRef)
{
    IOUSBPipe* pipe = nullptr;
    if (IOReturn r = FindPipe(From(self), pipeRef, &pipe); r != kIOReturnSuccess)
        return r;
    return pipe->Abort();
}

// Filled by position, so the order must match IOUSBInterfaceStruct. Several neighbours, such as
// Open and Close or the two pipe transfers, share a signature, and swapping them would still
// compile.
const IOUSBInterfaceInterface kInterfaceTable = {
    nullptr,
    Records::QueryInterface,
    Records::AddRef,
    Records::Release,
    CreateInterfaceAsyncEventSource,
    Open,
    Close,
    GetInterfaceNumber,
    GetLocationID,
    GetNumEndpoints,
    GetPipeProperties,
    ReadPipeAsync,
    WritePipeAsync,
    AbortPipe,
};

} // namespace
} // namespace interfaceinterface

CFUUIDRef InterfaceUserClientTypeID()
{
    return interfaceinterface::Records::Register(interfaceinterface::UserClientType());
}

// Registers as well, so the plug-in type is known even if a caller asks for this ID first; repeats
// are harmless because Register acts once.
CFUUIDRef InterfaceInterfaceID()
{
    interfaceinterface::Records::Register(interfaceinterface::UserClientType());
    return interfaceinterface::InterfaceUUID();
}

namespace test {
size_t LiveInterfaceInterfaces() { return interfaceinterface::Records::live.load(); }
} // namespace test

} // namespace platform::usb::user
