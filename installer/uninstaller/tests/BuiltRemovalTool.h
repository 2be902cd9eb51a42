#pragma once
// Test support: the removal tool of the built uninstaller bundle, linked
// into an uninstaller bundle below the file root, where the uninstaller
// starts it.
#include "cmake/BuildPaths.h"
#include "installer/uninstaller/PathRemoval.h"
#include "platform/system/FileRoot.h"

#include <filesystem>
#include <string>
#include <system_error>

// Links the built tool into `bundle` (a macOS path); its macOS path there,
// or empty when it could not be placed.
inline std::string PlaceRemovalTool(const std::string& bundle)
{
    const std::string tool = bundle + kRemovalToolInBundle;
    const std::filesystem::path place = platform::fs::Host(tool);
    std::error_code error;
    std::filesystem::create_directories(place.parent_path(), error);
    if (!error)
        std::filesystem::create_symlink(std::string(TALVO_UNINSTALLER_BUNDLE_DIR) + kRemovalToolInBundle, place, error);
    return error ? std::string() : tool;
}
