#pragma once
// What the synthesizer keeps in flash besides its firmware code: the device
// information block (two copies), the firmware header and the update
// completion mark, and a factory-fresh content made of them.
#include "sim/talvo/FlashMemory.h"

#include <array>
#include <cstdint>
#include <string>

namespace sim {

namespace flashlayout {
constexpr uint32_t kInfoBlockOffset = 0x7FA0; // the last 96 bytes of the bank
constexpr uint32_t kInfoBlockSize = 96;
constexpr int kInfoBankA = 129;
constexpr int kInfoBankB = 255;
constexpr int kFirmwareHeaderBank = 128;
constexpr uint32_t kFirmwareHeaderOffset = 9;
constexpr uint32_t kFirmwareHeaderSize = 80;
constexpr uint32_t kVersionStart = 37; // within the header
constexpr uint32_t kVersionEnd = 80;
constexpr int kCompletionBank = 191;   // byte 0 is 0 once an update completed
} // namespace flashlayout

// The 96-byte device information block.
//   0..31  name, zero-padded; byte 0 = 0xFF when no name is stored
//   32..63 the FLSH signature block (all 0xFF when there is none)
//   64..74 serial number field (drivers/common/TalvoSerialField.h)
//   75..78 date of the last write: day, month, year (big-endian)
//   79..80 burn counter (information value A), big-endian
//   81..82 information value B, big-endian
//   83..95 0xFF
struct InformationBlock {
    std::string name;                  // empty: no name stored
    std::array<uint8_t, 32> signature; // the FLSH block; all 0xFF: none
    std::string serial = "DR000000001";
    uint8_t day = 1, month = 1;
    uint16_t year = 2008;
    uint16_t burnCounter = 1;
    uint16_t infoB = 0xFFFF;

    InformationBlock() { signature.fill(0xFF); }
    std::array<uint8_t, flashlayout::kInfoBlockSize> Bytes() const;
};

// A signature block: "FLSH", the 14 digits of the date and time, then the
// bit field of user ROM bank pairs (pair p is bit 7 - p % 8 of byte 18 + p / 8).
std::array<uint8_t, 32> FlshSignature(const char* digits14, uint32_t userPairs = 0);

// The 80-byte firmware header at offset 9 of bank 128: bytes 0 and 1 give the
// build (byte 0 * 128 + byte 1), bytes 37 to 79 the zero-ended version text.
std::array<uint8_t, flashlayout::kFirmwareHeaderSize> FirmwareHeader(uint32_t build, const std::string& version);

// A device as it leaves the factory: the header in bank 128, the information
// block in banks 129 and 255, and the completion mark in bank 191. The rest of
// the flash stays as it is (erased on a new memory; load firmware banks first
// when the test needs them).
struct FactoryContent {
    InformationBlock info;
    uint32_t build = 389;
    std::string version = "ZNOS 1.0.5";
    bool updateComplete = true;

    void WriteTo(FlashMemory& flash) const;
};

} // namespace sim
