/*
 * Classifies characters and compares texts without regard to case, in two families that order
 * texts differently. The cf functions fold to lower case for ASCII only and compare plain char
 * values, while the qv functions fold through toupper and compare unsigned values. So "_" sorts
 * before "a" in cfStricmp (95 < 97) but after it in qvStricmp (95 > 65).
 */
#include "drivers/tools/QvCharacters.h"

#include <cctype>
#include <cstring>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

bool cfIsDigit(char c) { return (c >= '0' && c <= '9') || c == 0; }

bool cfIsSpace(char c)
{
    // Where char is signed, codes from 0x80 up are negative and would miss the upper ranges
    // without this cast.
    int v = static_cast<unsigned char>(c);
    return (v >= 9 && v <= 13) || v == 32 || (v >= 0x81 && v <= 0x85) || (v >= 0x87 && v <= 0x90) ||
           (v >= 0x93 && v <= 0xA0);
}

bool cfIsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool cfIsCSymbol(char c) { return cfIsAlpha(c) || c == '_'; }

char cfToLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

int cfStrnicmp(const char* a, const char* b, unsigned long n)
{
    if (!a)
        return b ? 1 : 0;
    if (!b)
        return 1;
    for (unsigned long i = 0; i < n; ++i) {
        char ca = cfToLower(a[i]);
        char cb = cfToLower(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

int cfStricmp(const char* a, const char* b)
{
    // With a null text the length 0 is never used: two nulls give 0, a single one gives 1.
    if (!a || !b)
        return cfStrnicmp(a, b, 0);
    size_t la = std::strlen(a);
    size_t lb = std::strlen(b);
    // Comparing one character past the shorter text takes in its terminator,
    // so texts of different lengths never agree.
    return cfStrnicmp(a, b, (la < lb ? la : lb) + 1);
}

namespace {
int CompareUpper(const char* a, const char* b, unsigned long n, bool bounded)
{
    if (!a)
        return -1;
    if (!b)
        return 1;
    if (bounded && n == 0)
        return 0;
    for (unsigned long i = 0; !bounded || i < n; ++i) {
        int ca = std::toupper(static_cast<unsigned char>(a[i]));
        int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca > cb)
            return 1;
        if (ca < cb)
            return -1;
        // Both characters are equal here, so a zero ends both texts and stops the unbounded form.
        if (a[i] == 0 || b[i] == 0)
            return 0;
    }
    return 0;
}
} // namespace

int qvStricmp(const char* a, const char* b) { return CompareUpper(a, b, 0, false); }

int qvStrnicmp(const char* a, const char* b, unsigned long n) { return CompareUpper(a, b, n, true); }

// The range test comes first because isalnum is undefined for values outside unsigned char other
// than EOF.
bool qvIscsym(int c) { return c >= 0 && c <= 255 && (std::isalnum(c) || c == '_'); }

TALVO_DRIVER_END
