#pragma once
// The start of every SysEx message to and from the synthesizer:
// F0, the maker's three-byte manufacturer identifier, 01; then the device id
// and the message type.
namespace talvo::sysex {

constexpr unsigned char kStart = 0xF0;
constexpr unsigned char kEnd = 0xF7;
constexpr unsigned char kManufacturer[3] = {0x00, 0x21, 0x5A};
constexpr unsigned char kHeader[5] = {kStart, kManufacturer[0], kManufacturer[1], kManufacturer[2], 0x01};
constexpr unsigned char kDeviceId = 0x10; // what the plug-in writes at byte 5
constexpr unsigned char kSingleDump = 0x10; // message type at byte 6

// Message types of the patch memory's synchronisation.
constexpr unsigned char kBankCRCReply = 0x14;   // a bank's 128 patch CRCs
constexpr unsigned char kPatchRequest = 0x30;   // bank, program: answered by a single dump
constexpr unsigned char kBankCRCRequest = 0x39; // bank: answered by its CRC reply

} // namespace talvo::sysex
