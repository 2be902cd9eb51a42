#pragma once
// The plug-in core every wrapper loads: the bundle "Talvo Control" at its
// fixed path and its export `CreateCVSTPlugInEx`.
#include "platform/corefoundation/CFBundle.h"
#include "platform/vst2/VstTypes.h"

class CVSTPlugIn;

namespace wrappers {

constexpr const char kCoreBundlePath[] =
    "/Library/Application Support/Morvex Music/Talvo ZN/Common/Talvo Control.bundle";

// The core's export: a plug-in object of a model variant, not its effect record.
using CreateCVSTPlugInExProc = CVSTPlugIn* (*)(audioMasterCallback audioMaster, int variant);

// The core bundle made from its fixed path, or null when there is none. The
// URL and the bundle stay for the process's life: they are never released.
CFBundleRef OpenCoreBundle();

// `CreateCVSTPlugInEx` of the core bundle; null when the bundle is missing,
// does not load or lacks the export (logged by the bundle stand-in).
CreateCVSTPlugInExProc FindCoreFactory();

} // namespace wrappers
