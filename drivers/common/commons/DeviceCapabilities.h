#pragma once
// What a device can stream, per configuration, sample rate, bit depth and
// channel count (XsDeviceCapabilitiesEx, 64,516 bytes), with the rate and
// depth tables its indices run over.
#include <cstddef>
#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace commons {
constexpr unsigned kCapsRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
constexpr unsigned kCapsDepths[] = {16, 20, 24, 32};
constexpr unsigned kCapsRateCount = 7;
constexpr unsigned kCapsDepthCount = 4;
constexpr unsigned kCapsChannelCount = 32;
constexpr unsigned kCapsConfigurations = 4;
// The rates the format lists and the rate list walk (64 kHz is never possible).
constexpr unsigned kListedRates[] = {32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000};

// Index of a rate in kCapsRates, -1 when it is none of them.
constexpr int capsRateIndex(unsigned rate)
{
    for (unsigned r = 0; r < kCapsRateCount; ++r)
        if (kCapsRates[r] == rate)
            return int(r);
    return -1;
}
// 16 -> 0, 20 -> 1, 24 -> 2, 32 -> 3; -1 otherwise.
constexpr int capsDepthIndex(unsigned bits)
{
    for (unsigned d = 0; d < kCapsDepthCount; ++d)
        if (kCapsDepths[d] == bits)
            return int(d);
    return -1;
}
} // namespace commons

#pragma pack(push, 4)

struct XsDeviceCapabilitiesBlock {
    using Flags = uint8_t[commons::kCapsRateCount][commons::kCapsDepthCount][commons::kCapsChannelCount];
    using Values = uint32_t[commons::kCapsRateCount][commons::kCapsDepthCount][commons::kCapsChannelCount];
    Flags outputAvailable;
    Flags inputAvailable;
    Values outputScore;
    Values inputScore;
    Values outputBonus;
    Values inputBonus;
};

struct XsDeviceCapabilitiesEx {
    uint32_t count; // configurations described
    XsDeviceCapabilitiesBlock configurations[commons::kCapsConfigurations];
};

#pragma pack(pop)

static_assert(sizeof(XsDeviceCapabilitiesBlock) == 16128);
static_assert(offsetof(XsDeviceCapabilitiesBlock, inputAvailable) == 896);
static_assert(offsetof(XsDeviceCapabilitiesBlock, outputScore) == 1792);
static_assert(offsetof(XsDeviceCapabilitiesBlock, inputScore) == 5376);
static_assert(offsetof(XsDeviceCapabilitiesBlock, outputBonus) == 8960);
static_assert(offsetof(XsDeviceCapabilitiesBlock, inputBonus) == 12544);
static_assert(sizeof(XsDeviceCapabilitiesEx) == 64516);
static_assert(offsetof(XsDeviceCapabilitiesEx, configurations) == 4);

TALVO_DRIVER_END
