#pragma once
// The installed bundle's editor on the full-stack rig, as its tests drive
// it: the plug-in started and synchronised with the simulated synthesizer,
// its editor opened by the VST 2 test host on an image parent, the host's
// requests recorded; the synthesizer's patch memory read back.
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "platform/vstgui/ScriptedInput.h"
#include "plugin/core/testing/CoreEditorOnRig.h"
#include "plugin/editor/KRemoteModel.h"
#include "plugin/editor/KStepSequencer.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/shell/VSTPlugIn.h"
#include "sim/talvo/PatchMemory.h"
#include "sim/talvo/PatchRecord.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace editorrig {

using talvo::test::CoreEditorOnRig;

constexpr int kPageA = 0;

// A text without the blanks a parameter's display pads it with.
inline std::string Trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    while (!text.empty() && text.front() == ' ')
        text.erase(text.begin());
    return text;
}

class TalvoControlEditorOnRig : public ::testing::Test {
public:
    // Where a change of the panel part comes from: the host (a wrapper's
    // call on its behalf), another door of the model on the main thread
    // (the plug-in's own components), the user's choice in the editor's
    // panel-part menu.
    enum class From { kHost, kModel, kMenu };
    static const char* Name(From door)
    {
        return door == From::kHost ? "the host" : door == From::kModel ? "the model" : "the panel-part menu";
    }

protected:
    void SetUp() override
    {
        platform::vstgui::ClearMenuChoices();
        platform::vstgui::ClearPolledMouse();
        ASSERT_TRUE(rig.Ready());
        ASSERT_TRUE(host.load(rig.Binary())) << host.lastError();
        ASSERT_NE(host.create(), nullptr);
    }
    void TearDown() override
    {
        editor.reset();
        if (host.effect()) {
            host.suspend();
            host.close();
        }
    }

    // The plug-in started and synchronised with the synthesizer, its editor
    // opened.
    void StartAndOpen()
    {
        host.start();
        CRemoteDevice* model = talvo::test::PlugInCoreRig::RemoteModel(host.effect());
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(rig.WaitForSynthesizer(*model));
        editor = std::make_unique<CoreEditorOnRig>(rig, host);
        ASSERT_TRUE(editor->layout().parsed);
        ASSERT_TRUE(editor->open());
    }

    uint8_t Synth(int page, int part, int number)
    {
        return rig.Engine().WithMemory([&](sim::PatchMemory& memory) { return memory.Parameter(page, part, number); });
    }
    sim::PatchRecord EditBuffer(int part)
    {
        return rig.Engine().WithMemory(
            [&](sim::PatchMemory& memory) { return memory.Read(sim::PatchMemory::kEditBuffers, part).value(); });
    }

    // The browser shows the synthesizer's first RAM bank at first.
    static constexpr int kShownBank = 1;
    std::string BankPatchName(int program)
    {
        return rig.Engine().WithMemory(
            [&](sim::PatchMemory& memory) { return sim::PatchName(memory.Read(kShownBank, program).value()); });
    }

    // A parameter of the plug-in's model, by path.
    CParameter* Parameter(const std::string& path) { return editor->model()->getParameter(path); }
    // The host's automation slot of a parameter's instance of a part (-1:
    // none).
    int SlotOf(const std::string& path, int part)
    {
        CParameterInstance* instance = Parameter(path)->getInstance(part);
        return instance ? instance->getAutomationIndex() : -1;
    }
    int PanelPart() { return Parameter(kPanelPart)->getListIndex(0); }

    void ShowPart(From door, int part)
    {
        switch (door) {
        case From::kHost:
            static_cast<CVSTPlugIn*>(static_cast<AudioEffect*>(host.effect()->object))->setPanelPart(part);
            break;
        case From::kModel:
            Parameter(kPanelPart)->setValue(0, part, true);
            break;
        case From::kMenu:
            platform::vstgui::ChooseMenuItem({"Part " + std::to_string(part + 1)});
            platform::vstgui::Click(editor->frame(), editor->centreOf("Panel Part"));
            break;
        }
        editor->tick(30); // the editor's 20 ms timer shows what the host's call noted
    }

    // A point of a pattern step's (1..32) column that drags its bar's length or
    // velocity. The control's class lives in the bundle: its kit type name
    // is checked and only its virtual operations are called.
    std::optional<CPoint> PatternBarHandle(const char* view, int patternStep)
    {
        CView* found = editor->viewOf(view);
        const talvo::test::LayoutView* placed = editor->layout().find(view);
        if (!found || !placed || !found->isTypeOf("KStepSequencer"))
            return std::nullopt;
        auto* pattern = static_cast<KStepSequencer*>(found);
        CParameter* own = Parameter("Arpeggiator User Pattern/Step " + std::to_string(patternStep) + " Length");
        const CRect& rect = placed->rect;
        const CCoord left = rect.left + (patternStep - 1) * rect.width() / 32;
        for (CCoord y = rect.top; y < rect.bottom; ++y)
            for (CCoord x = left; x < left + rect.width() / 32; ++x) {
                KStep* step = nullptr;
                int parts = 0;
                const CPoint inParent(x - placed->parentRect.left, y - placed->parentRect.top);
                // The step's own bar: a silent step's column belongs to the
                // playing step before it.
                if (pattern->hitTest(inParent, kLButton, step, parts) && step->parameters[KStep::kLength] == own &&
                    (parts & (KStepSequencer::kPartLength | KStepSequencer::kPartVelocity)))
                    return CPoint(x, y);
            }
        return std::nullopt;
    }

    // The user shows a page with its button ("Sound", "Mixer").
    void ShowThePage(const char* button)
    {
        platform::vstgui::Click(editor->frame(), editor->centreOf(button));
        editor->tick(100);
    }

    // The user's hand on the mouse, in frame coordinates.
    void Press(const CPoint& where, long buttons = kLButton) { mHand.press(editor->frame(), where, buttons); }
    void MoveBy(CCoord dx, CCoord dy, long buttons = kLButton) { mHand.moveBy(editor->frame(), dx, dy, buttons); }
    void Release(long buttons = kLButton) { mHand.release(editor->frame(), buttons); }

    // The host's begin and end edit requests since it last forgot them, in
    // order: the slot, and true for a begin.
    std::vector<std::pair<int, bool>> Gestures() const
    {
        std::vector<std::pair<int, bool>> gestures;
        for (const vst2test::HostRequest& request : host.requests())
            if (request.opcode == audioMasterBeginEdit || request.opcode == audioMasterEndEdit)
                gestures.emplace_back(request.index, request.opcode == audioMasterBeginEdit);
        return gestures;
    }

    static constexpr const char* kPanelPart = "Multi Parameters/Panel Part";

    platform::test::TempRoot root;
    talvo::test::PlugInCoreRig rig;
    vst2test::VstTestHost host;
    std::unique_ptr<CoreEditorOnRig> editor;

private:
    platform::vstgui::Hand mHand;
};

// The requests of one edit gesture: begin, automation values, end, all on
// one index; -1 when the requests are no such gesture.
inline int GestureIndex(const std::vector<vst2test::HostRequest>& requests, float* last = nullptr)
{
    int index = -1, automations = 0;
    bool begun = false, ended = false;
    for (const vst2test::HostRequest& request : requests) {
        if (request.opcode == audioMasterBeginEdit && !begun) {
            begun = true;
            index = request.index;
        } else if (request.opcode == audioMasterAutomate) {
            if (!begun || ended || request.index != index)
                return -1;
            ++automations;
            if (last)
                *last = request.opt;
        } else if (request.opcode == audioMasterEndEdit) {
            if (!begun || request.index != index)
                return -1;
            ended = true;
        }
    }
    return begun && ended && automations > 0 ? index : -1;
}

} // namespace editorrig
