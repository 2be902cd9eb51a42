#pragma once
// The older form of the registry-properties holder: it always finds the
// driver's services itself and shows each copy in the log. Kept in the
// library; nothing uses it.
#include "drivers/tools/RegistryPropertiesFile.h"
#include "drivers/tools/ServiceProperties.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

class QvIORegistryPrefs {
public:
    explicit QvIORegistryPrefs(bool write);
    virtual ~QvIORegistryPrefs();
    QvIORegistryPrefs(const QvIORegistryPrefs&) = delete;
    QvIORegistryPrefs& operator=(const QvIORegistryPrefs&) = delete;

    // Re-reads the properties when a service is known.
    [[nodiscard]] IOReturn update();
    // Updates, then the copy with one reference for the caller, or null.
    CFDictionaryRef getProperties();
    [[nodiscard]] bool writeProperties();
    [[nodiscard]] bool createDirectory();

private:
    const bool mWriteToStorage;
    ServiceProperties mProperties;
    RegistryPropertiesFile mFile{"QvIORegistryPrefs"};
};

TALVO_DRIVER_END
