/*
 * Drives a step sequencer with scripted mouse input and checks its geometry, its picture and what
 * it reports. The fixture lays 32 steps over 320 units, so a column is 10 wide and x / 10 gives
 * the step under the mouse; steps 4 and 7 play, and the silent columns after a playing step belong
 * to it. Edits reach Reports as parameter and value pairs with begin and end gestures, while
 * setStepValues and setParameterValue stand for changes from outside. The last test binds the
 * control to a model through a layout.
 */
#include "plugin/editor/KStepSequencer.h"

#include "plugin/editor/tests/ControlTestSupport.h"
#include "plugin/editor/tests/LayoutEditorFixture.h"
#include "plugin/editor/tests/ViewPicture.h"
#include "plugin/model/Parameter.h"
#include "platform/system/Log.h"
#include "platform/vstgui/ScriptedInput.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using edittest::ViewPicture;

// What the sequencer reports: (parameter, value) in order, and the edit
// gestures per parameter.
struct Reports : CControlListener {
    void valueChanged(CControl* control) override
    {
        // One control serves many parameters, so the current one has to be asked for at the time
        // of the call. The cast is used unchecked: this listener may only be given to controls
        // derived from KMultiControl.
        auto* multi = dynamic_cast<KMultiControl*>(control);
        values.emplace_back(multi->getCurrentParameter(), control->getValue());
    }
    void controlBeginEdit(CControl* control) override
    {
        edits.emplace_back(dynamic_cast<KMultiControl*>(control)->getCurrentParameter(), "begin");
    }
    void controlEndEdit(CControl* control) override
    {
        edits.emplace_back(dynamic_cast<KMultiControl*>(control)->getCurrentParameter(), "end");
    }
    std::vector<std::pair<CParameter*, float>> values;
    std::vector<std::pair<CParameter*, std::string>> edits;
};

class KStepSequencerTest : public ::testing::Test {
protected:
    KStepSequencerTest()
    {
        frame = new CFrame(CRect(0, 0, 400, 300), nullptr, &editor);
        sequencer = KStepSequencer::create(CRect(0, 0, 320, 100), &reports, KStepSequencer::kTag, nullptr);
        EXPECT_TRUE(frame->addView(sequencer));
        // Steps 4 and 7 play, the others are silent.
        for (int i = 0; i < 32; ++i) {
            // A velocity of 0.8 makes the bar 80 of the 100 units high, so its top lies at y 20;
            // the length of 0.5 covers about half of the area a playing step owns.
            sequencer->setStepValues(i, i == 4 || i == 7 ? 1.f : 0.f, 0.5f, 0.8f, 0.f);
            // The parameters sit in arrays by step, so a test can name the expected one as, say,
            // &lengths[4]. The fourth parameter, the offset, is left unbound.
            sequencer->setStepParameters(i, &gates[i], &lengths[i], &velocities[i], nullptr);
        }
        sequencer->setBarColour(kRedCColor);
        sequencer->setBackgroundColour(kBlackCColor);
    }
    // The frame holds the sequencer since addView, so it is not released on its own. This body
    // runs before the members go, so the listener and the editor still exist while the views are
    // torn down.
    ~KStepSequencerTest() override { frame->forget(); }
    CMouseEventResult Press(CCoord x, CCoord y, long buttons = kLButton)
    {
        CPoint where(x, y);
        return sequencer->onMouseDown(where, buttons);
    }
    void Move(CCoord x, CCoord y, long buttons = kLButton)
    {
        CPoint where(x, y);
        sequencer->onMouseMoved(where, buttons);
    }
    void Release(CCoord x, CCoord y)
    {
        CPoint where(x, y);
        sequencer->onMouseUp(where, 0);
    }
    int CurrentIndex() const
    {
        // The index is the distance from step 0, which needs the steps to lie in one contiguous
        // array; -1 means no step is current.
        const KStep* step = sequencer->getCurrentStep();
        return step ? static_cast<int>(step - sequencer->getStep(0)) : -1;
    }

    platform::test::TempRoot root;
    controltest::ModeEditor editor;
    Reports reports;
    CFrame* frame = nullptr;
    KStepSequencer* sequencer = nullptr;
    CParameter gates[32], lengths[32], velocities[32];
};

TEST_F(KStepSequencerTest, APlayingStepOwnsTheSilentStepsAfterIt)
{
    ViewPicture picture(*sequencer, "/sequencer.png");
    const KStep* step = sequencer->getStep(4);
    // Step 4 starts at 4 * 10 = 40 and reaches to the next playing step, 7 * 10 = 70, because
    // steps 5 and 6 are silent.
    EXPECT_DOUBLE_EQ(step->area.left, 40);
    EXPECT_DOUBLE_EQ(step->area.right, 70);
    EXPECT_DOUBLE_EQ(step->bar.right, 56);
    // The bar covers x 40..56 and y 20..100: framed in light grey, filled
    // with the highlight over the black background.
    EXPECT_EQ(picture.at(40, 50), (CColor{192, 192, 192, 255}));
    EXPECT_EQ(picture.at(55, 99), (CColor{192, 192, 192, 255}));
    EXPECT_EQ(picture.at(47, 20), (CColor{192, 192, 192, 255}));
    const CColor inside = picture.at(47, 60);
    EXPECT_GT(inside.red, 60);
    EXPECT_EQ(inside.green, 0);
    // One point just beyond the right, left and top edge of the bar, and one inside the area of
    // step 4 that its length leaves uncovered. Pixel 56 is already outside, since the right edge
    // is exclusive.
    for (auto [x, y] : {std::pair{56, 60}, std::pair{39, 60}, std::pair{47, 19}, std::pair{65, 90}})
        EXPECT_EQ(picture.at(x, y), kBlackCColor) << x << ", " << y;
}

TEST_F(KStepSequencerTest, TheLengthHandleDragsFromTheRunningValue)
{
    EXPECT_EQ(Press(65, 60), kMouseEventHandled); // the length handle of step 4
    EXPECT_EQ(sequencer->getEditParts(), KStepSequencer::kPartLength);
    // The area is 30 units wide, so 15 units are worth 0.5. From 65 to 80 the length goes from 0.5
    // to 1; at 95 it would be 1.5 and shows as 1. Going back to 80 still gives 1, not 0.5, so the
    // part beyond the limit is remembered and only the result is clamped. At 35 the sum is -0.5,
    // which shows as 0.
    struct Step {
        CCoord x;
        float length;
    } drags[] = {{80, 1.f}, {95, 1.f}, {80, 1.f}, {65, 0.5f}, {35, 0.f}};
    for (const Step& d : drags) {
        Move(d.x, 60);
        EXPECT_FLOAT_EQ(sequencer->getStep(4)->length, d.length) << d.x;
    }
    Release(35, 60);
    ASSERT_FALSE(reports.values.empty());
    EXPECT_EQ(reports.values.front(), (std::pair<CParameter*, float>{&lengths[4], 1.f}));
    // Five moves make a single gesture: it begins once and ends once, whatever happens in between.
    EXPECT_EQ(reports.edits, (std::vector<std::pair<CParameter*, std::string>>{{&lengths[4], "begin"},
                                                                                {&lengths[4], "end"}}));
}

TEST_F(KStepSequencerTest, AltClicksSwitchGatesAndPlainClicksNever)
{
    // With Alt the column under the mouse is the step hit, so x 55 means step 5. Without Alt the
    // hit goes to the playing step that owns the column, so the same x means step 4. At x 15 no
    // playing step comes before the column, so nothing is hit.
    struct Case {
        CCoord x;
        long buttons;
        int step;  // the step hit, -1 for none
        bool gate; // its gate afterwards
        std::vector<float> reports;
    } cases[] = {
        {55, kLButton | kAlt, 5, true, {1.f}},  // a silent step switches on
        {45, kLButton | kAlt, 4, false, {0.f}}, // a playing one off
        {55, kLButton, 4, true, {}},            // the silent column belongs to step 4
        {45, kLButton, 4, true, {}},
        {15, kLButton, -1, false, {}}, // before the first playing step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.buttons);
        // The Alt cases change gates, so the pattern is put back for each case; the reports are
        // cleared after that, to hold the click's own values.
        for (int i = 0; i < 32; ++i)
            sequencer->setStepValues(i, i == 4 || i == 7 ? 1.f : 0.f, 0.5f, 0.8f, 0.f);
        reports.values.clear();
        const CMouseEventResult result = Press(c.x, 90, c.buttons);
        Release(c.x, 90);
        if (c.step < 0) {
            EXPECT_EQ(result, kMouseEventHandledDontNeedMovedOrUpEvents);
            continue;
        }
        EXPECT_EQ(CurrentIndex(), c.step);
        EXPECT_EQ(sequencer->getStep(c.step)->gate, c.gate);
        std::vector<float> values;
        for (const auto& [parameter, value] : reports.values) {
            EXPECT_EQ(parameter, &gates[c.step]);
            values.push_back(value);
        }
        EXPECT_EQ(values, c.reports);
    }
}

TEST_F(KStepSequencerTest, AGateThatIsTheVelocityReportsTheVelocity)
{
    // Gate and velocity share one parameter here. Switching on must then report the velocity of
    // 0.8 instead of 1, or the click would overwrite the velocity; switching off reports 0.
    sequencer->setStepParameters(5, &velocities[5], &lengths[5], &velocities[5], nullptr);
    sequencer->setStepValues(5, 0.f, 0.5f, 0.8f, 0.f);
    Press(55, 90, kLButton | kAlt);
    Release(55, 90);
    Press(55, 90, kLButton | kAlt);
    Release(55, 90);
    EXPECT_EQ(reports.values, (std::vector<std::pair<CParameter*, float>>{{&velocities[5], 0.8f},
                                                                          {&velocities[5], 0.f}}));
}

TEST_F(KStepSequencerTest, ParameterValuesSetGatesAtOneHalf)
{
    // Drawing clears the redraw flag, so the flag seen later must come from setParameterValue.
    sequencer->draw(frame->getContext());
    EXPECT_FALSE(sequencer->needsRedraw());
    sequencer->setParameterValue(&gates[4], 0.49f);
    EXPECT_FALSE(sequencer->getStep(4)->gate);
    EXPECT_TRUE(sequencer->needsRedraw());
    sequencer->setParameterValue(&gates[4], 0.5f);
    EXPECT_TRUE(sequencer->getStep(4)->gate);
    sequencer->setParameterValue(&lengths[4], 0.25f);
    EXPECT_FLOAT_EQ(sequencer->getStep(4)->length, 0.25f);
    sequencer->setParameterEnabled(&velocities[4], false);
    EXPECT_FALSE(sequencer->getStep(4)->enabled[KStep::kVelocity]);
}

TEST_F(KStepSequencerTest, TheImageIsRedrawnOnlyWhenDirty)
{
    const CColor before = ViewPicture(*sequencer, "/first.png").at(47, 60);
    sequencer->setStepValues(4, 0.f, 0.5f, 0.8f, 0.f); // changes nothing on its own
    EXPECT_EQ(ViewPicture(*sequencer, "/second.png").at(47, 60), before);
    sequencer->markForRedraw();
    // Step 4 has been silent since setStepValues, but only now is the image rebuilt. No playing
    // step comes before x 47 any more, so the background shows.
    EXPECT_EQ(ViewPicture(*sequencer, "/third.png").at(47, 60), kBlackCColor);
}

TEST_F(KStepSequencerTest, LeavingClearsTheStepAndTheNextHoverLogsItAgain)
{
    platform::log::Capture log;
    // No button is held, so this is a hover: it makes the step current without starting an edit.
    Move(45, 90, 0);
    EXPECT_EQ(CurrentIndex(), 4);
    EXPECT_EQ(sequencer->getEditParts(), KStepSequencer::kPartInside);
    CPoint outside(350, 90);
    sequencer->onMouseExited(outside, 0);
    EXPECT_EQ(CurrentIndex(), -1);
    EXPECT_TRUE(log.Contains("\tdisabled step!\n"));
    Move(45, 90, 0);
    // Leaving forgot the current step, so coming back to step 4 counts as a change and is logged a
    // second time.
    EXPECT_EQ(log.Count("Changing to Step 4\n"), 2u);
    Move(15, 90, 0);
    EXPECT_TRUE(log.Contains("No Step\n"));
}

TEST_F(KStepSequencerTest, WithoutStepsOnlyTheBackgroundIsDrawnAndNothingIsTaken)
{
    // With no steps there is no column to hit: even an Alt press is turned away, and a value for
    // the former gate of step 4 passes without a report.
    sequencer->setStepCount(0);
    ViewPicture picture(*sequencer, "/empty.png");
    EXPECT_EQ(picture.at(45, 60), kBlackCColor);
    EXPECT_EQ(Press(45, 60, kLButton | kAlt), kMouseEventHandledDontNeedMovedOrUpEvents);
    sequencer->setParameterValue(&gates[4], 1.f);
    EXPECT_TRUE(reports.values.empty());
}

class KStepSequencerEditorTest : public edittest::LayoutEditor {};

TEST_F(KStepSequencerEditorTest, EachStepIsBoundToItsParametersAndEditsReachThem)
{
    std::vector<CParameter*> gates;
    // Parameter names count from 1 and steps from 0, so step index 9 belongs to "Arp/Step 10". The
    // layout names one parameter of the first step, and the other steps must be found from it. The
    // model gets no offset parameters, hence the null offset below.
    for (int n = 1; n <= 32; ++n) {
        gates.push_back(plugIn.model.Add("Arp/Step " + std::to_string(n) + " Bitfield", 1));
        plugIn.model.Add("Arp/Step " + std::to_string(n) + " Length", 127);
        plugIn.model.Add("Arp/Step " + std::to_string(n) + " Velocity", 127);
    }
    Open("<ArpEdit Parameter='Arp/Step 1 Velocity'><Size left='0' top='0' width='320' height='100'/></ArpEdit>");
    auto* sequencer = Bound<KStepSequencer>(nullptr);
    ASSERT_NE(sequencer, nullptr);
    CParameter *gate = nullptr, *length = nullptr, *velocity = nullptr, *offset = nullptr;
    ASSERT_TRUE(sequencer->getStepParameters(9, gate, length, velocity, offset));
    EXPECT_EQ(gate, plugIn.model.getParameter("Arp/Step 10 Bitfield"));
    EXPECT_EQ(length, plugIn.model.getParameter("Arp/Step 10 Length"));
    EXPECT_EQ(velocity, plugIn.model.getParameter("Arp/Step 10 Velocity"));
    EXPECT_EQ(offset, nullptr);
    // The parameters' values replaced the creation pattern: every gate off.
    EXPECT_FALSE(sequencer->getStep(9)->gate);
    // x 95 lies in column 9, and Alt switches that silent step on; the edit has to arrive in the
    // model as well as in the control.
    platform::vstgui::Click(editor->getFrame(), CPoint(95, 50), kLButton | kAlt);
    EXPECT_EQ(gates[9]->getValue(0), 1);
    EXPECT_TRUE(sequencer->getStep(9)->gate);
}

} // namespace
