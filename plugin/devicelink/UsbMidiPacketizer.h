#pragma once
// Turns one MIDI message for the synthesizer into USB-MIDI event packets
// and puts them into the fast buffer (notes, short messages) or the slow
// queue (bulk: long SysEx and the controller streams sent during bulk), so
// that bulk transfers never hold notes back.
#include "plugin/devicelink/MidiPacketRing.h"

#include <cstddef>
#include <cstdint>

// Cables of the synthesizer's MIDI ports.
enum : int {
    kMidiCableNormal = 2,      // the normal port; also everything while initialising
    kMidiCableBulk = 3,        // long SysEx
    kMidiCableTimeStamped = 5, // time-stamped path; short messages during bulk
    kMidiCableConsole = 7,     // the firmware's text console (input only)
};

class CUsbMidiPacketizer {
public:
    enum class Result { Queued, IgnoredPort, Full };

    // A message is bulk when it is 14 bytes or longer or bulk data already
    // waits. A message that does not fit whole is dropped whole.
    [[nodiscard]] static Result Write(const uint8_t* bytes, size_t size, int port, bool initializing, CMidiPacketRing& fast,
                        CMidiPacketRing& slow);

    // Code index number of a one- to three-byte message.
    static uint8_t CodeIndex(uint8_t status);

    // A packet of a SysEx that does not begin it: the message's first
    // packets went before it.
    static bool ContinuesSysEx(const uint8_t* packet);
    // A packet that ends a SysEx (code index 5 to 7; the packetizer gives
    // those to a SysEx's last bytes only).
    static bool EndsSysEx(const uint8_t* packet);
};
