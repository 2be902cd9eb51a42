#pragma once
// The CRC-16 the synthesizer reports for a flash bank.
#include <cstddef>
#include <cstdint>

class TalvoCRC {
public:
    // One byte into the CRC (the CRC-16/MODBUS calculation with the two bytes
    // of the register swapped); from 0xFFFF, "123456789" gives 0x374B.
    static uint16_t updateCRC16(uint8_t byte, uint16_t crc);
    static uint16_t updateCRC16(const uint8_t* bytes, size_t count, uint16_t crc);
};
