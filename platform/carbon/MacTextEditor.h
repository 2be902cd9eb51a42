#pragma once
// The Multilingual Text Engine's start-up call. Nothing here draws text
// through it: initialising does nothing and succeeds.
#include "platform/system/MacTypes.h"

extern "C" {

typedef OptionBits TXNInitOptions;
struct TXNMacOSPreferredFontDescription;

[[nodiscard]] OSStatus TXNInitTextension(const TXNMacOSPreferredFontDescription* defaults, ItemCount countDefaults,
                           TXNInitOptions options);

} // extern "C"
