#pragma once
// The registry-properties file: an XML property list of a service's
// properties in the shared folder "/Users/Shared/Vantrel/", named after the
// driver's identifier root. The folder is made with mode 0755 and the file
// written with mode 0644, so other users can read but not change them.
#include "platform/corefoundation/CoreFoundation.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

class RegistryPropertiesFile {
public:
    // `owner` names the holder in log lines ("JvIORegistryPrefs").
    explicit RegistryPropertiesFile(const char* owner);
    ~RegistryPropertiesFile();
    RegistryPropertiesFile(const RegistryPropertiesFile&) = delete;
    RegistryPropertiesFile& operator=(const RegistryPropertiesFile&) = delete;

    // Builds the POSIX properties and the two URLs, logging what fails.
    void prepare();
    // Makes the folder with its modes; false (and logged) when it could not
    // be made so.
    [[nodiscard]] bool createDirectory();
    // Writes the dictionary as the file (replacing it whole).
    [[nodiscard]] bool write(CFDictionaryRef properties);

    static constexpr const char* kFolder = "/Users/Shared/Vantrel/";

private:
    const char* mOwner;
    CFURLRef mFolderURL = nullptr;
    CFURLRef mFileURL = nullptr;
    CFDictionaryRef mFolderPOSIXProperties = nullptr; // 0755
    CFDictionaryRef mPOSIXProperties = nullptr;       // 0644
};

TALVO_DRIVER_END
