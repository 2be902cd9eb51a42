/*
 * Formats the plug-in's log lines for the platform's system channel and copies C strings into
 * buffers of a given capacity.
 */
#include "drivers/client/hal/HALPropertySupport.h"

#include "drivers/client/hal/QvAsioDriver.h"
#include "platform/system/Log.h"

#include <syslog.h>

void tracerequest(const char* text, uint32_t selector)
{
    // Most significant byte first, so 0x6D757465 prints as "mute"; the fifth byte ends the string.
    const char code[5] = {char(selector >> 24), char(selector >> 16), char(selector >> 8), char(selector), 0};
    platform::log::Writef(platform::log::Channel::System, LOG_WARNING, "%p %s %s\n", ptrAsioPluginID.load(), text,
                          code);
}

void halNotice(const char* text)
{
    platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, "XRLIB: %s\n", text);
}

void copyStringToTarget(const char* text, char* target, uint32_t& size)
{
    if (!text || !target || size == 0)
        return;
    const size_t length = std::strlen(text);
    if (length + 1 <= size) {
        std::memcpy(target, text, length + 1);
        size = uint32_t(length + 1);
        return;
    }
    // The text has at least `size` characters here; "abcd" into 4 bytes ends as "abc".
    std::memcpy(target, text, size);
    target[size - 1] = 0;
}
