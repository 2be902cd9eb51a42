#pragma once
// A flash bank as the firmware package stores it: 32768 bytes, or 1024
// records of 35 bytes (three bytes the device's loader skips, then 32 bytes
// of the bank), sometimes with two more bytes at the end.
#include <cstdint>
#include <cstring>

namespace firmware {

constexpr uint32_t kBankBytes = 32768;
constexpr uint32_t kRecordBytes = 35;
constexpr uint32_t kRecordSkip = 3;
constexpr uint32_t kRecordPayload = 32;
constexpr uint32_t kRecordsPerBank = kBankBytes / kRecordPayload;
constexpr uint32_t kRecordsLength = kRecordsPerBank * kRecordBytes;
constexpr uint32_t kRecordsWithTailLength = kRecordsLength + 2;

// True when a chunk of `length` bytes holds a bank as records.
constexpr bool IsRecordsLength(uint64_t length)
{
    return length == kRecordsLength || length == kRecordsWithTailLength;
}

// The bank's 32768 bytes from its records.
inline void UnpackRecords(const uint8_t* records, uint8_t* bank)
{
    for (uint32_t r = 0; r < kRecordsPerBank; ++r)
        std::memcpy(bank + r * kRecordPayload, records + r * kRecordBytes + kRecordSkip, kRecordPayload);
}

} // namespace firmware
