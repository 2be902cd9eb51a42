#pragma once
// Where the plug-in core's bundle lies: found by its bundle identifier (one
// for product 1, one for products 0 and 2), else the bundle of the loaded
// core itself. The folder text ends in "/" twice over, as the editor and
// the remote model expect it: they append their file names.
#include <cstdint>
#include <string>

const char* plugInBundleIdentifier(int32_t product);

// The text up to and including its last "/" (of at most 1023 characters),
// then one more "/"; "/" alone for a text without one.
std::string bundleFolderText(const std::string& bundleText);

// The bundle's folder text for the product: the bundle found by identifier,
// else `Morvex::IO::gThisBundle`'s; the bundle's path in directory form
// (ending in "/"). "/" when neither is known.
std::string findPlugInBundleFolder(int32_t product);
