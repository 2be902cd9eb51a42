#pragma once
// Failures a test can inject into the transfers of one endpoint, and the
// record of what crossed the bus.
#include "platform/usb/USBStatus.h"
#include "platform/usb/USBTypes.h"

#include <cstdint>
#include <vector>

namespace platform::usb {

using DeviceId = uint32_t; // 0 = no device

struct Fault {
    enum class Kind {
        Stall,   // the endpoint answers with a stall (and halts, except endpoint 0)
        Timeout, // the device never answers; the transfer runs into its time-out
        Short,   // at most `param` bytes move
        Late,    // the transfer completes `param` frames after it would have
        Fail,    // the transfer fails with `failStatus`
    };
    Kind kind = Kind::Fail;
    uint32_t count = 1; // transfers affected; later transfers succeed
    uint32_t param = 0;
    Status failStatus = status::kDeviceError;

    static Fault Stall(uint32_t n = 1) { return {Kind::Stall, n, 0, status::kPipeStalled}; }
    static Fault Timeout(uint32_t n = 1) { return {Kind::Timeout, n, 0, status::kTransactionTimeout}; }
    static Fault Short(uint32_t bytes, uint32_t n = 1) { return {Kind::Short, n, bytes, status::kUnderrun}; }
    static Fault Late(uint32_t frames, uint32_t n = 1) { return {Kind::Late, n, frames, status::kSuccess}; }
    static Fault FailThenSucceed(uint32_t n, Status s = status::kDeviceError) { return {Kind::Fail, n, 0, s}; }
};

// One transfer (or, for isochronous streams, one (micro)frame) as it crossed
// the bus.
struct CapturedTransfer {
    uint64_t frame = 0;
    uint32_t microframe = 0;
    DeviceId device = 0;
    uint8_t endpoint = 0; // address; 0 for control
    TransferType type = TransferType::Control;
    SetupPacket setup;    // control only
    std::vector<uint8_t> data;
    Status status = status::kSuccess;
};

} // namespace platform::usb
