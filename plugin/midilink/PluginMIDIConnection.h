#pragma once
// One device's link to the synthesizer's MIDI driver: the driver's slot for
// the device (found by its USB location ID in the driver's slot table), the
// message port the requests go to, and the two event rings of USB-MIDI
// packets, one towards the driver and one from it.
#include "platform/corefoundation/CFMessagePort.h"
#include "platform/coremidi/MidiDriverLayout.h"
#include "plugin/midilink/RingBuffer.h"
#include "plugin/midilink/SharedMemoryMapping.h"

#include <cstdint>
#include <memory>

class PluginMIDIConnection {
public:
    explicit PluginMIDIConnection(uint32_t key);
    ~PluginMIDIConnection();
    PluginMIDIConnection(const PluginMIDIConnection&) = delete;
    PluginMIDIConnection& operator=(const PluginMIDIConnection&) = delete;

    // Maps the slot table and, when the driver serves the device, reaches
    // its port and maps its rings (the ring towards the driver is emptied).
    // False when there is no driver or no sound slot for the device.
    [[nodiscard]] bool Init();
    // Requests 'st01'..'st08' for kind 1..8, 'st09' for any other kind.
    [[nodiscard]] bool Start(int kind);
    [[nodiscard]] bool Stop();
    // Writes the non-zero 4-byte words of `bytes` (length a multiple of 4);
    // refuses the whole message when it does not fit.
    [[nodiscard]] bool WriteMIDI(unsigned char* bytes, unsigned long length);
    [[nodiscard]] bool ReadMIDI(unsigned long* event);
    // Bytes waiting in and free in the ring towards the driver; unchanged
    // without that ring.
    void getMIDIBufferStatus(unsigned long& used, unsigned long& free);
    void clearBuffer();
    // A SysEx packet waits in the ring towards the driver (false without it).
    bool sysExWaiting() const;
    void Term();

private:
    // The driver's slot for mKey, copied and checked; false without one.
    [[nodiscard]] bool FindSlot(platform::coremidi::DriverSlot& slot) const;
    [[nodiscard]] bool SendRequest(int32_t msgid);

    bool mInitialized = false;
    uint32_t mKey;
    SharedMemoryMapping mTable;
    platform::coremidi::DriverSlot mSlot{};
    CFMessagePortRef mPort = nullptr;
    CFDataRef mRequestData = nullptr;
    SharedMemoryMapping mWriteMemory;
    std::unique_ptr<RingBuffer> mWriteRing;
    SharedMemoryMapping mReadMemory;
    std::unique_ptr<RingBuffer> mReadRing;
    std::atomic<bool> mFullLogged{false};
};
