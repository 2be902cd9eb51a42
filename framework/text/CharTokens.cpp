// Tokens, splitting and replacing in texts.
#include "framework/text/Char.h"

#include <cstring>
#include <string_view>

namespace Morvex::Char {

const char* Token(const char* text, char ch)
{
    const char* at = std::strchr(text, ch);
    return (at && ch != 0) ? at + 1 : nullptr;
}

char* Token(char* text, char ch) { return const_cast<char*>(Token(static_cast<const char*>(text), ch)); }

const char* Find(const char* text, const char* pattern, bool ignoreCase)
{
    if (!text || !pattern || !*pattern)
        return nullptr;
    auto fold = [ignoreCase](char c) { return ignoreCase && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    for (const char* start = text; *start; ++start) {
        const char* t = start;
        const char* p = pattern;
        while (*p && *t && fold(*t) == fold(*p)) {
            ++t;
            ++p;
        }
        if (!*p)
            return start;
        if (!*t)
            return nullptr; // the pattern is longer than the rest of the text
    }
    return nullptr;
}

const char* TokenRev(const char* text, char ch, std::size_t max)
{
    const std::size_t length = ::strnlen(text, max);
    for (std::size_t i = length; i > 1; --i)
        if (text[i - 1] == ch)
            return text + i;
    return nullptr;
}

char* TokenRev(char* text, char ch, std::size_t max)
{
    return const_cast<char*>(TokenRev(static_cast<const char*>(text), ch, max));
}

const char* TokenCopy(char* dst, std::size_t dstSize, const char* src, char sep)
{
    const char* at = sep != 0 ? std::strchr(src, sep) : nullptr;
    if (dstSize == 0)
        return at ? at + 1 : src;
    if (!at) {
        dst[0] = 0;
        return src;
    }
    std::size_t length = static_cast<std::size_t>(at - src);
    if (length > dstSize - 1)
        length = dstSize - 1;
    std::memmove(dst, src, length);
    dst[length] = 0;
    return at + 1;
}

std::size_t Split(const char* text, std::vector<std::string>& parts, char sep)
{
    // Parts go straight into the vector: no work buffer limits their length.
    parts.clear();
    std::string_view rest(text ? text : "");
    for (;;) {
        const std::size_t at = rest.find(sep);
        if (at == std::string_view::npos) {
            parts.emplace_back(rest);
            return parts.size();
        }
        parts.emplace_back(rest.substr(0, at));
        rest.remove_prefix(at + 1);
    }
}

std::size_t Replace(std::string& text, const std::string& find, const std::string& with)
{
    if (find.empty())
        return 0;
    std::size_t count = 0;
    std::size_t at = 0;
    if (with.find(find) != std::string::npos) {
        // Rescanning would find the inserted text again without end: one pass
        // from left to right, each search resuming behind the inserted text.
        while ((at = text.find(find, at)) != std::string::npos) {
            text.replace(at, find.size(), with);
            at += with.size();
            ++count;
        }
        return count;
    }
    // Each search behaves as if it started at the beginning, so a replacement
    // that combines with the bytes before it into a new occurrence is replaced
    // too. No occurrence can start more than find.size()-1 bytes before the
    // last replacement, so the search resumes there.
    while ((at = text.find(find, at)) != std::string::npos) {
        text.replace(at, find.size(), with);
        ++count;
        at = at >= find.size() - 1 ? at - (find.size() - 1) : 0;
    }
    return count;
}

std::size_t Replace(std::string& text, char from, char to)
{
    std::size_t count = 0;
    for (char& ch : text)
        if (ch == from) {
            ch = to;
            ++count;
        }
    return count;
}

} // namespace Morvex::Char
