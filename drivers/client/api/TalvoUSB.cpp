// libTalvoUSB: the device client library as programs load it. Its entries
// are the client API's classes (TalvoClient.h) and the legacy HAL plug-in's
// factory CreateAudio; everything behind them stays inside the library.
#include "drivers/client/api/TalvoClient.h"
#include "drivers/client/hal/QvAsioDriver.h"

// Keeps the client API's objects in the shared library.
[[maybe_unused]] static bool (TalvoClient::*const kClientAPIEntry)() = &TalvoClient::tc_init;
// Keeps the HAL plug-in in the shared library.
[[maybe_unused]] static void* (*const kHALPlugInEntry)(CFAllocatorRef, CFUUIDRef) = &CreateAudio;
