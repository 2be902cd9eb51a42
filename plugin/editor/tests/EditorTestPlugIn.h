#pragma once
// Test support: a plug-in object for the editor, with the view manager, skin
// and remote model it keeps, a help interface a test can script, and a host
// callback that records the plug-in's requests.
#include "plugin/editor/KBitmapManager.h"
#include "plugin/editor/KEditorPlugIn.h"
#include "plugin/editor/KViewManager.h"
#include "plugin/editor/tests/EditorTestModel.h"
#include "plugin/shell/HelpCallback.h"
#include "platform/vst2/AudioEffectX.h"

#include <functional>
#include <utility>
#include <vector>

namespace edittest {

// Opcode and index of every request, in order.
inline std::vector<std::pair<VstInt32, VstInt32>> gHostRequests;

inline VstIntPtr RecordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float)
{
    gHostRequests.emplace_back(opcode, index);
    return opcode == audioMasterVersion ? 2400 : 0;
}

class TestPlugIn : public AudioEffectX, public KEditorPlugIn, public Morvex::HelpCallback {
public:
    TestPlugIn() : AudioEffectX(RecordingHost, 1, 0) { views.setRemoteDevice(&model); }
    void processReplacing(float**, float**, VstInt32) override {}
    KViewManager* getViewManager() override { return &views; }
    KBitmapManager* getBitmapManager() override { return &skin; }
    KRemoteModel* getRemoteDevice() override { return &model; }
    Morvex::HelpCallback* getHelpCallback() override { return this; }
    void ShowHelp() override
    {
        if (onHelp)
            onHelp();
    }
    TestModel model;
    KBitmapManager skin;
    KViewManager views;
    std::function<void()> onHelp;
};

} // namespace edittest
