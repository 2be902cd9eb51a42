#pragma once
// The demo's device-registry part.
namespace demo {
// Plugs a synthesizer in, claims it through the device registry, prints one
// "registry:" line per listed synthesizer, then restarts it into update mode
// and back, printing the boot loader's revision. False when a step failed.
[[nodiscard]] bool ShowDeviceRegistry();
} // namespace demo
