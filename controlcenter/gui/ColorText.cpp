/*
 * Turns colour text into four bytes, reading two characters at a time until the text or the bytes
 * run out.
 */
#include "controlcenter/gui/ColorText.h"

namespace Morvex::GUI {

int alphaToHex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

CColor stringToCColor(const char* text)
{
    uint8_t bytes[4] = {0, 0, 0, 255};
    if (!text)
        return CColor{bytes[0], bytes[1], bytes[2], bytes[3]};
    if (*text == '#')
        ++text;
    for (uint8_t& byte : bytes) {
        if (!text[0])
            break;
        const int high = alphaToHex(text[0]);
        // A lone last character is the high digit: "#8" gives red 8 * 16 = 128, and the pointer
        // then stops on the terminator.
        const int low = text[1] ? alphaToHex(text[1]) : 0;
        byte = static_cast<uint8_t>((16 * high + low) & 0xff);
        text += text[1] ? 2 : 1;
    }
    return CColor{bytes[0], bytes[1], bytes[2], bytes[3]};
}

} // namespace Morvex::GUI
