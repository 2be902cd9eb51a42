#pragma once
// Test and demo support: one process of the RTAS test host played on the
// full-stack rig. The core holds host notes back until it has synchronised
// with the synthesizer, which the host cannot see. The host first leaves
// the core alone for `idleFirstMs` of rig time (rendering slows the sync
// down; on the rig's seeded bank caches the sync only checks the banks'
// CRCs, a full one of a Mirel takes about 45 s of rig time without
// rendering, 75 s with it),
// then its audio thread renders at the pace of its rate in rig time and
// plays a note through the host MIDI interface every 50 blocks until the
// synthesizer has heard one (note-on and note-off), then renders
// `keptBlocks` blocks more and keeps them. The calling thread serves the run loop meanwhile (the RTAS file's
// idle timer runs there).
#include "platform/rtas/testing/RtasTestHost.h"
#include "plugin/core/testing/PlugInCoreRig.h"

#include <cstdint>
#include <vector>

namespace rtastest {

struct RigPlaybackOptions {
    int32_t frames = 256;
    double sampleRate = 44100.0;
    uint8_t key = 64;
    int32_t outputs = 6;
    int keptBlocks = 100;
    uint32_t idleFirstMs = 15'000;
    // Rig time after that within which the synthesizer must hear a note.
    uint32_t heardWithinMs = 180'000;
};

struct RigPlayback {
    bool heard = false;
    int blocks = 0;
    bool finite = true;
    // Per output channel: the kept blocks in order.
    std::vector<std::vector<float>> outputs;
};

RigPlayback PlayUntilHeard(CRtasTestHost& host, int32_t process, talvo::test::PlugInCoreRig& rig,
                           const RigPlaybackOptions& options = {});

} // namespace rtastest
