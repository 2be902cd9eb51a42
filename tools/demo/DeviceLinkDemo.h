#pragma once
// The demo's device-link part: the plug-in core's device object on the real
// kernel driver and the simulated synthesizer, at a 96 kHz host rate.
#include <cstdio>

namespace demo {

// What ShowDeviceLink saw.
struct DeviceLinkResult {
    bool ok = false;
    bool streaming = false;        // the library's stream ran
    unsigned long deviceRate = 0;  // the rate the link chose for the synthesizer
    long ioCycles = 0;             // IO cycles the link served
    double level = 0;              // peak of host output 0 (the synthesizer's channel 2)
    double hz = 0;                 // its frequency at the host's rate
    double mainPairLevel = 0;      // peak of host output 4 (off without the all-outputs flag)
    bool synthesizerSilent = false; // what the synthesizer received, without send-host-audio
    double converterFill = 0;      // samples waiting in output converter 0
    double clockOffset = 0;        // where the synthesizer's time-stamp clock was reset
};

// Opens the synthesizer through the device object, streams 800 ms of its
// 1 kHz sine to a 96 kHz host in 512-frame blocks and prints a line starting
// "device link:".
DeviceLinkResult ShowDeviceLink(std::FILE* out = stdout);

} // namespace demo
