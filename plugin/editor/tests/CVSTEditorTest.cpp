/*
 * Drives CVSTEditor through whole layouts. A test writes editor.xml with Layout, creates the
 * editor with Make and opens it in the test window, which builds the controls; it then changes a
 * parameter, a control or the editor and reads the result back from the other side. Posted
 * warnings turn into message boxes when the test calls onTimer, so an answer has to be queued
 * before that tick. The plug-in with its model and view table belongs to the fixture and outlives
 * the editors a test creates.
 */
#include "plugin/editor/CVSTEditor.h"
#include "plugin/editor/tests/EditorTestPlugIn.h"
#include "plugin/editor/KFrame.h"
#include "plugin/editor/KButton.h"
#include "plugin/editor/KMultiControl.h"
#include "plugin/editor/KVUSlider.h"
#include "plugin/editor/KPreferenceObject.h"
#include "plugin/editor/KViewManager.h"
#include "plugin/editor/tests/EditorTestModel.h"
#include "plugin/editor/tests/SkinTestBundle.h"
#include "plugin/editor/tests/XmlTestDoc.h"
#include "plugin/model/AutomationObject.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/ValueList.h"
#include "platform/cocoa/AlertScript.h"
#include "platform/system/Log.h"
#include "platform/system/testing/ChildProcess.h"
#include "platform/vstgui/CImageParent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <vector>

namespace {

namespace script = platform::cocoa::script;
using edittest::TestPlugIn;
using edittest::gHostRequests;

// The automation slot of a parameter instance.
struct Slot : CVSTAutomationObject {
    // The default 5 is the number the tests then expect in the host's begin and end requests.
    explicit Slot(int slot = 5) : index(slot) {}
    // Records the value and sends nothing on, so gHostRequests shows just the gesture around it.
    void touch(bool, float value) override { touched.push_back(value); }
    int getIndex() const override { return index; }
    int index;
    std::vector<float> touched;
};

// The layout has to be written before open, and at most one editor is held at a time. Parts are
// counted from 0 here, so part 2 is the third one.
class Editor : public skintest::SkinBundle {
protected:
    void SetUp() override
    {
        skintest::SkinBundle::SetUp();
        gHostRequests.clear();
        script::ResetAlerts();
        // The number is the parameter's highest value: cutoff at 127 reads as 1.0 in a control,
        // and one step is 1/127. The panel part runs over 0..15.
        panel = plugIn.model.Add("Multi Parameters/Panel Part", 15);
        cutoff = plugIn.model.Add("Filter/Cutoff", 127);
        mode = plugIn.model.Add("Filter/Mode", 3);
        plugIn.model.AddCondition("Far", mode, 1);
        preferences.addBoolProperty("ShowLogicBufferWarning", true);
        preferences.addBoolProperty("ShowLargeBufferWarning", true);
        preferences.addBoolProperty("ShowOddBufferWarning", true);
    }
    void TearDown() override
    {
        // The editor goes while the plug-in, preferences and window it points to still exist; they
        // are members and are destroyed after TearDown. A test that deleted its editor has set the
        // pointer to null, which makes this a no-op.
        delete editor;
        script::ResetAlerts();
    }
    void Layout(const std::string& frameAttributes, const std::string& body)
    {
        AddFile("editor.xml", "<Editor version='1'><Frame " + frameAttributes + ">" + body + "</Frame></Editor>");
    }
    CVSTEditor* Make()
    {
        // Overwrites the pointer without deleting a previous editor, so a test that needs a second
        // one deletes the first itself.
        editor = new CVSTEditor(&plugIn);
        editor->setPreferences(&preferences);
        return editor;
    }
    std::pair<int, int> Size() const
    {
        ERect* r = nullptr;
        EXPECT_TRUE(editor->getRect(&r));
        return {r->right - r->left, r->bottom - r->top};
    }
    // The n-th control bound to the parameter, in layout order. A control of several parameters is
    // filed under null, so Bound(nullptr) finds it. The range is not checked: the layout must
    // contain at least n + 1 such controls.
    KViewObject* Bound(CParameter* parameter, size_t n = 0)
    {
        auto range = plugIn.views.findByParameter(parameter);
        auto it = range.first;
        std::advance(it, n);
        return it->second;
    }
    float ValueOf(KViewObject* object) { return static_cast<CControl*>(object->getView())->getValue(); }

    edittest::TestRows rows;
    TestPlugIn plugIn;
    KPreferenceObject preferences{"com.talvo.editortest"};
    CParameter* panel = nullptr;
    CParameter* cutoff = nullptr;
    CParameter* mode = nullptr;
    CImageParent window;
    // Owned here; TearDown deletes it.
    CVSTEditor* editor = nullptr;
};

TEST_F(Editor, TheLayoutSizesTheEditor)
{
    struct Case {
        const char* attributes;
        std::pair<int, int> size;
    } cases[] = {
        {"width='1100' height='700'", {1100, 700}},
        {"width='70000'", {907, 513}}, // beyond the 16-bit window: refused, the size kept
        {"", {907, 513}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        Layout(c.attributes, "");
        Make();
        // The layout file already exists at this point but has no effect until open, so every case
        // starts from the same size.
        EXPECT_EQ(Size(), (std::pair<int, int>{907, 513}));
        EXPECT_TRUE(editor->open(window.handle()));
        EXPECT_EQ(Size(), c.size);
        delete editor;
        editor = nullptr;
        // The view table is the plug-in's and stays when the editor is deleted; it is emptied so
        // that the next editor starts without entries of the last one.
        plugIn.views.clear();
    }
}

TEST_F(Editor, ReopeningKeepsTheFrameAndItsControls)
{
    Layout("width='200' height='100'", "<Knob Parameter='Filter/Cutoff' Part='2'/>");
    EXPECT_TRUE(Make()->open(window.handle()));
    CFrame* frame = editor->getFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(window.getAttachedFrame(), frame);
    // The value changes while the editor is open and is read again after the second open, so a
    // frame rebuilt or reset in between would show.
    cutoff->setValue(2, 127, false);
    editor->updateParameterViews(cutoff, 2);
    editor->close();
    EXPECT_EQ(window.getAttachedFrame(), nullptr);
    CImageParent second;
    EXPECT_TRUE(editor->open(second.handle()));
    EXPECT_EQ(editor->getFrame(), frame);
    EXPECT_EQ(second.getAttachedFrame(), frame);
    EXPECT_EQ(rows.made.size(), 1u); // built once
    EXPECT_FLOAT_EQ(ValueOf(Bound(cutoff)), 1.f);
}

// The first knob names no part and follows the panel part, the second is fixed to part 5, and the
// third names a part beyond the 16 that exist.
TEST_F(Editor, ControlsFollowThePanelPart)
{
    Layout("parameter='Multi Parameters/Panel Part'",
           "<Knob Parameter='Filter/Cutoff'/><Knob Parameter='Filter/Cutoff' Part='5'/>"
           "<Knob Parameter='Filter/Mode' Part='20' Condition='Far'/>");
    EXPECT_TRUE(Make()->open(window.handle()));
    // Set before the panel part moves to 3: the knob has to fetch the new part's value by itself
    // when the panel part changes, with no further change of cutoff.
    cutoff->setValue(3, 127, false);
    panel->setValue(0, 3, false);
    editor->updateParameterViews(panel, 0);
    EXPECT_EQ(editor->getPanelPart(), 3);
    EXPECT_FLOAT_EQ(ValueOf(Bound(cutoff, 0)), 1.f);
    // Part 5 is still at 0, so a knob that wrongly followed the panel part would read 1 here.
    EXPECT_FLOAT_EQ(ValueOf(Bound(cutoff, 1)), 0.f);

    // The parameter's own notifications reach the controls of their part.
    cutoff->setValue(5, 127, false);
    EXPECT_FLOAT_EQ(ValueOf(Bound(cutoff, 0)), 1.f);
    EXPECT_FLOAT_EQ(ValueOf(Bound(cutoff, 1)), 1.f);
    // Lowers part 3 alone: the two knobs now differ in the other direction, which rules out that
    // they merely share a value.
    cutoff->setValue(3, 0, false);
    EXPECT_FLOAT_EQ(ValueOf(Bound(cutoff, 0)), 0.f);
    EXPECT_FLOAT_EQ(ValueOf(Bound(cutoff, 1)), 1.f);

    // Enabling is sorted by part as well: part 5 goes off while the knob on part 3 stays usable.
    editor->updateEnabledViews(cutoff, 5, false);
    EXPECT_FALSE(Bound(cutoff, 1)->getView()->getMouseEnabled());
    EXPECT_TRUE(Bound(cutoff, 0)->getView()->getMouseEnabled());

    platform::log::Capture log;
    KViewObject* far = Bound(mode);
    // Part 20 is out of range and is logged, yet the control is still hidden: the message does not
    // stop the update.
    editor->updateConditionViews(plugIn.model.getCondition("Far"), 20, false);
    EXPECT_TRUE(log.Contains("Part exceeds MAX_MIDI_PARTS\n"));
    EXPECT_FALSE(far->getControl()->isVisible());
}

// The layout's panel-part parameter is heard also where no control of the
// layout shows it: the model's change of the panel part brings the
// controls of part -1 to it. Fails on the editor that listened to it only
// through a control bound to it.
TEST_F(Editor, ThePanelPartFollowsItsParameterWithoutAControlShowingIt)
{
    Layout("parameter='Multi Parameters/Panel Part'", "<Knob Parameter='Filter/Cutoff'/>");
    EXPECT_TRUE(Make()->open(window.handle()));
    cutoff->setValue(4, 127, false);
    // No updateParameterViews call follows, unlike in the test above; the parameter's own
    // notification has to move the panel part.
    panel->setValue(0, 4, true);
    EXPECT_EQ(editor->getPanelPart(), 4);
    EXPECT_FLOAT_EQ(ValueOf(Bound(cutoff)), 1.f);
}

// A parameter of the whole synthesizer tells its enabled state for part 0
// only: the controls of every part show it (before, only the controls of
// part 1 did, so a control of the panel part kept a stale state).
TEST_F(Editor, AGlobalParametersEnabledStateReachesTheControlsOfEveryPart)
{
    CParameter global;
    global.init("Tempo", 0, 127, 0, false, -1);
    plugIn.model.Register("Global/Tempo", &global);
    Layout("parameter='Multi Parameters/Panel Part'",
           "<Knob Parameter='Global/Tempo'/><Knob Parameter='Global/Tempo' Part='7'/>");
    EXPECT_TRUE(Make()->open(window.handle()));
    // Puts the first knob on part 3, while the second is fixed to 7. Neither shows part 0, the
    // only instance whose state changes below.
    panel->setValue(0, 3, false);
    editor->updateParameterViews(panel, 0);
    // Disabling comes first because a control that never hears anything would pass a check for
    // enabled alone.
    for (bool enabled : {false, true}) {
        global.getInstance(0)->setEnabled(enabled);
        EXPECT_EQ(Bound(&global, 0)->getView()->getMouseEnabled(), enabled) << "the panel part's control";
        EXPECT_EQ(Bound(&global, 1)->getView()->getMouseEnabled(), enabled) << "part 8's control";
    }
    delete editor; // before the parameter goes
    editor = nullptr;
}

// A control bound to several parameters that records what the editor reports.
struct Multi : KMultiControl {
    explicit Multi(const KViewBuild& b) : KMultiControl(b.rect, b.listener, b.tag) {}
    // Keeps each report in order, so a test can compare the whole list and notice an extra or
    // repeated one.
    void setParameterValue(CParameter*, float value) override { values.push_back(value); }
    void setParameterEnabled(CParameter*, bool enabled) override { enabledStates.push_back(enabled); }
    std::vector<float> values;
    std::vector<bool> enabledStates;
};

TEST_F(Editor, ControlsOfSeveralParametersHearEachOfThem)
{
    // The creator has to be in place before open, since the controls are built there.
    KViewTypeRows::shared().setCreate(24, [](const KViewBuild& b) { return new Multi(b); }); // "ADSTREnvelope"
    Layout("", "<ADSTREnvelope Parameter='Filter/Cutoff'/>");
    EXPECT_TRUE(Make()->open(window.handle()));
    auto* multi = dynamic_cast<Multi*>(Bound(nullptr)->getView());
    ASSERT_NE(multi, nullptr);
    // Drops what the control was told while it was being built, so the list holds just the changes
    // below.
    multi->values.clear();
    cutoff->setValue(0, 127, false); // the panel part
    cutoff->setValue(1, 0, false);   // another part: not reported
    editor->updateEnabledViews(cutoff, 0, false);
    // Exactly one value: the 0 set on part 1 would appear as a second entry if parts were not told
    // apart.
    EXPECT_EQ(multi->values, (std::vector<float>{1.f}));
    EXPECT_EQ(multi->enabledStates, (std::vector<bool>{false}));
    EXPECT_EQ(multi->getParameter(), nullptr); // none addressed yet
}

TEST_F(Editor, EditsReachTheParameterAndTheHost)
{
    Layout("", "<Knob Parameter='Filter/Cutoff' Part='1'/>");
    EXPECT_TRUE(Make()->open(window.handle()));
    Slot slot;
    // Attached before the edit begins, because the gesture is reported with the slot's number.
    cutoff->getInstance(1)->setAutomationObject(&slot);
    auto* knob = static_cast<CControl*>(Bound(cutoff)->getView());
    // Forgets requests made while opening, so the comparison below covers this edit alone.
    gHostRequests.clear();
    knob->beginEdit();
    knob->setValue(0.5f);
    editor->valueChanged(knob);
    knob->endEdit();
    // One begin and one end for slot 5 and nothing between them; the value itself arrives through
    // the slot.
    EXPECT_EQ(gHostRequests, (std::vector<std::pair<VstInt32, VstInt32>>{{audioMasterBeginEdit, 5}, {audioMasterEndEdit, 5}}));
    EXPECT_EQ(slot.touched, (std::vector<float>{0.5f}));
    // One wheel step equals one parameter step.
    EXPECT_FLOAT_EQ(knob->getWheelInc(), 1.f / 127);
    EXPECT_EQ(editor->getParameterInstance(knob), cutoff->getInstance(1));
    VstKeyCode key{'x', 0, 0};
    EXPECT_FALSE(editor->onKeyDown(key)); // the knob takes no keys
    // The slot is a local variable, so the instance must let go of it before the test returns.
    cutoff->getInstance(1)->setAutomationObject(nullptr);
}

// An edit whose target goes away while it is open (the instance moved to
// another host slot, the control edits another parameter, the control
// leaves its editor) lands nothing more, logs it, and ends the host's
// gesture on the slot it began on.
TEST_F(Editor, AnEditWhoseTargetWentAwayIsDroppedAndItsGestureEndsOnItsSlot)
{
    Layout("", "<Knob Parameter='Filter/Cutoff' Part='1'/>");
    EXPECT_TRUE(Make()->open(window.handle()));
    auto* knob = static_cast<CControl*>(Bound(cutoff)->getView());
    auto* bound = dynamic_cast<KControlEx*>(knob);
    ASSERT_NE(bound, nullptr);
    // The pass that removes the control has to stay last, because the others go on using the same
    // knob.
    enum Away { kSlotMoved, kRebound, kControlGone };
    for (Away away : {kSlotMoved, kRebound, kControlGone}) {
        SCOPED_TRACE(int(away));
        // Two numbers tell the gestures apart: when the instance moves from 5 to 9, the end must
        // still be sent for 5.
        Slot first(5), moved(9);
        cutoff->getInstance(1)->setAutomationObject(&first);
        gHostRequests.clear();
        platform::log::Capture log;
        // The edit opens on the first slot, and the target is taken away only after this.
        knob->beginEdit();
        if (away == kSlotMoved)
            cutoff->getInstance(1)->setAutomationObject(&moved);
        else if (away == kRebound)
            bound->setParameter(mode);
        if (away == kControlGone) {
            // The removal alone must close the gesture. The knob is not touched afterwards, as it
            // may no longer exist.
            plugIn.views.removeView(knob);
            EXPECT_TRUE(log.Contains("ends with its control"));
        } else {
            knob->setValue(0.5f);
            editor->valueChanged(knob);
            knob->endEdit();
            EXPECT_TRUE(log.Contains("is dropped"));
            // Undoes the rebinding so that the next pass starts with the knob on cutoff again.
            bound->setParameter(cutoff);
        }
        // Neither slot may receive the 0.5: not the one the edit began on, nor the one the
        // instance moved to.
        EXPECT_TRUE(first.touched.empty());
        EXPECT_TRUE(moved.touched.empty());
        // The rebound control must not land its value on the new parameter either.
        EXPECT_EQ(mode->getValue(1), 0);
        EXPECT_EQ(gHostRequests, (std::vector<std::pair<VstInt32, VstInt32>>{{audioMasterBeginEdit, 5},
                                                                            {audioMasterEndEdit, 5}}));
        // Both slots end with this pass, so the instance is detached from them first.
        cutoff->getInstance(1)->setAutomationObject(nullptr);
    }
}

TEST_F(Editor, BufferWarningsHonourTheirPreference)
{
    Layout("", "");
    EXPECT_TRUE(Make()->open(window.handle()));
    // Warning 2 is governed by this preference, and warning 3 further down by
    // ShowOddBufferWarning.
    preferences.setBoolProperty("ShowLargeBufferWarning", false);
    editor->postBufferWarning(2);
    editor->onTimer();
    EXPECT_TRUE(script::ShownAlerts().empty());
    EXPECT_EQ(editor->getPendingBufferWarning(), 2); // stays pending

    // Takes the place of the pending 2: a single box appears, and it is the one for 3.
    editor->postBufferWarning(3);
    // Queued before the tick because the box is answered inside onTimer.
    script::QueueAlertAnswer(script::AlertAnswer(NSAlertFirstButtonReturn, true)); // "Don't show again"
    editor->onTimer();
    ASSERT_EQ(script::ShownAlerts().size(), 1u);
    EXPECT_EQ(script::ShownAlerts()[0].windowTitle, "Talvo ZN setup diagnostics");
    EXPECT_NE(script::ShownAlerts()[0].messageText.find("odd audio interface buffer size"), std::string::npos);
    EXPECT_TRUE(script::ShownAlerts()[0].suppressionShown);
    // The tick in the box is written to the preference that governs this warning.
    EXPECT_FALSE(preferences.getBoolProperty("ShowOddBufferWarning"));
    EXPECT_EQ(editor->getPendingBufferWarning(), 0);
    // Posted again after the tick in the box: the count stays at 1, so no second box came.
    editor->postBufferWarning(3);
    editor->onTimer();
    EXPECT_EQ(script::ShownAlerts().size(), 1u);
}

// Two plug-in instances, each with its preference object of the one
// domain: the newer one's user ticks "Don't show again" on a buffer
// warning; the older one, started before, closes after the newer one, or
// while the newer one still runs. A third instance started then does not
// show the warning. Fails when every object writes all its values back at
// its end (the older one's stale "show") and the tick only changes the
// newer object.
TEST_F(Editor, AnOlderInstanceKeepsANewerDontShowAgain)
{
    Layout("", "");
    EXPECT_TRUE(Make()->open(window.handle()));
    // Each call stands for a plug-in starting: it registers the defaults, then reads what the
    // domain has stored.
    auto instance = [] {
        auto preferences = std::make_unique<KPreferenceObject>("com.talvo.editortest");
        for (const char* key : {"ShowLogicBufferWarning", "ShowLargeBufferWarning", "ShowOddBufferWarning"})
            preferences->addBoolProperty(key, true);
        preferences->readAll();
        return preferences;
    };
    for (bool newerClosesFirst : {true, false}) {
        SCOPED_TRACE(newerClosesFirst ? "the newer instance closes first" : "the older one closes first");
        // Writes the stored value back to true, since the first row leaves it false and the second
        // would otherwise never show its box.
        ASSERT_TRUE(instance()->storeBoolProperty("ShowOddBufferWarning", true)); // shown again, for this row
        // Both objects are created before the warning is answered, so the older one holds true and
        // does not learn of the change.
        auto older = instance();
        auto newer = instance();
        editor->setPreferences(newer.get());
        editor->postBufferWarning(3);
        script::QueueAlertAnswer(script::AlertAnswer(NSAlertFirstButtonReturn, true)); // "Don't show again"
        editor->onTimer();
        ASSERT_EQ(script::ShownAlerts().size(), 1u);
        // In the other row the newer object lives on to the end of the pass, so its value has to
        // be stored already when the third instance reads.
        if (newerClosesFirst)
            newer.reset();
        older.reset();
        auto third = instance();
        EXPECT_FALSE(third->getBoolProperty("ShowOddBufferWarning"));
        // The editor may still point to the newer object that was just destroyed; it gets a live
        // one before its next tick.
        editor->setPreferences(third.get());
        editor->postBufferWarning(3);
        editor->onTimer();
        EXPECT_EQ(script::ShownAlerts().size(), 1u) << "the warning came back";
        // Returns to the fixture's object before the third one goes out of scope at the end of the
        // pass.
        editor->setPreferences(&preferences);
        // Clears the recorded boxes, because the next row again expects to count exactly one.
        script::ResetAlerts();
    }
}

TEST_F(Editor, OutputMappingNamesTheParts)
{
    Layout("", "");
    EXPECT_TRUE(Make()->open(window.handle()));
    // Bit n of the mask is part n counted from 0, and the text counts from 1: bits 2, 3 and 11
    // read as parts 3, 4, 12. A single part takes the singular wording, and an empty mask leaves
    // just the surround line.
    struct Case {
        uint32_t parts;
        bool surround;
        const char* details;
    } cases[] = {
        {(1u << 2) | (1u << 3) | (1u << 11), false, "Details:\n- Parts 3, 4, 12 are mapped to the 3rd USB output.\n"},
        {1u << 15, false, "Details:\n- Part 16 is mapped to the 3rd USB output.\n"},
        {0, true, "Details:\n- The global surround requires the 3rd USB output.\n"},
    };
    for (const Case& c : cases) {
        script::ResetAlerts();
        editor->postOutputMapping(c.parts, c.surround);
        editor->onTimer();
        ASSERT_EQ(script::ShownAlerts().size(), 1u);
        const script::ShownAlert& shown = script::ShownAlerts()[0];
        EXPECT_EQ(shown.windowTitle, "Invalid Output Mapping");
        EXPECT_EQ(shown.style, NSCriticalAlertStyle);
        const std::string& hint = shown.informativeText;
        // Compares only the end of the hint, where the details stand. A hint shorter than the
        // details makes the subtraction wrap, and substr then throws, which fails the test.
        EXPECT_EQ(hint.substr(hint.size() - std::string(c.details).size()), c.details);
        editor->onTimer(); // cleared
        EXPECT_EQ(script::ShownAlerts().size(), 1u);
    }
}

TEST_F(Editor, NoSecondBoxWhileOneIsShowing)
{
    Layout("", "");
    EXPECT_TRUE(Make()->open(window.handle()));
    // The user presses Help in the box; a timer tick arrives meanwhile.
    plugIn.onHelp = [this] {
        editor->postOutputMapping(1, false);
        // Runs inside the outer onTimer, while the first box is still open.
        editor->onTimer();
    };
    editor->postBufferWarning(1);
    // Leaves the suppression box alone and presses Help, which triggers the callback above.
    script::QueueAlertAnswer(script::AlertAnswer(NSAlertFirstButtonReturn, std::nullopt, true));
    editor->onTimer();
    // Makes sure that there is an entry before the next line indexes the list.
    ASSERT_GE(script::ShownAlerts().size(), 1u);
    EXPECT_EQ(script::ShownAlerts()[0].windowTitle, "Talvo ZN setup diagnostics");
    // The mapping waited for the box to close and came in the same tick.
    ASSERT_EQ(script::ShownAlerts().size(), 2u);
    EXPECT_EQ(script::ShownAlerts()[1].windowTitle, "Invalid Output Mapping");
}

TEST_F(Editor, OffsetAndDebugText)
{
    Layout("", "");
    Make();
    testing::internal::CaptureStderr();
    // With no frame to apply it to, the offset is reported on stderr and remembered until open
    // creates one.
    editor->setOffset(12); // no frame yet
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NO FRAME to set offset to");
    EXPECT_TRUE(editor->open(window.handle()));
    EXPECT_EQ(editor->getKFrame()->getOffset(), 12); // kept for the frame
    editor->setOffset(3);
    EXPECT_EQ(editor->getKFrame()->getOffset(), 3);

    CParameter* debugText = plugIn.model.AddDisplay("Internal Debug/Debug String");
    // An old text is put in first, since an entry that was empty from the start would pass the
    // check below without any call.
    debugText->getValueList(0)->setEntry(0, "old", -1);
    editor->showDebugText("%d", 7); // the arguments are not formatted
    EXPECT_EQ(debugText->getDisplayText(0), "");
}

TEST_F(Editor, SavedLayoutsReadBackIntoTheSameTree)
{
    Layout("width='300' height='200' background='back.png' parameter='Multi Parameters/Panel Part'",
           "<Container Name='box'><Knob Name='inner' Parameter='Filter/Cutoff'/></Container><Knob Name='free'/>");
    EXPECT_TRUE(Make()->open(window.handle()));
    // The path is a prefix, not a folder: the file name editor.xml is appended to it, giving
    // saved-editor.xml.
    editor->setLayoutSavePath(skintest::kResources + "saved-");
    editor->saveLayout();
    const std::string saved = root.ReadFile(skintest::kResources + "saved-editor.xml");
    ASSERT_FALSE(saved.empty());
    edittest::Doc first = edittest::Parse(saved);
    ASSERT_TRUE(first); // well formed
    // Position 0 is demanded, as an XML declaration is valid only at the very start of a document.
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);

    // A second plug-in reads the saved layout and writes the same text.
    AddFile("editor.xml", saved);
    TestPlugIn other;
    // The second plug-in needs the parameters that the layout names.
    other.model.Add("Multi Parameters/Panel Part", 15);
    other.model.Add("Filter/Cutoff", 127);
    auto* reread = new CVSTEditor(&other);
    // Builds the tree without opening a window, which is enough for saving it again.
    reread->loadLayout();
    reread->setLayoutSavePath(skintest::kResources + "again-");
    reread->saveLayout();
    // Comparing the text covers every attribute that is written, and also their order.
    EXPECT_EQ(root.ReadFile(skintest::kResources + "again-editor.xml"), saved);
    // TearDown knows only the fixture's editor; this one has to go before its plug-in does.
    delete reread;
}

// The disk fills up while the layout is saved (a child process whose
// file-size limit stands for the full disk): the layout saved before stays
// whole, with nothing beside it. Fails when the document is written into
// the emptied file.
TEST_F(Editor, ALayoutSaveStoppedByAFullDiskKeepsThePreviousLayout)
{
    Layout("width='300' height='200' background='back.png'",
           "<Container Name='box'><Knob Name='inner' Parameter='Filter/Cutoff'/></Container><Knob Name='free'/>");
    EXPECT_TRUE(Make()->open(window.handle()));
    editor->setLayoutSavePath(skintest::kResources + "saved-");
    editor->saveLayout();
    const std::string path = skintest::kResources + "saved-editor.xml";
    const std::string before = root.ReadFile(path);
    // Guards the test itself: a layout that fitted into the 256 bytes allowed below would be saved
    // without hitting the limit.
    ASSERT_GT(before.size(), 512u);
    // The limit applies to a whole process and could not be kept to one save here, so a child
    // takes it.
    const pid_t child = platform::test::ForkChild([&] {
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write fail with an error, as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit full{256, 256};
        if (::setrlimit(RLIMIT_FSIZE, &full) != 0)
            return 2;
        // The result of the save is judged by the parent from the files; exit code 0 only says
        // that the child got through it, and 2 that the limit could not be set.
        editor->saveLayout();
        return 0;
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(platform::test::WaitChild(child), 0);
    const std::string after = root.ReadFile(path);
    // Compared as a bool so that a failure prints the two sizes instead of both documents.
    EXPECT_TRUE(after == before) << "the layout is " << after.size() << " bytes, not the " << before.size()
                                 << " saved before";
    // Collects each file whose name starts with that of the layout, so a partly written companion
    // left by the save would be found.
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(root.Host(skintest::kResources)))
        if (entry.path().filename().string().rfind("saved-editor.xml", 0) == 0)
            beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"saved-editor.xml"});
}

TEST_F(Editor, VUSliderDraggedWithAltMovesTheParameterOfEveryPart)
{
    Layout("", "<VUSlider Parameter='Filter/Cutoff'><Size left='0' top='0' width='100' height='10'/></VUSlider>");
    EXPECT_TRUE(Make()->open(window.handle()));
    editor->setKnobMode(2); // linear: the press does not jump
    auto* slider = dynamic_cast<KVUSlider*>(Bound(nullptr)->getView());
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->getValueParameter(), cutoff);
    // Part 5 starts near the top, at 120 of 127 or about 0.945, to reach the upper limit; the rest
    // start at about 0.157.
    for (int part = 0; part < 16; ++part)
        cutoff->setValue(part, part == 5 ? 120 : 20, false);
    std::vector<float> before;
    for (int part = 0; part < 16; ++part)
        before.push_back(cutoff->getNormalizedValue(part));

    CPoint where(20, 5);
    // Alt is held through press, move and release; it is what extends the drag to all parts.
    slider->onMouseDown(where, kLButton | kAlt);
    where = CPoint(30, 5); // a tenth of the width
    slider->onMouseMoved(where, kLButton | kAlt);
    slider->onMouseUp(where, kLButton | kAlt);
    // Each part moves by 0.1 from its own start, and part 5 stops at 1. The tolerance is half a
    // step: 20 + 12.7 gives 32.7, which lands on 33.
    for (int part = 0; part < 16; ++part)
        EXPECT_NEAR(cutoff->getNormalizedValue(part), std::min(before[part] + 0.1f, 1.f), 0.5f / 127) << part;
}

TEST_F(Editor, RadioButtonsOfOneParameterSelectTheirIndex)
{
    // The buttons lie side by side, 0..10 and 20..30, so a point chooses exactly one of them.
    Layout("", "<RadioButton Parameter='Filter/Mode' Part='0' OnValue='1'>"
               "<Size left='0' top='0' width='10' height='10'/></RadioButton>"
               "<RadioButton Parameter='Filter/Mode' Part='0' OnValue='2'>"
               "<Size left='20' top='0' width='10' height='10'/></RadioButton>");
    EXPECT_TRUE(Make()->open(window.handle()));
    auto* first = dynamic_cast<KRadioButton*>(Bound(mode, 0)->getView());
    auto* second = dynamic_cast<KRadioButton*>(Bound(mode, 1)->getView());
    ASSERT_TRUE(first && second);
    mode->setValue(0, 2, false);
    EXPECT_EQ(first->getValue(), 2.f);
    EXPECT_EQ(second->getValue(), 2.f); // its "OnValue": the second state
    // Inside the first button. The click goes through the frame, so finding the control under the
    // mouse is tested too.
    CPoint where(5, 5);
    editor->getFrame()->onMouseDown(where, kLButton);
    editor->getFrame()->onMouseUp(where, kLButton);
    EXPECT_EQ(mode->getListIndex(0), 1);
    // The second button was not clicked; it follows because the parameter reports its new index.
    EXPECT_EQ(second->getValue(), 1.f);
}

} // namespace
