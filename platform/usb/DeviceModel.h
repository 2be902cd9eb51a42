#pragma once
// What a simulated device implements so that the bus can drive it. The bus
// plays the host controller: it sends setup packets, polls IN endpoints and
// hands over OUT packets, one (micro)frame at a time. A device never calls the
// bus back synchronously; what it wants of the bus (a re-enumeration) goes
// through its DeviceLink, which the bus carries out between frames.
#include "platform/usb/USBStatus.h"
#include "platform/usb/USBTypes.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::usb {

// Result of a control transfer as the device answers it.
struct ControlReply {
    Status status = status::kSuccess; // kPipeStalled for a request it refuses
    uint32_t length = 0;              // data-stage bytes moved
    static ControlReply Stall() { return {status::kPipeStalled, 0}; }
    static ControlReply Ok(uint32_t length = 0) { return {status::kSuccess, length}; }
};

// The device's handle on the bus, given at attachment.
class DeviceLink {
public:
    virtual ~DeviceLink() = default;
    // Detach and attach again after the current frame, as a device does that
    // restarts with other descriptors (a switch into its boot loader).
    virtual void RequestReenumeration() = 0;
    // Current frame number and the host time at which it began.
    virtual uint64_t Frame() const = 0;
    virtual uint64_t FrameHostTime() const = 0;
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // The fastest speed the device can run at; the bus may run it slower.
    virtual Speed MaxSpeed() const = 0;

    // Plugged in (or re-enumerated) at `speed`. The link stays valid until
    // Detached.
    virtual void Attached(DeviceLink& link, Speed speed) = 0;
    virtual void Detached() = 0;
    // Port reset: address 0, unconfigured, endpoints un-halted.
    virtual void BusReset() = 0;

    // Control transfer on endpoint 0. `data` is the data stage: for an IN
    // request the buffer to fill (wLength bytes), for an OUT request the
    // bytes the host sent.
    virtual ControlReply Control(const SetupPacket& setup, std::span<uint8_t> data) = 0;

    // Start of a frame (microframe 0) or of a later microframe at high speed.
    virtual void StartOfFrame(uint64_t frame, uint32_t microframe) = 0;

    // Isochronous IN token: fill at most packet.size() bytes; returns the
    // count. Isochronous OUT: the packet of this (micro)frame.
    virtual size_t IsochronousIn(uint8_t address, std::span<uint8_t> packet) = 0;
    virtual void IsochronousOut(uint8_t address, std::span<const uint8_t> packet) = 0;

    // Bulk or interrupt IN token: one packet of at most packet.size() bytes,
    // or -1 to NAK (nothing to send now). OUT: false to NAK the packet.
    virtual int PacketIn(uint8_t address, std::span<uint8_t> packet) = 0;
    [[nodiscard]] virtual bool PacketOut(uint8_t address, std::span<const uint8_t> packet) = 0;
};

} // namespace platform::usb
