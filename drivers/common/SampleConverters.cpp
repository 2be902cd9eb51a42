/*
 * Converts audio samples between packed 16-bit, packed 24-bit and 32-bit words, and narrows 6- or
 * 12-channel frames. Most public converters forward through one table pointer, which starts at the
 * plain loops and is moved during static initialisation to the widest path the processor offers.
 * The plain loops also serve as the reference for the vector paths, so a change in their results
 * must be made in every path. Clearing, straight copying and most channel packers bypass the
 * table.
 */
#include "drivers/common/SampleConverters.h"

#include "drivers/common/SampleConverterPaths.h"

#include "drivers/common/BuildNamespace.h"
#include <cstring>

TALVO_COMMON_BEGIN

namespace {

// Packed samples are reached as bytes because a 2- or 3-byte sample may start at an address where
// a word access would be misaligned.
inline const uint8_t* bytesOf(const int32_t* p) { return reinterpret_cast<const uint8_t*>(p); }
inline uint8_t* bytesOf(int32_t* p) { return reinterpret_cast<uint8_t*>(p); }

// A packed sample's bytes placed in the high bits of a 32-bit word.
inline int32_t leftJustified16(const uint8_t* b)
{
    // Bytes 34 12 (hex) become 0x12340000. The bytes are widened to unsigned first, since shifting
    // a promoted int by 24 could run into its sign bit.
    return static_cast<int32_t>((uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 24));
}
inline int32_t leftJustified24(const uint8_t* b)
{
    return static_cast<int32_t>((uint32_t(b[0]) << 8) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 24));
}

// Count is in destination samples, so the source must hold count / N frames of SourceChannels
// words. With N = 4 and count = 10, two frames are copied and the last two samples stay zero. The
// buffers must not overlap, because the destination is cleared before the source is read.
template <int SourceChannels, int N> void copyShiftPacker(int32_t* destination, const int32_t* source, int count)
{
    if (count <= 0)
        return;
    std::memset(destination, 0, size_t(count) * sizeof(int32_t));
    // With N = 0 the call only clears; the compile-time test also keeps the division by zero out
    // of that instantiation.
    if constexpr (N > 0) {
        const int frames = count / N;
        for (int f = 0; f < frames; ++f, destination += N, source += SourceChannels)
            for (int c = 0; c < N; ++c)
                destination[c] = source[c] >> 8;
    }
}

} // namespace

namespace plain {

void int16to32(int32_t* destination, const int32_t* source, int count)
{
    const uint8_t* in = bytesOf(source);
    for (int i = 0; i < count; ++i, in += 2)
        destination[i] = leftJustified16(in);
}

void int24to32(int32_t* destination, const int32_t* source, int count)
{
    const uint8_t* in = bytesOf(source);
    for (int i = 0; i < count; ++i, in += 3)
        destination[i] = leftJustified24(in);
}

// The value is built at the top of the word and then shifted down, so the arithmetic shift carries
// the sign: bytes 00 80 give 0x80000000, then 0xFF800000.
void int16to32Shift(int32_t* destination, const int32_t* source, int count)
{
    const uint8_t* in = bytesOf(source);
    for (int i = 0; i < count; ++i, in += 2)
        destination[i] = leftJustified16(in) >> 8;
}

void int24to32Shift(int32_t* destination, const int32_t* source, int count)
{
    const uint8_t* in = bytesOf(source);
    for (int i = 0; i < count; ++i, in += 3)
        destination[i] = leftJustified24(in) >> 8;
}

// The low 16 bits are dropped without rounding: 0x12345678 is stored as bytes 34 12.
void int32to16(int32_t* destination, const int32_t* source, int count)
{
    uint8_t* out = bytesOf(destination);
    for (int i = 0; i < count; ++i, out += 2) {
        const uint32_t v = static_cast<uint32_t>(source[i]);
        out[0] = uint8_t(v >> 16);
        out[1] = uint8_t(v >> 24);
    }
}

// Drops only the lowest byte, again without rounding: 0x12345678 is stored as bytes 56 34 12.
void int32to24(int32_t* destination, const int32_t* source, int count)
{
    uint8_t* out = bytesOf(destination);
    for (int i = 0; i < count; ++i, out += 3) {
        const uint32_t v = static_cast<uint32_t>(source[i]);
        out[0] = uint8_t(v >> 8);
        out[1] = uint8_t(v >> 16);
        out[2] = uint8_t(v >> 24);
    }
}

void int32Add(int32_t* destination, const int32_t* source, int count)
{
    // The sum is formed unsigned because signed overflow is undefined in C++, while here it has to
    // wrap.
    for (int i = 0; i < count; ++i)
        destination[i] = static_cast<int32_t>(static_cast<uint32_t>(destination[i]) + static_cast<uint32_t>(source[i]));
}

void int32Shift(int32_t* destination, const int32_t* source, int count)
{
    // Division is not the same as a shift by 8 for negative values: -1 / 256 is 0, but -1 >> 8 is
    // -1. The channel packers do use the shift, so the two round differently.
    for (int i = 0; i < count; ++i)
        destination[i] = source[i] / 256;
}

void int32Saturate(int32_t* buffer, int count)
{
    // The limits are those of a signed 24-bit value, so the multiplication in the last branch
    // cannot overflow: 8388607 * 256 is 0x7FFFFF00 and -8388608 * 256 is exactly INT32_MIN.
    for (int i = 0; i < count; ++i) {
        const int32_t v = buffer[i];
        if (v < -8388608)
            buffer[i] = INT32_MIN;
        else if (v >= 8388608)
            buffer[i] = 0x7FFFFF00;
        else
            buffer[i] = v * 256;
    }
}

void int32Shift6To4(int32_t* d, const int32_t* s, int n) { copyShiftPacker<6, 4>(d, s, n); }

// Packed counterpart of the 6-to-4 word packer. Each source frame spans 18 bytes, of which the
// first 12 are used; the last two channels are skipped. Samples beyond the last whole frame stay
// zero.
void int24Shift6To4(int32_t* destination, const int32_t* source, int count)
{
    if (count <= 0)
        return;
    std::memset(destination, 0, size_t(count) * sizeof(int32_t));
    const uint8_t* in = bytesOf(source);
    const int frames = count / 4;
    for (int f = 0; f < frames; ++f, destination += 4, in += 18)
        for (int c = 0; c < 4; ++c)
            destination[c] = leftJustified24(in + 3 * c) >> 8;
}

} // namespace plain

namespace {

// The entries are matched to the struct's fields by position. Nearly all share one signature, so
// the compiler would not notice two of them swapped.
constexpr SampleConverterPaths kPlain{"plain",
                                      plain::int16to32,
                                      plain::int24to32,
                                      plain::int16to32Shift,
                                      plain::int24to32Shift,
                                      plain::int32to16,
                                      plain::int32to24,
                                      plain::int32Add,
                                      plain::int32Shift,
                                      plain::int32Saturate,
                                      plain::int32Shift6To4,
                                      plain::int24Shift6To4};

// The table the public converters use: the plain loops from the first
// instruction on (constant-initialised), the vector path once chosen at
// start-up.
const SampleConverterPaths* gActive = &kPlain;
// Exists only for its initialiser, which redirects gActive. A converter called from an earlier
// static initialiser still finds the plain table, and gets the same results from it.
[[maybe_unused]] const bool kChosen = (gActive = &activeSampleConverterPaths(), true);

} // namespace

const SampleConverterPaths& plainSampleConverterPaths() { return kPlain; }

// Tries the wide path first, then the vector path, then the plain loops, which are always present.
const SampleConverterPaths& activeSampleConverterPaths()
{
    if (const SampleConverterPaths* wide = wideVectorSampleConverterPaths())
        return *wide;
    const SampleConverterPaths* vector = vectorSampleConverterPaths();
    return vector ? *vector : plainSampleConverterPaths();
}

void audioInt16to32Copy(int32_t* d, const int32_t* s, int n) { gActive->int16to32(d, s, n); }
void audioInt24to32Copy(int32_t* d, const int32_t* s, int n) { gActive->int24to32(d, s, n); }
void audioInt16to32CopyShift(int32_t* d, const int32_t* s, int n) { gActive->int16to32Shift(d, s, n); }
void audioInt24to32CopyShift(int32_t* d, const int32_t* s, int n) { gActive->int24to32Shift(d, s, n); }
void audioInt32to16Copy(int32_t* d, const int32_t* s, int n) { gActive->int32to16(d, s, n); }
void audioInt32to24Copy(int32_t* d, const int32_t* s, int n) { gActive->int32to24(d, s, n); }
void audioInt32CopyAdd(int32_t* d, const int32_t* s, int n) { gActive->int32Add(d, s, n); }
void audioInt32CopyShift(int32_t* d, const int32_t* s, int n) { gActive->int32Shift(d, s, n); }
void audioInt32Saturate(int32_t* buffer, int count) { gActive->int32Saturate(buffer, count); }
void audioInt24to32CopyShift6To4(int32_t* d, const int32_t* s, int n) { gActive->int24Shift6To4(d, s, n); }

// The test matters because a negative count converted to size_t would become an enormous length.
// The regions must not overlap, as memcpy requires.
void audioInt32CopySet(int32_t* destination, const int32_t* source, int count)
{
    if (count > 0)
        std::memcpy(destination, source, size_t(count) * sizeof(int32_t));
}

void audioInt32Clear(int32_t* buffer, int count)
{
    if (count > 0)
        std::memset(buffer, 0, size_t(count) * sizeof(int32_t));
}

// Leaves the buffer as it is. It has the signature of audioInt32Clear, so one function pointer can
// hold either.
void audioInt32ClearNot(int32_t*, int) { }

void audioInt32CopyShift6To0(int32_t* d, const int32_t* s, int n) { copyShiftPacker<6, 0>(d, s, n); }
void audioInt32CopyShift6To1(int32_t* d, const int32_t* s, int n) { copyShiftPacker<6, 1>(d, s, n); }
void audioInt32CopyShift6To2(int32_t* d, const int32_t* s, int n) { copyShiftPacker<6, 2>(d, s, n); }
void audioInt32CopyShift6To3(int32_t* d, const int32_t* s, int n) { copyShiftPacker<6, 3>(d, s, n); }
// Among the word packers only this one has a table entry; its neighbours run the template
// directly.
void audioInt32CopyShift6To4(int32_t* d, const int32_t* s, int n) { gActive->int32Shift6To4(d, s, n); }
void audioInt32CopyShift6To5(int32_t* d, const int32_t* s, int n) { copyShiftPacker<6, 5>(d, s, n); }
void audioInt32CopyShift12To0(int32_t* d, const int32_t* s, int n) { copyShiftPacker<12, 0>(d, s, n); }
void audioInt32CopyShift12To2(int32_t* d, const int32_t* s, int n) { copyShiftPacker<12, 2>(d, s, n); }
void audioInt32CopyShift12To4(int32_t* d, const int32_t* s, int n) { copyShiftPacker<12, 4>(d, s, n); }
void audioInt32CopyShift12To6(int32_t* d, const int32_t* s, int n) { copyShiftPacker<12, 6>(d, s, n); }
void audioInt32CopyShift12To8(int32_t* d, const int32_t* s, int n) { copyShiftPacker<12, 8>(d, s, n); }
void audioInt32CopyShift12To10(int32_t* d, const int32_t* s, int n) { copyShiftPacker<12, 10>(d, s, n); }

// Recognises a converter by the address of its public function, so a pointer taken from a path
// table is not found and yields {0, 0}, as does null. Callers have to test for zero before
// dividing by a width.
ConverterPacking converterPacking(AudioSampleConverter converter)
{
    // The converters of every cycle first.
    if (converter == audioInt32CopyShift || converter == audioInt32CopySet)
        return {};
    struct Packer {
        AudioSampleConverter converter;
        ConverterPacking packing;
    };
    // Each channel packer needs a row here; one left out would be reported as keeping its frame
    // width. For example, audioInt32CopyShift12To8 yields {12, 8}: 12 source words for every 8
    // written.
    static constexpr Packer kPackers[] = {
        {audioInt32CopyShift6To0, {6, 0}},    {audioInt32CopyShift6To1, {6, 1}},
        {audioInt32CopyShift6To2, {6, 2}},    {audioInt32CopyShift6To3, {6, 3}},
        {audioInt32CopyShift6To4, {6, 4}},    {audioInt32CopyShift6To5, {6, 5}},
        {audioInt24to32CopyShift6To4, {6, 4}}, {audioInt32CopyShift12To0, {12, 0}},
        {audioInt32CopyShift12To2, {12, 2}},  {audioInt32CopyShift12To4, {12, 4}},
        {audioInt32CopyShift12To6, {12, 6}},  {audioInt32CopyShift12To8, {12, 8}},
        {audioInt32CopyShift12To10, {12, 10}},
    };
    for (const Packer& packer : kPackers)
        if (packer.converter == converter)
            return packer.packing;
    return {};
}

TALVO_COMMON_END
