#include "sim/talvo/PatchRecord.h"

namespace sim {

uint16_t PatchCrc(const PatchRecord& record)
{
    uint32_t sum = 0;
    for (size_t i = 4; i < record.size(); ++i)
        sum += record[i] & 0x7F;
    return uint16_t(sum % 16384);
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
