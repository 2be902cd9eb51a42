/*
 * Defines plain records and numeric codes that cross the driver boundary as raw bytes, so field
 * order and sizes must not change. Codes are built from four characters at compile time and the
 * sizes are checked at the end.
 */
#pragma once
// Core Audio's plain data types: stream descriptions, value ranges, object
// property addresses, the format codes and the error codes the drivers use.
#include "platform/system/MacTypes.h"

#include <cstdint>

using AudioObjectID = uint32_t;
using AudioObjectPropertySelector = uint32_t;
using AudioObjectPropertyScope = uint32_t;
using AudioObjectPropertyElement = uint32_t;
using AudioFormatID = uint32_t;
using AudioFormatFlags = uint32_t;

// For interleaved 16-bit stereo PCM, a frame is 2 channels of 2 bytes, so mBytesPerFrame is 4, and
// with one frame per packet mBytesPerPacket is 4 too.
struct AudioStreamBasicDescription {
    double mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
};

struct AudioValueRange {
    double mMinimum;
    double mMaximum;
};

struct AudioStreamRangedDescription {
    AudioStreamBasicDescription mFormat;
    AudioValueRange mSampleRateRange;
};

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

// The array length of 5 counts the terminating zero, so a literal of another length does not
// compile. The first character lands in the top byte: "lpcm" becomes 0x6C70636D.
constexpr uint32_t CoreAudioFourCC(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint32_t(uint8_t(code[3]));
}

constexpr AudioFormatID kAudioFormatLinearPCM = CoreAudioFourCC("lpcm");
constexpr AudioFormatID kAudioFormat60958AC3 = CoreAudioFourCC("cac3");

// Flags are single bits to be combined: packed signed integers are 4 | 8 = 12.
constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1;
constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 4;
constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 8;

constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = CoreAudioFourCC("glob");
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMaster = 0;

constexpr int32_t kAudioHardwareUnspecifiedError = int32_t(CoreAudioFourCC("what"));
constexpr int32_t kAudioHardwareUnknownPropertyError = int32_t(CoreAudioFourCC("who?"));
constexpr int32_t kAudioHardwareBadPropertySizeError = int32_t(CoreAudioFourCC("!siz"));
constexpr int32_t kAudioHardwareBadObjectError = int32_t(CoreAudioFourCC("!obj"));
constexpr int32_t kAudioDeviceUnsupportedFormatError = int32_t(CoreAudioFourCC("!dat"));

static_assert(sizeof(AudioStreamBasicDescription) == 40);
// The 40-byte format plus two 8-byte doubles.
static_assert(sizeof(AudioStreamRangedDescription) == 56);
static_assert(sizeof(AudioObjectPropertyAddress) == 12);
