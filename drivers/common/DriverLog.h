#pragma once
// Log lines of the shared driver code: the kernel log in the kernel driver's
// build, the system log in the user-space drivers.
#include "drivers/common/KernelBuild.h"
#include "platform/system/Log.h"

#include <syslog.h>

#define JV_DRIVER_LOG(...)                                                                              \
    platform::log::Writef(TALVO_KERNEL_BUILD ? platform::log::Channel::Kernel : platform::log::Channel::System, \
                          LOG_WARNING, __VA_ARGS__)
