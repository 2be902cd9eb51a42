// The process-wide objects of the plug-in core, built by this translation
// unit's static initialisers in a fixed order when the shared object is
// loaded and destroyed when it is unloaded.
#include "plugin/core/CoreProcess.h"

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

CVSTPlugIn* CreateCorePlugIn(audioMasterCallback audioMaster, int variant, CorePlugInMaker make)
{
    if (variant < 0 || variant >= kModelVariants) {
        debug("ERROR: model variant %d does not exist\n", variant);
        return nullptr;
    }
    try {
        return make(audioMaster, &kTalvoDeviceDefinitions[variant]);
    } catch (const std::exception& error) {
        debug("ERROR: the plug-in could not be created: %s\n", error.what());
    } catch (...) {
        debug("ERROR: the plug-in could not be created\n");
    }
    return nullptr;
}
