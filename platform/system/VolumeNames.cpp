#include "platform/system/VolumeNames.h"

#include <algorithm>
#include <cstdint>

namespace {

struct NameDecomposition {
    char32_t code, first, second;
};
struct NameFoldRun {
    char32_t first, last;
    int32_t distance;
    uint32_t step;
};
struct NameClassRun {
    char32_t first, last;
    uint8_t combiningClass;
};

#include "platform/system/NameTables.inc"

// A byte that does not start or continue a UTF-8 character: a code of its
// own among the low surrogates, which no UTF-8 text decodes to.
constexpr char32_t kStrayByte = 0xDC00;

// Hangul syllables decompose by rule into their leading, vowel and
// trailing jamo.
constexpr char32_t kSyllableBase = 0xAC00, kLeadBase = 0x1100, kVowelBase = 0x1161, kTrailBase = 0x11A7;
constexpr char32_t kVowels = 21, kTrails = 28, kSyllables = 19 * kVowels * kTrails;

// The bytes of the UTF-8 character that starts with `lead`; 0 when no
// character starts so.
size_t SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead < 0xE0)
        return 2;
    if (lead >= 0xE0 && lead < 0xF0)
        return 3;
    if (lead >= 0xF0 && lead < 0xF5)
        return 4;
    return 0;
}

std::u32string Decoded(std::string_view text)
{
    // The least code each length may carry: a longer form is not UTF-8.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    std::u32string codes;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = SequenceLength(lead);
        bool whole = length != 0 && i + length <= text.size();
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        if (whole && length > 1 && (code < kLeast[length] || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF))
            whole = false;
        if (!whole) {
            codes.push_back(kStrayByte + lead);
            ++i;
            continue;
        }
        codes.push_back(code);
        i += length;
    }
    return codes;
}

uint8_t CombiningClass(char32_t code)
{
    const auto run = std::upper_bound(std::begin(kClassRuns), std::end(kClassRuns), code,
                                      [](char32_t c, const NameClassRun& r) { return c < r.first; });
    if (run == std::begin(kClassRuns))
        return 0;
    const NameClassRun& found = *(run - 1);
    return code <= found.last ? found.combiningClass : 0;
}

char32_t Folded(char32_t code)
{
    const auto run = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), code,
                                      [](char32_t c, const NameFoldRun& r) { return c < r.first; });
    if (run == std::begin(kFoldRuns))
        return code;
    const NameFoldRun& found = *(run - 1);
    if (code > found.last || (code - found.first) % found.step != 0)
        return code;
    return char32_t(int32_t(code) + found.distance);
}

void Decompose(char32_t code, std::u32string& out)
{
    if (code >= kSyllableBase && code < kSyllableBase + kSyllables) {
        const char32_t index = code - kSyllableBase;
        out.push_back(kLeadBase + index / (kVowels * kTrails));
        out.push_back(kVowelBase + index % (kVowels * kTrails) / kTrails);
        if (index % kTrails != 0)
            out.push_back(kTrailBase + index % kTrails);
        return;
    }
    const auto entry = std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), code,
                                        [](const NameDecomposition& d, char32_t c) { return d.code < c; });
    if (entry == std::end(kDecompositions) || entry->code != code) {
        out.push_back(code);
        return;
    }
    Decompose(entry->first, out);
    if (entry->second != 0)
        Decompose(entry->second, out);
}

// The canonical decomposition of `codes`: each decomposed fully, then each
// run of combining marks sorted by class, marks of one class kept in order.
std::u32string Decomposed(const std::u32string& codes)
{
    std::u32string out;
    for (char32_t code : codes)
        Decompose(code, out);
    for (size_t start = 0; start < out.size();) {
        if (CombiningClass(out[start]) == 0) {
            ++start;
            continue;
        }
        size_t end = start;
        while (end < out.size() && CombiningClass(out[end]) != 0)
            ++end;
        std::stable_sort(out.begin() + std::ptrdiff_t(start), out.begin() + std::ptrdiff_t(end),
                         [](char32_t a, char32_t b) { return CombiningClass(a) < CombiningClass(b); });
        start = end;
    }
    return out;
}

// Characters a volume that ignores case also ignores in names: the joiners
// and directional marks (U+200C to U+200F, U+202A to U+202E), the
// deprecated format characters U+206A to U+206F, and the byte order mark.
bool IgnoredWhenFoldingCase(char32_t code)
{
    return (code >= 0x200C && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x206A && code <= 0x206F) || code == 0xFEFF;
}

} // namespace

namespace platform::fs {

std::u32string VolumeNameKey(std::string_view name, bool foldCase)
{
    std::u32string key = Decomposed(Decoded(name));
    if (!foldCase)
        return key;
    // A folded character may decompose, or be a mark of another class:
    // the folded name is decomposed and ordered again.
    std::u32string folded;
    for (char32_t code : key)
        if (!IgnoredWhenFoldingCase(code))
            folded.push_back(Folded(code));
    return Decomposed(folded);
}

bool SameVolumeName(std::string_view a, std::string_view b, bool foldCase)
{
    if (a == b)
        return true;
    // Names of ASCII characters alone (most names) are their own keys, but
    // for "A" to "Z" where case folds: compared without building the keys.
    const auto ascii = [](std::string_view name) {
        return std::all_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 0x80; });
    };
    if (ascii(a) && ascii(b)) {
        const auto folded = [foldCase](char c) { return foldCase && c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        return foldCase && a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return folded(x) == folded(y); });
    }
    return VolumeNameKey(a, foldCase) == VolumeNameKey(b, foldCase);
}

} // namespace platform::fs
