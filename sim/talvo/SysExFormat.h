#pragma once
// The synthesizer's SysEx messages as its sound engine reads and writes them:
// message types, lengths and the builders of its answers. Every message
// begins F0, the maker's identifier, 01, the device id and the type.
#include "device/sysex/SingleDumpFormat.h"
#include "sim/talvo/PatchRecord.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sim::sysex {

using talvo::sysex::kEnd;
using talvo::sysex::kHeader;
using talvo::sysex::kStart;

constexpr uint8_t kDeviceId = talvo::sysex::kDeviceId; // written in every answer

// Byte 6.
namespace type {
constexpr uint8_t kSingleDump = 0x10;
constexpr uint8_t kMultiDump = 0x11;
constexpr uint8_t kTemplateRecord = 0x13;
constexpr uint8_t kBankCrcReply = 0x14;
constexpr uint8_t kFirstBlockReply = 0x15;
constexpr uint8_t kSecondBlockReply = 0x17;
constexpr uint8_t kPatchRequest = 0x30;
constexpr uint8_t kTemplateRequest = 0x33;
constexpr uint8_t kBankCrcRequest = 0x39;
constexpr uint8_t kFirstBlockRequest = 0x3A;
constexpr uint8_t kSecondBlockRequest = 0x3B;
constexpr uint8_t kFirstParameterPage = 0x6E;
constexpr uint8_t kLastParameterPage = 0x72;
constexpr uint8_t kPrelude = 0x74;
} // namespace type

// Global parameters on the last page that the engine itself watches or
// reports, where the definitions place them.
namespace global {
constexpr uint8_t kPage = 4;
constexpr uint8_t kMode = 104;      // Global Master/Mode
constexpr uint8_t kSyncEvent = 120; // Global USB/Sync Information Event
} // namespace global

constexpr size_t kSingleDumpSize = talvo::sysex::dump::kLongLength;
constexpr size_t kShortSingleDumpSize = talvo::sysex::dump::kShortLength; // the earlier form: first half only
constexpr size_t kMultiDumpSize = 267;
constexpr size_t kBankCrcReplySize = 267;
constexpr size_t kPatchRequestSize = 10;
constexpr size_t kBankCrcRequestSize = 9;
constexpr size_t kBlockRequestSize = 10;
constexpr size_t kBlockReplySize = 75;
constexpr size_t kParameterSize = 11;
constexpr size_t kPreludeSize = 11;
constexpr uint32_t kBlockBytes = 32;

// Offsets in a single dump.
using talvo::sysex::dump::kChecksum1;  // 7-bit sum of bytes 5-264
using talvo::sysex::dump::kChecksum2;  // the sum continued over bytes 265-521
using talvo::sysex::dump::kFirstHalf;  // record bytes 0-255
using talvo::sysex::dump::kSecondHalf; // record bytes 256-511

// True when the message is a SysEx of this synthesizer: the header, the end
// byte, and only 7-bit bytes in between.
bool IsOwn(std::span<const uint8_t> message);

// Byte 265 and, in the long form, byte 522.
void WriteChecksums(std::span<uint8_t> dump);

// A 524-byte single dump of a record addressed to bank and program. Bytes
// above 0x7F in the record are sent with their top bit cleared.
std::vector<uint8_t> SingleDump(const PatchRecord& record, uint8_t bank, uint8_t program);

// The record carried by a single dump of either length; a 267-byte dump only
// gives the first half, the second is taken from `keep`.
PatchRecord RecordFromDump(std::span<const uint8_t> dump, const PatchRecord& keep);

// A parameter of a page (0-4, types 0x6E-0x72): part, number, value.
std::vector<uint8_t> ParameterMessage(uint8_t page, uint8_t part, uint8_t number, uint8_t value);

// The bank CRC reply: the CRC of program p in bytes 9 + 2p (low seven bits)
// and 10 + 2p (high seven bits).
std::vector<uint8_t> BankCrcReply(uint8_t bank, const std::array<uint16_t, kPrograms>& crcs);

// A memory block: the request's address bytes echoed, then the 32 bytes as
// nibble pairs, low nibble first.
std::vector<uint8_t> BlockReply(uint8_t type, uint8_t addressHigh, uint8_t addressLow,
                                std::span<const uint8_t, kBlockBytes> data);

} // namespace sim::sysex
