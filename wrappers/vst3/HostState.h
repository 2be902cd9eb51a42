#pragma once
// Process-wide texts of the wrapper module: the host application's name
// (emptied by every new wrapper, filled by initialize) and the directory
// text answered to the core's directory request. Unguarded, as the host
// makes and initialises instances on its main thread.
#include <cstddef>

namespace vst3wrapper {

constexpr size_t kHostNameSize = 128;
constexpr size_t kDirectorySize = 256;
constexpr size_t kProductStringSize = 64;

char* hostName();   // kHostNameSize bytes
char* directory();  // kDirectorySize bytes

} // namespace vst3wrapper
