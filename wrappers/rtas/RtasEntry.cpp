// The entry points of "Talvo Control RTAS" and what happens when the file is
// loaded and unloaded: the plug-in identity, the framework's bundle, the
// file's device registry and its static lock, in that order.
#include "device/registry/TalvoDeviceManager.h"
#include "framework/resources/Resource.h"
#include "platform/rtas/PlugInLibrary.h"
#include "platform/system/Log.h"
#include "wrappers/rtas/CriticalSectionLite.h"
#include "wrappers/rtas/PlugInIdentity.h"
#include "wrappers/rtas/PluginWrapperLite_RTAS.h"
#include "wrappers/rtas/TemplateNoUIGroup.h"

#include <optional>

#define RTAS_VISIBLE __attribute__((visibility("default")))
#define RTAS_ENTRY extern "C" RTAS_VISIBLE

namespace {

constexpr char kManufacturer[] = "Morvex Music";
constexpr char kProduct[] = "Talvo ZN Mirel";
constexpr int32_t kOutputCount = 6;
constexpr int32_t kIdentityFlags = kIdentityMidiInput | kIdentityCategory;

[[nodiscard]] ComponentResult PlugInSelectorEntry(int32_t selector, SRtasCall* call)
{
    return DispatchRtasSelector(selector, call);
}

} // namespace

extern "C" [[nodiscard]] RTAS_VISIBLE OSStatus InitMachOLibrary()
{
    StorePlugInIdentity(kManufacturer, kProduct, kRtasProductID, kOutputCount, kIdentityFlags);
    return noErr;
}

RTAS_ENTRY void ExitMachOLibrary() { FreePlugInIdentity(); }

extern "C" [[nodiscard]] RTAS_VISIBLE OSStatus NewMachOPlugIn(const SRtasHostContext* host)
{
    return CreateRtasPlugIn(host, NewTemplateNoUIGroup);
}

RTAS_ENTRY void CloseMachOPlugIn() { CloseRtasPlugIn(); }

RTAS_ENTRY const PlugInSelectorEntryProc _PI_GetRoutineDescriptor = PlugInSelectorEntry;

namespace {

struct FileStatics {
    FileStatics()
    {
        platform::log::LogIfRefused(InitMachOLibrary(), "InitMachOLibrary");
        // The framework's resources come from this file's bundle (set by the
        // framework's own initialiser, which this reference links in).
        bundle = Morvex::IO::gThisBundle;
        deviceManager.emplace();
        VCriticalSectionLite::Static();
    }
    ~FileStatics()
    {
        deviceManager.reset();
        ExitMachOLibrary();
        // The bundle goes with the unloaded code.
        if (Morvex::IO::gThisBundle) {
            CFRelease(Morvex::IO::gThisBundle);
            Morvex::IO::gThisBundle = nullptr;
        }
    }
    CFBundleRef bundle = nullptr;
    // The process-wide device registry every program of the maker that
    // drives the synthesizer builds once (this file claims nothing with it:
    // the core it loads has its own).
    std::optional<TalvoDeviceManager> deviceManager;
};

FileStatics gFileStatics;

} // namespace
