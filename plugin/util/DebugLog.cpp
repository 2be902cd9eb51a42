/*
 * Routes each printf-style line, as a va_list, to the real-time keeper or the debug channel, and
 * answers false on both paths.
 */
#include "plugin/util/DebugLog.h"

#include "platform/system/Log.h"
#include "plugin/util/RealTimeLog.h"

#include <cstdarg>
#include <syslog.h>

bool debug(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (insideRealTimeCall())
        keepRealTimeLine(format, args);
    else
        platform::log::Writev(platform::log::Channel::Debug, LOG_DEBUG, format, args);
    va_end(args);
    return false;
}

void OpenLog(int) {}

void CloseLog() {}
