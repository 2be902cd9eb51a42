#pragma once
// One patch as the synthesizer keeps it in memory: 512 bytes, the two 256-byte
// halves that a single dump carries in bytes 9-264 and 266-521.
#include "device/sysex/SingleDumpFormat.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

constexpr int kPrograms = 128; // patches in a bank
constexpr size_t kPatchRecordSize = 512;
constexpr size_t kPatchNameOffset = talvo::sysex::dump::kNameOffset - talvo::sysex::dump::kFirstHalf;
constexpr size_t kPatchNameLength = talvo::sysex::dump::kNameLength;

using PatchRecord = std::array<uint8_t, kPatchRecordSize>;

// The CRC the synthesizer reports for a patch: the sum of the bytes a dump
// carries at 13 to 264 and 266 to 521 (record bytes 4 to 511, as sent, seven
// bits each), modulo 16384. The patch level and display bytes (dump bytes
// 9-12) and the checksums take no part.
uint16_t PatchCrc(const PatchRecord& record);

// The ten name characters (trailing blanks and zeros kept).
std::string PatchName(const PatchRecord& record);
// Writes a name, padded with blanks, cut at ten characters.
void SetPatchName(PatchRecord& record, std::string_view name);

} // namespace sim
