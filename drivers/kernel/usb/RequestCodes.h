#pragma once
// Request numbers of USB 2.0 and USB Audio 1.0 that the driver sends its
// devices: the standard interface selection and the audio class's
// current, minimum and maximum requests with the endpoint's sampling
// frequency control.
#include "drivers/kernel/support/KernelNamespace.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

namespace usbrequest {

constexpr uint8_t kSetInterface = 11;

constexpr uint8_t kSetCur = 0x01;
constexpr uint8_t kGetCur = 0x81;
constexpr uint8_t kGetMin = 0x82;
constexpr uint8_t kGetMax = 0x83;

// wValue of an endpoint's SET_CUR and GET_CUR: the sampling frequency.
constexpr uint16_t kSamplingFrequencyControl = 0x0100;

} // namespace usbrequest

TALVO_KERNEL_END
