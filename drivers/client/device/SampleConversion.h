#pragma once
// Sample conversions of the IO path: float to 32-bit integers (full range or
// 24 bits right-aligned), integers to right-aligned 24 bits, channel mapping
// by copy or addition, and integers to float. All work per frame on
// interleaved samples; a null buffer does nothing. Nothing allocates.
#include <cstdint>

void audioConvertFloatToSInt32(float* buffer, uint32_t channels, uint32_t frames);
void audioConvertFloatToSInt32LowAligned(float* buffer, uint32_t channels, uint32_t frames);
void audioConvertSint32ToSInt32LowAligned(int* buffer, uint32_t channels, uint32_t frames);
// The first min(srcChannels, dstChannels) samples of each frame are copied
// (or added, wrapping around); the other destination samples stay.
void audioMapChannelsSet(const int* src, uint32_t srcChannels, int* dst, uint32_t dstChannels, uint32_t frames);
void audioMapChannelsAdd(const int* src, uint32_t srcChannels, int* dst, uint32_t dstChannels, uint32_t frames);
// The same mapping; each sample becomes sample / 2147483520 (the largest
// float below 2^31).
void convertIntToFloat(const int* src, uint32_t srcChannels, float* dst, uint32_t dstChannels, uint32_t frames);
