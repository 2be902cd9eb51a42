/*
 * Passes both halves of a record to the dump format's CRC routine, and reads or overwrites the
 * fixed-length name in place, so a shorter name leaves no old characters behind.
 */
#include "sim/talvo/PatchRecord.h"

namespace sim {

uint16_t PatchCrc(const PatchRecord& record)
{
    return talvo::sysex::dump::PatchCrc(record.data(), record.data() + kPatchRecordSize / 2);
}

std::string PatchName(const PatchRecord& record)
{
    return std::string(record.begin() + kPatchNameOffset, record.begin() + kPatchNameOffset + kPatchNameLength);
}

void SetPatchName(PatchRecord& record, std::string_view name)
{
    for (size_t i = 0; i < kPatchNameLength; ++i)
        record[kPatchNameOffset + i] = i < name.size() ? uint8_t(name[i]) : uint8_t(' ');
}

} // namespace sim
