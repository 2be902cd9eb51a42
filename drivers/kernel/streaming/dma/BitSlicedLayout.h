#pragma once
// The bit-sliced packet layouts, shared by every tier. A tier supplies three
// primitives over one half frame (24 transport bytes or words):
//
//   template <uint32_t Lanes> static void GatherByteLanes(const uint8_t* bytes, uint32_t* values);
//       values[b] = the 24-bit value whose bit 23-k is bit b of byte k (b < Lanes <= 8)
//   template <uint32_t Lanes> static void GatherWordLanes(const uint8_t* words, uint32_t* values);
//       the same over little-endian 16-bit words (b < Lanes <= 16)
//   template <uint32_t Lanes> static void ScatterLanes(const uint32_t* samples, uint8_t* bytes);
//       bit b of byte k = bit 31-k of samples[b] (b < Lanes <= 8), other lanes 0
//
// A transport frame holds the odd channels (1, 3, 5, ...) in its first half
// and the even channels in its second half; lane b carries channel 2b+1 or
// 2b+2. Decoders read 24 of each 32 bytes (words) per half; encoders write
// 24 bytes per half, no gaps.
#include "drivers/kernel/streaming/dma/DMAConverter.h"

#include <cstring>

namespace talvo::streaming::dma {

constexpr uint32_t kInputPacketBytes = 512;
constexpr uint32_t kOutputPacketBytes = 480;
constexpr uint32_t kInterruptPacketBytes = 964;
constexpr uint32_t kOutputFrameBytes = 48;
constexpr uint32_t kHalfBits = 24;

template <class Tier>
struct BitSliced {
    // 16 byte lanes: 8 frames of 64 bytes, Channels = 2..16.
    template <uint32_t Channels>
    static uint32_t DecodeByteLanes(DMA_CONV_DATA* data)
    {
        return Decode<Channels, 8, 64, 32>(data, [](const uint8_t* half, uint32_t* values) {
            Tier::template GatherByteLanes<Channels / 2>(half, values);
        });
    }

    // 16 word lanes: 4 frames of 64 words, Channels = 18..32.
    template <uint32_t Channels>
    static uint32_t DecodeWordLanes(DMA_CONV_DATA* data)
    {
        return Decode<Channels, 4, 128, 64>(data, [](const uint8_t* half, uint32_t* values) {
            Tier::template GatherWordLanes<Channels / 2>(half, values);
        });
    }

    // 10 frames of Channels = 2..16 channels into one 480-byte packet.
    template <uint32_t Channels>
    static uint32_t Encode(DMA_CONV_DATA* data)
    {
        constexpr uint32_t kConsumed = 10 * Channels * 4;
        uint8_t* out = PacketToFill(data);
        if (!out)
            return kConsumed;
        auto* in = static_cast<const int32_t*>(data->pSrc);
        for (uint32_t f = 0; f < 10; ++f, in += Channels, out += kOutputFrameBytes)
            EncodeFrame<Channels>(in, out);
        return kConsumed;
    }

    // 20 frames of 8 channels into one 964-byte interrupt packet; the two
    // bytes before frame 10 and before frame 20 are left as they are.
    static uint32_t EncodeInterrupt964(DMA_CONV_DATA* data)
    {
        constexpr uint32_t kConsumed = 20 * 8 * 4;
        if (!data || !data->pDst || !data->pSrc)
            return kConsumed;
        auto* out = static_cast<uint8_t*>(data->pDst);
        auto* in = static_cast<const int32_t*>(data->pSrc);
        for (uint32_t f = 0; f < 20; ++f, in += 8, out += kOutputFrameBytes) {
            if (f == 9 || f == 19)
                out += 2;
            EncodeFrame<8>(in, out);
        }
        return kConsumed;
    }

    // 10 frames with 5 lanes per half: lanes 0-3 carry channels 1-8, lane 4
    // a digital pair (channels PairFirst+1, PairFirst+2): the first half the
    // pair's second channel of the previous frame (the carry word before
    // frame 1), the second half the pair's first channel of this frame.
    template <uint32_t PairFirst>
    static uint32_t EncodeDigitalPair(DMA_CONV_DATA* data)
    {
        constexpr uint32_t kChannels = PairFirst == 8 ? 10 : 8;
        constexpr uint32_t kConsumed = 10 * kChannels * 4;
        uint8_t* out = PacketToFill(data);
        if (!out)
            return kConsumed;
        auto* in = static_cast<const int32_t*>(data->pSrc);
        uint32_t carry = data->pCarry ? *data->pCarry : 0;
        for (uint32_t f = 0; f < 10; ++f, in += kChannels, out += kOutputFrameBytes) {
            uint32_t odd[5];
            uint32_t even[5];
            for (uint32_t b = 0; b < 4; ++b) {
                odd[b] = uint32_t(in[2 * b]);
                even[b] = uint32_t(in[2 * b + 1]);
            }
            odd[4] = carry;
            even[4] = uint32_t(in[PairFirst]);
            carry = uint32_t(in[PairFirst + 1]);
            Tier::template ScatterLanes<5>(odd, out);
            Tier::template ScatterLanes<5>(even, out + kHalfBits);
        }
        if (data->pCarry)
            *data->pCarry = carry;
        return kConsumed;
    }

private:
    // The 480-byte packet an encoder fills, or null when there is nothing to
    // encode: no destination, or no source (the packet is then cleared).
    static uint8_t* PacketToFill(DMA_CONV_DATA* data)
    {
        if (!data || !data->pDst)
            return nullptr;
        auto* out = static_cast<uint8_t*>(data->pDst);
        if (!data->pSrc) {
            std::memset(out, 0, kOutputPacketBytes);
            return nullptr;
        }
        return out;
    }

    template <uint32_t Channels, uint32_t Frames, uint32_t FrameBytes, uint32_t HalfBytes, class Gather>
    static uint32_t Decode(DMA_CONV_DATA* data, Gather gather)
    {
        constexpr uint32_t kLanes = Channels / 2;
        constexpr uint32_t kSamples = Frames * Channels;
        if (!data || !data->pDst)
            return kSamples;
        auto* out = static_cast<int32_t*>(data->pDst);
        if (!data->pSrc) {
            std::memset(out, 0, kSamples * sizeof(int32_t));
            return kSamples;
        }
        auto* in = static_cast<const uint8_t*>(data->pSrc);
        for (uint32_t f = 0; f < Frames; ++f, in += FrameBytes, out += Channels) {
            uint32_t odd[kLanes];
            uint32_t even[kLanes];
            gather(in, odd);
            gather(in + HalfBytes, even);
            for (uint32_t b = 0; b < kLanes; ++b) {
                out[2 * b] = int32_t(odd[b] << 8);
                out[2 * b + 1] = int32_t(even[b] << 8);
            }
        }
        return kSamples;
    }

    template <uint32_t Channels>
    static void EncodeFrame(const int32_t* in, uint8_t* out)
    {
        constexpr uint32_t kLanes = Channels / 2;
        uint32_t odd[kLanes];
        uint32_t even[kLanes];
        for (uint32_t b = 0; b < kLanes; ++b) {
            odd[b] = uint32_t(in[2 * b]);
            even[b] = uint32_t(in[2 * b + 1]);
        }
        Tier::template ScatterLanes<kLanes>(odd, out);
        Tier::template ScatterLanes<kLanes>(even, out + kHalfBits);
    }
};

} // namespace talvo::streaming::dma

// Defines the routine name##suffix of a member from its layout in one tier.
#define TALVO_DMA_TIER_ROUTINE(name, suffix, Tier, layout)                    \
    uint32_t name##suffix(DMA_CONV_DATA* data)                                \
    {                                                                         \
        return ::talvo::streaming::dma::BitSliced<Tier>::layout(data);        \
    }
