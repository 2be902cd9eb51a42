#pragma once
// Test support: the real editor over a small layout of every kind of
// control that follows the panel part, each parameter instance of the model
// in a host slot of its own that records the values reported to the host
// among the editor's begin and end edits (the test plug-in's host requests)
// and hands each value back, as a host answers automation; and the rule
// every edit keeps, read from those requests.
#include "plugin/editor/KControlEx.h"
#include "plugin/editor/tests/LayoutEditorFixture.h"
#include "plugin/model/AutomationObject.h"
#include "plugin/model/ParameterInstance.h"
#include "platform/vstgui/CAnimKnob.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace edittest {

// The host slot of one parameter instance.
class HostSlot : public CVSTAutomationObject {
public:
    HostSlot(CParameterInstance& instance, int index) : mInstance(instance), mIndex(index)
    {
        instance.setAutomationObject(this);
    }
    ~HostSlot() override { mInstance.setAutomationObject(nullptr); }
    HostSlot(const HostSlot&) = delete;
    HostSlot& operator=(const HostSlot&) = delete;
    void touch(bool, float value) override
    {
        gHostRequests.emplace_back(audioMasterAutomate, mIndex);
        mInstance.setNormalizedValue(value, false);
    }
    int getIndex() const override { return mIndex; }

private:
    CParameterInstance& mInstance;
    int mIndex;
};

// The host's requests against the rule: every value reported on a slot
// while a gesture is open on it, every end after its begin and, when
// `closed`, no gesture open at the end. The first fault, or "".
inline std::string GestureFault(const std::vector<std::pair<VstInt32, VstInt32>>& requests, bool closed = true)
{
    std::map<int, int> open;
    for (size_t n = 0; n < requests.size(); ++n) {
        const auto& [opcode, slot] = requests[n];
        const std::string at = "request " + std::to_string(n + 1) + " on slot " + std::to_string(slot) + ": ";
        if (opcode == audioMasterBeginEdit)
            ++open[slot];
        else if (opcode == audioMasterEndEdit && open[slot]-- == 0)
            return at + "a gesture ended that never began";
        else if (opcode == audioMasterAutomate && open[slot] == 0)
            return at + "a value outside any gesture";
    }
    if (closed)
        for (const auto& [slot, count] : open)
            if (count != 0)
                return "the gesture on slot " + std::to_string(slot) + " never ended";
    return "";
}

// The slots of the requests of one kind (begin, end or value), in order.
inline std::vector<int> SlotsOf(const std::vector<std::pair<VstInt32, VstInt32>>& requests, VstInt32 opcode)
{
    std::vector<int> slots;
    for (const auto& [kind, slot] : requests)
        if (kind == opcode)
            slots.push_back(slot);
    return slots;
}

class EveryKindEditor : public LayoutEditor {
protected:
    static constexpr const char* kPanelPart = "Multi Parameters/Panel Part";

    // The parameters the layout binds, each instance in a slot of its own.
    void SetUp() override
    {
        LayoutEditor::SetUp();
        gHostRequests.clear();
        panel = plugIn.model.Add(kPanelPart, 15);
        mode = plugIn.model.Add("Filter/Mode", 3);
        plugIn.model.AddCondition("Shown", mode, 0);
        for (const char* path : {"Filter/Cutoff", "Filter/Resonance", "Filter/Drive", "Amp/Volume", "Amp/Pan", "Osc/Sync",
                                 "Osc/Octave", "Env/Attack", "Env/Decay", "Env/Sustain", "Env/Sustain Time",
                                 "Env/Release", "Osc 1/Pulsewidth", "Osc 1/Shape", "Osc 1/Wave"})
            plugIn.model.Add(path, std::string(path) == "Osc/Sync" ? 1 : 127);
        for (int n = 1; n <= 32; ++n)
            for (const char* leaf : {" Bitfield", " Length", " Velocity"})
                plugIn.model.Add("Arp/Step " + std::to_string(n) + leaf, std::string(leaf) == " Bitfield" ? 1 : 127);
        for (const std::string& path : plugIn.model.getParameterPaths()) {
            if (path == kPanelPart)
                continue;
            CParameter* parameter = plugIn.model.getParameter(path);
            for (int part = 0; part < CParameter::kParts; ++part) {
                mSlots[{parameter, part}] =
                    std::make_unique<HostSlot>(*parameter->getInstance(part), int(mSlots.size()));
            }
        }
    }
    void TearDown() override
    {
        LayoutEditor::TearDown();
        mSlots.clear();
    }

    // The layout: each control of part -1 (the panel part), shown while
    // "Filter/Mode" is 0, in a 520 x 460 frame.
    void OpenEveryKind()
    {
        const std::string shown = " Condition='Shown'";
        AddFile("editor.xml",
                "<Editor version='1'><Frame width='520' height='460' parameter='" + std::string(kPanelPart) + "'>" +
                    "<Knob Name='knob' Parameter='Filter/Cutoff'" + shown +
                    "><Size left='0' top='0' width='40' height='40'/></Knob>"
                    "<HorizontalSlider Name='slider' Parameter='Filter/Resonance'" + shown +
                    "><Size left='50' top='0' width='100' height='10'/></HorizontalSlider>"
                    "<VerticalSlider Name='vertical' Parameter='Amp/Pan'" + shown +
                    "><Size left='160' top='0' width='10' height='100'/></VerticalSlider>"
                    "<VUSlider Name='level' Parameter='Amp/Volume'" + shown +
                    "><Size left='50' top='20' width='100' height='10'/></VUSlider>"
                    "<TextSlider Name='drive' Parameter='Filter/Drive'" + shown +
                    "><Size left='180' top='0' width='40' height='12'/></TextSlider>"
                    "<TextEdit Name='field' Parameter='Filter/Cutoff'" + shown +
                    "><Size left='180' top='20' width='40' height='12'/></TextEdit>"
                    "<Button Name='sync' Parameter='Osc/Sync'" + shown +
                    "><Size left='230' top='0' width='20' height='20'/></Button>"
                    "<IncButton Name='octave' Parameter='Osc/Octave'" + shown +
                    "><Size left='260' top='0' width='20' height='20'/></IncButton>"
                    "<OscClassicShape Name='shape' Parameter='Osc 1/Pulsewidth'" + shown +
                    "><Size left='300' top='0' width='64' height='40'/></OscClassicShape>"
                    "<ADSTREnvelope Name='envelope' Parameter='Env/Attack'" + shown +
                    "><Size left='0' top='110' width='456' height='131'/></ADSTREnvelope>"
                    "<ArpEdit Name='pattern' Parameter='Arp/Step 1 Velocity'" + shown +
                    "><Size left='0' top='300' width='320' height='100'/></ArpEdit>"
                    "</Frame></Editor>");
        editor = new CVSTEditor(&plugIn);
        editor->setKnobMode(CKnob::kCircularMode);
        EXPECT_TRUE(editor->open(window.handle()));
    }

    // The control a layout element made, by its name.
    CView* ViewNamed(const std::string& name)
    {
        for (const auto& [parameter, object] : plugIn.views.parameterRegistry())
            if (object->getStringProperty("Name") == name)
                return object->getView();
        return nullptr;
    }
    KControlEx* ControlNamed(const std::string& name) { return dynamic_cast<KControlEx*>(ViewNamed(name)); }
    CParameter* Parameter(const std::string& path) { return plugIn.model.getParameter(path); }
    int SlotOf(const std::string& path, int part)
    {
        return mSlots.at({Parameter(path), part})->getIndex();
    }

    // The panel part, from the model (the host's and the menu's doors end
    // the same way).
    void ShowPart(int part) { panel->setValue(0, part, true); }

    // The user's hand, in frame coordinates.
    void Press(const CPoint& where, long buttons = kLButton) { mHand.press(editor->getFrame(), where, buttons); }
    void MoveBy(CCoord dx, CCoord dy, long buttons = kLButton) { mHand.moveBy(editor->getFrame(), dx, dy, buttons); }
    void Release(long buttons = kLButton) { mHand.release(editor->getFrame(), buttons); }

    CParameter* panel = nullptr;
    CParameter* mode = nullptr;

private:
    std::map<std::pair<CParameter*, int>, std::unique_ptr<HostSlot>> mSlots;
    platform::vstgui::Hand mHand;
};

} // namespace edittest
