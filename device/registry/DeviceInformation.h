#pragma once
// What the registry reads from a synthesizer's flash to describe it: the
// information block (copy B in bank 255, copy A in bank 129), the firmware
// header in bank 128, and the model name that the serial number's first two
// characters give.
#include "device/registry/TalvoDeviceInstanceInfo.h"

#include <cstddef>
#include <cstdint>

TALVO_DEVICE_BEGIN

namespace deviceinfo {

constexpr unsigned kBankB = 255;
constexpr unsigned kBankA = 129;
constexpr unsigned long kBlockOffset = 0x7FA0;
constexpr size_t kBlockSize = 96;
constexpr unsigned kHeaderBank = 128;
constexpr unsigned long kHeaderOffset = 9;
constexpr size_t kHeaderSize = 80;

// A copy counts when its serial field's width byte is 6 or 7.
bool IsValidCopy(const uint8_t* block);

// The serial number a synthesizer is known by, as the registry reads it: that
// of copy B when it is valid, else that of copy A; empty when neither is.
Morvex::Char::FixedString<12> SerialNumberOf(const uint8_t* copyB, const uint8_t* copyA);

// The model name of a serial number; `known` false for an unknown code
// ("Unknown Talvo ZN" in a known generation, else "Unsupported Device").
const char* ModelNameForSerial(const char* serial, bool& known);

// Fills the record from a valid block and its header. The state must be set
// (4 or 5) before; an unknown model code lowers it to 0.
void Apply(TalvoDeviceInstanceInfo& record, const uint8_t* block, const uint8_t* header);

// The record of a device whose information could not be read.
void ApplyUnreadable(TalvoDeviceInstanceInfo& record, bool inUpdateMode);

} // namespace deviceinfo

TALVO_DEVICE_END
