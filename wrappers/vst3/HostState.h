#pragma once
// The wrapper module's text sizes, and the process-wide directory text
// answered to the core's directory request (unguarded, as the host makes
// and initialises instances on its main thread). The host application's
// name is each instance's own (VST3Wrapper).
#include <cstddef>

namespace vst3wrapper {

constexpr size_t kHostNameSize = 128;
constexpr size_t kDirectorySize = 256;
constexpr size_t kProductStringSize = 64;

char* directory();  // kDirectorySize bytes

} // namespace vst3wrapper
