#pragma once
// Free helpers on zero-terminated byte texts held in buffers the caller owns:
// bounded copy and append, comparison, tokens and splitting, character
// classes, number, hexadecimal and time formatting. Texts are plain bytes;
// the case-insensitive helpers fold ASCII letters only.
#include "framework/text/FixedString.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Morvex::Char {

// Bytes before the terminator, counting at most max.
std::size_t Length(const char* text, std::size_t max);
// strncpy: at most n bytes, zero-filled when src is shorter, unterminated
// when src has n or more characters. Returns dst.
char* CopyN(char* dst, const char* src, std::size_t n);
// Appends src behind the text of dst (a buffer of size bytes), cut to the room
// left. Returns where src begins, or null when dst holds no terminator.
[[nodiscard]] char* Append(char* dst, const char* src, std::size_t size);

int Compare(const char* a, const char* b);
bool Equal(const char* a, const char* b);
int CompareIgnoreCase(const char* a, const char* b);
bool EqualIgnoreCase(const char* a, const char* b);
// True when the shorter text is a prefix of the longer (an empty text is a
// prefix of every text).
bool EqualToShorter(const char* a, const char* b);

// Position just after the first ch, or null.
const char* Token(const char* text, char ch);
char* Token(char* text, char ch);
// Position just after the last ch among the first max characters; an
// occurrence at the very first position does not count. Null when none.
const char* TokenRev(const char* text, char ch, std::size_t max);
char* TokenRev(char* text, char ch, std::size_t max);
// When sep occurs in src: copies the bytes before it into dst (a buffer of
// dstSize bytes; a longer part is cut to dstSize-1 characters), terminates it
// and returns the position after the separator. Otherwise empties dst and
// returns src unchanged.
const char* TokenCopy(char* dst, std::size_t dstSize, const char* src, char sep);
template <std::size_t N>
const char* TokenCopy(char (&dst)[N], const char* src, char sep)
{
    return TokenCopy(dst, N, src, sep);
}
template <std::size_t N>
const char* TokenCopy(FixedString<N>& dst, const char* src, char sep)
{
    return TokenCopy(static_cast<char*>(dst), N, src, sep);
}
// The first occurrence of pattern in text, left to right, or null; with
// ignoreCase the letters a-z compare as A-Z. An empty pattern gives null.
const char* Find(const char* text, const char* pattern, bool ignoreCase);
// Clears parts and fills it with the pieces of text between separators, of
// any length. Returns their number, never 0.
std::size_t Split(const char* text, std::vector<std::string>& parts, char sep);

bool isASpace(char ch);
bool isDecDigit(char ch);
bool isHexDigit(char ch);
bool isAlphaNumeric(char ch);
char NibbleToChar(unsigned n);
// Two upper-case hexadecimal digits, high nibble first, no terminator.
void ByteToHex(char* dst, unsigned char byte);

// Decimal, or hexadecimal after "0x"; no sign; wraps in 32 bits; 0 for null.
int ToInt(const char* text);
FixedString<32> ToString(int value);
// True only for "true" in any case.
bool toBool(const char* text);
// Local time as "%Y-%m-%d %H:%M:%S", bounded by size. Returns buffer.
char* TimeToString(long time, char* buffer, std::size_t size);

// Replaces occurrences of find by with; returns how many were replaced. An
// empty find replaces nothing. See the definition for the search order.
std::size_t Replace(std::string& text, const std::string& find, const std::string& with);
// Replaces every byte from by to; returns how many were replaced.
std::size_t Replace(std::string& text, char from, char to);

} // namespace Morvex::Char
