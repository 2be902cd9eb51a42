/*
 * Cuts one MIDI message into four-byte USB-MIDI packets and appends them to one of the two rings
 * the caller passes in. Write picks ring and cable: four bytes or more are treated as SysEx and go
 * through AppendSysEx, anything shorter becomes a single packet headed by CodeIndex.
 * ContinuesSysEx and EndsSysEx read that header back from a finished packet.
 */
#include "plugin/devicelink/UsbMidiPacketizer.h"

#include <algorithm>

namespace {

constexpr size_t kMaxPacketsOnStack = 64;

// Appends the SysEx's packets in chunks so no message needs a heap buffer;
// the room for all of them was checked before.
void AppendSysEx(const uint8_t* bytes, size_t size, uint8_t cable, CMidiPacketRing& ring)
{
    uint8_t packets[kMaxPacketsOnStack * 4];
    size_t count = 0;
    size_t at = 0;
    while (at < size) {
        const size_t remaining = size - at;
        const size_t take = remaining > 3 ? 3 : remaining;
        // Index 4 means more bytes follow; 5, 6 and 7 end the message with one, two or three
        // bytes. Ten bytes give 4, 4, 4, 5; six give 4, 7, since exactly three remaining bytes are
        // already the end.
        const uint8_t index = remaining > 3 ? 4 : uint8_t(4 + take);
        uint8_t* packet = packets + count * 4;
        packet[0] = uint8_t(cable << 4 | index);
        for (size_t i = 0; i < 3; ++i)
            packet[1 + i] = i < take ? bytes[at + i] : 0;
        at += take;
        // A full chunk is flushed early: 524 bytes make 175 packets, appended as 64, 64 and 47.
        if (++count == kMaxPacketsOnStack || at == size) {
            (void)ring.Append(packets, count); // the room was checked before
            count = 0;
        }
    }
}

} // namespace

uint8_t CUsbMidiPacketizer::CodeIndex(uint8_t status)
{
    switch (status) {
    case 0xF1:
    case 0xF3:
    case 0xF6:
        return 2;
    case 0xF2:
    case 0xF4:
    case 0xF5:
        return 3;
    default:
        return status >> 4;
    }
}

bool CUsbMidiPacketizer::ContinuesSysEx(const uint8_t* packet)
{
    const uint8_t index = packet[0] & 0x0F;
    return index >= 4 && index <= 7 && packet[1] != 0xF0;
}

bool CUsbMidiPacketizer::EndsSysEx(const uint8_t* packet)
{
    const uint8_t index = packet[0] & 0x0F;
    return index >= 5 && index <= 7;
}

CUsbMidiPacketizer::Result CUsbMidiPacketizer::Write(const uint8_t* bytes, size_t size, int port, bool initializing,
                                                     CMidiPacketRing& fast, CMidiPacketRing& slow)
{
    if (port != kMidiCableNormal && port != kMidiCableTimeStamped)
        return Result::IgnoredPort;
    if (size == 0)
        return Result::Queued;
    const bool bulk = size >= 14 || !slow.Empty();

    if (size >= 4) {
        uint8_t cable = uint8_t(port);
        CMidiPacketRing* ring = bulk ? &slow : &fast;
        // A SysEx of up to 12 bytes keeps its port's cable even when it has to queue in the slow
        // ring.
        if (bulk && size > 12)
            cable = kMidiCableBulk;
        if (initializing) {
            cable = kMidiCableNormal;
            ring = &fast;
        }
        // Rounds up, so 10 bytes need 4 packets, or 16 bytes of room. The check comes before the
        // first append because AppendSysEx ignores Append's result and would otherwise leave half
        // a message in the ring.
        const size_t packets = (size - 1) / 3 + 1;
        if (packets * 4 > ring->Free())
            return Result::Full;
        AppendSysEx(bytes, size, cable, *ring);
        return Result::Queued;
    }

    const uint8_t status = bytes[0];
    uint8_t cable = uint8_t(port);
    CMidiPacketRing* ring = &fast;
    if (bulk) {
        // While bulk data waits, pressure and controller messages queue behind it; notes and the
        // rest stay in the fast ring and change cable instead.
        const uint8_t kind = status & 0xF0;
        if (kind == 0xA0 || kind == 0xB0 || kind == 0xD0)
            ring = &slow;
        else
            cable = kMidiCableTimeStamped;
    }
    const uint8_t packet[4] = {uint8_t(cable << 4 | CodeIndex(status)), status, uint8_t(size > 1 ? bytes[1] : 0),
                               uint8_t(size > 2 ? bytes[2] : 0)};
    return ring->Append(packet, 1) ? Result::Queued : Result::Full;
}
