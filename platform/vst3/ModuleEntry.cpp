/*
 * Counts entries and exits of both export forms in one counter, so that InitModule runs on the
 * first entry and DeinitModule on the last exit.
 */
#include "platform/vst3/ModuleEntry.h"

#include <atomic>

namespace {
// Entry and exit are counted: a host may enter a module more than once.
std::atomic<int> gEntries{0};
CFBundleRef gBundle = nullptr;
void* gModuleHandle = nullptr;

[[nodiscard]] bool enter()
{
    if (gEntries.fetch_add(1) == 0)
        return InitModule();
    return true;
}

[[nodiscard]] bool leave()
{
    const int before = gEntries.fetch_sub(1);
    // An exit without an entry restores the count; left at -1, the next entry would see -1 and
    // skip InitModule.
    if (before <= 0) {
        gEntries.fetch_add(1);
        return false;
    }
    if (before > 1)
        return true;
    // Runs before the release so that DeinitModule can still use moduleBundle().
    const bool done = DeinitModule();
    if (gBundle) {
        CFRelease(gBundle);
        gBundle = nullptr;
    }
    gModuleHandle = nullptr;
    return done;
}
} // namespace

extern "C" {

__attribute__((visibility("default"))) bool bundleEntry(CFBundleRef bundle)
{
    // Kept before enter() so that InitModule can already read it through moduleBundle().
    if (bundle && !gBundle) {
        CFRetain(bundle);
        gBundle = bundle;
    }
    return enter();
}

__attribute__((visibility("default"))) bool bundleExit()
{
    return leave();
}

__attribute__((visibility("default"))) bool ModuleEntry(void* sharedLibraryHandle)
{
    if (!gModuleHandle)
        gModuleHandle = sharedLibraryHandle;
    return enter();
}

__attribute__((visibility("default"))) bool ModuleExit()
{
    return leave();
}

} // extern "C"

namespace Steinberg {
CFBundleRef moduleBundle()
{
    return gBundle;
}
} // namespace Steinberg
