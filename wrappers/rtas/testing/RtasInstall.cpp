#include "wrappers/rtas/testing/RtasInstall.h"

#include "cmake/BuildPaths.h"
#include "wrappers/common/CoreBundle.h"
#include "wrappers/common/testing/WrapperBundles.h"

#include <dlfcn.h>

#include <string>

namespace rtastest {

RtasTestCoreState* InstallTestCore(RtasTestCoreConfig config)
{
    if (!wrappers::test::InstallBundle(TALVO_RTAS_TEST_CORE_DIR, wrappers::kCoreBundlePath))
        return nullptr;
    // The same file the wrapper loads from the bundle: one copy in the process.
    const std::string file = std::string(TALVO_RTAS_TEST_CORE_DIR) + "/Contents/MacOS/Talvo Control";
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto state = handle ? reinterpret_cast<RtasTestCoreProc>(dlsym(handle, "RtasTestCore")) : nullptr;
    if (!state)
        return nullptr;
    state()->Reset(std::move(config));
    return state();
}

} // namespace rtastest
