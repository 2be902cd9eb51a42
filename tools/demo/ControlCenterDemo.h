#pragma once
// The demo's Control Center part.
#include <cstdio>
#include <string>

namespace demo {

struct ControlCenterResult {
    bool ok = false;
    std::string row;     // the chooser's row of the synthesizer
    std::string pngPath; // the main window's picture (a host path), empty when not written
};

// Installs "Talvo Control Center.app" (from `bundleSource`) and a firmware
// package below the current root, plugs the synthesizer into the full-stack
// rig and runs the application: it lists the synthesizer in its chooser,
// the row is confirmed, the boot's steps are printed up to "Talvo is
// ready", the main window is written as "/control-center.png" and the
// application quits through its "quit" command. With `keepWindow` and a
// display (DISPLAY set), the real window stays open until the user quits
// (closes it or chooses Quit).
ControlCenterResult ShowControlCenter(const std::string& bundleSource, std::FILE* out = stdout,
                                      bool keepWindow = false);

// The application is a program of its own: `program` is started with
// "--control-center-app <root>/control-center" (and "--window" with
// `keepWindow`) and runs ShowControlCenter there, below a root of its own,
// so that no device claim of the calling program (a plug-in's registry)
// stands in its way. True when it succeeded.
[[nodiscard]] bool ShowControlCenterProgram(const char* program, bool keepWindow = false);

} // namespace demo
