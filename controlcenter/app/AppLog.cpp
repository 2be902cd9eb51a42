/*
 * Passes a printf-style message and its still unformatted argument list on to the platform's log
 * writer.
 */
#include "controlcenter/app/AppLog.h"

#include "platform/system/Log.h"

#include <cstdarg>
#include <syslog.h>

namespace Morvex {

void AppLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    platform::log::Writev(platform::log::Channel::Debug, LOG_DEBUG, format, args);
    va_end(args);
}

} // namespace Morvex
