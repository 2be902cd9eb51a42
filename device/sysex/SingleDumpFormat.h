#pragma once
// A single dump: one patch as a SysEx message of 267 bytes (the earlier
// form, the first half of the patch only) or 524 bytes. The patch's 512
// bytes travel as two halves of 256, at bytes 9-264 and 266-521; byte 265
// is the 7-bit sum of bytes 5-264 and, in the long form, byte 522 the sum
// continued over bytes 5-521. The system and the simulated synthesizer both
// speak it.
#include "device/sysex/SysExHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace talvo::sysex::dump {

constexpr size_t kShortLength = 267;
constexpr size_t kLongLength = 524;
constexpr size_t kBank = 7;
constexpr size_t kProgram = 8;
constexpr size_t kLevel = 9;         // the patch level, first byte of the patch
constexpr size_t kFirstHalf = 9;     // patch bytes 0-255
constexpr size_t kNameOffset = 249;  // patch bytes 240-249
constexpr size_t kNameLength = 10;
constexpr size_t kChecksum1 = 265;
constexpr size_t kSecondHalf = 266;  // patch bytes 256-511
constexpr size_t kChecksum2 = 522;
constexpr size_t kHalfLength = 256;
constexpr size_t kSummedFrom = 5;    // the checksums start at the device id
constexpr size_t kCrcFrom = 4;       // the patch CRC leaves out patch bytes 0-3

// The 7-bit sum of bytes [from, to).
inline uint8_t SevenBitSum(const uint8_t* bytes, size_t from, size_t to)
{
    unsigned sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += bytes[i];
    return static_cast<uint8_t>(sum & 0x7F);
}

// Byte 265 of a dump that reaches it, and byte 522 of one that reaches that.
inline void WriteChecksums(uint8_t* bytes, size_t length)
{
    if (!bytes || length <= kChecksum1)
        return;
    bytes[kChecksum1] = SevenBitSum(bytes, kSummedFrom, kChecksum1);
    if (length > kChecksum2)
        bytes[kChecksum2] = SevenBitSum(bytes, kSummedFrom, kChecksum2);
}

// The CRC the synthesizer reports for a patch: its bytes 4 to 511, seven
// bits each, summed modulo 16384 (the level and display bytes take no part).
inline uint16_t PatchCrc(const uint8_t* firstHalf, const uint8_t* secondHalf)
{
    uint32_t sum = 0;
    for (size_t i = kCrcFrom; i < kHalfLength; ++i)
        sum += firstHalf[i] & 0x7F;
    for (size_t i = 0; i < kHalfLength; ++i)
        sum += secondHalf[i] & 0x7F;
    return static_cast<uint16_t>(sum % 16384);
}

// The patch name of a dump of either length: its ten bytes up to the first
// zero.
inline std::string_view Name(const uint8_t* dump)
{
    const char* name = reinterpret_cast<const char*>(dump + kNameOffset);
    return {name, strnlen(name, kNameLength)};
}

// The patch CRC of a 524-byte dump.
inline uint16_t DumpCrc(const uint8_t* longDump) { return PatchCrc(longDump + kFirstHalf, longDump + kSecondHalf); }

} // namespace talvo::sysex::dump
