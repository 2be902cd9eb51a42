#pragma once
// The demo's VST 3 step: "Talvo Control VST3.vst3" and the plug-in core
// installed below the sandbox, loaded by the VST 3 test host on the
// full-stack rig: the classes, the parameter count, notes played on the
// audio thread (those the synthesizer received), the level of each output bus, the state saved and restored
// into a second instance, and the editor view written as a PNG.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace demo {

struct Vst3WrapperResult {
    bool ok = false;
    std::vector<std::string> classes;
    int32_t parameters = 0;
    bool connected = false;         // the core connected and synchronised the synthesizer
    int blocks = 0;
    size_t notesReceived = 0;       // note-ons the synthesizer received
    std::vector<double> busLevels;  // the largest sample of each output bus
    size_t stateBytes = 0;
    bool stateRestored = false;     // the second instance saves the same bytes
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    std::string pngPath;            // macOS path below the root
};

// Prints lines starting "VST 3 wrapper:".
Vst3WrapperResult ShowVst3Wrapper(std::FILE* out = stdout);

} // namespace demo
