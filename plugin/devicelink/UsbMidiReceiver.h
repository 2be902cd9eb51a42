#pragma once
// Turns the USB-MIDI event packets the synthesizer sends back into MIDI
// messages for the remote model: SysEx is assembled per cable (0-6), short
// messages are delivered at once, and cable 7 carries the firmware's text
// console, whose lines go to the system log.
#include "plugin/model/MidiQueue.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CUsbMidiReceiver {
public:
    static constexpr int kSysExCables = 7;
    static constexpr size_t kSysExCapacity = 128 * 1024;
    static constexpr size_t kConsoleCapacity = 1028;
    static constexpr size_t kConsoleLineLimit = 1000;

    CUsbMidiReceiver();

    // One packet; messages go to `sink` (null: dropped) with the cable as port.
    void Receive(const uint8_t packet[4], CMidiQueue* sink);
    // Forgets every unfinished SysEx and console line.
    void Reset();

private:
    void ReceiveMidi(int cable, int index, const uint8_t* packet, CMidiQueue* sink);
    void ReceiveConsole(int index, const uint8_t* packet);
    void Append(int cable, const uint8_t* bytes, size_t length);
    void DeliverSysEx(int cable, CMidiQueue* sink);
    void ConsoleAppend(const char* text, size_t length);
    void ConsoleEndLine();

    std::unique_ptr<uint8_t[]> mSysEx; // kSysExCables buffers of kSysExCapacity
    size_t mSysExLength[kSysExCables] = {};
    char mConsole[kConsoleCapacity] = {};
    size_t mConsoleLength = 0;
};
