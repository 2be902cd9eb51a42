#pragma once
// The demo's USB part: the simulated synthesizer on the simulated bus.
namespace demo {
// Plugs the synthesizer in, prints its identity as read over the bus and a
// one-second capture of its isochronous input. False when a step failed.
[[nodiscard]] bool ShowUsbSynthesizer();
} // namespace demo
