/*
 * Wraps the variable arguments in a va_list and passes them on at LOG_WARNING priority.
 */
#include "platform/coreaudio/CADebugMacros.h"

#include "platform/system/Log.h"

#include <cstdarg>
#include <syslog.h>

void LogWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    platform::log::Writev(platform::log::Channel::System, LOG_WARNING, format, args);
    va_end(args);
}
