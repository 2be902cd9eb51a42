// The plug-in core "Talvo Control": its four entry points. The process-wide
// objects every plug-in object of the process shares are CoreProcess.cpp's.
#include "plugin/core/CoreProcess.h"
#include "plugin/shell/VSTPlugIn.h"

// C linkage keeps the names unmangled for a lookup by name, and default visibility exports them
// even when the build hides symbols.
#define TALVO_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

bool isVst2Host(audioMasterCallback audioMaster)
{
    // No effect exists yet, so the host is asked with a null one. A version of 0 counts as no VST
    // 2 host.
    return audioMaster && audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) != 0;
}

[[nodiscard]] CVSTPlugIn* makePlugIn(audioMasterCallback audioMaster, const TalvoDeviceDefinition* variant)
{
    return new CVSTPlugIn(audioMaster, variant);
}

CVSTPlugIn* create(audioMasterCallback audioMaster, int variant)
{
    return CreateCorePlugIn(audioMaster, variant, makePlugIn);
}

[[nodiscard]] AEffect* createEffect(audioMasterCallback audioMaster, int variant)
{
    // Checked before anything is built, so a refused host leaves no plug-in object behind.
    if (!isVst2Host(audioMaster))
        return nullptr;
    CVSTPlugIn* plugIn = create(audioMaster, variant);
    return plugIn ? plugIn->getAeffect() : nullptr;
}

} // namespace

TALVO_ENTRY AEffect* VSTPluginMain(audioMasterCallback audioMaster)
{
    return createEffect(audioMaster, 0);
}

TALVO_ENTRY AEffect* main_macho(audioMasterCallback audioMaster)
{
    // Same result as VSTPluginMain: both entries give variant 0.
    return createEffect(audioMaster, 0);
}

TALVO_ENTRY AEffect* VSTPluginMainEx(audioMasterCallback audioMaster, int variant)
{
    return createEffect(audioMaster, variant);
}

TALVO_ENTRY CVSTPlugIn* CreateCVSTPlugInEx(audioMasterCallback audioMaster, int variant)
{
    // Returns the C++ object instead of its AEffect and skips the host version check, so the
    // caller answers for audioMaster.
    return create(audioMaster, variant);
}
