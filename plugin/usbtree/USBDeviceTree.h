#pragma once
// A text picture of the computer's USB device tree for support reports, and
// the check for USB devices that conflict with the synthesizer.
#include <cstdint>
#include <string>
#include <vector>

namespace Morvex::USB {

// Appends "USB Device Tree" and one line per entry of the registry's USB
// plane, depth first; appends nothing when the registry cannot be walked.
void GetUSBDeviceTree(std::vector<std::string>& lines);

// The name of a USB device that conflicts with the synthesizer at
// `locationID`, or null. No conflict is known: always null.
const char* CheckTalvoUSBConflict(uint32_t locationID, const char* deviceName);

// One line of the picture: 2 x depth + 2 blanks, the name (at most
// 137 - 2 x depth characters; a cut name is padded with blanks to 152
// characters) and, for a speed of 0 to 3, its text (" /Low Speed" ...).
// speed < 0: the entry has none.
std::string FormatTreeLine(int depth, const std::string& name, int speed);

} // namespace Morvex::USB
