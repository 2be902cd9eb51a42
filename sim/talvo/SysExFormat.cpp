/*
 * Builds the synthesizer's outgoing SysEx messages and extracts the record from an incoming dump.
 * Each builder takes a zero-filled frame from Begin, puts in its address and data and, where the
 * message carries a checksum, writes that last, because the sum covers the bytes before it. Record
 * bytes are masked to seven bits, while CRCs and memory bytes are split over two.
 */
#include "sim/talvo/SysExFormat.h"

#include <algorithm>

namespace sim::sysex {

namespace {

std::vector<uint8_t> Begin(size_t length, uint8_t messageType)
{
    std::vector<uint8_t> m(length, 0);
    std::copy(std::begin(kHeader), std::end(kHeader), m.begin());
    m[5] = kDeviceId;
    m[6] = messageType;
    m.back() = kEnd;
    return m;
}

uint8_t SevenBitSum(std::span<const uint8_t> bytes)
{
    return talvo::sysex::dump::SevenBitSum(bytes.data(), 0, bytes.size());
}

} // namespace

bool IsOwn(std::span<const uint8_t> m)
{
    // The size test comes first so that the header comparison and back() stay inside the message.
    // The shortest message accepted has seven bytes, and its byte 6 is the end byte, not a type.
    if (m.size() < 7 || !std::equal(std::begin(kHeader), std::end(kHeader), m.begin()) || m.back() != kEnd)
        return false;
    return std::all_of(m.begin() + 1, m.end() - 1, [](uint8_t b) { return b < 0x80; });
}

void WriteChecksums(std::span<uint8_t> dump)
{
    talvo::sysex::dump::WriteChecksums(dump.data(), dump.size());
}

std::vector<uint8_t> ParameterMessage(uint8_t page, uint8_t part, uint8_t number, uint8_t value)
{
    // Part, number and value go out unmasked, so the caller must keep them below 0x80.
    std::vector<uint8_t> m = Begin(kParameterSize, uint8_t(type::kFirstParameterPage + page));
    m[7] = part;
    m[8] = number;
    m[9] = value;
    return m;
}

std::vector<uint8_t> SingleDump(const PatchRecord& record, uint8_t bank, uint8_t program)
{
    std::vector<uint8_t> m = Begin(kSingleDumpSize, type::kSingleDump);
    m[7] = bank;
    m[8] = program;
    for (size_t i = 0; i < kPatchRecordSize / 2; ++i) {
        m[kFirstHalf + i] = record[i] & 0x7F;
        m[kSecondHalf + i] = record[kPatchRecordSize / 2 + i] & 0x7F;
    }
    WriteChecksums(m);
    return m;
}

PatchRecord RecordFromDump(std::span<const uint8_t> dump, const PatchRecord& keep)
{
    PatchRecord r = keep;
    const size_t half = kPatchRecordSize / 2;
    if (dump.size() >= kFirstHalf + half)
        std::copy_n(dump.begin() + kFirstHalf, half, r.begin());
    if (dump.size() >= kSecondHalf + half)
        std::copy_n(dump.begin() + kSecondHalf, half, r.begin() + half);
    return r;
}

std::vector<uint8_t> BankCrcReply(uint8_t bank, const std::array<uint16_t, kPrograms>& crcs)
{
    std::vector<uint8_t> m = Begin(kBankCrcReplySize, type::kBankCrcReply);
    m[7] = bank;
    for (int p = 0; p < kPrograms; ++p) {
        // A CRC of 0x1234 for program 1 puts 0x34 in byte 11 and 0x24 in byte 12.
        m[9 + 2 * p] = uint8_t(crcs[p] & 0x7F);
        m[10 + 2 * p] = uint8_t((crcs[p] >> 7) & 0x7F);
    }
    WriteChecksums(m);
    return m;
}

std::vector<uint8_t> BlockReply(uint8_t messageType, uint8_t addressHigh, uint8_t addressLow,
                                std::span<const uint8_t, kBlockBytes> data)
{
    std::vector<uint8_t> m = Begin(kBlockReplySize, messageType);
    m[7] = addressHigh;
    m[8] = addressLow;
    for (size_t i = 0; i < kBlockBytes; ++i) {
        // A byte of 0xA5 travels as 05, 0A.
        m[9 + 2 * i] = data[i] & 0x0F;
        m[10 + 2 * i] = data[i] >> 4;
    }
    // The sum covers bytes 5 to 72, from the device id to the last nibble, and goes in byte 73.
    m[kBlockReplySize - 2] = SevenBitSum(std::span<const uint8_t>(m).subspan(5, kBlockReplySize - 7));
    return m;
}

} // namespace sim::sysex
