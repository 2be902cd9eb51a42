#pragma once
// The host application's identity as a wrapper reports it to the core's
// vendor, product and vendor-version requests, read from the host's main
// bundle.
#include <cstddef>
#include <cstdint>

namespace wrappers {

constexpr size_t kHostTextSize = 64;

// "Morvex", replaced by the second "."-separated part of the main bundle's
// identifier (the first when there is only one). Answers 1.
int HostVendorString(char text[kHostTextSize]);
// "AUWrapper", replaced by the main bundle's name, else its identifier.
// Answers 1.
int HostProductString(char text[kHostTextSize]);
// The host's version as one decimal number (10.2.0 gives 10200): from the
// packed version number, else from the version text; 1 without a main
// bundle, 0 when it has neither.
int32_t HostVendorVersion();
// The version text read as at most three "."-separated fields: 1.2.3 gives
// 1230, 10.2 gives 10200, 1.10 gives 1100.
int32_t VersionTextValue(const char* text);

} // namespace wrappers
