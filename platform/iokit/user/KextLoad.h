#pragma once
// Loading a kernel extension bundle, as the system does when a driver is
// installed: the bundle's executable is loaded into the process (its static
// initialisers register its classes with the object runtime), then every
// personality of its Info.plist ("IOKitPersonalities") joins the matching
// personalities, so a registered provider or one published later starts the
// driver. A loaded extension stays loaded for the process's life.
#include <string>

namespace platform::iokit {

// Loads the bundle at `macPath` (below the file root). False, logged, when
// the bundle, its executable or its personalities are missing or do not
// load, or a personality names a class the executable does not provide; no
// personality is added then.
[[nodiscard]] bool LoadKernelExtension(const std::string& macPath);

} // namespace platform::iokit
