// The plug-in core "Talvo Control": its four entry points and the
// process-wide objects every plug-in object of the process shares, built by
// this one translation unit's static initialisers in a fixed order when the
// bundle is loaded and destroyed when it is unloaded.
#include "device/registry/TalvoDeviceDefinitions.h"
#include "device/registry/TalvoDeviceManager.h"
#include "framework/resources/Resource.h"
#include "plugin/devicelink/DeviceLinkHooks.h"
#include "plugin/editor/EditorTables.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/shell/IssueBlocks.h"
#include "plugin/shell/PlugInProcessState.h"
#include "plugin/shell/VSTPlugIn.h"
#include "plugin/util/DebugLog.h"

#include <exception>

#define TALVO_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kModelVariants = 3;

struct ProcessObjects {
    ProcessObjects()
    {
        // 1. the device registry of the process
        setPlugInDeviceManager(&mDeviceManager);
        // 2. the editor's tables and the shared repository
        ButtonOffOnTable();
        FileMenuTable();
        ControlTypeTable();
        LabelPosTable();
        LabelFontStyleTable();
        CSharedRepository::Instance();
        // 3. the MIDI driver link's connection lock is a class member made
        //    with its library; 4. `Morvex::IO::gThisBundle`, this bundle (also
        //    when a wrapper loaded it), is set by the resources' own
        //    initialiser, linked into this shared object
        // 5. the issue blocks, empty
        Morvex::Issues::RegisteredBlocks();
    }
    ~ProcessObjects()
    {
        setPlugInDeviceManager(nullptr);
        // The bundle goes with the unloaded code.
        if (Morvex::IO::gThisBundle) {
            CFRelease(Morvex::IO::gThisBundle);
            Morvex::IO::gThisBundle = nullptr;
        }
    }

    TalvoDeviceManager mDeviceManager;
};

ProcessObjects gProcessObjects;

bool isVst2Host(audioMasterCallback audioMaster)
{
    return audioMaster && audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) != 0;
}

// One plug-in object of the variant; null for a variant outside the table
// or a set-up that failed (nothing thrown reaches the host).
CVSTPlugIn* create(audioMasterCallback audioMaster, int variant)
{
    if (variant < 0 || variant >= kModelVariants) {
        debug("ERROR: model variant %d does not exist\n", variant);
        return nullptr;
    }
    try {
        return new CVSTPlugIn(audioMaster, &kTalvoDeviceDefinitions[variant]);
    } catch (const std::exception& error) {
        debug("ERROR: the plug-in could not be created: %s\n", error.what());
    } catch (...) {
        debug("ERROR: the plug-in could not be created\n");
    }
    return nullptr;
}

AEffect* createEffect(audioMasterCallback audioMaster, int variant)
{
    if (!isVst2Host(audioMaster))
        return nullptr;
    CVSTPlugIn* plugIn = create(audioMaster, variant);
    return plugIn ? plugIn->getAeffect() : nullptr;
}

} // namespace

// The device link opens and closes the synthesizer under the process-wide
// plug-in mutex.
void LockGlobalSemaphore()
{
    lockPlugInMutex();
}

void UnLockGlobalSemaphore()
{
    unlockPlugInMutex();
}

TALVO_ENTRY AEffect* VSTPluginMain(audioMasterCallback audioMaster)
{
    return createEffect(audioMaster, 0);
}

TALVO_ENTRY AEffect* main_macho(audioMasterCallback audioMaster)
{
    return createEffect(audioMaster, 0);
}

TALVO_ENTRY AEffect* VSTPluginMainEx(audioMasterCallback audioMaster, int variant)
{
    return createEffect(audioMaster, variant);
}

TALVO_ENTRY CVSTPlugIn* CreateCVSTPlugInEx(audioMasterCallback audioMaster, int variant)
{
    return create(audioMaster, variant);
}
