#pragma once
// The bundle a loaded code file belongs to.
#include <string>

namespace platform::cf {

// The bundle folder (a macOS path) of the code file a process loaded from
// `hostPath`: "<bundle>/Contents/MacOS/<file>" or, for Linux VST 3 bundles,
// "<bundle>/Contents/x86_64-linux/<file>". A file loaded by a link outside
// any bundle (a Linux host loads the plug-in core by a .so name from its
// VST folder) is taken at its real place. Empty when neither lies in a
// bundle.
std::string BundleOfLoadedFile(const std::string& hostPath);

} // namespace platform::cf
