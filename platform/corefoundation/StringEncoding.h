#pragma once
// Conversions between UTF-16 and the byte encodings that strings offer.
#include "platform/corefoundation/CFString.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::cf {

// Null when the bytes are not valid in the encoding.
std::optional<std::u16string> Decode(std::string_view bytes, CFStringEncoding encoding);
// Null when a character has no form in the encoding.
std::optional<std::string> Encode(std::u16string_view text, CFStringEncoding encoding);

} // namespace platform::cf
