/*
 * Keeps a per-thread total that only grows, so a caller compares two readings.
 */
#include "platform/cocoa/ModalWindows.h"

namespace {
thread_local uint64_t tOpened = 0;
} // namespace

namespace platform::cocoa {

void NoteModalWindowOpened()
{
    ++tOpened;
}

uint64_t ModalWindowsOpenedOnThisThread()
{
    return tOpened;
}

} // namespace platform::cocoa
