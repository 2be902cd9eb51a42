#pragma once
// The vendor request to a device's registers: bRequest 0x49 with the
// register in wIndex; an OUT request writes wValue's low byte, an IN request
// answers the register's byte.
#include "drivers/kernel/support/KernelNamespace.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

namespace deviceregister {

constexpr uint8_t kRequest = 0x49;

// Registers.
constexpr uint16_t kStatus = 0; // input select, clock source, byte lanes
constexpr uint16_t kCpld = 1;
constexpr uint16_t kDigitalOutSelector = 2;

} // namespace deviceregister

TALVO_KERNEL_END
