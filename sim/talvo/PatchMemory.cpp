/*
 * Maps patch banks and programs onto the device memory and keeps edit buffers and parameter values
 * in its own arrays. Read, Write and Load handle bank 0 themselves and send other banks through
 * Locate. SetParameter stores a value and, where the definition map has a field for it, also
 * changes the part's edit buffer.
 */
#include "sim/talvo/PatchMemory.h"

#include <algorithm>

namespace sim {

namespace {
constexpr int kFirstRomFlashBank = 192;
constexpr int kProgramsPerHalf = kPrograms / 2;
} // namespace

PatchMemory::PatchMemory(FlashMemory& memory, int romBanks, int parts)
    : mMemory(memory), mRomBanks(std::clamp(romBanks, 0, kMaxRomBanks)), mParts(std::clamp(parts, 1, kMaxParts))
{
}

std::optional<PatchMemory::Place> PatchMemory::Locate(int bank, int program) const
{
    if (program < 0 || program >= kPrograms)
        return std::nullopt;
    // Bank 2, program 70 starts from memory bank 4 and lands in the second half: bank 5, offset 6
    // * 512 = 3072. ROM bank 6, program 0 lands in bank 194, offset 0.
    int first;
    if (IsRamBank(bank))
        first = 2 * bank;
    else if (IsRomBank(bank))
        first = kFirstRomFlashBank + 2 * (bank - kFirstRomBank);
    else
        return std::nullopt;
    return Place{first + program / kProgramsPerHalf, uint32_t((program % kProgramsPerHalf) * kPatchRecordSize)};
}

std::optional<PatchRecord> PatchMemory::Read(int bank, int program) const
{
    if (bank == kEditBuffers) {
        if (program < 0 || program >= mParts)
            return std::nullopt;
        return mEditBuffers[program];
    }
    auto place = Locate(bank, program);
    PatchRecord r;
    if (!place || !mMemory.Read(place->bank, place->offset, r))
        return std::nullopt;
    return r;
}

bool PatchMemory::Write(int bank, int program, const PatchRecord& record)
{
    if (bank == kEditBuffers) {
        if (program < 0 || program >= mParts)
            return false;
        mEditBuffers[program] = record;
        return true;
    }
    // ROM banks are refused here, though Load takes them.
    return IsRamBank(bank) && Load(bank, program, record);
}

bool PatchMemory::Load(int bank, int program, const PatchRecord& record)
{
    // Write returns for bank 0 before it reaches its own call to Load, so the two do not call each
    // other endlessly.
    if (bank == kEditBuffers)
        return Write(bank, program, record);
    auto place = Locate(bank, program);
    return place && mMemory.Load(place->bank, place->offset, record);
}

std::optional<std::array<uint16_t, kPrograms>> PatchMemory::BankCrcs(int bank) const
{
    if (!IsPatchBank(bank))
        return std::nullopt;
    std::array<uint16_t, kPrograms> crcs{};
    for (int p = 0; p < kPrograms; ++p) {
        auto r = Read(bank, p);
        if (!r)
            return std::nullopt;
        crcs[p] = PatchCrc(*r);
    }
    return crcs;
}

bool PatchMemory::InTable(int page, int part, int number)
{
    return page >= 0 && page < kParameterPages && part >= 0 && part < kMaxParts && number >= 0 &&
           number < kPrograms;
}

uint8_t PatchMemory::Parameter(int page, int part, int number) const
{
    // A place outside the table reads as 0, the same as a value never set. Page 1, part 2, number
    // 3 is at (16 + 2) * 128 + 3 = 2307.
    return InTable(page, part, number) ? mParameters[(page * kMaxParts + part) * kPrograms + number] : 0;
}

bool PatchMemory::SetParameter(int source, int part, int number, uint8_t value)
{
    // Controllers share stored values with page 2 and poly pressure with page 3, but the map below
    // is asked with the original source, so their record fields stay separate.
    const int page = source == DefinitionMap::kControllers    ? 2
                     : source == DefinitionMap::kPolyPressure ? 3
                                                              : source;
    if (!InTable(page, part, number))
        return false;
    mParameters[(page * kMaxParts + part) * kPrograms + number] = value;
    const auto field = mMap.Find(source, number);
    // A part from mParts up to 15 still gets its value stored; only the edit buffer is left alone.
    if (field && part < mParts && field->recordByte < kPatchRecordSize) {
        uint8_t& byte = mEditBuffers[part][field->recordByte];
        const auto bits = uint8_t(field->mask << field->shift);
        // Only the field's bits change: with mask 0x03 and shift 5, value 2 turns 0xFF into 0xDF.
        // The last AND cuts off bits shifted beyond the byte.
        byte = uint8_t((byte & ~bits) | (((value & field->mask) << field->shift) & bits));
    }
    return true;
}

bool PatchMemory::RouteParameter(int page, int number, size_t recordByte)
{
    if (!InTable(page, 0, number) || recordByte >= kPatchRecordSize)
        return false;
    mMap.Add(page, number, PatchField{recordByte, 0xFF, 0});
    return true;
}

bool PatchMemory::ReadRam(uint32_t address, std::span<uint8_t, 32> out) const
{
    // Address 0x8010 is bank 1, offset 0x10. A range that runs over the end of its bank is
    // refused, even when another RAM bank follows.
    const int bank = int(address / FlashMemory::kBankSize);
    return FlashMemory::IsRamBank(bank) && mMemory.Read(bank, address % FlashMemory::kBankSize, out);
}

bool PatchMemory::LoadRam(uint32_t address, std::span<const uint8_t> bytes)
{
    const int bank = int(address / FlashMemory::kBankSize);
    return FlashMemory::IsRamBank(bank) && mMemory.Load(bank, address % FlashMemory::kBankSize, bytes);
}

} // namespace sim
