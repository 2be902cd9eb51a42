#pragma once
// The process-wide link to the MIDI driver's global port and rings, beside
// the per-device connections. Every operation is static.
#include <cstdint>

class PlugInMIDIManager {
public:
    // Reaches the port "TalvoZNWritePort" and maps "TalvoZNSharedMem" (events
    // from the driver) and "TalvoZNWriteSharedMem" (events towards it,
    // emptied here). False, holding nothing, when any of them is missing.
    [[nodiscard]] static bool Init();
    // Releases the port and the mappings.
    static void Term();
    // Writes each 4-byte word whose first byte is not zero (false at the
    // first full ring), then sends the request 'TLVS'.
    [[nodiscard]] static bool WriteMIDI(unsigned char* bytes, unsigned long length);
    [[nodiscard]] static bool ReadMIDI(unsigned long* event);
    static void getMIDIBufferStatus(unsigned long& used, unsigned long& free);
    static void clearBuffer();
};
