#include "wrappers/rtas/testing/RtasInstall.h"

#include "platform/rtas/testing/RtasTestHost.h"
#include "platform/system/FileRoot.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace rtastest {

namespace {

bool LayOut(const std::string& bundle, const std::string& executable, const std::string& built)
{
    std::error_code error;
    std::filesystem::remove_all(bundle, error);
    std::filesystem::create_directories(bundle + "/Contents/MacOS", error);
    if (error)
        return false;
    std::ofstream plist(bundle + "/Contents/Info.plist");
    plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\">\n<dict>\n\t<key>CFBundleExecutable</key>\n\t<string>"
          << executable << "</string>\n</dict>\n</plist>\n";
    plist.close();
    std::filesystem::create_symlink(built, bundle + "/Contents/MacOS/" + executable, error);
    return !error && plist.good();
}

} // namespace

bool InstallRtasPlugIn()
{
    const std::string bundle = platform::fs::Host(std::string(kRtasPlugInFolder) + "/" + kRtasBundleName);
    return LayOut(bundle, kRtasFileName, std::string(TALVO_RTAS_BUNDLE_DIR) + "/Contents/MacOS/" + kRtasFileName);
}

RtasTestCoreState* InstallTestCore(RtasTestCoreConfig config)
{
    if (!LayOut(platform::fs::Host(kCoreBundlePath), "Talvo Control", TALVO_RTAS_TEST_CORE))
        return nullptr;
    // The same file the wrapper loads from the bundle: one copy in the process.
    void* handle = dlopen(TALVO_RTAS_TEST_CORE, RTLD_NOW | RTLD_LOCAL);
    auto state = handle ? reinterpret_cast<RtasTestCoreProc>(dlsym(handle, "RtasTestCore")) : nullptr;
    if (!state)
        return nullptr;
    state()->Reset(std::move(config));
    return state();
}

} // namespace rtastest
