/*
 * Builds a remote device for each model in the definitions table and checks that its parameters,
 * automation and initial dumps are complete. InstallRemoteResources must come first, as the
 * definitions are read from the bundle it fills. ShowRemoteDevice then sets that bundle as the
 * current one, starts the rig and calls Build once per row, printing and judging each result.
 */
#include "tools/demo/RemoteDeviceDemo.h"

#include "cmake/BuildPaths.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/repository/PatchTemplates.h"
#include "platform/system/FileRoot.h"
#include "sim/rig/FullStackRig.h"

#include <fstream>
#include <memory>
#include <sstream>

namespace demo {

namespace {

const char* const kResources[] = {"remotedevice.xml", "remotedeviceMR.xml", "editordevice.xml", "automation.xml",
                                  "automationMR.xml"};

RemoteModelResult Build(const TalvoDeviceDefinition& model)
{
    RemoteModelResult result;
    result.model = model.mModelName;
    CRemoteDevice device;
    // The definition and the channel counts are set before init.
    device.setDeviceDefinition(&model);
    device.setNumInputs(long(model.mNumInputs));
    device.setNumOutputs(long(model.mNumOutputs));
    device.init();
    result.parameters = device.definitions().getParameters().size();
    result.conditions = device.definitions().getConditions().size();
    result.messages = device.definitions().getMidiMessages().size();
    for (int slot = 0; slot < CVSTAutomation::kSlots; ++slot)
        result.automationSlots += device.automation().getInstance(slot) ? 1 : 0;
    const CMidiMemoryQueue& queue = device.initDumpQueue();
    // Counts only queue entries of the long dump's length; entries of other sizes are passed over.
    for (int n = 0; n < queue.size(); ++n)
        result.initDumps += queue.getItemSize(n) == unsigned(kLongDumpLength) ? 1 : 0;
    result.linkOpen = device.deviceObject() != nullptr;
    return result;
}

} // namespace

bool InstallRemoteResources()
{
    const std::string folder = std::string(kRemoteBundle) + "/Contents/Resources";
    if (!platform::fs::MakeFolders(folder))
        return false;
    for (const char* name : kResources) {
        std::ifstream in(std::string(TALVO_REMOTE_RESOURCES_DIR) + "/" + name, std::ios::binary);
        // The source is a path on the real disk, while the target lies below the file root and has
        // to be mapped to the disk first.
        std::ofstream copy(platform::fs::Host(folder + "/" + name), std::ios::binary);
        if (!in || !copy)
            return false;
        copy << in.rdbuf();
    }
    return true;
}

RemoteDeviceResult ShowRemoteDevice(std::FILE* out)
{
    RemoteDeviceResult result;
    if (!InstallRemoteResources()) {
        std::fprintf(out, "remote device: the definitions could not be installed\n");
        return result;
    }
    // Stays in force until the function returns, so it covers the device built for each row.
    Morvex::IO::test::ScopedThisBundle bundle(kRemoteBundle);
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);

    result.ok = true;
    // A row without a model name ends the table.
    for (int row = 0; kTalvoDeviceDefinitions[row].mModelName; ++row) {
        const RemoteModelResult model = Build(kTalvoDeviceDefinitions[row]);
        std::fprintf(out,
                     "remote device: %s: %zu parameters, %zu conditions and %zu midimessages, %d automation slots, "
                     "%d INIT dumps queued, device link %s\n",
                     model.model.c_str(), model.parameters, model.conditions, model.messages, model.automationSlots,
                     model.initDumps, model.linkOpen ? "open" : "not open");
        // Expects one dump per part and six automation slots per dump: a model with 4 parts needs
        // 4 dumps and 24 slots. One failing model makes the whole result false, but the others are
        // still built and printed.
        result.ok = result.ok && model.parameters > 0 && model.initDumps == int(kTalvoDeviceDefinitions[row].mNumParts) &&
                    model.automationSlots == 6 * model.initDumps && model.linkOpen;
        result.models.push_back(model);
    }
    return result;
}

} // namespace demo
