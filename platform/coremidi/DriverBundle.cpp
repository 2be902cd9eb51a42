/*
 * Creates the driver bundle's Contents folder at its host path and writes an info dictionary with
 * the identifier and the given version, returning false when a step fails.
 */
#include "platform/coremidi/DriverBundle.h"

#include "platform/system/FileRoot.h"

#include <cstdio>
#include <filesystem>

namespace platform::coremidi {

bool InstallDriverBundle(const std::string& version)
{
    const std::string contents = platform::fs::Host(std::string(kDriverBundlePath) + "/Contents");
    // The error code is checked, not the return value, which is also false when the folders
    // already exist.
    std::error_code error;
    std::filesystem::create_directories(contents, error);
    if (error)
        return false;
    FILE* file = std::fopen((contents + "/Info.plist").c_str(), "w");
    if (!file)
        return false;
    std::fprintf(file,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                 "<plist version=\"1.0\">\n<dict>\n"
                 "\t<key>CFBundleIdentifier</key>\n\t<string>%s</string>\n"
                 "\t<key>CFBundleVersion</key>\n\t<string>%s</string>\n"
                 "</dict>\n</plist>\n",
                 kDriverBundleIdentifier, version.c_str());
    // Buffered text may reach the disk only at this point, so a late write error shows here.
    return std::fclose(file) == 0;
}

} // namespace platform::coremidi
