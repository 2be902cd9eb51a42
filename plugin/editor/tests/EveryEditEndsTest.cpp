// Every edit ends whatever ends it, a value is sent only inside its host
// gesture, and typed text that is no value changes nothing: the real editor
// over a layout of every kind of control that follows the panel part, the
// host's requests recorded (tests/EditsEndTestSupport.h).
#include "plugin/editor/KEnvelope.h"
#include "plugin/editor/KStepSequencer.h"
#include "plugin/editor/KTextFields.h"
#include "plugin/editor/KVUSlider.h"
#include "plugin/editor/KXYControl.h"
#include "plugin/editor/tests/EditsEndTestSupport.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CKeyCode.h"
#include "platform/vstgui/ScriptedInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using edittest::GestureFault;
using edittest::gHostRequests;
using edittest::SlotsOf;

class EveryEditEnds : public edittest::EveryKindEditor {
protected:
    // The normalised value a control shows of its first parameter.
    using Shows = std::function<float(CView&)>;
    static float Plain(CView& view) { return dynamic_cast<CControl&>(view).getValue(); }

    // A control by its layout name, the parameter it edits, where the user
    // presses it (frame coordinates) and with which buttons.
    struct Aim {
        const char* name;
        const char* path;
        CPoint at;
        long buttons = kLButton;
    };

    // A kind of control, where a press on it lands (frame coordinates, with
    // its buttons) and what its drag edits.
    struct Kind {
        const char* name;
        CPoint press;
        long buttons;
        std::vector<std::string> edits;
        Shows shows;
    };
    static std::vector<Kind> Kinds()
    {
        return {
            {"knob", {20, 20}, kLButton, {"Filter/Cutoff"}, Plain},
            {"slider", {100, 5}, kLButton, {"Filter/Resonance"}, Plain},
            {"vertical", {165, 50}, kLButton, {"Amp/Pan"}, Plain},
            {"level", {100, 25}, kLButton, {"Amp/Volume"}, Plain},
            {"drive", {200, 6}, kLButton, {"Filter/Drive"}, Plain},
            {"sync", {240, 10}, kLButton, {"Osc/Sync"}, Plain},
            {"shape", {332, 20}, kLButton, {"Osc 1/Pulsewidth", "Osc 1/Shape"},
             [](CView& view) { return dynamic_cast<KXYControl&>(view).getValueX(); }},
            {"envelope", {5, 112}, kLButton, {"Env/Attack"},
             [](CView& view) { return dynamic_cast<KEnvelope&>(view).getStage(1)->value[0]; }},
            {"pattern", {95, 350}, kLButton | kAlt, {"Arp/Step 10 Bitfield"},
             [](CView& view) { return dynamic_cast<KStepSequencer&>(view).getStep(9)->gateValue; }},
        };
    }
    std::vector<int> Values(const std::vector<std::string>& paths, int part)
    {
        std::vector<int> values;
        for (const std::string& path : paths)
            values.push_back(Parameter(path)->getValue(part));
        return values;
    }
    // The model moves the parameter of the part to another value; true when
    // the control shows it.
    bool Follows(const Kind& kind, int part)
    {
        CParameter* parameter = Parameter(kind.edits[0]);
        const int value = parameter->getValue(part) == parameter->getMaximum(part) ? 0 : parameter->getMaximum(part);
        parameter->setValue(part, value, false);
        return std::fabs(kind.shows(*ViewNamed(kind.name)) - parameter->getNormalizedValue(part)) < 1e-4f;
    }
};

// The host closes the window while a control is held: the edit ends there
// (its gesture on the slot it began on), the control follows its parameter
// again, and after the window opens again with part 6 shown the next drag
// lands on part 6 inside gestures on part 6's slots. Fails on the editor
// whose close ended nothing: the gesture stayed open, the control skipped
// every change from then on, the kit's edit count stayed raised (the next
// drag sent no gesture) and the edit stayed bound to part 1.
TEST_F(EveryEditEnds, AnEditorClosedInADragEndsItAndTheNextDragLandsOnThePartShown)
{
    OpenEveryKind();
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(editor->open(window.handle()));
        ShowPart(0);
        gHostRequests.clear();
        Press(kind.press, kind.buttons);
        MoveBy(3, -4, kind.buttons);
        editor->close();
        EXPECT_FALSE(SlotsOf(gHostRequests, audioMasterBeginEdit).empty()) << "the drag began no gesture";
        EXPECT_EQ(GestureFault(gHostRequests), "") << "at the close";
        EXPECT_TRUE(Follows(kind, 0)) << "the control no longer follows its parameter";

        ShowPart(5);
        const std::vector<int> firstPart = Values(kind.edits, 0), sixthPart = Values(kind.edits, 5);
        gHostRequests.clear();
        CImageParent second;
        ASSERT_TRUE(editor->open(second.handle()));
        Press(kind.press, kind.buttons);
        MoveBy(3, -4, kind.buttons);
        Release(kind.buttons);
        EXPECT_EQ(GestureFault(gHostRequests), "") << "the drag after the reopen";
        const std::vector<int> begun = SlotsOf(gHostRequests, audioMasterBeginEdit);
        EXPECT_FALSE(begun.empty()) << "the drag after the reopen began no gesture";
        for (int slot : begun) {
            const bool sixth = std::any_of(kind.edits.begin(), kind.edits.end(),
                                           [&](const std::string& path) { return SlotOf(path, 5) == slot; });
            EXPECT_TRUE(sixth) << "a gesture on slot " << slot << ", no slot of part 6";
        }
        EXPECT_EQ(Values(kind.edits, 0), firstPart) << "part 1 changed";
        EXPECT_NE(Values(kind.edits, 5), sixthPart) << "the drag moved nothing of part 6";
        EXPECT_TRUE(Follows(kind, 5));
        editor->close();
    }
}

// The instance closes (the plug-in deletes its editor) while a control is
// held: every gesture the drag began ends on its slot.
TEST_F(EveryEditEnds, AnEditorDeletedInADragEndsItsGestures)
{
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        OpenEveryKind();
        ShowPart(2);
        gHostRequests.clear();
        Press(kind.press, kind.buttons);
        MoveBy(3, -4, kind.buttons);
        Close();
        EXPECT_FALSE(SlotsOf(gHostRequests, audioMasterBeginEdit).empty()) << "the drag began no gesture";
        EXPECT_EQ(GestureFault(gHostRequests), "");
    }
}

// An axis of an XY display disabled in a drag leaves it: its gesture ends
// at once and the display follows the parameter afterwards. An axis
// enabled in a drag stays out of it: no value goes to its slot outside a
// gesture. Fails on the display that kept ending and sending by the axes'
// enabled states at the release and at each move.
TEST_F(EveryEditEnds, AnXYDragAcrossAnAxisEnabledOrDisabledSendsOnlyInsideItsGestures)
{
    OpenEveryKind();
    ShowPart(0);
    auto* shape = dynamic_cast<KXYControl*>(ViewNamed("shape"));
    ASSERT_NE(shape, nullptr);
    struct Case {
        const char* path;
        bool enabledAtThePress;
    } cases[] = {{"Osc 1/Pulsewidth", true}, {"Osc 1/Shape", true}, {"Osc 1/Pulsewidth", false},
                 {"Osc 1/Shape", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.enabledAtThePress ? " disabled" : " enabled") + " in the drag");
        CParameterInstance* axis = Parameter(c.path)->getInstance(0);
        axis->setEnabled(c.enabledAtThePress);
        gHostRequests.clear();
        Press(CPoint(332, 20));
        MoveBy(2, -2);
        const size_t before = gHostRequests.size();
        axis->setEnabled(!c.enabledAtThePress);
        MoveBy(2, -2);
        MoveBy(2, -2);
        Release();
        EXPECT_EQ(GestureFault(gHostRequests), "");
        const std::vector<std::pair<VstInt32, VstInt32>> after(gHostRequests.begin() + long(before),
                                                              gHostRequests.end());
        const std::vector<int> values = SlotsOf(after, audioMasterAutomate);
        EXPECT_EQ(std::count(values.begin(), values.end(), SlotOf(c.path, 0)), 0)
            << "a value of the axis after its change";
        axis->setEnabled(true);
        Parameter(c.path)->setValue(0, 100, false);
        const float shown = std::string(c.path) == "Osc 1/Shape" ? shape->getValueY() : shape->getValueX();
        EXPECT_FLOAT_EQ(shown, 100.f / 127) << "the display froze";
    }
}

// A number field given text that names no value keeps its value and shows
// it, and tells the host nothing; numbers beyond the range are limited to
// it, a fraction is read as its whole part. Fails on the field whose
// conversion always answered converted ("", "abc", "nan", "off" set 0).
TEST_F(EveryEditEnds, AFieldGivenTextThatIsNoNumberKeepsItsValue)
{
    OpenEveryKind();
    ShowPart(0);
    CParameter* cutoff = Parameter("Filter/Cutoff");
    auto* field = dynamic_cast<KTextEdit*>(ViewNamed("field"));
    ASSERT_NE(field, nullptr);
    struct Case {
        const char* typed;
        int value;
    } cases[] = {{"", 100},        {"   ", 100},  {"abc", 100}, {"nan", 100},  {"off", 100},
                 {"12abc", 100},   {"1e3", 100},  {"-", 100},   {".", 100},    {"200", 127},
                 {"-5", 0},        {"99999999999", 127},        {"10.7", 10},  {" 64 ", 64},
                 {"+3", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.typed + "\"");
        cutoff->setValue(0, 100, false);
        gHostRequests.clear();
        platform::vstgui::TypeText(c.typed);
        platform::vstgui::Click(editor->getFrame(), CPoint(200, 26), kLButton | kDoubleClick);
        EXPECT_EQ(cutoff->getValue(0), c.value);
        EXPECT_EQ(GestureFault(gHostRequests), "");
        if (c.value == 100) {
            EXPECT_TRUE(gHostRequests.empty()) << "the host was told of a text that changed nothing";
            EXPECT_EQ(field->shownText(), "100");
        }
    }
}

// A control that took the focus and was then hidden or disabled takes no
// arrow key: its parameter stays. Fails on the knob, text slider and spin
// button that stepped whatever their state (64 to 65).
TEST_F(EveryEditEnds, AControlHiddenOrDisabledAfterItTookTheFocusTakesNoArrowKey)
{
    OpenEveryKind();
    ShowPart(0);
    const Aim cases[] = {{"knob", "Filter/Cutoff", {20, 20}}, {"drive", "Filter/Drive", {200, 6}},
                         {"octave", "Osc/Octave", {270, 10}}};
    enum Way { kHidden, kDisabled };
    for (const Aim& c : cases)
        for (Way way : {kHidden, kDisabled}) {
            SCOPED_TRACE(std::string(c.name) + (way == kHidden ? " hidden" : " disabled"));
            platform::vstgui::Click(editor->getFrame(), c.at);
            ASSERT_EQ(editor->getFrame()->getFocusView(), ViewNamed(c.name));
            CParameter* parameter = Parameter(c.path);
            parameter->setValue(0, 64, false);
            if (way == kHidden)
                mode->setValue(0, 1, false);
            else
                parameter->getInstance(0)->setEnabled(false);
            gHostRequests.clear();
            CKeyCode up{};
            up.virt = kVKeyUp;
            EXPECT_EQ(editor->getFrame()->onKeyDown(up), -1);
            EXPECT_EQ(parameter->getValue(0), 64);
            EXPECT_TRUE(gHostRequests.empty());
            mode->setValue(0, 0, false);
            parameter->getInstance(0)->setEnabled(true);
        }
}

// A slider press in the circular knob mode jumps to the click inside the
// drag's gesture: the host sees begin, values, end on the slot of the part
// shown. With Alt the level slider moves every part by what the handle
// jumped, and the handle stays where the part shown went. Fails on the
// sliders that reported the jump before the gesture began (value, begin,
// value, end) and on the level slider whose jump moved no part and snapped
// back.
TEST_F(EveryEditEnds, ASliderPressInTheCircularModeJumpsInsideItsGesture)
{
    OpenEveryKind();
    ShowPart(3);
    const Aim cases[] = {{"slider", "Filter/Resonance", {75, 5}},
                         {"vertical", "Amp/Pan", {165, 75}},
                         {"level", "Amp/Volume", {75, 25}},
                         {"level", "Amp/Volume", {75, 25}, kLButton | kAlt}};
    for (const Aim& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.buttons & kAlt ? " with Alt" : ""));
        CParameter* parameter = Parameter(c.path);
        std::vector<float> before;
        for (int part = 0; part < CParameter::kParts; ++part) {
            parameter->setValue(part, 60 + part, false);
            before.push_back(parameter->getNormalizedValue(part));
        }
        gHostRequests.clear();
        Press(c.at, c.buttons);
        Release(c.buttons);
        EXPECT_EQ(GestureFault(gHostRequests), "");
        ASSERT_FALSE(gHostRequests.empty());
        EXPECT_EQ(gHostRequests.front().first, audioMasterBeginEdit) << "a value before the gesture";
        const std::vector<int> begun = SlotsOf(gHostRequests, audioMasterBeginEdit);
        EXPECT_EQ(begun.size(), c.buttons & kAlt ? size_t(CParameter::kParts) : 1u);
        EXPECT_NE(std::find(begun.begin(), begun.end(), SlotOf(c.path, 3)), begun.end()) << "not on part 4's slot";
        EXPECT_EQ(parameter->getValue(3), 32) << "the click lies at a quarter";
        const float jump = parameter->getNormalizedValue(3) - before[3];
        for (int part = 0; part < CParameter::kParts; ++part) {
            const float expected = (c.buttons & kAlt) || part == 3 ? before[size_t(part)] + jump : before[size_t(part)];
            EXPECT_NEAR(parameter->getNormalizedValue(part), expected, 0.5f / 127) << "part " << part + 1;
        }
        EXPECT_FLOAT_EQ(Plain(*ViewNamed(c.name)), parameter->getNormalizedValue(3)) << "the handle snapped back";
    }
}

// A second button pressed in a drag ends the drag first: its gesture ends
// on its slot, and the first button's release (which finds no press) sends
// nothing; neither control is left shown pressed. Fails on the kit whose
// second press forgot the held view, so the first drag's gesture never
// ended, and on the knob a press of another button left shown pressed.
TEST_F(EveryEditEnds, ASecondPressInADragEndsTheDragFirst)
{
    OpenEveryKind();
    ShowPart(0);
    const std::vector<Kind> kinds = Kinds();
    const Kind& knob = kinds[0];
    const Kind& slider = kinds[1];
    for (const auto& [first, other] : {std::pair{&knob, &slider}, std::pair{&slider, &knob}})
        for (long second : {kMButton, kRButton}) {
            SCOPED_TRACE(std::string(first->name) + ", then the " + (second == kMButton ? "middle" : "right") +
                         " button on the " + other->name);
            gHostRequests.clear();
            Press(first->press);
            MoveBy(5, 5);
            CPoint at = other->press;
            editor->getFrame()->onMouseDown(at, second);
            EXPECT_EQ(GestureFault(gHostRequests), "") << "at the second press";
            editor->getFrame()->onMouseUp(at, second);
            MoveBy(5, 5);
            const size_t atTheRelease = gHostRequests.size();
            Release();
            EXPECT_EQ(gHostRequests.size(), atTheRelease) << "the first release sent something";
            EXPECT_EQ(GestureFault(gHostRequests), "");
            EXPECT_TRUE(Follows(*first, 0));
            EXPECT_FALSE(ControlNamed(first->name)->isPressed());
            EXPECT_FALSE(ControlNamed(other->name)->isPressed());
        }
}

// A text slider dragged across a change of the panel part to a part of
// another range keeps the step of the part it began on. Fails on the slider
// whose step the panel part's range replaced at each refresh.
TEST_F(EveryEditEnds, ATextSliderDragKeepsItsStepAcrossAPartOfAnotherRange)
{
    OpenEveryKind();
    CParameter* drive = Parameter("Filter/Drive");
    drive->getInstance(5)->setMaximum(63, 0);
    drive->setValue(0, 10, false);
    drive->setValue(5, 10, false);
    ShowPart(0);
    Press(CPoint(200, 6));
    MoveBy(0, -4); // one step of 0..127 for every four pixels
    ShowPart(5);
    MoveBy(0, -4);
    Release();
    EXPECT_EQ(drive->getValue(0), 12);
    EXPECT_EQ(drive->getValue(5), 10);
    EXPECT_EQ(GestureFault(gHostRequests), "");
}

} // namespace
