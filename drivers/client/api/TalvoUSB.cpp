// libTalvoUSB: the device client library as programs load it. Its only
// entries are the client API's classes (TalvoClient.h); everything behind
// them stays inside the library.
#include "drivers/client/api/TalvoClient.h"

// Keeps the client API's objects in the shared library.
[[maybe_unused]] static bool (TalvoClient::*const kClientAPIEntry)() = &TalvoClient::tc_init;
