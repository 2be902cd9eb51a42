/*
 * Puts bundles where a wrapper under test looks for them and gives tests a way into the loaded
 * test core. InstallBundle lays out a copy of a built bundle, InstallCore uses it to choose which
 * core is present, and InstallMainBundle makes the process appear to be a given host application.
 * The remaining functions look up the test core's exports by name, so InstallCore with the test
 * kind has to come first; otherwise they answer null, 0 or false.
 */
#include "wrappers/common/testing/WrapperBundles.h"

#include "cmake/BuildPaths.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/FileRoot.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "wrappers/common/CoreBundle.h"
#include "wrappers/common/testing/TestCore.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace wrappers::test {

namespace fs = std::filesystem;

bool InstallBundle(const std::string& builtBundle, const std::string& macPath)
{
    const std::string target = platform::fs::Host(macPath);
    std::error_code error;
    // Starting from an empty target matters, because create_symlink fails when a link from an
    // earlier install is still there.
    fs::remove_all(target, error);
    fs::create_directories(target + "/Contents/MacOS", error);
    if (error)
        return false;
    for (const auto& entry : fs::directory_iterator(builtBundle + "/Contents", error)) {
        const std::string name = entry.path().filename();
        if (name == "MacOS")
            continue;
        fs::copy(entry.path(), target + "/Contents/" + name, fs::copy_options::recursive, error);
        if (error)
            return false;
    }
    // Executables are linked, not copied: a host loads them by this path.
    for (const auto& entry : fs::directory_iterator(builtBundle + "/Contents/MacOS", error)) {
        // The link stores the built path as given, so builtBundle should be absolute, and the
        // build must stay on disk while the bundle is in use.
        fs::create_symlink(entry.path(), target + "/Contents/MacOS/" + std::string(entry.path().filename()), error);
        if (error)
            return false;
    }
    // If the MacOS folder cannot be opened, the loop body never runs and the error is reported
    // only here.
    return !error;
}

bool InstallCore(CoreKind kind)
{
    std::error_code error;
    // Removed for every kind, so None really leaves no core behind.
    fs::remove_all(platform::fs::Host(kCoreBundlePath), error);
    switch (kind) {
    case CoreKind::None:
        return true;
    case CoreKind::Real:
        return !talvo::test::InstallTalvoControlBundle().empty();
    case CoreKind::Test:
        return InstallBundle(TALVO_TEST_CORE_BUNDLE_DIR, kCoreBundlePath);
    }
    return false;
}

void InstallMainBundle(const HostApplication& host, const std::string& macPath)
{
    const std::string folder = platform::fs::Host(macPath) + "/Contents";
    std::error_code error;
    fs::create_directories(folder, error);
    std::ofstream plist(folder + "/Info.plist", std::ios::trunc);
    plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    const auto entry = [&](const char* key, const std::string& value) {
        // An empty value leaves its key out altogether, which lets a test describe a host that
        // lacks it.
        if (!value.empty())
            plist << "\t<key>" << key << "</key>\n\t<string>" << value << "</string>\n";
    };
    entry("CFBundleIdentifier", host.identifier);
    entry("CFBundleVersion", host.version);
    entry("CFBundleName", host.name);
    plist << "</dict>\n</plist>\n";
    // Closed before the path is set, so whoever reads the main bundle from then on finds the whole
    // file.
    plist.close();
    platform::cf::SetMainBundlePath(macPath);
}

namespace {
void* TestCoreExport(CFStringRef name)
{
    CFBundleRef bundle = OpenCoreBundle();
    return bundle ? CFBundleGetFunctionPointerForName(bundle, name) : nullptr;
}
} // namespace

VstIntPtr TestCoreCallHost(CVSTPlugIn* core, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // decltype takes only the type from the declaration in TestCore.h, so nothing here links
    // against the bundle.
    auto call = reinterpret_cast<decltype(&TalvoTestCoreCallHost)>(TestCoreExport(CFSTR("TalvoTestCoreCallHost")));
    return call ? call(core, opcode, index, value, ptr, opt) : 0;
}

bool TestCoreRealtimeMidi(CVSTPlugIn* core)
{
    auto read = reinterpret_cast<decltype(&TalvoTestCoreRealtimeMidi)>(TestCoreExport(CFSTR("TalvoTestCoreRealtimeMidi")));
    return read && read(core);
}

TestCoreControl* TestCore(bool reset)
{
    auto control = reinterpret_cast<decltype(&TalvoTestCoreControl)>(TestCoreExport(CFSTR("TalvoTestCoreControl")));
    TestCoreControl* record = control ? control() : nullptr;
    // Reset also puts the config back to its defaults, so ask for it before configuring, not
    // after.
    if (record && reset)
        record->Reset();
    return record;
}

} // namespace wrappers::test
