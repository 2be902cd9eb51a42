/*
 * Computes CRC-16/MODBUS bit by bit, with the running value byte-swapped between calls, so a
 * buffer may be fed in pieces.
 */
#include "installer/update/TalvoCRC.h"

namespace {
uint16_t Swap(uint16_t v) { return uint16_t(v << 8 | v >> 8); }
} // namespace

uint16_t TalvoCRC::updateCRC16(uint8_t byte, uint16_t crc)
{
    // Undoes the previous result's swap before shifting.
    uint16_t reg = uint16_t(Swap(crc) ^ byte);
    for (int bit = 0; bit < 8; ++bit)
        reg = (reg & 1) ? uint16_t((reg >> 1) ^ 0xA001) : uint16_t(reg >> 1);
    return Swap(reg);
}

uint16_t TalvoCRC::updateCRC16(const uint8_t* bytes, size_t count, uint16_t crc)
{
    for (size_t i = 0; i < count; ++i)
        crc = updateCRC16(bytes[i], crc);
    return crc;
}
