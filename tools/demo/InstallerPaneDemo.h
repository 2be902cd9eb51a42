#pragma once
// The demo's installer-pane part.
namespace demo {
// Runs the installer pane's leg in a process of its own (this program with
// --installer-pane): the device registry's single-owner claim of the earlier
// legs lasts as long as their process. True when the leg succeeded.
[[nodiscard]] bool ShowInstallerPane(const char* program);
// The leg itself: the fake Installer loads the TalvoFlasher bundle, enters
// its page, and the pane updates the simulated synthesizer on the simulated
// bus; prints the page's headlines as they change, the device list and the
// final progress text. The file-system root must be set.
[[nodiscard]] bool RunInstallerPaneLeg();
} // namespace demo
