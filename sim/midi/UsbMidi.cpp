/*
 * Translates between MIDI byte streams and 4-byte USB MIDI packets, and gives a simulated port its
 * two directions. Messages to the host are encoded and queued until PacketIn takes them. Packets
 * from the host pass through the decoder, which joins system exclusive pieces per cable, and the
 * finished messages are logged and then handed to the handler or kept for Received. The mutex
 * guards the queue, the log and the received list.
 */
#include "sim/midi/UsbMidi.h"

#include "platform/system/HostClock.h"

#include <algorithm>

namespace sim {

namespace {

// Data bytes that follow a status byte below 0xF0.
uint8_t ChannelMessageLength(uint8_t status)
{
    // The result counts the status byte too: 2 for program change and channel pressure, 3 for the
    // others.
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 2;
    default:
        return 3;
    }
}

// Length of a system common or real-time message.
uint8_t SystemMessageLength(uint8_t status)
{
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    default:
        return 1;
    }
}

// Data bytes a code index number carries.
int CinLength(uint8_t cin)
{
    // Indexed by the code index number; -1 marks the two reserved numbers, which the decoder
    // counts as dropped.
    static const int kLength[16] = {-1, -1, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
    return kLength[cin & 0xF];
}

} // namespace

std::vector<MidiPacket> EncodeUsbMidi(uint8_t cable, std::span<const uint8_t> message)
{
    std::vector<MidiPacket> packets;
    uint8_t c = uint8_t(cable << 4);
    size_t i = 0;
    while (i < message.size()) {
        uint8_t status = message[i];
        if (status == 0xF0) {
            size_t end = i;
            while (end < message.size() && message[end] != 0xF7)
                ++end;
            // Without an F7, `end` is one past the message, so it is pulled back to the last byte.
            size_t last = std::min(end, message.size() - 1); // F7 included when present
            while (i <= last) {
                size_t left = last - i + 1;
                MidiPacket p{};
                // Three remaining bytes are the final packet only if they end in F7. F0 7E 7F 09
                // 01 F7 becomes a packet with code 4 holding F0 7E 7F and one with code 7 holding
                // 09 01 F7.
                if (left > 3 || (left == 3 && message[last] != 0xF7)) {
                    p = {uint8_t(c | 0x4), message[i], message[i + 1], message[i + 2]};
                    i += 3;
                } else {
                    p[0] = uint8_t(c | (left == 1 ? 0x5 : left == 2 ? 0x6 : 0x7));
                    for (size_t k = 0; k < left; ++k)
                        p[1 + k] = message[i + k];
                    i += left;
                }
                packets.push_back(p);
            }
            continue;
        }
        uint8_t length = status >= 0xF0 ? SystemMessageLength(status) : ChannelMessageLength(status);
        // Leaves the whole loop: packets made so far are returned and the rest of the span is
        // dropped.
        if (status < 0x80 || i + length > message.size())
            break; // running status and truncated messages are not sent
        MidiPacket p{};
        // For channel messages the code equals the upper half of the status, so a note-on 0x90 on
        // cable 1 starts with 0x19.
        if (status < 0xF0)
            p[0] = uint8_t(c | (status >> 4));
        else
            p[0] = uint8_t(c | (length == 1 ? (status >= 0xF8 ? 0xF : 0x5) : length == 2 ? 0x2 : 0x3));
        for (uint8_t k = 0; k < length; ++k)
            p[1 + k] = message[i + k];
        packets.push_back(p);
        i += length;
    }
    return packets;
}

void UsbMidiDecoder::Feed(const MidiPacket& p, std::vector<Message>& out)
{
    uint8_t cable = p[0] >> 4;
    uint8_t cin = p[0] & 0xF;
    int length = CinLength(cin);
    if (length < 0) {
        ++mDropped;
        return;
    }
    // Each cable has its own buffer, so system exclusive messages on different cables may
    // interleave.
    std::vector<uint8_t>& sysex = mSysEx[cable];
    // Code 5 can also be a lone system common byte. It counts as the end of a system exclusive
    // only if one is open on this cable or the packet itself starts with F0; otherwise it becomes
    // a message of its own below.
    if (cin == 0x4 || ((cin >= 0x5 && cin <= 0x7) && (!sysex.empty() || p[1] == 0xF0))) {
        sysex.insert(sysex.end(), p.begin() + 1, p.begin() + 1 + length);
        if (cin != 0x4) {
            out.push_back({cable, std::move(sysex)});
            // A moved-from vector has no guaranteed content, and the test above relies on an empty
            // buffer meaning that nothing is open.
            sysex.clear();
        }
        return;
    }
    out.push_back({cable, std::vector<uint8_t>(p.begin() + 1, p.begin() + 1 + length)});
}

void MidiPort::Send(uint8_t cable, std::span<const uint8_t> message)
{
    std::vector<MidiPacket> packets = EncodeUsbMidi(cable, message);
    std::lock_guard lock(mMutex);
    mQueue.insert(mQueue.end(), packets.begin(), packets.end());
}

// Queues the packets as given, without passing them through the encoder.
void MidiPort::SendPackets(std::span<const MidiPacket> packets)
{
    std::lock_guard lock(mMutex);
    mQueue.insert(mQueue.end(), packets.begin(), packets.end());
}

std::vector<UsbMidiDecoder::Message> MidiPort::Received() const
{
    std::lock_guard lock(mMutex);
    return mReceived;
}

void MidiPort::ClearReceived()
{
    std::lock_guard lock(mMutex);
    mReceived.clear();
}

size_t MidiPort::Queued() const
{
    std::lock_guard lock(mMutex);
    return mQueue.size();
}

std::vector<MidiPort::Logged> MidiPort::Messages() const
{
    std::lock_guard lock(mMutex);
    return mLog;
}

void MidiPort::ClearMessages()
{
    std::lock_guard lock(mMutex);
    mLog.clear();
}

// Drops only what waits for the host; the received messages and the log stay.
void MidiPort::Reset()
{
    std::lock_guard lock(mMutex);
    mQueue.clear();
}

int MidiPort::PacketIn(std::span<uint8_t> packet)
{
    std::lock_guard lock(mMutex);
    if (mQueue.empty())
        return -1;
    // Whole 4-byte packets only, within both the buffer and the endpoint size: 64 bytes hold 16.
    // The rest stays queued for the next poll.
    size_t room = std::min<size_t>(packet.size(), mPacketSize) / 4;
    size_t n = 0;
    for (; n < room && !mQueue.empty(); ++n) {
        std::copy(mQueue.front().begin(), mQueue.front().end(), packet.begin() + 4 * n);
        mQueue.pop_front();
    }
    return int(4 * n);
}

// Decoding runs outside the lock, and the decoder keeps state between packets, so calls must not
// overlap and must follow the order on the wire.
void MidiPort::PacketOut(std::span<const uint8_t> packet)
{
    std::vector<UsbMidiDecoder::Message> messages;
    for (size_t at = 0; at + 4 <= packet.size(); at += 4) {
        MidiPacket p = {packet[at], packet[at + 1], packet[at + 2], packet[at + 3]};
        if (p[0] == 0 && p[1] == 0)
            continue; // padding
        mDecoder.Feed(p, messages);
    }
    const uint64_t now = platform::clock::Now();
    for (auto& m : messages) {
        {
            // The lock ends with this block, before the handler runs, because Send takes the same
            // mutex. The log entry is made before the message is moved away.
            std::lock_guard lock(mMutex);
            mLog.push_back({m.cable, m.bytes, now});
            if (!mHandler) {
                mReceived.push_back(std::move(m));
                continue;
            }
        }
        mHandler->OnMidi(m.cable, m.bytes); // it may answer through Send
    }
}

} // namespace sim
