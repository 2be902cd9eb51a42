#pragma once
// Test support: lays out below the current TempRoot what a wrapper finds on
// a Mac: the core bundle at its fixed path (the real one, the test core or
// none), a built wrapper bundle where its host looks for it, and the host
// application's main bundle.
#include "platform/vst2/VstTypes.h"

#include <string>

class CVSTPlugIn;

namespace wrappers::test {

struct TestCoreControl;

enum class CoreKind { None, Real, Test };

// Installs the core at the fixed path (CoreKind::None removes it). The
// executable is linked, the rest copied. False when the copy failed.
bool InstallCore(CoreKind kind);

// Installs a built bundle folder (host path) at a macOS path below the root.
bool InstallBundle(const std::string& builtBundle, const std::string& macPath);

// The host application's bundle: written with the given Info.plist values
// (an empty value leaves its key out) and made the process's main bundle.
struct HostApplication {
    std::string identifier;
    std::string version;
    std::string name;
};
void InstallMainBundle(const HostApplication& host, const std::string& macPath = "/Applications/Host.app");

// The test core's control record, loading the installed test core; null
// when it is not installed. Reset to its starting configuration when asked.
TestCoreControl* TestCore(bool reset = false);
// Makes the test core call its host, as the core makes its requests.
VstIntPtr TestCoreCallHost(CVSTPlugIn* core, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                           void* ptr = nullptr, float opt = 0.0f);
// The test core's realtime-MIDI flag as the wrapper last wrote it.
bool TestCoreRealtimeMidi(CVSTPlugIn* core);

} // namespace wrappers::test
