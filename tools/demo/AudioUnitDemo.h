#pragma once
// The demo's Audio Unit step: "Talvo Control AU.component" and the plug-in
// core installed below the sandbox, opened by the Audio Unit test host as a
// host opens it, on the full-stack rig: the component, its version and
// parameters, the synthesizer connected, notes played through a run of
// slices on the host's audio thread (those the synthesizer received) with
// the level of each output bus, the saved state's size and the
// Cocoa view written as a PNG.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace demo {

struct AudioUnitResult {
    bool ok = false;
    uint32_t version = 0;
    uint32_t parameters = 0;
    uint32_t clumps = 0;
    bool connected = false;
    int notes = 0;
    size_t notesReceived = 0;
    int slices = 0;
    double busLevel[3] = {};
    int64_t stateBytes = 0;
    int viewWidth = 0;
    int viewHeight = 0;
    std::string viewPng; // a macOS path below the sandbox
};

// Prints lines starting "audio unit:".
AudioUnitResult ShowAudioUnit(std::FILE* out = stdout);

} // namespace demo
