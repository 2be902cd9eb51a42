/*
 * Turns the blob of a memory queue into a table of dumps by program and a set of unsent programs,
 * and back. Reading sorts each item by its length and bytes into record, dump or neither; writing
 * sends the dumps in program order and then the record. CMidiMemoryQueue does the framing in both
 * directions.
 */
#include "plugin/repository/BankCacheImage.h"

#include "plugin/model/MidiMemoryQueue.h"

#include <cstring>

namespace {

constexpr uint8_t kRecordHead[] = {0xF0, 0x7D, 'T', 'Z', 'U', 'N'};
// A dump is at least this long (the end of its name): shorter items are no
// patch.
constexpr size_t kShortestDump = 256;

// The length is checked first, so the compare and the look at the last byte stay inside the item.
// The bounds are 7 and 135 bytes (6 for the head, 1 for F7, up to 128 programs), so a record is
// always shorter than kShortestDump.
bool IsRecord(const uint8_t* item, size_t length)
{
    return length >= sizeof kRecordHead + 1 && length <= sizeof kRecordHead + 1 + BankCacheImage::kSlots &&
           std::memcmp(item, kRecordHead, sizeof kRecordHead) == 0 && item[length - 1] == 0xF7;
}

} // namespace

bool BankCacheImage::read(const uint8_t* bytes, size_t size)
{
    CMidiMemoryQueue cache;
    const bool whole = cache.readBlob(bytes, static_cast<unsigned long>(size));
    for (int n = 0; n < cache.size(); ++n) {
        const uint8_t* item = cache.getItem(n);
        const size_t length = cache.getItemSize(n);
        if (IsRecord(item, length)) {
            hasRecord = true;
            for (size_t at = sizeof kRecordHead; at + 1 < length; ++at)
                if (item[at] < kSlots)
                    unsent.set(item[at]);
        } else if (length >= kShortestDump && item[8] < kSlots) {
            // Byte 8 holds the program number. A later dump of the same program replaces the
            // earlier one.
            dumps[item[8]].assign(item, item + length);
        }
    }
    return whole;
}

void BankCacheImage::takeRecordFile(const std::vector<uint8_t>& programs)
{
    for (uint8_t program : programs)
        if (program < kSlots)
            unsent.set(program);
}

std::vector<uint8_t> BankCacheImage::image(bool withRecord) const
{
    CMidiMemoryQueue cache;
    for (const Dump& dump : dumps)
        if (!dump.empty())
            cache.SendMidiEvent(dump.data(), static_cast<unsigned long>(dump.size()), 0, 2);
    if (withRecord || unsent.any()) {
        const Dump record = RecordItem(unsent);
        cache.SendMidiEvent(record.data(), static_cast<unsigned long>(record.size()), 0, 2);
    }
    std::vector<uint8_t> blob(cache.getBlobSize());
    if (cache.writeBlob(blob.data(), static_cast<unsigned long>(blob.size())) < 0)
        blob.clear();
    return blob;
}

uint64_t BankCacheImage::Fingerprint(const Dump& dump)
{
    if (dump.empty())
        return 0;
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (uint8_t byte : dump)
        hash = (hash ^ byte) * 1099511628211ull;
    // 0 is kept for "no dump", so a hash that comes out as 0 becomes 1.
    return hash == 0 ? 1 : hash;
}

BankCacheImage::Dump BankCacheImage::RecordItem(const std::bitset<kSlots>& programs)
{
    Dump record(std::begin(kRecordHead), std::end(kRecordHead));
    // Programs 3 and 7 give F0 7D 54 5A 55 4E 03 07 F7.
    for (int program = 0; program < kSlots; ++program)
        if (programs.test(static_cast<size_t>(program)))
            record.push_back(static_cast<uint8_t>(program));
    record.push_back(0xF7);
    return record;
}
