#pragma once
// Texts between the interface's 128-unit UTF-16 strings and 8-bit text
// (UTF-8; bytes that are not UTF-8 are read as Latin-1).
#include "platform/vst3/Vst3Types.h"

#include <string>
#include <string_view>

namespace Steinberg::Vst {

// Writes at most units - 1 characters and a terminator.
void toUtf16(std::string_view text, TChar* out, size_t units = 128);
// The text of a terminated UTF-16 string of at most maxUnits units.
std::string fromUtf16(const TChar* text, size_t maxUnits = 128);
// Copies at most size - 1 bytes and a terminator.
void copyText(std::string_view text, char8* out, size_t size);

} // namespace Steinberg::Vst
