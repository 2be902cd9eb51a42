#pragma once
// The test host's MIDI and transport interface: a scripted tempo, meter,
// transport and tick position, the packets of the next rendered block, and
// the client nodes registered with it.
#include "platform/rtas/HostMidi.h"

#include <string>
#include <vector>

namespace rtastest {

struct HostTransport {
    double tempo = 120.0;
    int32_t numerator = 4;
    int32_t denominator = 4;
    bool playing = false;
    int64_t ticks = 0;
    uint32_t ticksPerQuarter = 960000;
};

class CTestHostMidi : public CHostMidiInterface {
public:
    CTestHostMidi() : CHostMidiInterface(&mPort) {}

    int16_t RegisterClientNode(int32_t node, const char* name, int32_t channelMask, int32_t flags) override;
    void UnregisterClientNode(int32_t node) override;
    void GetTempo(double* tempo) override { *tempo = transport.tempo; }
    void GetMeter(int32_t* numerator, int32_t* denominator) override
    {
        *numerator = transport.numerator;
        *denominator = transport.denominator;
    }
    void IsTransportPlaying(bool* playing) override { *playing = transport.playing; }
    void GetCurrentTicks(int32_t* high, uint32_t* low) override
    {
        *high = int32_t(transport.ticks >> 32);
        *low = uint32_t(uint64_t(transport.ticks) & 0xFFFFFFFFu);
    }
    void GetTicksPerQuarter(uint32_t* ticks) override { *ticks = transport.ticksPerQuarter; }

    // Packets for the next block (kept until replaced or cleared).
    void SetInput(std::vector<SHostMidiPacket> packets);
    void ClearInput();
    static SHostMidiPacket Packet(int32_t timeStamp, uint8_t status, uint8_t data1, uint8_t data2);

    struct Node {
        int32_t node;
        std::string name;
        int32_t channelMask;
    };
    HostTransport transport;
    int16_t registerStatus = 0;     // answered to registrations
    std::vector<Node> registered;   // living nodes
    std::vector<std::string> names; // every registration tried
    int unregistrations = 0;

private:
    SHostMidiPort mPort{nullptr, nullptr};
    SHostMidiBuffer mBuffer{0, nullptr};
    std::vector<SHostMidiPacket> mPackets;
};

} // namespace rtastest
