#pragma once
// Turns the USB-MIDI event packets the synthesizer sends back into MIDI
// messages for the remote model: SysEx is assembled per cable (0-6), short
// messages are delivered at once, and cable 7 carries the firmware's text
// console, whose lines go to the system log.
//
// The rule: a SysEx is handed on only whole, from its start byte (F0) to its
// end byte (F7) on one cable. Packets are lost on the wire (the driver drops
// them where its ring towards the link is full), so a SysEx may lose its end
// or its start. What begins a message (a start byte: the next SysEx's F0, a
// channel or system common message) ends an unfinished SysEx of its cable,
// which is dropped, counted and logged; real-time bytes (F8-FF) may come
// between a SysEx's packets and end nothing. Bytes that continue or end a
// SysEx whose start was lost, and a SysEx longer than the cable's buffer,
// are dropped the same way (once per message). Per packet (code index):
//
// | code index               | no SysEx unfinished on the cable | a SysEx unfinished           | test (MidiPacketTest unless named)   |
// |--------------------------|----------------------------------|------------------------------|--------------------------------------|
// | 4 beginning with F0      | starts one                       | drops it; starts one         | ACutSysExIsDroppedAndCounted...      |
// | 4 continuing             | dropped (start lost)             | appended (past the buffer:   | ACutSysExIsDroppedAndCounted...      |
// |                          |                                  | dropped)                     |                                      |
// | 5 F7, 6, 7 continuing    | dropped (start lost)             | appended, delivered          | ReceiverAssemblesSysExPerCable...    |
// | 6, 7 beginning with F0   | delivered whole                  | drops it; delivered whole    | ACutSysExIsDroppedAndCounted...      |
// | 5 other, 2, 3 (system    | delivered                        | drops it; delivered          | ReceiverAssemblesSysExPerCable...    |
// |   common)                |                                  |                              |                                      |
// | 8-14 (channel)           | delivered                        | drops it; delivered          | ReceiverAssemblesSysExPerCable...    |
// | 15 real-time (F8-FF)     | delivered                        | delivered; the SysEx goes on | ACutSysExIsDroppedAndCounted...      |
// | 15 other                 | delivered                        | drops it when a status byte; | ACutSysExIsDroppedAndCounted...      |
// |                          |                                  | delivered                    |                                      |
// | 0, 1 (reserved)          | ignored                          | ignored                      | ReceiverAssemblesSysExPerCable...    |
//
// On the full stack: plugin/remote's RemoteDeviceRigTest.ASysExCutOnTheWire-
// SwallowsNothingAfterIt.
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
    // SysEx messages dropped as cut on the wire since construction.
    unsigned long droppedMessages() const { return mDropped; }

private:
    void ReceiveMidi(int cable, int index, const uint8_t* packet, CMidiQueue* sink);
    void ReceiveConsole(int index, const uint8_t* packet);
    void Append(int cable, const uint8_t* bytes, size_t length);
    void DeliverSysEx(int cable, CMidiQueue* sink);
    // A message begins on the cable: an unfinished SysEx there is cut.
    void Begin(int cable);
    // Bytes of a SysEx the cable is not assembling (its start lost): dropped
    // with the rest of that message; `ends`: they end it.
    void Discard(int cable, bool ends);
    // Drops the cable's unfinished SysEx (or the rest of one whose start was
    // lost), counted and logged once per message.
    void Drop(int cable, const char* why);
    void ConsoleAppend(const char* text, size_t length);
    void ConsoleEndLine();

    std::unique_ptr<uint8_t[]> mSysEx; // kSysExCables buffers of kSysExCapacity
    size_t mSysExLength[kSysExCables] = {};
    // The cable drops the rest of a message (its start lost, or too long).
    bool mDiscarding[kSysExCables] = {};
    unsigned long mDropped = 0;
    char mConsole[kConsoleCapacity] = {};
    size_t mConsoleLength = 0;
};
