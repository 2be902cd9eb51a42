#pragma once
// Test and demo support: stands where the device link will stand between
// the repository and the synthesizer. The repository's requests go straight
// to the simulated synthesizer's SysEx engine, and the engine's answers come
// back through the repository's FIFO as MIDI from the synthesizer (cable 0).
// What went out is kept for inspection.
#include "plugin/model/MidiQueue.h"

#include <vector>

class CRepository;
namespace sim {
class SysExEngine;
}

class CSysExEngineLink : public CMidiQueue {
public:
    // One message the repository sent: 'C' bank CRCs, 'P' a patch request,
    // 'D' a single dump (bank, program); preludes are only counted.
    struct Sent {
        char kind;
        int bank;
        int program;
        bool operator==(const Sent&) const = default;
    };

    CSysExEngineLink(sim::SysExEngine& engine, CRepository& repository) : mEngine(engine), mRepository(repository) {}

    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;

    int count(char kind) const;
    // Runs idle ticks of 10 ms of virtual time until the synchronisation
    // rests (nothing due for the next 10 s); false when it did not within
    // maxTicks.
    bool settle(int maxTicks = 10000);

    std::vector<Sent> requests; // 'C' and 'P' in order
    std::vector<Sent> dumps;    // 'D' in order
    int preludes = 0;

private:
    sim::SysExEngine& mEngine;
    CRepository& mRepository;
};
