// libTalvoUSB: the device client library as programs load it. Its entries
// are the client API's classes (TalvoClient.h) and the legacy HAL plug-in's
// factory CreateAudio; everything behind them stays inside the library.
#include "drivers/client/api/TalvoClient.h"
#include "drivers/client/hal/QvAsioDriver.h"

// Keeps the client API's objects in the shared library (kept by the
// compiler even where optimisation drops unreferenced statics, so the linker
// takes the objects from the static libraries).
[[gnu::used]] static bool (TalvoClient::*const kClientAPIEntry)() = &TalvoClient::tc_init;
// Keeps the HAL plug-in in the shared library.
[[gnu::used]] static void* (*const kHALPlugInEntry)(CFAllocatorRef, CFUUIDRef) = &CreateAudio;
