/*
 * Checks bytes against the shapes of whole MIDI messages, keeping no state between calls.
 * MessageAt measures the one message at the front of a buffer, 0 when it is malformed or cut
 * short; the single-message checks require that length to equal the whole buffer, while
 * IsWholeMidi steps forward by it until the end.
 */
#include "plugin/util/MidiShape.h"

namespace midishape {

namespace {

constexpr unsigned char kSysExStart = 0xF0;
constexpr unsigned char kSysExEnd = 0xF7;

bool IsData(unsigned char byte) { return byte < 0x80; }

// The length of the whole message at `bytes` (up to `length`), 0 when none
// starts there.
unsigned long MessageAt(const unsigned char* bytes, unsigned long length)
{
    if (length == 0)
        return 0;
    if (bytes[0] == kSysExStart) {
        for (unsigned long n = 1; n < length; ++n) {
            if (bytes[n] == kSysExEnd)
                return n + 1;
            // Any other status byte before the F7 spoils the message: F0 01 90 F7 measures 0.
            if (!IsData(bytes[n]))
                return 0;
        }
        return 0;
    }
    const int data = ChannelDataBytes(bytes[0]);
    if (data == 0 || length < unsigned(1 + data))
        return 0;
    for (int n = 1; n <= data; ++n)
        if (!IsData(bytes[n]))
            return 0;
    return unsigned(1 + data);
}

} // namespace

int ChannelDataBytes(unsigned char status)
{
    if (status < 0x80 || status >= 0xF0)
        return 0;
    const unsigned char kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

bool IsChannelMessage(const unsigned char* bytes, unsigned long length)
{
    // F0 is ruled out first because MessageAt measures a SysEx too.
    return bytes && length > 0 && bytes[0] != kSysExStart && MessageAt(bytes, length) == length;
}

bool IsSysEx(const unsigned char* bytes, unsigned long length)
{
    return bytes && length > 0 && bytes[0] == kSysExStart && MessageAt(bytes, length) == length;
}

bool IsWholeMidi(const unsigned char* bytes, unsigned long length)
{
    if (!bytes || length == 0)
        return false;
    unsigned long at = 0;
    while (at < length) {
        const unsigned long n = MessageAt(bytes + at, length - at);
        // Leaving on 0 also keeps the loop finite, since at would no longer move.
        if (n == 0)
            return false;
        at += n;
    }
    return true;
}

} // namespace midishape
