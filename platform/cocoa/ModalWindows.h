#pragma once
// Every modal window the stand-ins open (an alert run modally or begun as a
// sheet, a save or open panel, the editor kit's file selector) is counted on
// the thread that opens it, so that a test host can tell whether one opened
// inside one of its own calls into a plug-in. No lock, nothing allocated.
#include <cstdint>

namespace platform::cocoa {

void NoteModalWindowOpened();
// Modal windows opened on the calling thread so far.
uint64_t ModalWindowsOpenedOnThisThread();

} // namespace platform::cocoa
