#pragma once
// The synthesizer's memory as its boot loader reaches it, in banks of 32768
// bytes: static RAM banks 0 to 127 and flash banks 128 to 255 (4 MiB each),
// so every bank byte names a bank. Flash
// behaves as flash does: erasing works on pairs of banks (an even bank and
// the next) and sets every byte to 0xFF; programming can only clear bits, so
// data written over a block that was not erased comes back as the AND of old
// and new bytes. RAM takes what is written.
//
// A bank takes room of its own only once it is written or its bytes are
// handed out (Bank); until then it reads as blank (RAM zeroed, flash
// erased). A synthesizer is made for every test, and most touch a few of
// its 256 banks.
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace sim {

class FlashMemory {
public:
    static constexpr uint32_t kBankSize = 32768;
    static constexpr int kRamBanks = 128;
    static constexpr int kFirstFlashBank = 128;
    static constexpr int kFlashBanks = 128;

    static bool IsRamBank(int bank) { return bank >= 0 && bank < kRamBanks; }
    static bool IsFlashBank(int bank) { return bank >= kFirstFlashBank && bank < kFirstFlashBank + kFlashBanks; }
    static bool IsBank(int bank) { return IsRamBank(bank) || IsFlashBank(bank); }

    // RAM zeroed, flash erased.
    FlashMemory();

    // The bank's bytes (they follow later writes); empty for a bank that
    // does not exist.
    std::span<const uint8_t> Bank(int bank) const;
    // False when the range leaves the bank or the bank does not exist.
    [[nodiscard]] bool Read(int bank, uint32_t offset, std::span<uint8_t> out) const;
    // A program cycle: flash bytes become old AND new, RAM bytes the new ones.
    [[nodiscard]] bool Program(int bank, uint32_t offset, std::span<const uint8_t> data);
    // Erases the flash pair that begins at an even bank (128 to 254).
    [[nodiscard]] bool ErasePair(int evenBank);

    // Sets bytes as they are, as the factory's programmer does.
    [[nodiscard]] bool Load(int bank, uint32_t offset, std::span<const uint8_t> bytes);
    // Loads every bank for which the source has 32768 bytes (for instance the
    // banks of a product image in a firmware package); returns the count.
    int LoadBanks(const std::function<const uint8_t*(int bank)>& source);

    // The bank's CRC as the boot loader reports it (see BankCrc).
    uint16_t Crc(int bank) const;

    // Fault injection: programming the bank fails from now on, as on a
    // faulty chip (the boot loader then refuses its writes).
    void FailPrograms(int bank) { if (IsBank(bank)) mFailing[size_t(bank)] = true; }
    // The chip mended: the bank takes programs again.
    void MendPrograms(int bank) { if (IsBank(bank)) mFailing[size_t(bank)] = false; }
    bool ProgramsFail(int bank) const { return IsBank(bank) && mFailing[size_t(bank)]; }

    // Work done since construction, for tests that check what a host did.
    uint32_t ProgramCycles() const { return mPrograms; }
    uint32_t Erases() const { return mErases; }

private:
    // The range's bytes, in the bank's own room (made blank on first use);
    // null when the range leaves the bank or the bank does not exist.
    uint8_t* At(int bank, uint32_t offset, size_t length) const;
    // The same for reading: a bank without room of its own reads as blank.
    const uint8_t* Peek(int bank, uint32_t offset, size_t length) const;

    // Touched under the owner's lock (as every access is), also by a reader.
    mutable std::array<std::unique_ptr<uint8_t[]>, kRamBanks + kFlashBanks> mBanks;
    std::bitset<256> mFailing;
    uint32_t mPrograms = 0;
    uint32_t mErases = 0;
};

// CRC-16 with the reflected polynomial 0xA001 from 0xFFFF (the MODBUS CRC),
// reported high byte and low byte swapped, as the boot loader sends it:
// "123456789" gives 0x374B.
uint16_t BankCrc(std::span<const uint8_t> bytes);

} // namespace sim
