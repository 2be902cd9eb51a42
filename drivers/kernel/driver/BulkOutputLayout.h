#pragma once
// The layout of a bulk-mode output packet: where the encoded audio and the
// side-band bytes lie, by the output pipe's packet size, and the step that
// encodes one packet into it.
//
// The rule: the side band and the audio never share a byte. A packet size
// or an encoder the layout cannot hold carries no stream.
//
// | packet size (P)  | audio                                 | side band (fillers)       | encoder calls a packet | test |
// |------------------|---------------------------------------|---------------------------|------------------------|------|
// | 482 to 512       | one call's 480 bytes at 0-479         | 480 MIDI (0xFD),          | 1                      | BulkOutputPass.SideBandCarriesTheVendorPortsMidiAndControlBytes |
// |                  |                                       | 481 control (0xFF)        |                        | BulkAudioRigTest.ClientPlaysAndRecordsTwoSecondsThroughTheBulkDevice |
// | 964 and more     | 20 frames of 48 bytes around two gaps:| 432 and 914 MIDI (0xFD),  | 2 of 10 frames, placed | BulkStreaming.LargePacketsCarryTwentyFramesAroundTheirSideBand |
// |                  | frames 1-9 at 0-431, 10-19 at         | 433 and 915 fillers       | around the gaps; 1 of  | ConfigurationSwitchRigTest.PlayedAudioArrivesWholeInEachConfiguration |
// |                  | 434-913, 20 at 916-963; bytes from    | (0xFD)                    | the 964-byte encoder,  |      |
// |                  | 964 on are not written                |                           | which leaves the gaps  |      |
// | below 482, or    | none: no stream (bulkPacketsFit,      |                           |                        | BulkStreaming.PipesWhosePacketsCannotHoldABlockCarryNoStream |
// |   513 to 963     |   leastPacketBytes)                   |                           |                        |      |
// | 964 and more with| none: their 96-byte blocks do not     |                           | 0: no stream           | the same |
// |   the channel-   |   split around the gaps               |                           |   (layOutBulkOutput)   |      |
// |   grouped coders |                                       |                           |                        |      |
#include "drivers/kernel/streaming/dma/DMAConverter.h"
#include "drivers/kernel/support/KernelNamespace.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

// What one call of the output encoder writes.
enum class EncoderOutput : uint8_t {
    Frames,        // 10 bit-sliced frames of 48 bytes (480 bytes)
    LargePacket,   // the 964-byte encoder: 20 frames around the gaps, left alone
    GroupedBlocks, // the channel-grouped encoders: 5 blocks of 96 bytes (480 bytes)
};

class BulkOutputLayout {
public:
    static constexpr uint32_t kSmallPacketLimit = 512; // larger packets take the large layout
    static constexpr uint32_t kCallBytes = 480;        // one call of the 480-byte encoders
    static constexpr uint32_t kFrameBytes = 48;
    // Side band of a packet of 512 bytes or less.
    static constexpr uint32_t kMidiByte = 480;
    static constexpr uint32_t kControlByte = 481;
    // MIDI slots of a large packet, each followed by a filler byte.
    static constexpr uint32_t kLargeSlots[2] = {432, 914};
    static constexpr uint32_t kLargeBytes = 964;
    static constexpr uint8_t kNoMidi = 0xFD;
    static constexpr uint8_t kNoControl = 0xFF;

    static bool isLarge(uint32_t packetSize) { return packetSize > kSmallPacketLimit; }
    // The least packet size that holds the layout of packets of this size.
    static uint32_t leastPacketBytes(uint32_t packetSize)
    {
        return isLarge(packetSize) ? kLargeBytes : kControlByte + 1;
    }
    // Encoder calls that fill one packet of the size; 0 when the encoder's
    // output cannot be laid out in it.
    static uint32_t callsPerPacket(EncoderOutput output, uint32_t packetSize);
    // The side band's fillers, written when the transfer is queued.
    static void writeSideBandDefaults(uint8_t* packet, uint32_t packetSize);

    // Encodes one packet from `data.pSrc` into `packet` with `calls` calls
    // of `encoder` (callsPerPacket), advancing `data.pSrc` past what they
    // consumed; returns those client bytes (0: an encoder call took none).
    // Real-time: no allocation, no lock.
    [[nodiscard]] uint32_t encodePacket(DMAConverter encoder, uint32_t calls, DMA_CONV_DATA& data, uint8_t* packet);

private:
    // The two calls' 20 frames of a large packet before they are placed
    // around the gaps.
    uint8_t mFrames[2 * kCallBytes] = {};
};

TALVO_KERNEL_END
