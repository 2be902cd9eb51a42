#pragma once
// Basic types and status codes of the RTAS/AudioSuite plug-in library.
#include "platform/system/MacTypes.h"

#include <cstdint>

typedef int32_t ComponentResult;

// Four-character code: the first character in the most significant byte.
constexpr OSType RtasCode(const char (&text)[5])
{
    return (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) | (OSType(uint8_t(text[2])) << 8) |
           OSType(uint8_t(text[3]));
}

// The library's status codes.
enum : ComponentResult {
    kRtasNoErr = 0,
    kRtasBadIndexErr = -7150,        // no control, type, chunk or stem of that index
    kRtasBadProcessErr = -7151,      // no process of that number
    kRtasNoGroupErr = -7152,         // the plug-in was not created, or its group could not be
    kRtasUnknownSelectorErr = -7153,
    kRtasUnknownChunkErr = -7154,    // the process has no chunk of that ID
    kRtasBadArgumentErr = -7155,
    kRtasChunkMismatchErr = -7157,   // a chunk that is not the process's active chunk
};

// Stem formats of an effect type's input and output.
enum ERtasStemFormat : int32_t {
    kRtasStemMono = 0,
    kRtasStemStereo = 1,
};
