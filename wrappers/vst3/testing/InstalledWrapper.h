#pragma once
// The built "Talvo Control VST3.vst3" laid out below the current file root
// in the VST 3 folder, where hosts look for it (its module linked, its
// Info.plist copied).
#include <string>

namespace vst3wrapper::test {

constexpr const char kWrapperName[] = "Talvo Control VST3";

// False when the layout could not be made.
[[nodiscard]] bool InstallWrapper();
// The host path of the installed module.
std::string WrapperModulePath();

} // namespace vst3wrapper::test
