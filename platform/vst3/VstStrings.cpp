/*
 * Converts text both ways through an optional UTF-16 or UTF-8 result, and bounds each copy into a
 * caller's array so that a terminator fits.
 */
#include "platform/vst3/VstStrings.h"

#include "platform/corefoundation/StringEncoding.h"

#include <algorithm>

namespace Steinberg::Vst {

void toUtf16(std::string_view text, TChar* out, size_t units)
{
    if (!out || units == 0)
        return;
    std::optional<std::u16string> wide = platform::cf::Decode(text, kCFStringEncodingUTF8);
    if (!wide)
        wide = platform::cf::Decode(text, kCFStringEncodingISOLatin1);
    // With 128 units at most 127 are copied; text that neither encoding decodes leaves an empty
    // string.
    const size_t n = wide ? std::min(wide->size(), units - 1) : 0;
    if (n)
        std::copy_n(wide->data(), n, out);
    out[n] = 0;
}

std::string fromUtf16(const TChar* text, size_t maxUnits)
{
    if (!text)
        return {};
    // The bound is tested first, so an unterminated full array is not overrun.
    size_t n = 0;
    while (n < maxUnits && text[n])
        ++n;
    std::optional<std::string> narrow = platform::cf::Encode(std::u16string_view(text, n), kCFStringEncodingUTF8);
    return narrow ? *narrow : std::string();
}

void copyText(std::string_view text, char8* out, size_t size)
{
    if (!out || size == 0)
        return;
    const size_t n = std::min(text.size(), size - 1);
    std::copy_n(text.data(), n, out);
    out[n] = 0;
}

} // namespace Steinberg::Vst
