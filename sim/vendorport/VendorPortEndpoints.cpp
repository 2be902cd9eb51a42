/*
 * Simulates the endpoints of a vendor-specific interface that carries two ports and control bytes.
 * Packets from the host enter through PacketOut and are recorded by Decode, both raw and split by
 * port; packets for the host wait in a queue that PacketIn empties one per call, oldest first.
 * With echo on, Decode feeds port 0 data back into that queue. One mutex guards the queue and the
 * recordings, and the getters return copies taken under it.
 */
#include "sim/vendorport/VendorPortEndpoints.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {
constexpr uint8_t kFiller = 0xFD;
} // namespace

std::string VendorPortInterface(const VendorPortShape& s)
{
    // Starts empty so that the %s below adds nothing when there is no OUT endpoint.
    char out[160] = "";
    if (s.withOut)
        std::snprintf(out, sizeof out, "endpoint address=0x%02X type=%s size=%u interval=1\n", unsigned(s.outAddress),
                      s.outType, unsigned(s.packetSize));
    char text[512];
    std::snprintf(text, sizeof text,
                  "interface number=%u class=255 subclass=0\n"
                  "endpoint address=0x%02X type=%s size=%u interval=1\n"
                  "%s",
                  unsigned(s.interfaceNumber), unsigned(s.inAddress), s.inType, unsigned(s.packetSize), out);
    return text;
}

std::vector<uint8_t> RegisterReport(const std::vector<RegisterWord>& words, size_t packetSize)
{
    std::vector<uint8_t> packet(packetSize, 0);
    size_t at = 0;
    for (const RegisterWord& w : words) {
        // Only whole 4-byte entries go in: a 10-byte packet takes two words, its last two bytes
        // stay zero, and further words are dropped.
        if (at + 4 > packetSize)
            break;
        packet[at] = 0x0B;
        packet[at + 1] = 0xB0;
        packet[at + 2] = w.code;
        packet[at + 3] = uint8_t(w.value);
        at += 4;
    }
    return packet;
}

VendorPortEndpoints::VendorPortEndpoints(const VendorPortShape& shape) : mShape(shape) {}

void VendorPortEndpoints::Send(std::vector<uint8_t> packet)
{
    std::lock_guard<std::mutex> lock(mLock);
    mToSend.push_back(std::move(packet));
}

// Makes a single packet whatever the number of words; an empty list still queues one, all zeros.
void VendorPortEndpoints::SendRegisters(const std::vector<RegisterWord>& words)
{
    Send(RegisterReport(words, mShape.packetSize));
}

size_t VendorPortEndpoints::Pending() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mToSend.size();
}

std::vector<uint8_t> VendorPortEndpoints::Port0() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mPort0;
}

std::vector<uint8_t> VendorPortEndpoints::Port1() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mPort1;
}

std::vector<uint8_t> VendorPortEndpoints::ControlBytes() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mControl;
}

std::vector<std::vector<uint8_t>> VendorPortEndpoints::Packets() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mPackets;
}

// Empties the recordings only; packets still queued for the host stay and will be sent.
void VendorPortEndpoints::Clear()
{
    std::lock_guard<std::mutex> lock(mLock);
    mPort0.clear();
    mPort1.clear();
    mControl.clear();
    mPackets.clear();
}

bool VendorPortEndpoints::Handles(uint8_t address) const
{
    return address == mShape.inAddress || (mShape.withOut && address == mShape.outAddress);
}

int VendorPortEndpoints::PacketIn(uint8_t address, std::span<uint8_t> packet)
{
    if (address != mShape.inAddress)
        return -1;
    std::lock_guard<std::mutex> lock(mLock);
    if (mToSend.empty())
        return -1; // NAK: nothing to report
    std::vector<uint8_t> next = std::move(mToSend.front());
    mToSend.pop_front();
    const size_t n = std::min(next.size(), packet.size());
    // A queued empty packet returns 0, a zero-length packet, unlike the -1 for nothing to send.
    // The packet is already off the queue, so bytes beyond the buffer do not carry over to the
    // next call.
    if (n)
        std::memcpy(packet.data(), next.data(), n);
    return int(n);
}

bool VendorPortEndpoints::PacketOut(uint8_t address, std::span<const uint8_t> packet)
{
    if (address != mShape.outAddress)
        return false;
    std::lock_guard<std::mutex> lock(mLock);
    Decode(packet);
    return true;
}

// The caller must hold mLock. The mutex is not recursive, so the echo below pushes to mToSend
// directly instead of calling Send.
void VendorPortEndpoints::Decode(std::span<const uint8_t> packet)
{
    mPackets.emplace_back(packet.begin(), packet.end());
    std::vector<uint8_t> port0;
    if (mShape.layout == VendorPortLayout::Plain) {
        port0.assign(packet.begin(), packet.end());
    } else if (!packet.empty()) {
        const size_t last = packet.size() - 1;
        // The last byte is control. With 64 bytes and an offset of 32, bytes 0 to 31 are port 0,
        // 32 to 62 port 1 and 63 control. An offset of 0, or one at or past the last byte, gives
        // all the data to port 0.
        const size_t port1 = mShape.port1Offset > 0 && mShape.port1Offset < last ? mShape.port1Offset : last;
        for (size_t i = 0; i < port1; ++i)
            if (packet[i] != kFiller)
                port0.push_back(packet[i]);
        for (size_t i = port1; i < last; ++i)
            if (packet[i] != kFiller)
                mPort1.push_back(packet[i]);
        mControl.push_back(packet[last]);
    }
    // mPort0 grows across packets, while the local port0 holds this packet only, so the echo
    // returns just the new bytes.
    mPort0.insert(mPort0.end(), port0.begin(), port0.end());
    if (!mShape.echo)
        return;
    // Echoes in groups of up to four: 10 bytes come back as packets carrying 4, 4 and 2.
    for (size_t at = 0; at < port0.size(); at += 4) {
        // Plain replies hold just the data; other layouts are padded to the full packet size with
        // filler.
        std::vector<uint8_t> back(mShape.layout == VendorPortLayout::Plain ? 0 : mShape.packetSize, kFiller);
        const size_t n = std::min<size_t>(4, port0.size() - at);
        if (back.size() < n)
            back.resize(n);
        std::copy_n(port0.begin() + long(at), n, back.begin());
        mToSend.push_back(std::move(back));
    }
}

} // namespace sim
