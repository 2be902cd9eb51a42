#pragma once
// Sample converters of the audio rings. Every converter has one signature:
// (destination, source, count) with count the number of destination samples.
// Samples are little-endian; "left-justified" means the sample occupies the
// high bits of a 32-bit word. Packed 16- and 24-bit samples are read and
// written byte by byte, so the buffers need no particular alignment.
//
// Real-time safe: no allocation, no lock, no logging.
#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

using AudioSampleConverter = void (*)(int32_t* destination, const int32_t* source, int count);

// packed 16-bit -> 32-bit left-justified
void audioInt16to32Copy(int32_t* destination, const int32_t* source, int count);
// packed 24-bit -> 32-bit left-justified
void audioInt24to32Copy(int32_t* destination, const int32_t* source, int count);
// packed 16-bit -> 24-bit right-justified (the sample shifted left by 8)
void audioInt16to32CopyShift(int32_t* destination, const int32_t* source, int count);
// packed 24-bit -> 24-bit right-justified, sign-extended
void audioInt24to32CopyShift(int32_t* destination, const int32_t* source, int count);
// 32-bit -> packed 16-bit (the top two bytes)
void audioInt32to16Copy(int32_t* destination, const int32_t* source, int count);
// 32-bit -> packed 24-bit (the top three bytes)
void audioInt32to24Copy(int32_t* destination, const int32_t* source, int count);
void audioInt32CopySet(int32_t* destination, const int32_t* source, int count);
// destination += source, 32-bit wrapping addition
void audioInt32CopyAdd(int32_t* destination, const int32_t* source, int count);
// source / 256, rounded toward zero; destination may be source (in place)
void audioInt32CopyShift(int32_t* destination, const int32_t* source, int count);

void audioInt32Clear(int32_t* buffer, int count);
void audioInt32ClearNot(int32_t* buffer, int count);
// 24-bit right-justified -> 32-bit left-justified, saturating
void audioInt32Saturate(int32_t* buffer, int count);

// Channel packers: clear count destination samples, then copy count / N whole
// frames, taking the first N channels of each 6- or 12-channel source frame,
// each shifted right arithmetically by 8.
void audioInt32CopyShift6To0(int32_t* destination, const int32_t* source, int count);
void audioInt32CopyShift6To1(int32_t* destination, const int32_t* source, int count);
void audioInt32CopyShift6To2(int32_t* destination, const int32_t* source, int count);
void audioInt32CopyShift6To3(int32_t* destination, const int32_t* source, int count);
void audioInt32CopyShift6To4(int32_t* destination, const int32_t* source, int count);
void audioInt32CopyShift6To5(int32_t* destination, const int32_t* source, int count);
void audioInt32CopyShift12To0(int32_t* destination, const int32_t* source, int count);
void audioInt32CopyShift12To2(int32_t* destination, const int32_t* source, int count);
void audioInt32CopyShift12To4(int32_t* destination, const int32_t* source, int count);
void audioInt32CopyShift12To6(int32_t* destination, const int32_t* source, int count);
void audioInt32CopyShift12To8(int32_t* destination, const int32_t* source, int count);
void audioInt32CopyShift12To10(int32_t* destination, const int32_t* source, int count);
// Frames of 6 packed 24-bit channels (18 bytes) -> 4 channels, 24-bit right-justified.
void audioInt24to32CopyShift6To4(int32_t* destination, const int32_t* source, int count);

// The frame widths of a channel packer above: frames of `from` channels
// become frames of `to`. Every other converter keeps each sample where it is
// (from = to = 0), so a frame keeps its width.
struct ConverterPacking {
    unsigned from = 0;
    unsigned to = 0;
};
ConverterPacking converterPacking(AudioSampleConverter converter);
// The widest frame a packer makes.
constexpr unsigned kMaxPackedChannels = 10;

TALVO_COMMON_END
