#pragma once
// One endpoint of a device's configuration in force, as a driver holds it.
// Transfers complete through the completion records, on the bus's completion
// context, never inside the submitting call.
#include "platform/iokit/kernel/IOMemoryDescriptor.h"
#include "platform/usb/ConfigurationLayout.h"
#include "platform/usb/Faults.h"
#include "platform/usb/IOUSBTypes.h"

namespace platform::usb {
class Bus;
}

class IOUSBPipe : public OSObject {
    OSDeclareDefaultStructors(IOUSBPipe)
public:
    // Stand-in: the pipe of `endpoint` (address 0: the control pipe).
    [[nodiscard]] static IOUSBPipe* withEndpoint(platform::usb::Bus* bus, platform::usb::DeviceId device,
                                   const platform::usb::EndpointLayout& endpoint);

    UInt8 GetDirection() const;      // kUSBIn, kUSBOut, kUSBAnyDirn for the control pipe
    UInt8 GetType() const;           // kUSBControl, kUSBIsoc, kUSBBulk, kUSBInterrupt
    UInt8 GetEndpointNumber() const;
    UInt8 GetAddress() const { return mEndpoint.address; }
    UInt16 GetMaxPacketSize() const; // bytes per transaction, or the policy set for the pipe
    UInt8 GetInterval() const { return mEndpoint.interval; }

    // Reserves bandwidth for an isochronous or interrupt pipe.
    [[nodiscard]] IOReturn SetPipePolicy(UInt16 maxPacketSize, UInt8 maxInterval);
    // Completes every queued transfer with kIOReturnAborted.
    [[nodiscard]] IOReturn Abort();
    [[nodiscard]] IOReturn ClearPipeStall(bool withDeviceRequest);
    [[nodiscard]] IOReturn ClearStall() { return ClearPipeStall(false); }
    [[nodiscard]] IOReturn Reset() { return ClearPipeStall(false); }

    // Low-latency isochronous transfers scheduled from `frameStart`.
    [[nodiscard]] IOReturn Read(IOMemoryDescriptor* buffer, UInt64 frameStart, UInt32 numFrames,
                  IOUSBLowLatencyIsocFrame* frameList, IOUSBLowLatencyIsocCompletion* completion,
                  UInt32 updateFrequency = 0);
    [[nodiscard]] IOReturn Write(IOMemoryDescriptor* buffer, UInt64 frameStart, UInt32 numFrames,
                   IOUSBLowLatencyIsocFrame* frameList, IOUSBLowLatencyIsocCompletion* completion,
                   UInt32 updateFrequency = 0);

    // Bulk and interrupt transfers; time-outs in ms (0 = none).
    [[nodiscard]] IOReturn Read(IOMemoryDescriptor* buffer, UInt32 noDataTimeout, UInt32 completionTimeout, IOByteCount reqCount,
                  IOUSBCompletion* completion);
    [[nodiscard]] IOReturn Read(IOMemoryDescriptor* buffer, UInt32 noDataTimeout, UInt32 completionTimeout, IOByteCount reqCount,
                  IOUSBCompletionWithTimeStamp* completion);
    [[nodiscard]] IOReturn Write(IOMemoryDescriptor* buffer, UInt32 noDataTimeout, UInt32 completionTimeout, IOByteCount reqCount,
                   IOUSBCompletion* completion);

    // Stand-in: the device is gone; every later call fails with kIOReturnNoDevice.
    void Disconnect() { mBus = nullptr; }

private:
    [[nodiscard]] IOReturn Isoch(bool in, IOMemoryDescriptor* buffer, UInt64 frameStart, UInt32 numFrames,
                   IOUSBLowLatencyIsocFrame* frameList, IOUSBLowLatencyIsocCompletion* completion,
                   UInt32 updateFrequency);
    template <typename Submit>
    [[nodiscard]] IOReturn WithBuffer(IOMemoryDescriptor* buffer, IOByteCount needed, Submit submit);
    template <typename Done>
    [[nodiscard]] IOReturn Stream(bool in, IOMemoryDescriptor* buffer, UInt32 noDataTimeout, UInt32 completionTimeout,
                    IOByteCount reqCount, Done done);

    std::atomic<platform::usb::Bus*> mBus{nullptr};
    platform::usb::DeviceId mDevice = 0;
    platform::usb::EndpointLayout mEndpoint;
    UInt16 mPolicy = 0; // bytes reserved by SetPipePolicy, 0 = none
};
