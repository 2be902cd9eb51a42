#pragma once
// The byte and channel layouts behind the PCM coders (PcmCoders.h), as
// compile-time descriptions only: the plain loops (PcmCoders.cpp) and the
// vector path (PcmCodersAvx2.cpp) both read them, and neither shares code with
// the other (the vector path is compiled for AVX2).
#include <cstdint>

namespace pcmwire {

// One wire sample: wire byte i holds internal byte kByte[i] (0 = bits 7-0 ...
// 3 = bits 31-24). Internal bytes the wire does not carry decode as 0.
template <uint8_t... InternalByte>
struct Sample {
    static constexpr uint32_t kBytes = sizeof...(InternalByte);
    // The bound is given: clang reads no element of an array member of a
    // class template with a deduced bound in a constant expression.
    static constexpr uint8_t kByte[kBytes] = {InternalByte...};
};

using Le16 = Sample<2, 3>;
using Be16 = Sample<3, 2>;
using Le24 = Sample<1, 2, 3>;
using Morvex24 = Sample<3, 1, 2>;
using Be24 = Sample<3, 2, 1>;
using Le32 = Sample<0, 1, 2, 3>;

// Frames of sizeof...(Slot) samples; wire slot s of a frame carries internal
// channel Slot[s]. The byte count is checked in units of UnitSamples samples
// (one sample, or one frame).
template <class SampleFormat, uint32_t UnitSamples, uint32_t... Slot>
struct Layout {
    using Format = SampleFormat;
    static constexpr uint32_t kFrame = sizeof...(Slot);
    static constexpr uint32_t kSlot[kFrame] = {Slot...}; // bound given, as kByte's
    static constexpr uint32_t kUnitSamples = UnitSamples;
    static constexpr uint32_t kUnitBytes = Format::kBytes * UnitSamples;
};

template <class Format>
using Single = Layout<Format, 1, 0>;

} // namespace pcmwire

// The coders whose byte or channel order the common converters do not cover:
// each has a plain loop and, on AVX2 processors, a vector path.
#define TALVO_PCM_ORDERED_DECODERS(X)                                 \
    X(pcmFrom16MSB, pcmwire::Single<pcmwire::Be16>)                   \
    X(pcmFrom24Morvex, pcmwire::Single<pcmwire::Morvex24>)            \
    X(pcmFrom24TUSB, pcmwire::Single<pcmwire::Be24>)                  \
    X(pcmFrom24TUSB2ch, pcmwire::Layout<pcmwire::Be24, 2, 0, 1>)      \
    X(pcmFrom16LSBChannelSwap, pcmwire::Layout<pcmwire::Le16, 2, 1, 0>) \
    X(pcmFrom24LSBChannelSwap, pcmwire::Layout<pcmwire::Le24, 2, 1, 0>) \
    X(pcmFrom16LSBChannelSwap4CH, pcmwire::Layout<pcmwire::Le16, 4, 2, 3, 0, 1>) \
    X(pcmFrom24LSBChannelSwap4CH, pcmwire::Layout<pcmwire::Le24, 4, 2, 3, 0, 1>)

#define TALVO_PCM_ORDERED_ENCODERS(X)                                 \
    X(pcmTo16MSB, pcmwire::Single<pcmwire::Be16>)                     \
    X(pcmTo24Morvex, pcmwire::Single<pcmwire::Morvex24>)              \
    X(pcmTo24TUSB, pcmwire::Single<pcmwire::Be24>)                    \
    X(pcmTo24TUSB2ch, pcmwire::Layout<pcmwire::Be24, 2, 0, 1>)        \
    X(pcmTo16LSBChannelSwap, pcmwire::Layout<pcmwire::Le16, 2, 1, 0>) \
    X(pcmTo24LSBChannelSwap, pcmwire::Layout<pcmwire::Le24, 2, 1, 0>) \
    X(pcmTo24Karn4CH, pcmwire::Layout<pcmwire::Le24, 4, 0, 2, 1, 3>)  \
    X(pcmTo24Karn6CH, pcmwire::Layout<pcmwire::Le24, 6, 0, 3, 1, 4, 2, 5>) \
    X(pcmTo24LSBPairRoute4CH_00, pcmwire::Layout<pcmwire::Le24, 1, 0, 1, 0, 1>) \
    X(pcmTo24LSBPairRoute4CH_10, pcmwire::Layout<pcmwire::Le24, 1, 2, 3, 0, 1>) \
    X(pcmTo24LSBPairRoute4CH_11, pcmwire::Layout<pcmwire::Le24, 1, 2, 3, 2, 3>)
