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
    bool midiStarted = false;      // the MIDI driver opened the sound engine's interface
    bool synchronised = false;     // the synthesizer's marker answered the reset
    double level = 0;              // peak of host output 0 (the synthesizer's channel 2: the note)
    double hz = 0;                 // its frequency at the host's rate
    double mainPairLevel = 0;      // peak of host output 4 (off without the all-outputs flag)
    bool synthesizerSilent = false; // what the synthesizer received, without send-host-audio
    double converterFill = 0;      // samples waiting in output converter 0
    double clockOffset = 0;        // where the synthesizer's time-stamp clock was reset
};

// Opens the synthesizer through the device object, streams 800 ms of its
// audio to a 96 kHz host in 512-frame blocks, starts MIDI through the
// outside MIDI driver's bridge, lets the link synchronise the time stamps,
// plays A4 (440 Hz) and prints a line starting "device link:".
DeviceLinkResult ShowDeviceLink(std::FILE* out = stdout);

} // namespace demo
