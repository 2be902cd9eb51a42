// The RTAS file's core loader: the plug-in core bundle at its fixed path
// and the core's effect record for product variant 1.
#include "platform/corefoundation/CFString.h"
#include "wrappers/common/CoreBundle.h"
#include "wrappers/rtas/PluginWrapperLite_RTAS.h"

namespace {

constexpr int kRtasProductVariant = 1;

typedef AEffect* (*VSTPluginMainExProc)(audioMasterCallback audioMaster, int variant);

[[nodiscard]] AEffect* LoadCore(audioMasterCallback audioMaster)
{
    CFBundleRef bundle = wrappers::OpenCoreBundle();
    if (!bundle)
        return nullptr;
    auto entry =
        reinterpret_cast<VSTPluginMainExProc>(CFBundleGetFunctionPointerForName(bundle, CFSTR("VSTPluginMainEx")));
    return entry ? entry(audioMaster, kRtasProductVariant) : nullptr;
}

} // namespace

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster) { return LoadCore(audioMaster); }

extern "C" AEffect* main_macho(audioMasterCallback audioMaster) { return LoadCore(audioMaster); }
