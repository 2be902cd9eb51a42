#pragma once
// The built "Talvo Control.bundle" installed below the current file root at
// the path where the wrappers load it from.
#include <string>

namespace talvo::test {

constexpr const char kTalvoControlBundlePath[] =
    "/Library/Application Support/Morvex Music/Talvo ZN/Common/Talvo Control.bundle";

// Copies the bundle below the root; the host path of its shared object, or
// empty when the copy failed.
std::string InstallTalvoControlBundle();

} // namespace talvo::test
