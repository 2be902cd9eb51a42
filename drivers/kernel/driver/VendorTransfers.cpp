// The audio client's asynchronous transfers on the device's vendor bulk
// pipes: set up under the dispatch lock by the client that owns the vendor
// interface (Req_OpenAsyncVendorInterface), completed on the USB completion
// thread with an asynchronous result to the caller. The set-up runs inside
// the client's call (its method), the completion passes the client's call
// gate itself: a completion that comes after the close finds the client
// without its service and only gives the transfer's records back.
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/UserClients.h"
#include "drivers/kernel/support/KernelMemory.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/usb/IOUSBPipe.h"

#include <cstring>

struct VendorAsyncContext {
    OSAsyncReference64 reference;
    uint32_t referenceCount;
    uint32_t length;
    IOMemoryDescriptor* memory;
};

namespace {

constexpr UInt32 kVendorTransferTimeout = 50;

void freeContext(VendorAsyncContext* context, AudioUserClientTalvo* client)
{
    if (context->memory)
        context->memory->release();
    memFree(context, sizeof *context);
    client->release();
}

} // namespace

IOReturn AudioUserClientTalvo::method_CallDriverVendorWriteAsync(OSObject* target, void*,
                                                                 IOExternalMethodArguments* arguments)
{
    return vendorTransfer(target, arguments, false);
}

IOReturn AudioUserClientTalvo::method_CallDriverVendorReadAsync(OSObject* target, void*,
                                                                IOExternalMethodArguments* arguments)
{
    return vendorTransfer(target, arguments, true);
}

IOReturn AudioUserClientTalvo::vendorTransfer(OSObject* target, IOExternalMethodArguments* arguments, bool read)
{
    auto* self = OSDynamicCast(AudioUserClientTalvo, target);
    if (!self) {
        IOLog("USB: %s\n", "vendor transfer: not a user client");
        return kIOReturnBadArgument;
    }
    return self->startVendorTransfer(arguments, read);
}

IOReturn AudioUserClientTalvo::startVendorTransfer(IOExternalMethodArguments* a, bool read)
{
    QvDevice* device = mKernelDevice ? mKernelDevice->getDevice() : nullptr;
    if (!device) {
        IOLog("USB: %s\n", "vendor transfer: not attached");
        return kIOReturnNotAttached;
    }
    if (!device->m_bStreamingStarted) {
        IOLog("USB: %s\n", "vendor transfer: device is not streaming");
        return kIOReturnNotReady;
    }
    QvKernelDeviceTalvo::UserDispatchLock lock(mKernelDevice, "AUDIOUSERCLIENTCLASS::vendorTransfer");
    if (!a->asyncWakePort || !a->asyncReference) {
        IOLog("USB: %s\n", "vendor transfer: no wake port");
        return kIOReturnBadArgument;
    }
    if (!device->m_pcVarnakVendorInterface) {
        IOLog("USB: %s\n", "vendor transfer: no vendor interface");
        return kIOReturnBadArgument;
    }
    // The pipes belong to the client that opened the vendor interface: no
    // other client's transfer touches them.
    if (device->mVendorInterfaceOwner.load() != clientID()) {
        IOLog("USB: %s\n", "vendor transfer: the vendor interface is not open for this client");
        return kIOReturnExclusiveAccess;
    }
    QvPipeDescriptor* pipe = read ? device->m_pcVarnakVendorInPipe : device->m_pcVarnakVendorOutPipe;
    if (!pipe) {
        IOLog("USB: %s\n", "vendor transfer: no pipe");
        return kIOReturnNotAttached;
    }
    auto* context = static_cast<VendorAsyncContext*>(memAllocZero(sizeof(VendorAsyncContext)));
    if (!context)
        return kIOReturnNoMemory;
    retain();
    const uint32_t words = a->asyncReferenceCount < uint32_t(kOSAsyncRef64Count) ? a->asyncReferenceCount
                                                                                 : uint32_t(kOSAsyncRef64Count);
    std::memcpy(context->reference, a->asyncReference, words * sizeof(io_user_reference_t));
    context->referenceCount = words;
    const mach_vm_address_t address = a->scalarInput[1];
    const uint32_t length = uint32_t(a->scalarInput[2]);
    context->memory = IOMemoryDescriptor::withAddressRange(address, length, read ? kIODirectionIn : kIODirectionOut,
                                                           mOwningTask);
    IOReturn status = context->memory ? context->memory->prepare() : kIOReturnNoMemory;
    if (status == kIOReturnSuccess) {
        context->length = length;
        IOUSBCompletion completion = {this, &AudioUserClientTalvo::ReqComplete, context};
        if (!pipe->mUSBPipe)
            status = kIOUSBUnknownPipeErr;
        else if (read)
            status = pipe->mUSBPipe->Read(context->memory, kVendorTransferTimeout, kVendorTransferTimeout, length,
                                          &completion);
        else
            status = pipe->mUSBPipe->Write(context->memory, kVendorTransferTimeout, kVendorTransferTimeout, length,
                                           &completion);
        if (status != kIOReturnSuccess)
            IOLog("USB: %s 0x%X\n", "vendor transfer: start failed", status);
    }
    if (status != kIOReturnSuccess)
        freeContext(context, this);
    return status;
}

void AudioUserClientTalvo::ReqComplete(void* target, void* parameter, IOReturn status, UInt32 remaining)
{
    auto* self = static_cast<AudioUserClientTalvo*>(target);
    auto* context = static_cast<VendorAsyncContext*>(parameter);
    self->finishVendorTransfer(*context, status, remaining);
    // The transfer's reference on the client goes last, after its call left.
    freeContext(context, self);
}

void AudioUserClientTalvo::finishVendorTransfer(VendorAsyncContext& context, IOReturn status, UInt32 remaining)
{
    ClientCallGate::Call call(mCalls);
    QvDevice* device = call && mKernelDevice ? mKernelDevice->getDevice() : nullptr;
    if (!call || !mKernelDevice)
        IOLog("AUDIOUSERCLIENTCLASS::ReqComplete Dead kernel device\n");
    else if (!device)
        IOLog("AUDIOUSERCLIENTCLASS::ReqComplete Dead device\n");
    if (!device) {
        // Nothing is sent, but the transfer's records are given back.
        context.memory->complete();
        return;
    }
    uint64_t transferred = 0;
    if (status != kIOUSBTransactionTimeout) {
        if (status != kIOReturnSuccess)
            IOLog("AUDIOUSERCLIENTCLASS[%p]::ReqComplete, result = 0x%x , req = %08x, remaining = %08x\n",
                  static_cast<void*>(this), status, context.length, remaining);
        if ((status == kIOReturnSuccess || status == kIOReturnOverrun) && remaining <= context.length)
            transferred = context.length - remaining;
    }
    context.memory->complete();
    if (!hasDied() && device->mVendorInterfaceOwner != 0) {
        io_user_reference_t args[1] = {transferred};
        sendAsyncResult64(context.reference, status, args, 1);
    }
}
