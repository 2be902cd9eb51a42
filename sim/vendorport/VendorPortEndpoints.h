#pragma once
// The vendor port of another device of the framework's family, on its own
// vendor-class interface: an IN endpoint that sends what the device has to
// report (MIDI packets, or the register report words of the routing-register
// devices RR-A to RR-D) and an OUT endpoint that decodes the host's packets
// in the device's layout into the bytes of MIDI port 0, MIDI port 1 and the
// control channel.
#include "sim/profile/DeviceProfile.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// How the host lays out its output packets.
enum class VendorPortLayout {
    Framed,  // port 0 from byte 0, port 1 from `port1Offset` (0: none), control byte last, 0xFD filler
    Plain,   // MIDI bytes of port 0 only, the transfer as long as the bytes
};

struct VendorPortShape {
    uint8_t interfaceNumber = 3;
    uint8_t inAddress = 0x84;
    uint8_t outAddress = 0x04;
    const char* inType = "bulk";  // or "interrupt"
    const char* outType = "bulk";
    uint16_t packetSize = 64;     // both endpoints
    bool withOut = true;          // an OUT endpoint at all
    VendorPortLayout layout = VendorPortLayout::Framed;
    uint32_t port1Offset = 4;
    // Received port-0 MIDI bytes are sent back on the IN endpoint, 4 to a
    // packet (framed: port 0 at 0..3) or as they came (plain).
    bool echo = false;
};

// The profile lines of the vendor port's interface (class 255) with its
// endpoints, to follow a device's audio interfaces.
std::string VendorPortInterface(const VendorPortShape& shape);

// One register report word of the routing-register devices.
struct RegisterWord {
    uint8_t code; // 102 to 117
    int8_t value;
};
// A packet of report words (tag 0xB00B, code, value) from byte 0, zero after them.
std::vector<uint8_t> RegisterReport(const std::vector<RegisterWord>& words, size_t packetSize);

class VendorPortEndpoints final : public EndpointBehaviour {
public:
    explicit VendorPortEndpoints(const VendorPortShape& shape);

    // Packets the IN endpoint sends, one per read, in order.
    void Send(std::vector<uint8_t> packet);
    void SendRegisters(const std::vector<RegisterWord>& words);
    size_t Pending() const;

    // What the OUT endpoint decoded so far.
    std::vector<uint8_t> Port0() const;
    std::vector<uint8_t> Port1() const;
    std::vector<uint8_t> ControlBytes() const; // the control byte of every framed packet
    std::vector<std::vector<uint8_t>> Packets() const;
    void Clear();

    // EndpointBehaviour
    bool Handles(uint8_t address) const override;
    void StartOfFrame(uint64_t, uint32_t) override {}
    int PacketIn(uint8_t address, std::span<uint8_t> packet) override;
    [[nodiscard]] bool PacketOut(uint8_t address, std::span<const uint8_t> packet) override;

private:
    void Decode(std::span<const uint8_t> packet);

    const VendorPortShape mShape;
    mutable std::mutex mLock;
    std::deque<std::vector<uint8_t>> mToSend;
    std::vector<uint8_t> mPort0, mPort1, mControl;
    std::vector<std::vector<uint8_t>> mPackets;
};

} // namespace sim
