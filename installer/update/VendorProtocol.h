#pragma once
// The synthesizer's vendor protocol as the host speaks it: every request is a
// vendor request to the interface with wValue 0, OUT with REQ_SETCUR, IN with
// REQ_GETCUR; wIndex selects the function. Boot-loader commands go out on
// index 17 and their replies come back on index 16.
#include <cstdint>

namespace talvo::vendor {

constexpr uint16_t kFlashReadStatus = 1;   // IN 1: 0x10 when a normal-mode read is ready
constexpr uint16_t kBootReply = 16;        // IN 2, 4 or 34
constexpr uint16_t kBootCommand = 17;      // OUT 1 to 36
constexpr uint16_t kFlashReadRequest = 18; // OUT 3: bank, offset high, offset low
constexpr uint16_t kModeProbe = 34;        // IN 16: byte 15 is 27 in update mode
constexpr uint16_t kRestart = 39;          // OUT 1: 'U'
constexpr uint16_t kFlashReadData = 48;    // IN 16

constexpr uint8_t kBootLoaderMark = 27;
constexpr uint8_t kReadReady = 0x10;
constexpr uint8_t kAck0 = 'o';
constexpr uint8_t kAck1 = 0x11;

constexpr uint8_t kCmdRevision = 0xFE;
constexpr uint8_t kCmdRunFirmware = 'x';
constexpr uint8_t kCmdBankCrc = 's';
constexpr uint8_t kCmdRead = 'r';
constexpr uint8_t kCmdWriteFlash = 'w';
constexpr uint8_t kCmdWriteRam = 'u';
constexpr uint8_t kCmdErase = 'e';
constexpr uint8_t kCmdShowDisplay = 'z';
constexpr uint8_t kCmdProgressLedOn = 'Y';
constexpr uint8_t kCmdProgressLedOff = 'y';
constexpr uint8_t kRestartByte = 'U';

constexpr uint32_t kBankSize = 32768;
constexpr uint32_t kBlockSize = 32;
constexpr uint32_t kScreenBytes = 640;

} // namespace talvo::vendor
