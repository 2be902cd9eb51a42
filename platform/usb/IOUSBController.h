#pragma once
// The USB controller as a service: the frame number and the bandwidth left
// for periodic pipes. A USB 2 controller is an IOUSBControllerV2.
#include "platform/iokit/kernel/IOService.h"
#include "platform/usb/IOUSBTypes.h"

namespace platform::usb {
class Bus;
}

class IOUSBController : public IOService {
    OSDeclareDefaultStructors(IOUSBController)
public:
    // The controller's current frame number (all ones when it cannot be read).
    virtual UInt64 GetFrameNumber();
    virtual UInt32 GetFrameNumber32() { return UInt32(GetFrameNumber()); }
    // Bytes per (micro)frame still free for periodic pipes.
    virtual UInt32 GetBandwidthAvailable();

    // Stand-in: the bus this controller drives (null once the bus is gone).
    platform::usb::Bus* SimulatedBus() const { return mBus.load(); }
    void AttachBus(platform::usb::Bus* bus) { mBus = bus; }

private:
    std::atomic<platform::usb::Bus*> mBus{nullptr};
};

class IOUSBControllerV2 : public IOUSBController {
    OSDeclareDefaultStructors(IOUSBControllerV2)
};
