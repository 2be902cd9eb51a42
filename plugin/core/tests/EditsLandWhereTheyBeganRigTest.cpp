// Edits of the controls that follow the panel part, on the installed
// bundle's editor with the shipped layout: an edit that takes time (typing
// into a field, a drag) lands on the part it began on and ends the host's
// gesture on the slot it began it on, whatever changed the panel part
// meanwhile; a drag moves values by what the mouse moved since its press,
// however the moves were split.
#include "plugin/core/tests/EditorOnRigFixture.h"
#include "platform/vstgui/CKeyCode.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/ScriptedInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using editorrig::TalvoControlEditorOnRig;
using editorrig::Trimmed;
using From = TalvoControlEditorOnRig::From;
namespace script = platform::vstgui;

constexpr int kFirst = 0, kOther = 4; // part 1, where the edits begin, and part 5

// A value typed into a field of the panel part lands on the part the field
// was opened on, wherever the panel part went while the user typed (before,
// the typing's end went to the part shown then: cutoff 100 landed on part 5
// and part 1 kept its value; a typed name renamed part 5).
TEST_F(TalvoControlEditorOnRig, ATypedValueOrNameLandsOnThePartItsFieldOpenedOn)
{
    StartAndOpen();
    struct Field {
        const char* view;
        const char* parameter;
        const char* start; // what the part holds when the field opens
        const char* typed;
    } fields[] = {
        {"Cutoff Value", "Filter 1/Cutoff", "5", "100"},
        {"Transpose", "Common/Transpose", "5", "30"},
        {"Browser Patch Name", "Single Patch Name/Name", "Start", "Bound"},
    };
    for (const Field& field : fields)
        for (From door : {From::kHost, From::kModel, From::kMenu}) {
            SCOPED_TRACE(std::string(field.view) + ", the panel part changed by " + Name(door));
            ShowPart(From::kHost, kFirst);
            CParameter* parameter = Parameter(field.parameter);
            ASSERT_NE(parameter, nullptr);
            parameter->setValueFromString(kFirst, field.start, true);
            ASSERT_EQ(Trimmed(parameter->getDisplayText(kFirst)), field.start);
            const std::string other = parameter->getDisplayText(kOther);
            script::TypeLater();
            script::Click(editor->frame(), editor->centreOf(field.view), kLButton | kDoubleClick);
            ShowPart(door, kOther);
            ASSERT_EQ(PanelPart(), kOther);
            ASSERT_TRUE(script::FinishTyping(field.typed)) << "the field was not open";
            EXPECT_EQ(Trimmed(parameter->getDisplayText(kFirst)), field.typed) << "on the part the field opened on";
            EXPECT_EQ(parameter->getDisplayText(kOther), other) << "the part shown when the typing ended";
        }
}

// A drag whose panel part changes while the mouse is held writes the part it
// began on, from that part's value, and the host's gesture begins and ends
// on that part's slot (before, the gesture ended on the other part's slot,
// so the first never ended, and the drag wrote the other part).
TEST_F(TalvoControlEditorOnRig, ADragAcrossAPanelPartChangeLandsOnItsPartAndEndsItsGestureOnItsSlot)
{
    StartAndOpen();
    struct Drag {
        const char* view;
        const char* parameter;
        CCoord dy;
        From door;
    } drags[] = {
        {"Filter 1/Cutoff", "Filter 1/Cutoff", -40, From::kHost},
        {"Osc 2/Volume", "Osc 2/Volume", -30, From::kModel},
        {"Filter 1/Envelope Amount", "Filter 1/Envelope Amount", -12, From::kHost},
        {"Transpose", "Common/Transpose", -24, From::kModel},
    };
    for (const Drag& drag : drags) {
        SCOPED_TRACE(std::string(drag.view) + ", the panel part changed by " + Name(drag.door));
        CParameter* parameter = Parameter(drag.parameter);
        ASSERT_NE(parameter, nullptr);
        const int slot = SlotOf(drag.parameter, kFirst);
        // The drag once without a change of the panel part, then with one
        // half-way, each from the same value of the part.
        int unmoved = -1;
        for (bool change : {false, true}) {
            ShowPart(From::kHost, kFirst);
            parameter->setValue(kFirst, 10, true);
            parameter->setValue(kOther, 40, true);
            editor->tick(100);
            host.clearRequests();
            Press(editor->centreOf(drag.view));
            for (int step = 0; step < 4; ++step) {
                MoveBy(0, drag.dy / 4);
                if (change && step == 1)
                    ShowPart(drag.door, kOther);
            }
            Release();
            if (!change) {
                unmoved = parameter->getValue(kFirst);
                EXPECT_NE(unmoved, 10) << "the drag moved nothing";
                continue;
            }
            EXPECT_EQ(parameter->getValue(kFirst), unmoved) << "the part the drag began on";
            EXPECT_EQ(parameter->getValue(kOther), 40) << "the part shown when it ended";
            const std::vector<std::pair<int, bool>> gestures = Gestures();
            if (slot >= 0) {
                EXPECT_EQ(gestures, (std::vector<std::pair<int, bool>>{{slot, true}, {slot, false}}));
            } else {
                EXPECT_TRUE(gestures.empty());
            }
        }
    }
}

// The level slider of a part dragged with Alt moves every part's level by
// what the mouse moved since the press (each part's value then, plus the
// drag), the same whether the mouse came in ten moves of a pixel or one of
// ten; with Shift half as far again. The host's gesture begins and ends on
// the slot of every part it changes (before, each move's step was added to
// every part and rounded: ten moves of a pixel on the 50-pixel slider moved
// every part 30 values instead of 25.4, with Shift 20 instead of 16.9; and
// only the slider's own part had a gesture).
TEST_F(TalvoControlEditorOnRig, AnAltDragOfALevelSliderMovesEveryPartByWhatTheMouseMoved)
{
    StartAndOpen();
    ShowThePage("Mixer");
    CParameter* volume = Parameter("Common/Patch Volume");
    ASSERT_NE(volume, nullptr);
    const CRect slider = editor->rectOf("Level 1");
    ASSERT_EQ(slider.width(), 50);
    // Every part's level taken into the host's automation, as the user
    // does through the context menu of the part's slider.
    for (int part = 0; part < 16; ++part) {
        const std::string level = "Level " + std::to_string(part + 1);
        script::ChooseMenuItem({"Add \"" + volume->getInstance(part)->getDisplayName() + "\" to Automation"});
        script::Click(editor->frame(), editor->centreOf(level), kRButton);
        ASSERT_GE(SlotOf("Common/Patch Volume", part), 0) << level << " has no slot";
    }
    struct Case {
        long buttons;
        double pixelsForTheRange;
    } cases[] = {{kLButton | kAlt, 50}, {kLButton | kAlt | kShift, 75}};
    for (const Case& c : cases)
        for (int moves : {10, 1, 5}) {
            SCOPED_TRACE(std::to_string(moves) + " moves" + ((c.buttons & kShift) ? " with Shift" : ""));
            for (int part = 0; part < 16; ++part)
                volume->setValue(part, 20 + 3 * part, true);
            editor->tick(100);
            host.clearRequests();
            Press(CPoint(slider.left + 20, slider.top + 5), c.buttons);
            for (int n = 0; n < moves; ++n)
                MoveBy(10 / moves, 0, c.buttons);
            Release(c.buttons);
            std::vector<std::pair<int, bool>> begun, ended;
            for (const auto& gesture : Gestures())
                (gesture.second ? begun : ended).push_back(gesture);
            std::vector<std::pair<int, bool>> wanted;
            for (int part = 0; part < 16; ++part) {
                const double moved = 10 / c.pixelsForTheRange * 127;
                const int expected = static_cast<int>((20 + 3 * part) + moved + 0.5);
                EXPECT_EQ(volume->getValue(part), expected) << "part " << part + 1;
                wanted.emplace_back(SlotOf("Common/Patch Volume", part), true);
            }
            EXPECT_EQ(begun, wanted) << "a gesture begun on the slot of every part";
            for (auto& gesture : wanted)
                gesture.second = false;
            EXPECT_EQ(ended, wanted) << "and ended there";
        }
}

// Shift with an arrow key steps a knob and a text slider by one value: a
// tenth of a step rounded back to the value it left (before, it changed
// nothing).
TEST_F(TalvoControlEditorOnRig, ShiftArrowKeysStepAKnobAndATextSliderByOneValue)
{
    StartAndOpen();
    struct Control {
        const char* view;
        const char* parameter;
    } controls[] = {{"Filter 1/Cutoff", "Filter 1/Cutoff"}, {"Transpose", "Common/Transpose"}};
    for (const Control& control : controls) {
        SCOPED_TRACE(control.view);
        CParameter* parameter = Parameter(control.parameter);
        parameter->setValue(kFirst, 20, true);
        editor->tick(100);
        CView* view = editor->viewOf(control.view);
        ASSERT_NE(view, nullptr);
        for (auto [virt, expected] : {std::pair{kVKeyUp, 21}, std::pair{kVKeyUp, 22}, std::pair{kVKeyDown, 21}}) {
            CKeyCode key{};
            key.virt = static_cast<unsigned char>(virt);
            key.modifier = kModifierShift;
            EXPECT_EQ(view->onKeyDown(key), 1);
            EXPECT_EQ(parameter->getValue(kFirst), expected);
        }
    }
}

// An Alt-click on a step of the arpeggiator's pattern switches the step's
// gate, the top bit of its "Step n Bitfield", and keeps the other bits
// (before, switching it off cleared the field and on set every bit).
TEST_F(TalvoControlEditorOnRig, AnArpeggiatorGateSwitchesItsBitAndKeepsTheOthers)
{
    StartAndOpen();
    ShowThePage("Mixer");
    CParameter* bits = Parameter("Arpeggiator User Pattern/Step 1 Bitfield");
    ASSERT_NE(bits, nullptr);
    ASSERT_EQ(bits->getMaximum(kFirst), 15);
    const CRect pattern = editor->rectOf("Arpeggiator");
    const CPoint first(pattern.left + 3, pattern.top + pattern.height() / 2);
    for (auto [before, after] : {std::pair{0b1011, 0b0011}, std::pair{0b0101, 0b1101}, std::pair{0b1000, 0}}) {
        bits->setValue(kFirst, before, true);
        editor->tick(100);
        script::Click(editor->frame(), first, kLButton | kAlt);
        EXPECT_EQ(bits->getValue(kFirst), after) << "from " << before;
    }
}

// A pattern step's bar dragged out of the pattern's view and released
// there: the release ends the drag's edits, so the step follows its
// parameters again (before, leaving the view forgot the step and its
// handles, the release ended nothing, and the edits, with the host's
// gestures of any slot they had, never ended).
TEST_F(TalvoControlEditorOnRig, APatternStepDraggedOutOfItsViewEndsItsEditsAtTheRelease)
{
    StartAndOpen();
    ShowThePage("Mixer");
    const std::string step = "Arpeggiator User Pattern/Step 32";
    Parameter(step + " Bitfield")->setValue(kFirst, 8, true);
    Parameter(step + " Length")->setValue(kFirst, 100, true);
    Parameter(step + " Velocity")->setValue(kFirst, 100, true);
    editor->tick(100);
    const std::optional<CPoint> handle = PatternBarHandle("Arpeggiator", 32);
    ASSERT_TRUE(handle) << "no handle on the bar of step 32";
    const CRect pattern = editor->rectOf("Arpeggiator");
    Press(*handle);
    MoveBy(0, 2);
    MoveBy(0, pattern.bottom + 20 - handle->y); // below the view
    Release();
    editor->tick(100);
    const std::vector<uint32_t> before = editor->pixels(pattern);
    Parameter(step + " Velocity")->setValue(kFirst, 127, true);
    Parameter(step + " Length")->setValue(kFirst, 127, true);
    editor->tick(100);
    EXPECT_NE(editor->pixels(pattern), before) << "the step's bar does not follow its parameters";
}

} // namespace
