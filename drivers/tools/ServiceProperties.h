#pragma once
// A copy of all the registry properties of one kernel service, refreshed on
// request. The copy is swapped under a short lock, and readers get a
// reference of their own, so a reader never holds a released dictionary
// while another thread refreshes.
#include "platform/corefoundation/CFOwned.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/iokit/user/IOKitLib.h"

#include <functional>
#include <mutex>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

class ServiceProperties {
public:
    ServiceProperties() = default;
    ~ServiceProperties();
    ServiceProperties(const ServiceProperties&) = delete;
    ServiceProperties& operator=(const ServiceProperties&) = delete;

    // The service whose properties are copied. `owned`: this object holds
    // the caller's reference to it and releases it when it is replaced or
    // destroyed.
    void setService(io_service_t service, bool owned);
    io_service_t service() const { return mService; }

    // Replaces the copy by a new one; kIOReturnError without a service. On
    // a failed read there is no copy afterwards.
    [[nodiscard]] IOReturn update();
    // The copy with a reference of the caller's own, or null.
    platform::cf::Owned<CFDictionaryRef> copy() const;
    bool hasKey(CFStringRef key) const;

    // Calls `found` for every service of `className` (with a reference for
    // the callee). False, logged, when the look-up fails.
    static bool forEachService(const char* className, const std::function<void(io_service_t)>& found);

private:
    void replace(CFDictionaryRef properties);

    io_service_t mService = 0;
    bool mOwnsService = false;
    mutable std::mutex mLock; // guards mProperties
    CFDictionaryRef mProperties = nullptr;
};

TALVO_DRIVER_END
