/*
 * Keeps a copy of one kernel service's registry properties and, with writing on, saves it through
 * a file object. Construction selects a service, reads its properties once and then prepares the
 * storage. The property queries refresh the copy first, whereas the file write takes it as it
 * stands, so a caller who wants current values there calls update() beforehand.
 */
#include "drivers/tools/JvIORegistryPrefs.h"

#include "drivers/common/DriverIdentifiers.h"
#include "platform/system/Log.h"

#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

using platform::log::Channel;

JvIORegistryPrefs::JvIORegistryPrefs(bool write, unsigned service) : mWriteToStorage(write)
{
    mProperties.setService(service, false);
    // A failed read is only logged and construction carries on; a later update() reports its own
    // result.
    logFoundKernelDevice(mWriteToStorage, mProperties.update());
    initStorage();
}

JvIORegistryPrefs::JvIORegistryPrefs(bool write) : mWriteToStorage(write)
{
    const bool found = ServiceProperties::forEachService(kTalvoKernelServiceClass, [&](io_service_t service) {
        mProperties.setService(service, true);
        logFoundKernelDevice(mWriteToStorage, mProperties.update());
    });
    // With no service found, mFile stays unprepared unless initStorage() is called later.
    if (!found)
        return;
    initStorage();
}

JvIORegistryPrefs::~JvIORegistryPrefs() = default;

void logFoundKernelDevice(bool willWrite, IOReturn result)
{
    platform::log::Writef(Channel::System, LOG_WARNING,
                          "Found a device of class " TALVO_KERNEL_SERVICE_CLASS " %s, result %08X.\n\n",
                          willWrite ? "Will write file" : "(won't write)", unsigned(result));
}

void JvIORegistryPrefs::initStorage()
{
    if (!mWriteToStorage)
        return;
    mFile.prepare();
    // The file logs a failure; each later write tries the folder again and answers for itself.
    (void)createDirectory();
}

// With writing off, the short circuit answers false without touching the folder.
bool JvIORegistryPrefs::createDirectory() { return mWriteToStorage && mFile.createDirectory(); }

IOReturn JvIORegistryPrefs::update() { return mProperties.update(); }

CFDictionaryRef JvIORegistryPrefs::getProperties()
{
    // A failed refresh gives null, not the older copy.
    return update() == kIOReturnSuccess ? mProperties.copy().release() : nullptr;
}

bool JvIORegistryPrefs::hasProperties()
{
    return update() == kIOReturnSuccess && mProperties.hasKey(CFSTR("ChannelSettings"));
}

bool JvIORegistryPrefs::writePropertiesToStorage()
{
    if (!mWriteToStorage)
        return false;
    return mFile.write(mProperties.copy().get());
}

TALVO_DRIVER_END
