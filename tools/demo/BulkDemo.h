#pragma once
// The demo's bulk step: a high-speed bulk-streaming device of the driver
// framework's family on the rig, streaming one second both ways through the
// real kernel driver's bulk engine, and echoing the MIDI a MIDI client sends
// it (out in the bulk packets' side band, back through its vendor port).
#include <cstdint>
#include <string>

namespace demo {

struct BulkDemoResult {
    bool ok = false;
    uint64_t framesIn = 0;    // read from the input ring
    uint64_t framesOut = 0;   // decoded by the device
    double inputHz = 0;       // measured in the input ring
    double deviceHz = 0;      // measured in what the device decoded
    uint64_t midiSent = 0;    // MIDI bytes the client queued
    uint64_t midiEchoed = 0;  // MIDI bytes the client read back
    std::string line;         // "bulk stream: ..."
};

// Runs the step and prints its line.
BulkDemoResult ShowBulkStream();

} // namespace demo
