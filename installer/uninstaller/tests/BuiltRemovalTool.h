#pragma once
// Test support: the removal tool of the built uninstaller bundle, copied
// into an uninstaller bundle below the file root, where the uninstaller
// starts it (a plain file, as installed: the uninstaller starts no tool
// that is a link).
#include "cmake/BuildPaths.h"
#include "installer/uninstaller/PathRemoval.h"
#include "platform/system/FileRoot.h"

#include <filesystem>
#include <string>
#include <system_error>

// Copies the built tool into `bundle` (a macOS path); its macOS path there,
// or empty when it could not be placed.
[[nodiscard]] inline std::string PlaceRemovalTool(const std::string& bundle)
{
    const std::string tool = bundle + kRemovalToolInBundle;
    const std::filesystem::path place = platform::fs::Host(tool);
    std::error_code error;
    std::filesystem::create_directories(place.parent_path(), error);
    if (!error)
        std::filesystem::copy_file(std::string(TALVO_UNINSTALLER_BUNDLE_DIR) + kRemovalToolInBundle, place,
                                   std::filesystem::copy_options::overwrite_existing, error);
    return error ? std::string() : tool;
}
