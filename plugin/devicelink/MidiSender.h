#pragma once
// Moves one budget of packets from the fast buffer and the slow queue into
// the MIDI driver: the budget ties the MIDI rate to the host's audio blocks,
// so MIDI never floods the driver faster than audio advances.
#include "plugin/devicelink/CHardwareInterfaceOwner.h"
#include "plugin/devicelink/MidiDriverOutput.h"
#include "plugin/devicelink/MidiPacketRing.h"

#include <atomic>

class CMidiSender {
public:
    // Bytes per step: 16 driver packets' worth while the idle service owns
    // MIDI; else a quarter of the host block, at least two packets' worth.
    static long Budget(bool idleOwnsMidi, long midiOutputSize, long hostBlockSize);

    // The pacing step clears `initializing` and reads the mark; the clear
    // (holding the MIDI role) sets both again. The remote model asks whether
    // the link initialises and sets the mark from its own thread, so both
    // are atomic.
    struct State {
        State(bool initializing_, size_t initMark_) : initializing(initializing_), initMark(initMark_) {}
        State& operator=(const State& other)
        {
            initializing = other.initializing.load();
            initMark = other.initMark.load();
            return *this;
        }
        std::atomic<bool> initializing; // in: slow queue held; cleared once the init mark is sent
        std::atomic<size_t> initMark;   // fast buffer position that ends initialising
    };
    // One step; answers the bytes the driver accepted. Every message
    // reaches the driver whole on its cable: the slow queue's pieces keep a
    // SysEx of the normal cable together, and nothing follows a fast-buffer
    // piece that ends inside a message.
    static long Send(long budget, CMidiPacketRing& fast, CMidiPacketRing& slow, State& state, CMidiDriverOutput& driver,
                     CHardwareInterfaceOwner* owner);

private:
    static long SendPieces(CMidiPacketRing& ring, size_t length, CMidiDriverOutput& driver);
};
