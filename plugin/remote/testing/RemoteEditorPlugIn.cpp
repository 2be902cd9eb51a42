/*
 * Lets the editor run over a remote device without a full plug-in: a stub host answers the base
 * class, and two helpers install the editor's files and find a view by name.
 */
#include "plugin/remote/testing/RemoteEditorPlugIn.h"

#include "cmake/BuildPaths.h"
#include "platform/system/FileRoot.h"

#include <fstream>

namespace remotetest {

namespace {

VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    // 2400 stands for VST 2.4; other opcodes get 0.
    return opcode == audioMasterVersion ? 2400 : 0;
}

} // namespace

RemoteEditorPlugIn::RemoteEditorPlugIn(CRemoteDevice& device) : AudioEffectX(Host, 1, 0), mDevice(device)
{
    views.setRemoteDevice(&device);
}

bool InstallEditorResources(const std::string& resourcesFolder)
{
    if (!platform::fs::MakeFolders(resourcesFolder))
        return false;
    for (const char* name : {"editor.xml", "background.png", "panel.png", "knob.png", "button.png"}) {
        std::ifstream in(std::string(TALVO_EDITOR_RESOURCES_DIR) + "/" + name, std::ios::binary);
        std::ofstream copy(platform::fs::Host(resourcesFolder + "/" + name), std::ios::binary);
        // The first file that cannot be opened ends the copying; files already copied stay.
        if (!in || !copy)
            return false;
        copy << in.rdbuf();
    }
    return true;
}

KViewObject* FindViewObject(const KViewManager& views, const std::string& name)
{
    // The first match in registry order wins.
    for (const auto& entry : views.parameterRegistry())
        if (entry.second->getStringProperty("Name") == name)
            return entry.second;
    return nullptr;
}

} // namespace remotetest
