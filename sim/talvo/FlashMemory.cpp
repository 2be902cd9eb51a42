/*
 * Keeps each bank in a buffer that is made on first need. Writers and Bank go through At, which
 * makes the buffer, while Read and Crc go through Peek, which falls back on a shared blank image.
 * Both check the range first and return null when it does not fit, and the public methods turn
 * that into false or an empty result.
 */
#include "sim/talvo/FlashMemory.h"
#include "platform/system/Log.h"

#include <algorithm>

namespace sim {

namespace {

bool InRange(int bank, uint32_t offset, size_t length)
{
    // The length is compared with the room left after the offset, so a huge length cannot wrap a
    // sum around. An empty range at the very end of the bank is accepted.
    return FlashMemory::IsBank(bank) && offset <= FlashMemory::kBankSize &&
           length <= FlashMemory::kBankSize - offset;
}

// What a bank holds before it is first written: RAM zeroed, flash erased.
const uint8_t* Blank(int bank)
{
    // Both images are built once and shared by all FlashMemory objects, so they must never be
    // written through.
    static const auto ram = [] {
        std::array<uint8_t, FlashMemory::kBankSize> b;
        b.fill(0x00);
        return b;
    }();
    static const auto flash = [] {
        std::array<uint8_t, FlashMemory::kBankSize> b;
        b.fill(0xFF);
        return b;
    }();
    return FlashMemory::IsRamBank(bank) ? ram.data() : flash.data();
}

} // namespace

FlashMemory::FlashMemory() = default;

uint8_t* FlashMemory::At(int bank, uint32_t offset, size_t length) const
{
    if (!InRange(bank, offset, length))
        return nullptr;
    auto& room = mBanks[size_t(bank)];
    if (!room) {
        // The buffer may start uninitialised because the next line fills all of it.
        room = std::make_unique_for_overwrite<uint8_t[]>(kBankSize);
        std::copy_n(Blank(bank), kBankSize, room.get());
    }
    return room.get() + offset;
}

const uint8_t* FlashMemory::Peek(int bank, uint32_t offset, size_t length) const
{
    if (!InRange(bank, offset, length))
        return nullptr;
    const auto& room = mBanks[size_t(bank)];
    return (room ? room.get() : Blank(bank)) + offset;
}

std::span<const uint8_t> FlashMemory::Bank(int bank) const
{
    // At rather than Peek: a span over the shared blank image would not follow later writes to the
    // bank.
    const uint8_t* p = At(bank, 0, kBankSize);
    return p ? std::span<const uint8_t>(p, kBankSize) : std::span<const uint8_t>();
}

bool FlashMemory::Read(int bank, uint32_t offset, std::span<uint8_t> out) const
{
    const uint8_t* p = Peek(bank, offset, out.size());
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
    // Flash bits only go from 1 to 0: 0x3C programmed over 0xF0 leaves 0x30.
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
    // A bank never written is erased already.
    for (int bank : {evenBank, evenBank + 1})
        if (auto& room = mBanks[size_t(bank)])
            std::fill_n(room.get(), kBankSize, 0xFF);
    ++mErases;
    return true;
}

// Unlike Program, this sets flash bits back to 1, ignores mFailing and counts no program cycle.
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
            platform::log::LogIfFailed(Load(bank, 0, std::span<const uint8_t>(bytes, kBankSize)), "Load");
            ++loaded;
        }
    }
    return loaded;
}

uint16_t FlashMemory::Crc(int bank) const
{
    const uint8_t* p = Peek(bank, 0, kBankSize);
    // A bank that does not exist is summed as an empty span and gives 0xFFFF.
    return BankCrc(p ? std::span<const uint8_t>(p, kBankSize) : std::span<const uint8_t>());
}

uint16_t BankCrc(std::span<const uint8_t> bytes)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    // The swap turns the usual MODBUS value 0x4B37 for "123456789" into 0x374B.
    return uint16_t(crc << 8 | crc >> 8);
}

} // namespace sim
