#pragma once
// A step a driver goes on without, as it always did (a property published
// for the user side, a setting stored, a request whose effect the device's
// own state shows next): one that did not work is logged, in the kernel log
// by the kernel driver, in the system log by the user-space drivers. Not for
// the real-time paths, which print nothing.
#include "drivers/tools/DriverBuild.h"

#include <cstdint>

#if defined(TALVO_BUILD_KERNEL)
#include "platform/iokit/kernel/IOLib.h"
#else
#include "platform/system/Log.h"

#include <syslog.h>
#endif
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

// "<step> failed" when `worked` is false.
inline void logIfFailed(bool worked, const char* step)
{
    if (worked)
        return;
#if defined(TALVO_BUILD_KERNEL)
    IOLog("%s failed\n", step);
#else
    platform::log::Writef(platform::log::Channel::System, LOG_WARNING, "%s failed\n", step);
#endif
}

// "<step> refused (<status>)" for a status other than 0 (every status family
// of the platform, IOReturn, kern_return_t, OSStatus, counts 0 as success).
inline void logIfRefused(int32_t status, const char* step)
{
    if (status == 0)
        return;
#if defined(TALVO_BUILD_KERNEL)
    IOLog("%s refused (0x%08X)\n", step, unsigned(status));
#else
    platform::log::Writef(platform::log::Channel::System, LOG_WARNING, "%s refused (0x%08X)\n", step, unsigned(status));
#endif
}

TALVO_DRIVER_END
