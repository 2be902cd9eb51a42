#pragma once
// The synthesizer's USB vendor protocol on the wire, as both sides speak it
// (the host's device layer and the simulated synthesizer take the values
// from here). Every request is a vendor request to the interface with
// wValue 0: OUT with bRequest 1, IN with bRequest 129; wIndex selects the
// function.
#include <cstdint>

namespace talvo::vendor {

constexpr uint8_t kOutRequestType = 0x41; // host to device, vendor, interface
constexpr uint8_t kInRequestType = 0xC1;  // device to host, vendor, interface
constexpr uint8_t kSetCur = 1;
constexpr uint8_t kGetCur = 129;

// wIndex values.
constexpr uint16_t kFlashReadStatus = 1;        // IN 1: 0x10 when a normal-mode read is ready
constexpr uint16_t kBootReply = 16;             // IN: the boot loader's reply to its last command
constexpr uint16_t kBootCommand = 17;           // OUT 1 to 36: a boot-loader command
constexpr uint16_t kFlashReadRequest = 18;      // OUT 3: bank, offset high, offset low (normal mode)
constexpr uint16_t kModeProbe = 34;             // IN 16: byte 15 = 27 while the boot loader runs
constexpr uint16_t kRestartToBootLoader = 39;   // OUT 1: 'U' (normal mode)
constexpr uint16_t kFlashReadData = 48;         // IN 16: the data of a normal-mode read

constexpr uint8_t kRestartByte = 'U';
constexpr uint8_t kBootLoaderMark = 27; // byte 15 of the probe in update mode
constexpr uint8_t kReadReady = 0x10;
constexpr uint32_t kProbeLength = 16;
constexpr uint32_t kNormalReadLength = 16;

// Boot-loader commands (first byte of an index-17 request).
constexpr uint8_t kCmdRevision = 0xFE;     // 0xFE, 0, 0, 0
constexpr uint8_t kCmdRunFirmware = 'x';   // restart into normal operation
constexpr uint8_t kCmdBankCrc = 's';       // 's', bank
constexpr uint8_t kCmdRead = 'r';          // 'r', bank, offset high, offset low
constexpr uint8_t kCmdWriteFlash = 'w';    // 'w', bank (128..255), offset high, offset low, 32 bytes
constexpr uint8_t kCmdWriteRam = 'u';      // 'u', bank (0..15), offset high, offset low, 32 bytes
constexpr uint8_t kCmdErase = 'e';         // 'e', even pair number (bank - 128)
constexpr uint8_t kCmdShowDisplay = 'z';   // show the picture held in bank 0
constexpr uint8_t kCmdProgressLedOn = 'Y';
constexpr uint8_t kCmdProgressLedOff = 'y';
constexpr uint8_t kCmdClearLeds = 'd';

// Acknowledged replies begin with these two bytes; a reply not given yet reads
// as bytes 0xFF.
constexpr uint8_t kAck0 = 'o';
constexpr uint8_t kAck1 = 0x11;
constexpr uint8_t kNoReply = 0xFF;

constexpr uint32_t kBankSize = 32768; // flash and RAM banks
constexpr uint32_t kBlockSize = 32;
constexpr uint32_t kWriteCommandLength = 4 + kBlockSize;
constexpr uint32_t kMaxCommandLength = kWriteCommandLength;

// The display: 4 rows of 160 bytes held in bank 0, row r at 0x7300 + 256 r.
constexpr uint32_t kDisplayBytes = 640;
constexpr uint32_t kDisplayRows = 4;
constexpr uint32_t kDisplayRowBytes = 160;
constexpr uint32_t kDisplayBank = 0;
constexpr uint32_t kDisplayOffset = 0x7300;
constexpr uint32_t kDisplayRowStride = 256;

} // namespace talvo::vendor
