#pragma once
// Test support for the repository's logic alone: the repository's requests
// go straight to the simulated synthesizer's SysEx engine, and the engine's
// answers come back through the repository's FIFO as MIDI from the
// synthesizer (cable 0), at once. What went out is kept for inspection. The
// whole path through the device link and the kernel driver is
// `CDeviceLinkRepositoryAdapter` on the full-stack rig (RepositoryRig.h).
#include "plugin/model/MidiQueue.h"
#include "plugin/repository/testing/RepositoryRequestLog.h"

class CRepository;
namespace sim {
class SysExEngine;
}

class CSysExEngineLink : public CMidiQueue, public CRepositoryRequestLog {
public:
    CSysExEngineLink(sim::SysExEngine& engine, CRepository& repository) : mEngine(engine), mRepository(repository) {}

    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;

    // Runs idle ticks of 10 ms of virtual time until the synchronisation
    // rests (nothing due for the next 10 s); false when it did not within
    // maxTicks.
    bool settle(int maxTicks = 10000);

private:
    sim::SysExEngine& mEngine;
    CRepository& mRepository;
};
