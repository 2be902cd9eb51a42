// Character classes and number, hexadecimal and time texts.
#include "framework/text/Char.h"

#include <cstdint>
#include <ctime>

namespace Morvex::Char {

// Vertical tab (11) and form feed (12) do not count as space here.
bool isASpace(char ch) { return ch == '\t' || ch == '\n' || ch == '\r' || ch == ' '; }
bool isDecDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool isHexDigit(char ch) { return isDecDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }
bool isAlphaNumeric(char ch) { return isDecDigit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

// n must be 0 to 15: 9 gives '9' and 10 gives 'A'.
char NibbleToChar(unsigned n) { return static_cast<char>(n <= 9 ? '0' + n : 'A' + (n - 10)); }

void ByteToHex(char* dst, unsigned char byte)
{
    dst[0] = NibbleToChar(byte >> 4);
    dst[1] = NibbleToChar(byte & 0x0F);
}

int ToInt(const char* text)
{
    if (!text)
        return 0;
    while (isASpace(*text))
        ++text;
    std::uint32_t value = 0;
    // Only a lower-case x marks hexadecimal. "0X1F" takes the decimal branch, which stops at the X
    // and gives 0.
    if (text[0] == '0' && text[1] == 'x') {
        for (text += 2; isHexDigit(*text); ++text) {
            const char c = *text;
            // Setting bit 0x20 folds A-F to a-f: 'B' (0x42) becomes 'b' (0x62), and 'b' - 'a' + 10
            // is 11.
            const unsigned digit = isDecDigit(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
            value = value * 16 + digit;
        }
    } else {
        for (; isDecDigit(*text); ++text)
            value = value * 10 + unsigned(*text - '0');
    }
    return static_cast<int>(value);
}

FixedString<32> ToString(int value)
{
    char digits[12];
    int count = 0;
    // Negating as unsigned keeps INT_MIN defined: its magnitude 2147483648 does not fit an int.
    std::uint32_t magnitude = value < 0 ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    // The body runs once even for 0, which gives "0".
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    FixedString<32> result;
    if (value < 0)
        result += '-';
    // The digits were stored lowest first, so they are read back from the end.
    while (count > 0)
        result += digits[--count];
    return result;
}

bool toBool(const char* text) { return text && EqualIgnoreCase(text, "true"); }

char* TimeToString(long time, char* buffer, std::size_t size)
{
    if (size == 0)
        return buffer;
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local {};
    // strftime returns 0 when text and terminator do not fit, and the buffer contents are then
    // unspecified, so it is emptied.
    if (!::localtime_r(&t, &local) || std::strftime(buffer, size, "%Y-%m-%d %H:%M:%S", &local) == 0)
        buffer[0] = 0;
    return buffer;
}

} // namespace Morvex::Char
