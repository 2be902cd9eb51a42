#pragma once
// The demo's plug-in core step: "Talvo Control.bundle" installed below the
// sandbox and loaded by the VST 2 test host as a host loads it, on the
// full-stack rig: the effect record, a run of blocks on the host's audio
// thread with the transport playing at the pace of the host's rate (the
// synthesizer's sine on the outputs, the transport's clock at the
// synthesizer), and the state saved and restored.
#include <cstdint>
#include <cstdio>
#include <string>

namespace demo {

struct PlugInCoreResult {
    bool ok = false;
    int32_t magic = 0;
    int32_t parameters = 0;
    int32_t inputs = 0;
    int32_t outputs = 0;
    int32_t uniqueID = 0;
    int32_t flags = 0;
    bool connected = false; // the model connected, accepted and synchronised the synthesizer
    int64_t blocks = 0;
    double outputLevel = 0.0;
    size_t clocksReceived = 0;
    int64_t chunkSaved = 0;
    int64_t chunkRestored = 0;
};

// Prints lines starting "plug-in core:".
PlugInCoreResult ShowPlugInCore(std::FILE* out = stdout);

} // namespace demo
