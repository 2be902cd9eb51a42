/*
 * Carries a driver's transfers on one endpoint to the bus and reports their end through the
 * caller's completion record. The public Read and Write calls lead to Isoch or Stream, which check
 * the endpoint's type and direction and pass a submit step to WithBuffer. WithBuffer maps the
 * memory and keeps the mapping and the pipe alive until the completion has run. Operations load
 * the bus pointer once into a local, so a Disconnect in between cannot turn it null halfway
 * through.
 */
#include "platform/usb/IOUSBPipe.h"
#include "platform/system/Log.h"

#include "platform/usb/Bus.h"

using namespace platform::usb;

OSDefineMetaClassAndStructors(IOUSBPipe, OSObject)

namespace {

// A mapping of the caller's buffer that lives until the transfer completes.
struct MappedBuffer {
    // Has no destructor to release it, because it must outlast this object: WithBuffer takes over
    // the reference.
    IOMemoryMap* map = nullptr;
    uint8_t* bytes = nullptr;
    IOByteCount length = 0;

    explicit MappedBuffer(IOMemoryDescriptor* buffer)
    {
        // A null buffer and a failed mapping both leave bytes null; WithBuffer tells them apart by
        // looking at the buffer.
        if (buffer && (map = buffer->map())) {
            bytes = reinterpret_cast<uint8_t*>(uintptr_t(map->getVirtualAddress()));
            length = map->getLength();
        }
    }
};

} // namespace

IOUSBPipe* IOUSBPipe::withEndpoint(Bus* bus, DeviceId device, const EndpointLayout& endpoint)
{
    IOUSBPipe* pipe = OSTypeAlloc(IOUSBPipe);
    if (!pipe)
        return nullptr;
    pipe->mBus = bus;
    pipe->mDevice = device;
    pipe->mEndpoint = endpoint;
    return pipe;
}

UInt8 IOUSBPipe::GetDirection() const
{
    // The control pipe moves data both ways, so the direction bit of address 0 says nothing.
    if (mEndpoint.address == 0)
        return kUSBAnyDirn;
    return mEndpoint.IsIn() ? kUSBIn : kUSBOut;
}

// The cast relies on TransferType having the same numbers as the kUSB type constants.
UInt8 IOUSBPipe::GetType() const { return mEndpoint.address == 0 ? UInt8(kUSBControl) : UInt8(mEndpoint.Type()); }

UInt8 IOUSBPipe::GetEndpointNumber() const { return mEndpoint.Number(); }

// A policy of 96 hides an endpoint size of 192; a policy of 0 brings 192 back.
UInt16 IOUSBPipe::GetMaxPacketSize() const { return mPolicy ? mPolicy : mEndpoint.PacketSize(); }

IOReturn IOUSBPipe::SetPipePolicy(UInt16 maxPacketSize, UInt8 maxInterval)
{
    Bus* bus = mBus.load();
    if (!bus)
        return kIOReturnNoDevice;
    IOReturn r = IOReturn(bus->SetPipePolicy(mDevice, mEndpoint.address, maxPacketSize, maxInterval));
    // Recorded only once the bus has accepted it, so a refused reservation leaves the reported
    // size as it was.
    if (r == kIOReturnSuccess)
        mPolicy = maxPacketSize;
    return r;
}

IOReturn IOUSBPipe::Abort()
{
    Bus* bus = mBus.load();
    return bus ? IOReturn(bus->Abort(mDevice, mEndpoint.address)) : kIOReturnNoDevice;
}

IOReturn IOUSBPipe::ClearPipeStall(bool withDeviceRequest)
{
    Bus* bus = mBus.load();
    if (!bus)
        return kIOReturnNoDevice;
    // Queued transfers are aborted before the stall is cleared, so they do not carry on
    // afterwards. A refused abort is only logged; the result is that of ClearStall.
    platform::log::LogIfRefused(bus->Abort(mDevice, mEndpoint.address), "Abort");
    return IOReturn(bus->ClearStall(mDevice, mEndpoint.address, withDeviceRequest));
}

// Calls submit with the mapped bytes and a finished callback. The submit step must arrange for
// finished to run exactly once if it returns success, and never if it returns an error, since the
// error path here calls it itself.
template <typename Submit>
IOReturn IOUSBPipe::WithBuffer(IOMemoryDescriptor* buffer, IOByteCount needed, Submit submit)
{
    MappedBuffer mapped(buffer);
    if (!mapped.bytes)
        return buffer ? kIOReturnNoMemory : kIOReturnBadArgument;
    IOMemoryMap* map = mapped.map;
    // For example, 1024 bytes needed against 512 mapped is refused before anything is queued. The
    // pipe is not yet retained, so only the mapping is given back.
    if (needed > mapped.length) {
        map->release();
        return kIOReturnBadArgument;
    }
    // The mapping and the pipe live until the transfer's completion has run.
    retain();
    // Captures the map pointer by value because the local holder is gone when a queued transfer
    // ends. The pipe's release comes last, as it may free this object.
    auto finished = [this, map] {
        map->release();
        release();
    };
    Status s = submit(mapped.bytes, finished);
    // A refused transfer has no completion to wait for, so both references are dropped now.
    if (s != status::kSuccess)
        finished();
    return IOReturn(s);
}

IOReturn IOUSBPipe::Isoch(bool in, IOMemoryDescriptor* buffer, UInt64 frameStart, UInt32 numFrames,
                          IOUSBLowLatencyIsocFrame* frameList, IOUSBLowLatencyIsocCompletion* completion,
                          UInt32 updateFrequency)
{
    Bus* bus = mBus.load();
    if (!bus)
        return kIOReturnNoDevice;
    // Checked before the frame list is read below. The direction must agree with the endpoint, so
    // Read on an OUT endpoint is a bad argument.
    if (!completion || !completion->action || !frameList || mEndpoint.Type() != TransferType::Isochronous ||
        mEndpoint.IsIn() != in)
        return kIOReturnBadArgument;
    // The buffer must cover the sum of all requested frame sizes: three frames of 192 bytes need
    // 576.
    IOByteCount needed = 0;
    for (UInt32 i = 0; i < numFrames; ++i)
        needed += frameList[i].frReqCount;
    // The record is copied, so the caller's may go once this returns. The frame list is passed on
    // by pointer and must stay valid until the completion has run.
    IOUSBLowLatencyIsocCompletion done = *completion;
    return WithBuffer(buffer, needed, [&](uint8_t* bytes, auto finished) {
        return bus->SubmitIsoch(mDevice, mEndpoint.address, bytes, frameStart, numFrames, frameList, updateFrequency,
                                [done, frameList, finished](Status st) {
                                    // The client's action runs before finished, while the mapping
                                    // and the pipe are still held.
                                    done.action(done.target, done.parameter, IOReturn(st), frameList);
                                    finished();
                                });
    });
}

IOReturn IOUSBPipe::Read(IOMemoryDescriptor* buffer, UInt64 frameStart, UInt32 numFrames,
                         IOUSBLowLatencyIsocFrame* frameList, IOUSBLowLatencyIsocCompletion* completion,
                         UInt32 updateFrequency)
{
    return Isoch(true, buffer, frameStart, numFrames, frameList, completion, updateFrequency);
}

IOReturn IOUSBPipe::Write(IOMemoryDescriptor* buffer, UInt64 frameStart, UInt32 numFrames,
                          IOUSBLowLatencyIsocFrame* frameList, IOUSBLowLatencyIsocCompletion* completion,
                          UInt32 updateFrequency)
{
    return Isoch(false, buffer, frameStart, numFrames, frameList, completion, updateFrequency);
}

// Shared path of bulk and interrupt transfers. The done callable hides which completion record the
// caller used, receiving status, remaining count and time stamp alike.
template <typename Done>
IOReturn IOUSBPipe::Stream(bool in, IOMemoryDescriptor* buffer, UInt32 noDataTimeout, UInt32 completionTimeout,
                           IOByteCount reqCount, Done done)
{
    Bus* bus = mBus.load();
    if (!bus)
        return kIOReturnNoDevice;
    TransferType type = mEndpoint.Type();
    if ((type != TransferType::Bulk && type != TransferType::Interrupt) || mEndpoint.IsIn() != in)
        return kIOReturnBadArgument;
    // This lambda may capture by reference because WithBuffer calls it before returning; the inner
    // one runs later and so copies what it needs.
    return WithBuffer(buffer, reqCount, [&](uint8_t* bytes, auto finished) {
        return bus->SubmitStream(mDevice, mEndpoint.address, bytes, UInt32(reqCount), noDataTimeout,
                                 completionTimeout, [done, finished](Status st, uint32_t remaining, uint64_t when) {
                                     done(IOReturn(st), remaining, when);
                                     finished();
                                 });
    });
}

IOReturn IOUSBPipe::Read(IOMemoryDescriptor* buffer, UInt32 noDataTimeout, UInt32 completionTimeout,
                         IOByteCount reqCount, IOUSBCompletion* completion)
{
    if (!completion || !completion->action)
        return kIOReturnBadArgument;
    IOUSBCompletion c = *completion;
    // This record has no place for a time stamp, so the one from the bus is dropped.
    return Stream(true, buffer, noDataTimeout, completionTimeout, reqCount,
                  [c](IOReturn st, UInt32 remaining, AbsoluteTime) { c.action(c.target, c.parameter, st, remaining); });
}

IOReturn IOUSBPipe::Read(IOMemoryDescriptor* buffer, UInt32 noDataTimeout, UInt32 completionTimeout,
                         IOByteCount reqCount, IOUSBCompletionWithTimeStamp* completion)
{
    if (!completion || !completion->action)
        return kIOReturnBadArgument;
    IOUSBCompletionWithTimeStamp c = *completion;
    return Stream(true, buffer, noDataTimeout, completionTimeout, reqCount,
                  [c](IOReturn st, UInt32 remaining, AbsoluteTime when) {
                      c.action(c.target, c.parameter, st, remaining, when);
                  });
}

IOReturn IOUSBPipe::Write(IOMemoryDescriptor* buffer, UInt32 noDataTimeout, UInt32 completionTimeout,
                          IOByteCount reqCount, IOUSBCompletion* completion)
{
    if (!completion || !completion->action)
        return kIOReturnBadArgument;
    IOUSBCompletion c = *completion;
    return Stream(false, buffer, noDataTimeout, completionTimeout, reqCount,
                  [c](IOReturn st, UInt32 remaining, AbsoluteTime) { c.action(c.target, c.parameter, st, remaining); });
}
