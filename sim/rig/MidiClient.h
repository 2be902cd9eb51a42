#pragma once
// The MIDI client of the kernel driver as a user-space program would run it
// (type 1): it maps the device's MIDI block, connects and attaches, puts
// bytes into the block's output queues (the queues' producer) and starts
// output with Req_ProcessMidi, and reads the input rings (their consumer).
// It works on the block's shared format, not on the driver's types. It
// hands the driver a semaphore of its own, which the driver signals when
// input waits, so a reader sleeps instead of polling.
#include "platform/iokit/user/IOKitLib.h"

#include <cstdint>
#include <vector>

namespace sim::rig {

class MidiClient {
public:
    MidiClient() = default;
    ~MidiClient() { Close(); }
    MidiClient(const MidiClient&) = delete;
    MidiClient& operator=(const MidiClient&) = delete;

    // Opens the MIDI client of the first service of the driver's class whose
    // device has the vendor and product (0: any), maps the block, connects
    // and attaches. False at the first step that fails.
    [[nodiscard]] bool Open(uint16_t vendor = 0, uint16_t product = 0);
    void Close();

    // Queues bytes for MIDI port 0 or 1 and starts output; the bytes stored.
    [[nodiscard]] uint32_t Send(int port, const std::vector<uint8_t>& bytes);
    // Takes every frame waiting in input ring 0 or 1, joined.
    std::vector<uint8_t> Receive(int ring);
    // Waits until the driver signals that input waits (at most `timeoutMs`
    // on the host clock; 0 only looks): true when it did.
    [[nodiscard]] bool WaitForInput(uint32_t timeoutMs);
    uint16_t VendorID() const;
    uint16_t ProductID() const;
    // A driver request of the MIDI client; its result.
    [[nodiscard]] int32_t Request(uint32_t code, uint32_t word = 0);

private:
    io_connect_t mConnection = 0;
    uint32_t mWakeUp = 0; // the semaphore handed to the driver
    uint8_t* mBlock = nullptr;
    uint64_t mBlockSize = 0;
};

} // namespace sim::rig
