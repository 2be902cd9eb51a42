#pragma once
// The basic types of the VST 3 binary interface as a 64-bit Linux module and
// host exchange them: integers, result codes, 16-byte interface and class
// IDs (non-COM byte order: each 32-bit word big-endian, compared as bytes)
// and UTF-16 texts of 128 units.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Steinberg {

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using CStringA = const char8*;
using FIDString = const char8*;
using tresult = int32;
using TSize = int64;

// Result codes of the interface (the non-COM values).
enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = kResultOk,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

// A 16-byte interface or class ID.
using TUID = char8[16];

// The ID of four 32-bit words as the interface notation writes them.
struct UID {
    char8 bytes[16];
    constexpr UID(uint32 l1, uint32 l2, uint32 l3, uint32 l4)
        : bytes{char8(l1 >> 24), char8(l1 >> 16), char8(l1 >> 8), char8(l1),
                char8(l2 >> 24), char8(l2 >> 16), char8(l2 >> 8), char8(l2),
                char8(l3 >> 24), char8(l3 >> 16), char8(l3 >> 8), char8(l3),
                char8(l4 >> 24), char8(l4 >> 16), char8(l4 >> 8), char8(l4)}
    {
    }
    operator const char8*() const { return bytes; }
};

inline bool iidEqual(const void* a, const void* b) { return std::memcmp(a, b, 16) == 0; }

namespace Vst {
using String128 = TChar[128];
using ParamID = uint32;
using ParamValue = double;
using UnitID = int32;
using ProgramListID = int32;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using SampleRate = double;
using Sample32 = float;
using Sample64 = double;
using TSamples = int64;
using TQuarterNotes = double;
using SpeakerArrangement = uint64;
using KnobMode = int32;
using CtrlNumber = int16;

constexpr UnitID kRootUnitId = 0;
constexpr UnitID kNoParentUnitId = -1;
constexpr ProgramListID kNoProgramListId = -1;

namespace SpeakerArr {
constexpr SpeakerArrangement kEmpty = 0;
constexpr SpeakerArrangement kMono = 1u << 19;
constexpr SpeakerArrangement kStereo = 3;
} // namespace SpeakerArr
} // namespace Vst

} // namespace Steinberg
