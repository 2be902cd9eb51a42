#pragma once
// Gestalt: the system's answers to selector codes. The answers are settings
// of this machine's stand-in: 'sys1' and 'sys2' (major and minor system
// version, default 10.5) and 'qtim' (QuickTime's version, default 7.6);
// any selector can be set, and an unset one answers gestaltUndefSelectorErr.
#include "platform/system/MacTypes.h"

enum { gestaltUndefSelectorErr = -5551 };

extern "C" [[nodiscard]] OSErr Gestalt(OSType selector, SInt32* response);

namespace platform::carbon {
// Sets a selector's answer; `present` false makes it unknown.
void SetGestalt(OSType selector, SInt32 value, bool present = true);
// Back to the defaults.
void ResetGestalt();
} // namespace platform::carbon
