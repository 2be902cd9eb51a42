#pragma once
// Completion codes of the simulated bus. They carry the numbers of the
// platform's IOKit and USB family return codes, so a transfer's status can be
// handed to kernel code unchanged.
#include <cstdint>

namespace platform::usb {

using Status = uint32_t;

namespace status {
constexpr Status kSuccess = 0;
constexpr Status kError = 0xE00002BC;
constexpr Status kNoMemory = 0xE00002BD;
constexpr Status kNoDevice = 0xE00002C0;        // device unplugged or gone
constexpr Status kBadArgument = 0xE00002C2;
constexpr Status kExclusiveAccess = 0xE00002C5; // another client holds it
constexpr Status kIOError = 0xE00002CA;
constexpr Status kNotOpen = 0xE00002CD;
constexpr Status kBusy = 0xE00002D5;
constexpr Status kUnderrun = 0xE00002E7;        // fewer bytes than asked for
constexpr Status kOverrun = 0xE00002E8;         // device sent more than asked
constexpr Status kDeviceError = 0xE00002E9;
constexpr Status kAborted = 0xE00002EB;
constexpr Status kNoBandwidth = 0xE00002EC;
constexpr Status kIsoTooOld = 0xE00002EF;       // start frame not in the future
constexpr Status kPipeStalled = 0xE000404F;
constexpr Status kTransactionTimeout = 0xE0004051;
constexpr Status kUnknownPipe = 0xE0004061;
} // namespace status

// Short name of a status for logs and test messages ("aborted", "stalled" ...).
const char* StatusName(Status s);

} // namespace platform::usb
