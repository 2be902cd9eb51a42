#pragma once
// The demo's device-library part: a program of the client API (through
// libTalvoUSB) on the real kernel driver and the simulated synthesizer.
#include <cstdio>

namespace demo {

// What ShowLibraryStream saw.
struct LibraryStreamResult {
    bool ok = false;
    unsigned long sent = 0;     // frames the program played
    unsigned long received = 0; // frames the synthesizer received
    double receivedHz = 0;
    unsigned long captured = 0; // frames the program captured (channel 0)
    double capturedHz = 0;
    unsigned long inLatency = 0;
    unsigned long outLatency = 0;
};

// Plays one second of 440 Hz to the synthesizer and captures its input
// (its own 440 Hz sine), then prints a line starting "library stream:".
LibraryStreamResult ShowLibraryStream(std::FILE* out = stdout);

} // namespace demo
