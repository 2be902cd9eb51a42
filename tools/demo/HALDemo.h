#pragma once
// The demo's legacy HAL step: libTalvoUSB loaded as a HAL loads its plug-in,
// on the real kernel driver and the simulated synthesizer.
#include <cstdio>
#include <string>
#include <vector>

namespace demo {

// What ShowHALDevices saw.
struct HALDemoResult {
    bool ok = false;
    std::vector<std::string> deviceLines; // one "HAL device:" line per published device
    unsigned long cycles = 0;             // IOProc calls in the second it ran
    unsigned long frames = 0;             // input frames those calls brought
    unsigned inChannels = 0;
    double inputHz = 0;
};

// Loads the library at `libraryPath` with dlopen through the test HAL,
// prints a line starting "HAL device:" per published device (ID, UID,
// name, rate, streams and their channels), runs an IOProc for one second
// and prints the frames it saw ("HAL IOProc:").
HALDemoResult ShowHALDevices(const char* libraryPath, std::FILE* out = stdout);

} // namespace demo
