/*
 * Formats numbers through one shared template and parses them with the C library, base 10 for
 * integers; stringToInt builds on stringToLong and so shares its handling of null and of text
 * without a number.
 */
#include "plugin/util/NumberText.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// 255 characters; a result holds at most 253 of them.
char gResult[255];

const char* format(const char* pattern, auto value)
{
    snprintf(gResult, sizeof(gResult) - 1, pattern, value);
    return gResult;
}

} // namespace

const char* longToString(long value) { return format("%li", value); }
const char* intToString(int value) { return format("%i", value); }
const char* floatToString(float value) { return format("%f", static_cast<double>(value)); }
const char* floatToString(double value) { return format("%f", value); }

long stringToLong(const char* text)
{
    if (!text)
        return 0;
    errno = 0;
    return strtol(text, nullptr, 10); // LONG_MIN/LONG_MAX on overflow, 0 without a number
}

int stringToInt(const char* text)
{
    const long value = stringToLong(text);
    // Where long has 64 bits, "3000000000" arrives here intact and becomes INT_MAX; the cast alone
    // would wrap it to -1294967296.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

float stringToFloat(const char* text)
{
    return text ? strtof(text, nullptr) : 0.0f;
}
