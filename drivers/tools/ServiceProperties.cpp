/*
 * Keeps a snapshot of one service's registry properties. update reads a new dictionary and hands
 * it to replace, which swaps it in under mLock, while copy and hasKey read under the same lock.
 * The service handle is not covered by that lock, so setService must not run alongside update.
 */
#include "drivers/tools/ServiceProperties.h"

#include "drivers/tools/IOObjectReferences.h"
#include "platform/system/Log.h"

#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

ServiceProperties::~ServiceProperties()
{
    setService(0, false);
    replace(nullptr);
}

void ServiceProperties::setService(io_service_t service, bool owned)
{
    if (mOwnsService && mService && mService != service)
        releaseIOObject(mService);
    mService = service;
    mOwnsService = owned;
}

void ServiceProperties::replace(CFDictionaryRef properties)
{
    CFDictionaryRef old;
    {
        std::lock_guard lock(mLock);
        old = mProperties;
        mProperties = properties;
    }
    // Released after the lock is dropped, so readers wait only for the pointer swap and not for a
    // large dictionary to be torn down.
    if (old)
        CFRelease(old);
}

IOReturn ServiceProperties::update()
{
    if (!mService)
        return kIOReturnError;
    CFMutableDictionaryRef properties = nullptr;
    const IOReturn result = IORegistryEntryCreateCFProperties(mService, &properties, kCFAllocatorDefault, 0);
    if (result != kIOReturnSuccess && properties) {
        CFRelease(properties);
        properties = nullptr;
    }
    // The reference from the create call passes to replace; after a failed read this is null,
    // which drops the previous snapshot too.
    replace(properties);
    return result;
}

platform::cf::Owned<CFDictionaryRef> ServiceProperties::copy() const
{
    std::lock_guard lock(mLock);
    // The retain must happen under the lock: otherwise replace could release the dictionary
    // between reading the pointer and retaining it.
    if (mProperties)
        CFRetain(mProperties);
    return platform::cf::Owned<CFDictionaryRef>(mProperties);
}

bool ServiceProperties::hasKey(CFStringRef key) const
{
    std::lock_guard lock(mLock);
    return mProperties && CFDictionaryContainsKey(mProperties, key);
}

bool ServiceProperties::forEachService(const char* className, const std::function<void(io_service_t)>& found)
{
    io_iterator_t iterator = 0;
    // The look-up consumes the matching dictionary's reference, so it is not released here.
    const kern_return_t result =
        IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(className), &iterator);
    if (result != kIOReturnSuccess) {
        platform::log::Writef(platform::log::Channel::System, LOG_ERR,
                              "IOServiceGetMatchingServices returned 0x%08x\n\n", unsigned(result));
        return false;
    }
    while (io_service_t service = IOIteratorNext(iterator))
        found(service);
    releaseIOObject(iterator);
    return true;
}

TALVO_DRIVER_END
