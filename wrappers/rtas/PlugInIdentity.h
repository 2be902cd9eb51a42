#pragma once
// The process-wide identity of the loaded RTAS file: who made it, what it
// is called, its product ID, output count and flags. Filled at load.
#include "platform/rtas/RtasTypes.h"

#include <cstdint>

struct SPlugInIdentity {
    int32_t flags = 0;        // bit 0: MIDI node and input; bit 1: the types' category 2048
    int32_t outputCount = 2;
    OSType productID = 0;
    char* productName = nullptr;      // 255 bytes
    char* manufacturerName = nullptr; // 255 bytes
};

enum : int32_t {
    kIdentityMidiInput = 1 << 0,
    kIdentityCategory = 1 << 1,
};

constexpr OSType kRtasManufacturerID = RtasCode("Mrvx");
constexpr OSType kRtasProductID = RtasCode("TQRZ");
constexpr OSType kRtasTypeStereo = RtasCode("ster");
constexpr OSType kRtasTypeMonoToStereo = RtasCode("mtos");
constexpr OSType kRtasTypeMono = RtasCode("mono");

const SPlugInIdentity& PlugInIdentity();
// Allocates and zeroes the two 255-byte names (freeing earlier ones), copies
// at most 254 characters of each and stores the numbers.
void StorePlugInIdentity(const char* manufacturerName, const char* productName, OSType productID,
                         int32_t outputCount, int32_t flags);
void FreePlugInIdentity();
// 0 manufacturer ID, 1 product ID, 2 'mono', 3 'mtos', 4 'ster', else 0.
OSType GetPlugInIdentityCode(int32_t index);
