#pragma once
// The server driver's log lines outside the IO path (the IO path has
// JvIOLog): a printf-style line to the system log at a syslog priority, and
// the host time in milliseconds that the lines print.
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"

#include <cstdarg>
#include <syslog.h>

namespace jvas {

inline void Log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void Log(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    platform::log::Writev(platform::log::Channel::System, priority, format, args);
    va_end(args);
}

inline long long nowMs() { return static_cast<long long>(mach_absolute_time() / platform::clock::kNsPerMs); }

} // namespace jvas
