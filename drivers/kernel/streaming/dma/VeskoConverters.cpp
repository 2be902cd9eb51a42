// Channel-grouped converters of the VESKO device (no bit slicing) and the
// plain 32-channel copy. A block holds 32 samples = 32 / C frames of C
// channels, grouped by channel on the wire and interleaved internally.
#include "drivers/kernel/streaming/dma/DMAConverter.h"

#include <cstring>

namespace {

constexpr uint32_t kBlockSamples = 32;
constexpr uint32_t kInputBlocks = 4;  // 4 x 128 bytes = 512-byte packet
constexpr uint32_t kOutputBlocks = 5; // 5 x 96 bytes = 480-byte packet
constexpr uint32_t kPacketSamplesIn = kInputBlocks * kBlockSamples;
constexpr uint32_t kConsumedBytesOut = kOutputBlocks * kBlockSamples * 4;

// Walks the wire in order and scatters each sample to its interleaved slot. With 8 channels a
// block has 4 frames: wire samples 0-3 go to out[0], out[8], out[16], out[24], and wire sample 4
// starts channel 1 at out[1]. With 32 channels there is one frame, so the order does not change.
template <uint32_t Channels>
uint32_t DecodeGrouped(DMA_CONV_DATA* data)
{
    constexpr uint32_t kFrames = kBlockSamples / Channels;
    if (!data || !data->pDst || !data->pSrc)
        return kPacketSamplesIn;
    auto* in = static_cast<const uint8_t*>(data->pSrc);
    auto* out = static_cast<int32_t*>(data->pDst);
    for (uint32_t block = 0; block < kInputBlocks; ++block) {
        for (uint32_t c = 0; c < Channels; ++c) {
            // Copying through memcpy puts no alignment demand on the packet and keeps all 32 bits,
            // including the low byte.
            for (uint32_t f = 0; f < kFrames; ++f, in += 4)
                std::memcpy(&out[f * Channels + c], in, 4);
        }
        out += kBlockSamples;
    }
    return kPacketSamplesIn;
}

// Gathers from interleaved slots in wire order, the reverse walk of DecodeGrouped. The result is
// the input consumed, 5 x 32 x 4 = 640 bytes, not the 480 bytes written.
template <uint32_t Channels>
uint32_t EncodeGrouped(DMA_CONV_DATA* data)
{
    constexpr uint32_t kFrames = kBlockSamples / Channels;
    if (!data || !data->pDst || !data->pSrc)
        return kConsumedBytesOut;
    auto* in = static_cast<const int32_t*>(data->pSrc);
    auto* out = static_cast<uint8_t*>(data->pDst);
    for (uint32_t block = 0; block < kOutputBlocks; ++block) {
        for (uint32_t c = 0; c < Channels; ++c) {
            for (uint32_t f = 0; f < kFrames; ++f, out += 3) {
                const uint32_t sample = uint32_t(in[f * Channels + c]);
                // Only bits 31-8 go out, lowest byte first: 0x12345678 is written as 56 34 12 and
                // the 78 is dropped without rounding.
                out[0] = uint8_t(sample >> 8);
                out[1] = uint8_t(sample >> 16);
                out[2] = uint8_t(sample >> 24);
            }
        }
        in += kBlockSamples;
    }
    return kConsumedBytesOut;
}

} // namespace

uint32_t dmaDecode16To08At32Bit_VESKO_C(DMA_CONV_DATA* data)
{
    return DecodeGrouped<8>(data);
}

uint32_t dmaDecode16To16At32Bit_VESKO_C(DMA_CONV_DATA* data)
{
    return DecodeGrouped<16>(data);
}

uint32_t dmaDecode16To32At32Bit_VESKO_C(DMA_CONV_DATA* data)
{
    return DecodeGrouped<32>(data);
}

uint32_t dmaEncode08_VESKO_C(DMA_CONV_DATA* data)
{
    return EncodeGrouped<8>(data);
}

uint32_t dmaEncode16_VESKO_C(DMA_CONV_DATA* data)
{
    return EncodeGrouped<16>(data);
}

uint32_t dmaEncode32_VESKO_C(DMA_CONV_DATA* data)
{
    return EncodeGrouped<32>(data);
}

uint32_t dmaDecode32To32At32Bit_NoPuzzle_C(DMA_CONV_DATA* data)
{
    // A null source is skipped just like a null record, and the count of 128 is returned either
    // way.
    if (data && data->pDst && data->pSrc)
        std::memcpy(data->pDst, data->pSrc, kPacketSamplesIn * 4);
    return kPacketSamplesIn;
}
