#pragma once
// The two CRC-16 routines of the device layer.
#include "device/vendor/DeviceClient.h"

#include <array>
#include <cstddef>
#include <cstdint>

TALVO_DEVICE_BEGIN

class TalvoCRC {
public:
    // One byte into the CRC the synthesizer reports for a flash bank: the
    // table-driven CRC-16/MODBUS step (reflected polynomial 0xA001) on a
    // register kept with its two bytes swapped. From 0xFFFF, "123456789"
    // gives 0x374B.
    static uint16_t updateCRC16(uint8_t byte, uint16_t crc);
    static uint16_t updateCRC16(const uint8_t* bytes, size_t count, uint16_t crc);
    // One byte into the CRC-16 of polynomial 0x1021, most significant bit
    // first, no reflection (CRC-16/XMODEM from 0): "123456789" gives 0x31C3.
    static uint16_t updCRC(uint8_t byte, uint16_t crc);

    // High and low bytes of the MODBUS table, indexed by register high byte
    // XOR data byte.
    static const std::array<uint8_t, 256> aCRCHi;
    static const std::array<uint8_t, 256> aCRCLo;
};

TALVO_DEVICE_END
