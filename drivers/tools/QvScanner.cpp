/*
 * Cuts one token off a text per call in two passes, first finding where it ends and then copying
 * it without outer quotes and escaping backslashes.
 */
#include "drivers/tools/QvScanner.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace {
bool Escapable(char c) { return c == '"' || c == '\\' || c == '(' || c == ')'; }
} // namespace

QvScanner::~QvScanner() = default;

const char* QvScanner::scanNextToken(const char* text, QvString& token, char delimiter)
{
    token.assign("");
    if (!text)
        return nullptr;
    while (*text == ' ')
        ++text;

    const char* end = text;
    bool quoted = false;
    while (*end) {
        if (*end == '"') {
            quoted = !quoted;
        } else if (*end == '\\' && Escapable(end[1])) {
            // Stepping over both characters keeps an escaped quote from toggling quoted.
            end += 2;
            continue;
        } else if (!quoted && *end == delimiter) {
            break;
        }
        ++end;
    }

    const char* from = text;
    const char* to = end;
    if (from < to && *from == '"') {
        ++from; // the quotes themselves are not part of the token
        if (from < to)
            --to;
    }
    for (const char* p = from; p < to; ++p) {
        if (*p == '\\' && p + 1 < to && Escapable(p[1]))
            ++p;
        token += *p;
    }

    // A delimiter at the very end is not the end of the scan: "a," returns a pointer to the empty
    // rest, and the next call gives an empty token and null.
    if (*end == 0)
        return nullptr;
    ++end;
    while (*end == ' ')
        ++end;
    return end;
}

TALVO_DRIVER_END
