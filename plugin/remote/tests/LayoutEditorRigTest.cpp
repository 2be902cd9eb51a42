// The layout editor over the plug-in editor with the shipped layout, on the
// remote device of the full-stack rig: a knob rebound in the "Parameter"
// menu moves the new parameter in the simulated synthesizer, and the saved
// layout keeps the binding.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "plugin/editor/CVSTEditor.h"
#include "plugin/editor/KControlEx.h"
#include "plugin/editor/KEditFrame.h"
#include "plugin/editor/KViewManager.h"
#include "plugin/model/Parameter.h"
#include "plugin/remote/testing/RemoteDeviceRig.h"
#include "plugin/remote/testing/RemoteEditorPlugIn.h"
#include "platform/vstgui/CImageParent.h"
#include "platform/vstgui/ScriptedInput.h"

#include <gtest/gtest.h>

#include <string>

// The test program's process-wide lock of its device objects.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

// The host's side of automation: it hands every value the plug-in reports
// back as the parameter's new value, as a host does. Made before the rig,
// so it outlives the device whose slots call it.
struct HostEcho : CNotificationListener {
    void CatchAutomationValue(CVSTAutomationObject*, int index, float value) override
    {
        if (device)
            device->automation().setHostValue(index, value);
    }
    CRemoteDevice* device = nullptr;
};

CPoint Centre(KFrame& frame, CView* view)
{
    const CRect r = frame.getGlobalViewSize(view);
    return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void Switch(KEditFrame& frame, long tag, bool on)
{
    auto* control = dynamic_cast<CControl*>(frame.getEditControl(tag));
    ASSERT_NE(control, nullptr);
    control->setValue(on ? 1.f : 0.f);
    control->getListener()->valueChanged(control);
}

class LayoutEditorOnRig : public RemoteDeviceTest {
protected:
    LayoutEditorOnRig()
    {
        EXPECT_TRUE(remotetest::InstallEditorResources(std::string(kBundle) + "/Contents/Resources"));
        platform::vstgui::ClearMenuChoices();
        platform::vstgui::ClearPolledMouse();
    }
    ~LayoutEditorOnRig() override
    {
        platform::vstgui::ClearMenuChoices();
        platform::vstgui::ClearPolledMouse();
    }
};

TEST_F(LayoutEditorOnRig, AKnobReboundInTheParameterMenuMovesTheNewParameterInTheSynthesizer)
{
    HostEcho host;
    remotetest::RemoteDeviceRig rig;
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.RunInitialSync().finished);
    host.device = &rig.Device();
    rig.Device().automation().addListener(&host);
    constexpr int kPageA = 0, kCutoff = 40, kResonance = 42; // "Page A" numbers of the two parameters
    auto synth = [&](int part, int number) {
        return rig.Engine().WithMemory(
            [&](sim::PatchMemory& memory) { return memory.Parameter(kPageA, part, number); });
    };

    remotetest::RemoteEditorPlugIn plugIn(rig.Device());
    CImageParent window;
    auto* editor = new CVSTEditor(&plugIn);
    editor->setFrameFactory(KEditFrame::factory());
    editor->setLayoutSavePath(std::string(kBundle) + "/Contents/Resources/saved-");
    editor->setKnobMode(AEffGUIEditor::kLinearMode);
    EXPECT_TRUE(editor->open(window.handle()));
    auto* frame = dynamic_cast<KEditFrame*>(editor->getFrame());
    ASSERT_NE(frame, nullptr);
    KViewObject* knob = remotetest::FindViewObject(plugIn.views, "Filter 1/Cutoff");
    ASSERT_TRUE(knob && knob->getView());
    const CPoint centre = Centre(*frame, knob->getView());

    // Layout mode: select the knob, choose the new parameter.
    Switch(*frame, KEditFrame::kTagLayoutMode, true);
    platform::vstgui::ScriptPolledMouse({{centre, kLButton}});
    platform::vstgui::Click(frame, centre);
    ASSERT_EQ(frame->getSelection(), knob->getView());
    platform::vstgui::ChooseMenuItem({"Filter 1", "Resonance"});
    platform::vstgui::Click(frame, Centre(*frame, frame->getEditControl(KEditFrame::kTagParameter)));
    EXPECT_EQ(knob->getStringProperty("Parameter"), "Filter 1/Resonance");

    // Playing: the knob's drag reaches the synthesizer's new parameter.
    Switch(*frame, KEditFrame::kTagLayoutMode, false);
    const int part = static_cast<int>(editor->getPanelPart());
    const uint8_t cutoffBefore = synth(part, kCutoff);
    CParameter* resonance = rig.Device().getParameter("Filter 1/Resonance");
    ASSERT_NE(resonance, nullptr);
    const int resonanceBefore = resonance->getValue(part);
    platform::vstgui::Drag(frame, centre, CPoint(centre.x, centre.y - 60), 6);
    EXPECT_TRUE(rig.IdleUntil(
        [&] { return resonance->getValue(part) != resonanceBefore && synth(part, kResonance) == resonance->getValue(part); },
        5000))
        << int(synth(part, kResonance)) << " in the synthesizer, " << resonance->getValue(part) << " in the plug-in";
    EXPECT_EQ(synth(part, kCutoff), cutoffBefore);

    // Closed: the saved layout opens with the knob on the new parameter.
    delete editor;
    plugIn.views.clear();
    const std::string saved = mRoot.ReadFile(std::string(kBundle) + "/Contents/Resources/saved-editor.xml");
    ASSERT_FALSE(saved.empty());
    install("editor.xml", saved);
    remotetest::RemoteEditorPlugIn reopened(rig.Device());
    CVSTEditor again(&reopened);
    EXPECT_TRUE(again.open(window.handle()));
    KViewObject* rebound = remotetest::FindViewObject(reopened.views, "Filter 1/Cutoff");
    ASSERT_NE(rebound, nullptr);
    EXPECT_EQ(rebound->getStringProperty("Parameter"), "Filter 1/Resonance");
    KControlEx* control = rebound->getControl();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->getParameter(), resonance);
    again.close();
}

} // namespace
