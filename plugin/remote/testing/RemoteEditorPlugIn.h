#pragma once
// Test and demo support: the plug-in editor over a remote device. The
// plug-in object's editor-facing part (view manager, skin, remote model)
// stands in for the plug-in object, whose other parts these callers do not
// need; the editor's layout and skin are installed into the plug-in bundle
// where the editor loads them from.
#include "plugin/editor/KBitmapManager.h"
#include "plugin/editor/KEditorPlugIn.h"
#include "plugin/editor/KViewManager.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/HelpCallback.h"
#include "platform/vst2/AudioEffectX.h"

#include <string>

namespace remotetest {

class RemoteEditorPlugIn : public AudioEffectX, public KEditorPlugIn, public Morvex::HelpCallback {
public:
    explicit RemoteEditorPlugIn(CRemoteDevice& device);
    void processReplacing(float**, float**, VstInt32) override {}
    KViewManager* getViewManager() override { return &views; }
    KBitmapManager* getBitmapManager() override { return &skin; }
    KRemoteModel* getRemoteDevice() override { return &mDevice; }
    Morvex::HelpCallback* getHelpCallback() override { return this; }
    void ShowHelp() override {}

    KBitmapManager skin;
    KViewManager views;

private:
    CRemoteDevice& mDevice;
};

// Copies the built shipped layout ("editor.xml") and the skin images into
// the bundle's resources folder (a macOS path below the file root).
bool InstallEditorResources(const std::string& resourcesFolder);

// The view object of that "Name", or null.
KViewObject* FindViewObject(const KViewManager& views, const std::string& name);

} // namespace remotetest
