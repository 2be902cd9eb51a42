/*
 * Looks up the driver's kernel services on construction, reads and logs their properties, and
 * afterwards serves or stores the copy held in mProperties. The file is prepared only when a
 * service was found and writing was requested. Without a service, update fails and getProperties
 * returns null.
 */
#include "drivers/tools/QvIORegistryPrefs.h"

#include "drivers/common/DriverIdentifiers.h"
#include "drivers/tools/JvIORegistryPrefs.h"
#include "drivers/tools/OSXAsioRegistry.h"
#include "platform/system/Log.h"

#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

using platform::log::Channel;

QvIORegistryPrefs::QvIORegistryPrefs(bool write) : mWriteToStorage(write)
{
    const bool found = ServiceProperties::forEachService(kTalvoKernelServiceClass, [&](io_service_t service) {
        mProperties.setService(service, true);
        logFoundKernelDevice(mWriteToStorage, mProperties.update());
        showCFObj(CFSTR("Prefs: %@"), mProperties.copy().get());
    });
    if (!found)
        return;
    if (mWriteToStorage)
        mFile.prepare();
}

QvIORegistryPrefs::~QvIORegistryPrefs() = default;

IOReturn QvIORegistryPrefs::update() { return mProperties.service() ? mProperties.update() : kIOReturnError; }

CFDictionaryRef QvIORegistryPrefs::getProperties()
{
    // release passes the reference on, so the caller must CFRelease the dictionary.
    return update() == kIOReturnSuccess ? mProperties.copy().release() : nullptr;
}

bool QvIORegistryPrefs::createDirectory() { return mWriteToStorage && mFile.createDirectory(); }

bool QvIORegistryPrefs::writeProperties()
{
    if (!mWriteToStorage)
        return false;
    // Writes the copy already held without reading it again, so call update first when current
    // values matter.
    return mFile.write(mProperties.copy().get());
}

TALVO_DRIVER_END
