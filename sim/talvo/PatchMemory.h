#pragma once
// The synthesizer's patch memory as its sound engine sees it.
//
// Banks are numbered as in its single dumps: 0 is the parts' edit buffers
// (program = part), 1 to 4 the RAM patch banks A to D, 5 on the ROM banks.
// RAM and ROM banks live in the device memory the boot loader reaches
// (FlashMemory), 128 patches of 512 bytes per 64 KiB bank:
//   RAM patch bank n:  static RAM banks 2n and 2n + 1
//   ROM bank 5 + i:    flash banks 192 + 2i and 193 + 2i
// patch j in the first half when j < 64, at (j mod 64) x 512. So a backup,
// restore or ROM burn over the vendor protocol and the SysEx answers see the
// same patches. Edit buffers, the multi edit buffer and the parameter values
// are the sound engine's working memory.
//
// Not locked: the owner (SysExEngine) serialises access, and the FlashMemory
// must only be touched under its owner's lock.
#include "sim/talvo/DefinitionMap.h"
#include "sim/talvo/FlashMemory.h"
#include "sim/talvo/PatchRecord.h"

#include <array>
#include <optional>
#include <vector>

namespace sim {

class PatchMemory {
public:
    static constexpr int kEditBuffers = 0;
    static constexpr int kRamBanks = 4;
    static constexpr int kFirstRomBank = 5;
    static constexpr int kMaxRomBanks = 26;
    static constexpr int kMaxParts = 16;
    static constexpr int kParameterPages = 5;

    // romBanks: 26 on the Talvo ZN and ZN2, 4 on the Mirel; parts: 16 or 4.
    PatchMemory(FlashMemory& memory, int romBanks = kMaxRomBanks, int parts = kMaxParts);

    int RomBanks() const { return mRomBanks; }
    int Parts() const { return mParts; }
    bool IsRamBank(int bank) const { return bank >= 1 && bank <= kRamBanks; }
    bool IsRomBank(int bank) const { return bank >= kFirstRomBank && bank < kFirstRomBank + mRomBanks; }
    bool IsPatchBank(int bank) const { return IsRamBank(bank) || IsRomBank(bank); }

    // A patch of a bank, or a part's edit buffer (bank 0); none for a place
    // that does not exist.
    std::optional<PatchRecord> Read(int bank, int program) const;
    // Edit buffers and RAM banks; false for ROM banks and places that do not
    // exist.
    [[nodiscard]] bool Write(int bank, int program, const PatchRecord& record);
    // Any patch bank, ROM included, as the factory or a flash update leaves it.
    [[nodiscard]] bool Load(int bank, int program, const PatchRecord& record);
    // The CRCs of a bank's 128 patches (PatchCrc); none when it is no patch
    // bank.
    std::optional<std::array<uint16_t, kPrograms>> BankCrcs(int bank) const;

    // The multi edit buffer: the last multi dump taken (empty until one came).
    const std::vector<uint8_t>& MultiEditBuffer() const { return mMulti; }
    void SetMultiEditBuffer(std::vector<uint8_t> dump) { mMulti = std::move(dump); }

    // Parameter values by page (0-4), part (0-15) and number (0-127), as the
    // host or the panel last set them; controllers are kept with page 2 and
    // poly pressure with page 3. A parameter the installed map places in
    // the patch record also writes those bits of the part's edit buffer
    // (which parameter sits where is the data definition's; nothing is
    // placed by default).
    uint8_t Parameter(int page, int part, int number) const;
    // source: a page (0-4), DefinitionMap::kControllers or kPolyPressure.
    [[nodiscard]] bool SetParameter(int source, int part, int number, uint8_t value);
    // The definition map of the model; replaces what was placed before.
    void InstallMap(const DefinitionMap& map) { mMap = map; }
    const DefinitionMap& Map() const { return mMap; }
    // Places one page parameter on a whole record byte.
    [[nodiscard]] bool RouteParameter(int page, int number, size_t recordByte);

    // The 32 bytes at a static RAM address (0 to 0x7FFFF); false outside.
    [[nodiscard]] bool ReadRam(uint32_t address, std::span<uint8_t, 32> out) const;
    // Sets static RAM bytes from an address; false when they leave the bank.
    [[nodiscard]] bool LoadRam(uint32_t address, std::span<const uint8_t> bytes);

private:
    struct Place {
        int bank;
        uint32_t offset;
    };
    std::optional<Place> Locate(int bank, int program) const;
    static bool InTable(int page, int part, int number);

    FlashMemory& mMemory;
    int mRomBanks;
    int mParts;
    std::array<PatchRecord, kMaxParts> mEditBuffers{};
    std::vector<uint8_t> mMulti;
    std::array<uint8_t, kParameterPages * kMaxParts * kPrograms> mParameters{};
    DefinitionMap mMap;
};

} // namespace sim
