#pragma once
// The module's entry and exit as hosts call them: bundleEntry/bundleExit
// (the bundle form) and ModuleEntry/ModuleExit (their Linux names). Both
// call the plug-in's InitModule and DeinitModule, which the plug-in
// defines; the entry keeps and retains the bundle, the exit releases it.
#include "platform/corefoundation/CFBundle.h"

extern "C" {
[[nodiscard]] bool bundleEntry(CFBundleRef bundle);
[[nodiscard]] bool bundleExit();
[[nodiscard]] bool ModuleEntry(void* sharedLibraryHandle);
[[nodiscard]] bool ModuleExit();
}

// Defined by the plug-in module.
[[nodiscard]] bool InitModule();
[[nodiscard]] bool DeinitModule();

namespace Steinberg {
// The bundle the module was entered with; null before or after.
CFBundleRef moduleBundle();
}
