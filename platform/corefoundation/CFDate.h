#pragma once
// Core Foundation time: seconds as doubles. Absolute time here counts the
// seconds of the host clock (platform/system), so run-loop timers follow
// virtual time in tests.
#include "platform/corefoundation/CFBase.h"

#include <cstdint>

extern "C" {

typedef double CFTimeInterval;
typedef double CFAbsoluteTime;

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);

} // extern "C"

namespace platform::cf {
// Host-clock nanoseconds of an absolute time (0 for times before the clock's
// start) and back.
uint64_t HostNanos(CFAbsoluteTime time);
CFAbsoluteTime AbsoluteTime(uint64_t hostNanos);
} // namespace platform::cf
