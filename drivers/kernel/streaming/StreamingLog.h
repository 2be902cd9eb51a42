#pragma once
// Kernel log lines of the streaming code ("USB: " lines of the driver).
#include "platform/system/Log.h"

#include <cstdarg>
#include <syslog.h>

namespace talvo::streaming {

__attribute__((format(printf, 1, 2))) inline void KernelLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    platform::log::Writev(platform::log::Channel::Kernel, LOG_NOTICE, format, args);
    va_end(args);
}

} // namespace talvo::streaming
