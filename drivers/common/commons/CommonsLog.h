#pragma once
// Log lines of the device commons: the system log at warning or notice level,
// "log" lines carrying the driver's prefix ("AudioServer: " in the Core Audio
// server driver, "XRLIB: " in the device library).
#include "drivers/tools/DriverBuild.h"
#include "drivers/tools/StepLog.h"
#include "platform/system/Log.h"

#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace commons {
#if defined(TALVO_BUILD_SERVER)
constexpr const char* kLogPrefix = "AudioServer: ";
constexpr const char* kDeviceClassName = "JvASPlugInDevice";
#else
constexpr const char* kLogPrefix = "XRLIB: ";
constexpr const char* kDeviceClassName = "QvOSXDevice";
#endif
} // namespace commons

#define COMMONS_WARNING(...) platform::log::Writef(platform::log::Channel::System, LOG_WARNING, __VA_ARGS__)
#define COMMONS_NOTICE(...) platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, __VA_ARGS__)
// "<prefix><text>\n" at warning level.
#define COMMONS_LOG(text) COMMONS_WARNING("%s%s\n", commons::kLogPrefix, text)
// Traces outside a named tracer scope: the maker's debug output.
#define COMMONS_TRACE(...) platform::log::Writef(platform::log::Channel::Debug, LOG_DEBUG, __VA_ARGS__)

TALVO_DRIVER_END
