#pragma once
// A copy of all the registry properties of one kernel service of the
// synthesizer's driver, for the user-space drivers: refreshed on request,
// and written as an XML property list to the shared folder by a holder made
// with writing on (the drivers make theirs with writing off).
#include "drivers/tools/RegistryPropertiesFile.h"
#include "drivers/tools/ServiceProperties.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

// Logs that a service of the driver was found and how its properties read.
void logFoundKernelDevice(bool willWrite, IOReturn result);

class JvIORegistryPrefs {
public:
    // The given service (the caller keeps its own reference to it).
    JvIORegistryPrefs(bool write, unsigned service);
    // Finds the driver's services itself; the last one found is kept.
    explicit JvIORegistryPrefs(bool write);
    virtual ~JvIORegistryPrefs();
    JvIORegistryPrefs(const JvIORegistryPrefs&) = delete;
    JvIORegistryPrefs& operator=(const JvIORegistryPrefs&) = delete;

    // Makes the storage folder with writing on; logs a failure.
    void initStorage();
    [[nodiscard]] bool createDirectory();
    [[nodiscard]] IOReturn update();
    // Updates, then the copy with one reference for the caller (who
    // releases it), or null.
    CFDictionaryRef getProperties();
    // Updates, then whether the copy holds "ChannelSettings".
    bool hasProperties();
    // False with writing off; else writes the copy as the file.
    [[nodiscard]] bool writePropertiesToStorage();

    unsigned getService() const { return mProperties.service(); }

private:
    const bool mWriteToStorage;
    ServiceProperties mProperties;
    RegistryPropertiesFile mFile{"JvIORegistryPrefs"};
};

TALVO_DRIVER_END
