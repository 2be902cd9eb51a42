#pragma once
// The library's plug-in chunk record: a 56-byte header and the plug-in's
// data. Integers in the host's byte order.
#include "platform/rtas/RtasTypes.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct SFicPlugInChunk {
    int32_t fSize;           // the whole chunk, header included
    int32_t fVersion;
    OSType fManufacturerID;
    OSType fProductID;
    OSType fPlugInID;
    OSType fChunkID;
    uint8_t fName[32];       // length byte, then the characters
    uint8_t fData[1];        // fSize - 56 bytes
};
#pragma pack(pop)
static_assert(offsetof(SFicPlugInChunk, fSize) == 0 && offsetof(SFicPlugInChunk, fVersion) == 4 &&
              offsetof(SFicPlugInChunk, fManufacturerID) == 8 && offsetof(SFicPlugInChunk, fProductID) == 12 &&
              offsetof(SFicPlugInChunk, fPlugInID) == 16 && offsetof(SFicPlugInChunk, fChunkID) == 20 &&
              offsetof(SFicPlugInChunk, fName) == 24 && offsetof(SFicPlugInChunk, fData) == 56);

constexpr int32_t kFicPlugInChunkHeaderSize = offsetof(SFicPlugInChunk, fData);
