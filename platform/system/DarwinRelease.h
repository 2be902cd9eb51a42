#pragma once
// The Darwin release the system reads (as uname's release text on macOS).
// A setting, never the Linux kernel's number.

namespace platform::darwin {

// Default "19.6.0": the newest release whose behaviour every component accepts.
constexpr const char* kDefaultRelease = "19.6.0";

const char* Release();            // e.g. "19.6.0"
void SetRelease(const char* text); // null restores the default

} // namespace platform::darwin
