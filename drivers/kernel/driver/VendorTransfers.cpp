// The audio client's asynchronous transfers on the device's vendor bulk
// pipes: set up under the dispatch lock by the client that owns the vendor
// interface (Req_OpenAsyncVendorInterface), completed on the USB completion
// thread with an asynchronous result to the caller. The set-up runs inside
// the client's call (its method), the completion passes the client's call
// gate itself: a completion that comes after the close finds the client
// without its service and only gives the transfer's records back.
#include "drivers/kernel/driver/DriverTestPoints.h"
#include "drivers/tools/StepLog.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/UserClients.h"
#include "drivers/kernel/support/KernelMemory.h"
#include "drivers/kernel/usb/QvPipeDescriptor.h"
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
// A close waits this long at most for its transfers to come back: aborted
// ones come at once, others end by their time-outs.
constexpr uint32_t kCloseWaitMs = 4 * kVendorTransferTimeout;
constexpr uint32_t kClosePollMs = 1;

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
    // The stream's state is read under the lock: a sleep or a new
    // configuration meeting the call comes wholly before or after it.
    QvKernelDeviceTalvo::UserDispatchLock lock(mKernelDevice, "AUDIOUSERCLIENTCLASS::vendorTransfer");
    if (!device->m_bStreamingStarted) {
        IOLog("USB: %s\n", "vendor transfer: device is not streaming");
        return kIOReturnNotReady;
    }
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
        // Counted before the bus may complete it.
        mVendorTransfers.fetch_add(1, std::memory_order_acq_rel);
        IOUSBCompletion completion = {this, &AudioUserClientTalvo::ReqComplete, context};
        if (!pipe->mUSBPipe)
            status = kIOUSBUnknownPipeErr;
        else if (read)
            status = pipe->mUSBPipe->Read(context->memory, kVendorTransferTimeout, kVendorTransferTimeout, length,
                                          &completion);
        else
            status = pipe->mUSBPipe->Write(context->memory, kVendorTransferTimeout, kVendorTransferTimeout, length,
                                           &completion);
        if (status != kIOReturnSuccess) {
            IOLog("USB: %s 0x%X\n", "vendor transfer: start failed", status);
            mVendorTransfers.fetch_sub(1, std::memory_order_acq_rel);
        }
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
    // Off the bus: a close waiting for it may go on.
    self->mVendorTransfers.fetch_sub(1, std::memory_order_acq_rel);
    // The transfer's reference on the client goes last, after its call left.
    freeContext(context, self);
}

void AudioUserClientTalvo::endVendorTransfers()
{
    {
        // The owner and the pipes change under the dispatch lock.
        QvKernelDeviceTalvo::UserDispatchLock lock(mKernelDevice, "AUDIOUSERCLIENTCLASS::clientClose");
        QvDevice* device = mKernelDevice ? mKernelDevice->getDevice() : nullptr;
        if (device) {
            // Ownership belongs to a connection that exists: a later client
            // (perhaps at this object's address) must not inherit it.
            uint64_t owner = clientID();
            const bool owned = device->mVendorInterfaceOwner.compare_exchange_strong(owner, 0);
            // Transfers on pipes this connection owned, or that nobody owns
            // now, are taken off the bus; another owner's are left alone.
            if (mVendorTransfers.load(std::memory_order_acquire) != 0 &&
                (owned || device->mVendorInterfaceOwner.load() == 0)) {
                for (QvPipeDescriptor* pipe : {device->m_pcVarnakVendorInPipe, device->m_pcVarnakVendorOutPipe})
                    if (pipe)
                        pipe->abort();
            }
        }
    }
    for (uint32_t waited = 0; mVendorTransfers.load(std::memory_order_acquire) != 0; waited += kClosePollMs) {
        if (waited >= kCloseWaitMs) {
            IOLog("USB: %s\n", "AUDIOUSERCLIENTCLASS::clientClose vendor transfers still on the bus");
            return;
        }
        if (waited == 0)
            reachTestPoint(DriverTestPoint::CloseWaitsForTransfers);
        IOSleep(kClosePollMs);
    }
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
        logIfRefused(context.memory->complete(), "complete");
        return;
    }
    reachTestPoint(DriverTestPoint::VendorTransferCompleting);
    uint64_t transferred = 0;
    if (status != kIOUSBTransactionTimeout) {
        if (status != kIOReturnSuccess)
            IOLog("AUDIOUSERCLIENTCLASS[%p]::ReqComplete, result = 0x%x , req = %08x, remaining = %08x\n",
                  static_cast<void*>(this), status, context.length, remaining);
        if ((status == kIOReturnSuccess || status == kIOReturnOverrun) && remaining <= context.length)
            transferred = context.length - remaining;
    }
    logIfRefused(context.memory->complete(), "complete");
    if (!hasDied() && device->mVendorInterfaceOwner != 0) {
        io_user_reference_t args[1] = {transferred};
        logIfRefused(sendAsyncResult64(context.reference, status, args, 1), "sendAsyncResult64");
    }
}
