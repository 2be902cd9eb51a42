#pragma once
// USB MIDI event packets (4 bytes: cable and code index, then up to three MIDI
// bytes) and one MIDI streaming interface of a simulated device: the packets
// the host sends on its OUT endpoint are parsed into messages, recorded with
// their cable and host time, and handed to a handler; messages the device
// sends are queued for its IN endpoint. A port is safe to look at from a
// test while the bus thread serves it.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace sim {

using MidiPacket = std::array<uint8_t, 4>;

// Bytes of MIDI messages into packets for one cable. SysEx of any length is
// split over start/continue packets and its end packet.
std::vector<MidiPacket> EncodeUsbMidi(uint8_t cable, std::span<const uint8_t> message);

// Packets back into complete messages per cable, SysEx assembled. Packets
// with a reserved code index are dropped and counted.
class UsbMidiDecoder {
public:
    struct Message {
        uint8_t cable;
        std::vector<uint8_t> bytes;
    };
    void Feed(const MidiPacket& packet, std::vector<Message>& out);
    uint32_t Dropped() const { return mDropped; }

private:
    std::array<std::vector<uint8_t>, 16> mSysEx;
    uint32_t mDropped = 0;
};

// What the device does with the messages it receives. The synthesizer's SysEx
// engine plugs in here.
class MidiHandler {
public:
    virtual ~MidiHandler() = default;
    // One complete message (a SysEx message from F0 to F7 included).
    virtual void OnMidi(uint8_t cable, std::span<const uint8_t> message) = 0;
};

class MidiPort {
public:
    MidiPort(uint8_t inAddress, uint8_t outAddress, uint16_t packetSize = 64)
        : mIn(inAddress), mOut(outAddress), mPacketSize(packetSize)
    {
    }
    uint8_t InAddress() const { return mIn; }
    uint8_t OutAddress() const { return mOut; }

    // Set before traffic starts.
    void SetHandler(std::shared_ptr<MidiHandler> handler) { mHandler = std::move(handler); }
    const std::shared_ptr<MidiHandler>& Handler() const { return mHandler; }
    // Queues a message for the host.
    void Send(uint8_t cable, std::span<const uint8_t> message);
    // Queues packets as they are (a device's own use of a cable).
    void SendPackets(std::span<const MidiPacket> packets);
    // Everything received that no handler took.
    std::vector<UsbMidiDecoder::Message> Received() const;
    void ClearReceived();
    size_t Queued() const;

    // Every message received, in order, with its cable and the host time
    // (ns) of the frame that carried its last packet.
    struct Logged {
        uint8_t cable;
        std::vector<uint8_t> bytes;
        uint64_t hostTime;
    };
    std::vector<Logged> Messages() const;
    void ClearMessages();

    // Endpoint traffic: one bulk packet each way.
    int PacketIn(std::span<uint8_t> packet);
    void PacketOut(std::span<const uint8_t> packet);
    void Reset();

private:
    uint8_t mIn;
    uint8_t mOut;
    uint16_t mPacketSize;
    mutable std::mutex mMutex; // guards the queue and the records
    std::deque<MidiPacket> mQueue;
    UsbMidiDecoder mDecoder; // the bus's thread only
    std::shared_ptr<MidiHandler> mHandler;
    std::vector<UsbMidiDecoder::Message> mReceived;
    std::vector<Logged> mLog;
};

} // namespace sim
