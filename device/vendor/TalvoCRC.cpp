#include "device/vendor/TalvoCRC.h"

#include <array>

TALVO_DEVICE_BEGIN

namespace {

// The MODBUS table entry of one index, split into its high and low byte.
constexpr uint16_t ModbusEntry(unsigned index)
{
    uint16_t reg = uint16_t(index);
    for (int bit = 0; bit < 8; ++bit)
        reg = (reg & 1) ? uint16_t((reg >> 1) ^ 0xA001) : uint16_t(reg >> 1);
    return reg;
}

template <bool High>
constexpr std::array<uint8_t, 256> ModbusHalf()
{
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // The register is held swapped, so the table's high byte is the
        // entry's low byte.
        const uint16_t entry = ModbusEntry(i);
        table[i] = High ? uint8_t(entry & 0xFF) : uint8_t(entry >> 8);
    }
    return table;
}

} // namespace

const std::array<uint8_t, 256> TalvoCRC::aCRCHi = ModbusHalf<true>();
const std::array<uint8_t, 256> TalvoCRC::aCRCLo = ModbusHalf<false>();

uint16_t TalvoCRC::updateCRC16(uint8_t byte, uint16_t crc)
{
    const unsigned index = unsigned(crc >> 8) ^ byte;
    return uint16_t(((crc & 0xFF) ^ aCRCHi[index]) << 8 | aCRCLo[index]);
}

uint16_t TalvoCRC::updateCRC16(const uint8_t* bytes, size_t count, uint16_t crc)
{
    for (size_t i = 0; i < count; ++i)
        crc = updateCRC16(bytes[i], crc);
    return crc;
}

uint16_t TalvoCRC::updCRC(uint8_t byte, uint16_t crc)
{
    crc = uint16_t(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    return crc;
}

TALVO_DEVICE_END
