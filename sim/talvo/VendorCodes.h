#pragma once
// The synthesizer's vendor protocol values, shared with the host side.
#include "drivers/common/SynthesizerVendorCodes.h"

namespace sim {
namespace vendor = ::talvo::vendor;
} // namespace sim
