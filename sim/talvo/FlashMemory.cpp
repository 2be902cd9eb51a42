#include "sim/talvo/FlashMemory.h"

#include <algorithm>

namespace sim {

FlashMemory::FlashMemory()
    : mRam(size_t(kRamBanks) * kBankSize, 0x00), mFlash(size_t(kFlashBanks) * kBankSize, 0xFF)
{
}

const uint8_t* FlashMemory::At(int bank, uint32_t offset, size_t length) const
{
    if (!IsBank(bank) || offset > kBankSize || length > kBankSize - offset)
        return nullptr;
    const size_t base = size_t(IsRamBank(bank) ? bank : bank - kFirstFlashBank) * kBankSize + offset;
    return (IsRamBank(bank) ? mRam.data() : mFlash.data()) + base;
}

uint8_t* FlashMemory::At(int bank, uint32_t offset, size_t length)
{
    return const_cast<uint8_t*>(static_cast<const FlashMemory&>(*this).At(bank, offset, length));
}

std::span<const uint8_t> FlashMemory::Bank(int bank) const
{
    const uint8_t* p = At(bank, 0, kBankSize);
    return p ? std::span<const uint8_t>(p, kBankSize) : std::span<const uint8_t>();
}

bool FlashMemory::Read(int bank, uint32_t offset, std::span<uint8_t> out) const
{
    const uint8_t* p = At(bank, offset, out.size());
    if (!p)
        return false;
    std::copy_n(p, out.size(), out.data());
    return true;
}

bool FlashMemory::Program(int bank, uint32_t offset, std::span<const uint8_t> data)
{
    uint8_t* p = At(bank, offset, data.size());
    if (!p || mFailing[size_t(bank)])
        return false;
    if (IsFlashBank(bank))
        for (size_t i = 0; i < data.size(); ++i)
            p[i] &= data[i];
    else
        std::copy(data.begin(), data.end(), p);
    ++mPrograms;
    return true;
}

bool FlashMemory::ErasePair(int evenBank)
{
    if (!IsFlashBank(evenBank) || evenBank % 2)
        return false;
    std::fill_n(At(evenBank, 0, kBankSize), 2 * kBankSize, 0xFF);
    ++mErases;
    return true;
}

bool FlashMemory::Load(int bank, uint32_t offset, std::span<const uint8_t> bytes)
{
    uint8_t* p = At(bank, offset, bytes.size());
    if (!p)
        return false;
    std::copy(bytes.begin(), bytes.end(), p);
    return true;
}

int FlashMemory::LoadBanks(const std::function<const uint8_t*(int bank)>& source)
{
    int loaded = 0;
    for (int bank = 0; bank < kFirstFlashBank + kFlashBanks; ++bank) {
        if (!IsBank(bank))
            continue;
        if (const uint8_t* bytes = source(bank)) {
            Load(bank, 0, std::span<const uint8_t>(bytes, kBankSize));
            ++loaded;
        }
    }
    return loaded;
}

uint16_t FlashMemory::Crc(int bank) const { return BankCrc(Bank(bank)); }

uint16_t BankCrc(std::span<const uint8_t> bytes)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return uint16_t(crc << 8 | crc >> 8);
}

} // namespace sim
