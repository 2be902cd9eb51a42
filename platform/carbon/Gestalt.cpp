/*
 * Answers selector codes from a map that starts with defaults and can be changed while running.
 * All access goes through one instance, made on first use, whose mutex the public functions hold.
 */
#include "platform/carbon/Gestalt.h"

#include <map>
#include <mutex>

namespace {

// Packs four characters with the first in the highest byte: "sys1" becomes 0x73797331. The array
// size of 5 counts the terminator, so text of another length does not compile.
constexpr OSType Code(const char (&text)[5])
{
    return (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) | (OSType(uint8_t(text[2])) << 8) |
           OSType(uint8_t(text[3]));
}

struct Answers {
    std::mutex mutex;
    std::map<OSType, SInt32> values;
    Answers() { Reset(); }
    // Does not lock by itself: ResetGestalt already holds the mutex, which is not recursive.
    void Reset()
    {
        values = {{Code("sys1"), 10}, {Code("sys2"), 5}, {Code("qtim"), 0x07608000}};
    }
};

Answers& Settings()
{
    static Answers answers;
    return answers;
}

} // namespace

extern "C" OSErr Gestalt(OSType selector, SInt32* response)
{
    Answers& answers = Settings();
    std::lock_guard lock(answers.mutex);
    auto it = answers.values.find(selector);
    if (it == answers.values.end())
        return gestaltUndefSelectorErr;
    // A null response still tells whether the selector is known.
    if (response)
        *response = it->second;
    return noErr;
}

namespace platform::carbon {

void SetGestalt(OSType selector, SInt32 value, bool present)
{
    Answers& answers = Settings();
    std::lock_guard lock(answers.mutex);
    if (present)
        answers.values[selector] = value;
    else
        answers.values.erase(selector);
}

void ResetGestalt()
{
    Answers& answers = Settings();
    std::lock_guard lock(answers.mutex);
    answers.Reset();
}

} // namespace platform::carbon
