// Bounded copy and append, and comparison of texts.
#include "framework/text/Char.h"

#include <cstring>

namespace Morvex::Char {
namespace {

unsigned char Fold(char ch)
{
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

} // namespace

std::size_t Length(const char* text, std::size_t max) { return ::strnlen(text, max); }

char* CopyN(char* dst, const char* src, std::size_t n) { return std::strncpy(dst, src, n); }

char* Append(char* dst, const char* src, std::size_t size)
{
    const std::size_t used = ::strnlen(dst, size);
    if (used >= size)
        return nullptr;
    CopyN(dst + used, src, size - used);
    // CopyN leaves the text unterminated when src fills the room left; the
    // last byte of the buffer keeps the text terminated.
    dst[size - 1] = 0;
    return dst + used;
}

int Compare(const char* a, const char* b) { return std::strcmp(a, b); }

bool Equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

int CompareIgnoreCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const int d = Fold(*a) - Fold(*b);
        if (d != 0 || *a == 0)
            return d;
    }
}

bool EqualIgnoreCase(const char* a, const char* b) { return CompareIgnoreCase(a, b) == 0; }

bool EqualToShorter(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (*a != *b)
            return false;
    return true;
}

} // namespace Morvex::Char
