#pragma once
// The plug-in's version and the "Sequencer Info" issue block: the host
// information lines, each ended by CR LF, then a terminating zero.
#include <cstdint>
#include <string>
#include <vector>

constexpr const char kPlugInVersionText[] = "5.1.7.00";
// The version one byte per field: 05 01 07 00.
constexpr int32_t kPlugInVendorVersion = 0x05010700;
static_assert(kPlugInVendorVersion == 83953408);

// The block's bytes; its size is 1 + the sum of (line length + 2).
std::string buildSequencerInfo(const std::vector<std::string>& lines);
