/*
 * Converts, searches, trims and compares text byte by byte, with the two ASCII helpers behind both
 * case conversion and the search. The in-place versions need writable, null-terminated text and
 * hand a null pointer straight back.
 */
#include "plugin/util/TextUtils.h"

#include <strings.h>
#include <cstring>

namespace {

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char upperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

char* toLower(char* text)
{
    if (text)
        for (char* p = text; *p; ++p)
            *p = lowerAscii(*p);
    return text;
}

std::string toLower(const std::string& text)
{
    std::string copy(text);
    for (char& c : copy)
        c = lowerAscii(c);
    return copy;
}

char* toUpper(char* text)
{
    if (text)
        for (char* p = text; *p; ++p)
            *p = upperAscii(*p);
    return text;
}

int findNoCase(const char* text, const char* pattern)
{
    if (!text || !pattern || !*pattern)
        return -1;
    for (int start = 0; text[start]; ++start) {
        // Compares afresh from each start: "AB" in "aab" fails at 0 on the second letter, then
        // matches at 1.
        int i = 0;
        while (pattern[i] && text[start + i] && lowerAscii(text[start + i]) == lowerAscii(pattern[i]))
            ++i;
        if (!pattern[i])
            return start;
        if (!text[start + i])
            return -1; // the text ran out first: no later start can match either
    }
    return -1;
}

std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    // Empty or all-space text must leave here, since substr throws when its start lies past the
    // end.
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(' ');
    // For "  ab " first is 2 and last is 3, so two characters are copied.
    return text.substr(first, last - first + 1);
}

bool beginsWith(const char* text, const char* prefix, bool anyCase)
{
    if (!text || !prefix)
        return false;
    const size_t length = std::strlen(prefix);
    return anyCase ? strncasecmp(text, prefix, length) == 0 : std::strncmp(text, prefix, length) == 0;
}
