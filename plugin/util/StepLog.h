#pragma once
// A step the plug-in core goes on without, as it always did (a view placed,
// a preference written, a dump retargeted whose caller sends it anyway): one
// that did not work is logged through `debug`, which on a thread inside a
// real-time call keeps the line for the main thread.
#include "plugin/util/DebugLog.h"

#include <cstdint>

// "<step> failed" when `worked` is false.
inline void debugIfFailed(bool worked, const char* step)
{
    if (!worked)
        debug("%s failed", step);
}

// "<step> refused (<status>)" for a status other than 0 (noErr, kResultOk).
inline void debugIfRefused(int32_t status, const char* step)
{
    if (status != 0)
        debug("%s refused (%d)", step, int(status));
}
