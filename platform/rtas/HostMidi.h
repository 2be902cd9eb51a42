#pragma once
// The host's MIDI and transport interface, an object of the host reached
// through the library by interface version. The host implements it; a
// process uses the slots named here and hands the object back through the
// library when done. The object's second word leads to the current MIDI
// input buffer (through the port record).
#include <cstddef>
#include <cstdint>

// One packet of the input buffer.
struct SHostMidiPacket {
    int32_t timeStamp;   // frame of the block
    uint8_t reserved[4];
    uint8_t bytes[4];    // MIDI bytes
    uint8_t reserved2[4];
};
static_assert(sizeof(SHostMidiPacket) == 16);
static_assert(offsetof(SHostMidiPacket, timeStamp) == 0 && offsetof(SHostMidiPacket, bytes) == 8 &&
              offsetof(SHostMidiPacket, reserved2) == 12);

// The packets the host has for the block being rendered.
struct SHostMidiBuffer {
    int32_t count;
    SHostMidiPacket* packets;
};
static_assert(sizeof(SHostMidiBuffer) == 16 && offsetof(SHostMidiBuffer, packets) == 8);

struct SHostMidiPort {
    void* reserved;
    SHostMidiBuffer* input; // null: no input
};
static_assert(sizeof(SHostMidiPort) == 16 && offsetof(SHostMidiPort, input) == 8);

class CHostMidiInterface {
public:
    // 0: registers a client node; 0 on success.
    virtual int16_t RegisterClientNode(int32_t node, const char* name, int32_t channelMask, int32_t flags) = 0;
    virtual void Reserved1() {}
    virtual void Reserved2() {}
    virtual void Reserved3() {}
    virtual void Reserved4() {}
    virtual void Reserved5() {}
    virtual void Reserved6() {}
    // 7
    virtual void UnregisterClientNode(int32_t node) = 0;
    virtual void Reserved8() {}
    virtual void Reserved9() {}
    // 10: beats per minute
    virtual void GetTempo(double* tempo) = 0;
    // 11
    virtual void GetMeter(int32_t* numerator, int32_t* denominator) = 0;
    // 12
    virtual void IsTransportPlaying(bool* playing) = 0;
    virtual void Reserved13() {}
    virtual void Reserved14() {}
    virtual void Reserved15() {}
    // 16: the signed 64-bit tick position in two halves
    virtual void GetCurrentTicks(int32_t* high, uint32_t* low) = 0;
    virtual void Reserved17() {}
    virtual void Reserved18() {}
    // 19
    virtual void GetTicksPerQuarter(uint32_t* ticks) = 0;

    SHostMidiBuffer* CurrentInput() const { return mPort ? mPort->input : nullptr; }

protected:
    explicit CHostMidiInterface(SHostMidiPort* port) : mPort(port) {}
    ~CHostMidiInterface() = default; // the host owns it

private:
    SHostMidiPort* mPort;
};
