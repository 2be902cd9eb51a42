/*
 * Works out how many encoder calls fill one bulk output packet, writes the packet's filler bytes
 * and encodes the audio around them. The count from callsPerPacket is handed to encodePacket,
 * where 0 means no stream can be carried. The fillers are a separate step that encodePacket does
 * not repeat. Large packets filled by two calls pass through the member buffer mFrames, so one
 * object can encode only one packet at a time.
 */
#include "drivers/kernel/driver/BulkOutputLayout.h"

#include <cstring>

TALVO_KERNEL_BEGIN

namespace {

// Frames of a large packet before its first gap, and between the two.
constexpr uint32_t kFramesBeforeFirstGap = 9;
constexpr uint32_t kFramesBetweenGaps = 10;

const uint8_t* advance(const void* at, uint32_t bytes) { return static_cast<const uint8_t*>(at) + bytes; }

} // namespace

uint32_t BulkOutputLayout::callsPerPacket(EncoderOutput output, uint32_t packetSize)
{
    // A size of 600 counts as large and needs 964 bytes, so it gives 0, while 500 needs only 482
    // and passes.
    if (packetSize < leastPacketBytes(packetSize))
        return 0;
    // The 964-byte encoder would write past a packet of at most 512 bytes.
    if (!isLarge(packetSize))
        return output == EncoderOutput::LargePacket ? 0 : 1;
    switch (output) {
    case EncoderOutput::Frames: return 2;
    case EncoderOutput::LargePacket: return 1;
    case EncoderOutput::GroupedBlocks: return 0;
    }
    return 0;
}

void BulkOutputLayout::writeSideBandDefaults(uint8_t* packet, uint32_t packetSize)
{
    if (!isLarge(packetSize)) {
        packet[kMidiByte] = kNoMidi;
        packet[kControlByte] = kNoControl;
        return;
    }
    for (uint32_t slot : kLargeSlots) {
        packet[slot] = kNoMidi;
        packet[slot + 1] = kNoMidi;
    }
}

uint32_t BulkOutputLayout::encodePacket(DMAConverter encoder, uint32_t calls, DMA_CONV_DATA& data, uint8_t* packet)
{
    if (calls == 0)
        return 0;
    if (calls == 1) {
        data.pDst = packet;
        const uint32_t used = encoder(&data);
        data.pSrc = advance(data.pSrc, used);
        return used;
    }
    // Two calls of 10 frames each, then the 20 frames placed around the
    // gaps, which keep their side-band bytes.
    uint32_t consumed = 0;
    for (uint32_t call = 0; call < 2; ++call) {
        data.pDst = mFrames + call * kCallBytes;
        const uint32_t used = encoder(&data);
        // Nothing has been copied into the packet yet, so it keeps its earlier content.
        if (used == 0)
            return 0;
        data.pSrc = advance(data.pSrc, used);
        consumed += used;
    }
    // The pieces start at 0, 432 and 912 in mFrames; with the last 48 bytes they make up the 960
    // bytes of both calls.
    const uint32_t first = kFramesBeforeFirstGap * kFrameBytes;
    const uint32_t second = kFramesBetweenGaps * kFrameBytes;
    std::memcpy(packet, mFrames, first);
    std::memcpy(packet + kLargeSlots[0] + 2, mFrames + first, second);
    std::memcpy(packet + kLargeSlots[1] + 2, mFrames + first + second, kFrameBytes);
    return consumed;
}

TALVO_KERNEL_END
