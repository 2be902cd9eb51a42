#pragma once
// Colours written as text in the editor description: an optional "#" and
// eight hexadecimal digits RRGGBBAA.
#include "platform/vstgui/CGeometry.h"

namespace Morvex::GUI {

// The value of a hexadecimal digit (either case), -1 for any other
// character.
int alphaToHex(char c);
// Each pair of characters gives one byte, 16 * first + second modulo 256,
// a character that is no digit counting -1. A text that ends early gives 0
// for the missing colour digits and 255 for a missing alpha.
CColor stringToCColor(const char* text);

} // namespace Morvex::GUI
