/*
 * Holds the template records as complete messages, framing included, so that answering a request
 * is a plain copy. The constructor fills each slot with a sendable default, Take overwrites single
 * slots with what the host sends, and Template and Record copy slots out again. Slots all have the
 * knob size; the header sits in the last one and uses only its first 28 bytes.
 */
#include "sim/talvo/RemoteTemplateStore.h"

#include "sim/talvo/SysExFormat.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
constexpr size_t kTemplateByte = 7;
constexpr size_t kRecordByte = 8;
constexpr size_t kNameOffset = 9;
constexpr size_t kStringOffset = 23;
constexpr size_t kFlagsOffset = 25;
constexpr uint8_t kEndPair[2] = {0x0E, 0x0F};
const char kDefaultName[] = "Init Template   ";
} // namespace

RemoteTemplateStore::RemoteTemplateStore()
{
    for (int t = 0; t < kTemplates; ++t) {
        for (int r = 0; r < kRecords; ++r) {
            Stored& record = mRecords[size_t(t)][size_t(r)];
            std::copy(std::begin(sysex::kHeader), std::end(sysex::kHeader), record.begin());
            record[5] = sysex::kDeviceId;
            record[6] = sysex::type::kTemplateRecord;
            record[kTemplateByte] = uint8_t(t);
            // The header's slot index, 32, equals the record number 0x20 it carries, just as knob
            // slots match theirs.
            if (r == kKnobs) {
                record[kRecordByte] = kHeaderNumber;
                std::memcpy(&record[kNameOffset], kDefaultName, 16);
                record[kHeaderSize - 1] = sysex::kEnd;
            } else {
                record[kRecordByte] = uint8_t(r);
                std::fill_n(&record[kNameOffset], 10, ' ');
                std::copy(std::begin(kEndPair), std::end(kEndPair), &record[kStringOffset]);
                record[kKnobSize - 1] = sysex::kEnd;
            }
        }
    }
}

bool RemoteTemplateStore::Take(std::span<const uint8_t> m)
{
    // The length test comes first because it makes the type, template and record bytes readable.
    // The manufacturer bytes are not compared here; the caller does that.
    if (m.size() <= kRecordByte || m[6] != sysex::type::kTemplateRecord || m[kTemplateByte] >= kTemplates)
        return false;
    Stored& header = mRecords[m[kTemplateByte]][kKnobs];
    if (m.size() == kKnobSize && m[kRecordByte] < kKnobs) {
        std::copy(m.begin(), m.end(), mRecords[m[kTemplateByte]][m[kRecordByte]].begin());
    } else if (m.size() == kHeaderSize && m[kRecordByte] == kHeaderNumber) {
        std::copy(m.begin(), m.end(), header.begin());
    } else if (m.size() == kOldHeaderSize && m[kRecordByte] == kHeaderNumber) {
        // The older header lacks the flags byte.
        std::copy(m.begin(), m.begin() + kFlagsOffset, header.begin());
        // Bytes 0 to 24 keep their place; the last two, at 25 and 26, move to 26 and 27 behind a
        // zero flags byte, so the stored header has 28 bytes whichever form came in.
        header[kFlagsOffset] = 0;
        std::copy(m.begin() + kFlagsOffset, m.end(), header.begin() + kFlagsOffset + 1);
    } else {
        return false;
    }
    ++mReceived;
    return true;
}

std::optional<std::vector<uint8_t>> RemoteTemplateStore::Record(int number, int record) const
{
    if (number < 0 || number >= kTemplates || record < 0 || record >= kRecords)
        return std::nullopt;
    const Stored& stored = mRecords[size_t(number)][size_t(record)];
    // Cuts the slot to its real length; a header would otherwise carry 37 stray bytes after its
    // end byte.
    const size_t size = record == kKnobs ? kHeaderSize : kKnobSize;
    return std::vector<uint8_t>(stored.begin(), stored.begin() + long(size));
}

std::vector<std::vector<uint8_t>> RemoteTemplateStore::Template(uint8_t number) const
{
    std::vector<std::vector<uint8_t>> records;
    if (number >= kTemplates)
        return records;
    // The range check above means that Record cannot return an empty optional here.
    records.push_back(*Record(number, kKnobs));
    for (int k = 0; k < kKnobs; ++k)
        records.push_back(*Record(number, k));
    return records;
}

} // namespace sim
