/*
 * Checks the envelope display at three levels: the geometry worked out from the stage values, the
 * pixels drawn from it, and the edits that presses and drags report to a listener. Most tests set
 * values, lay out the stages, and then compare the end points, which are measured upwards as
 * negative y from the bottom edge. Mouse positions are given in frame coordinates, so the view's
 * origin is added to them, while pictures are read from the view's own corner. The last test loads
 * the display from a layout and follows a drag into the model.
 */
#include "plugin/editor/KEnvelope.h"

#include "plugin/editor/tests/ControlTestSupport.h"
#include "plugin/editor/tests/LayoutEditorFixture.h"
#include "plugin/editor/tests/ViewPicture.h"
#include "plugin/model/Parameter.h"
#include "platform/vstgui/ScriptedInput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using edittest::ViewPicture;

// Everything the display tells its listener, in order.
struct Events : CControlListener {
    void valueChanged(CControl* control) override { Add(control, "value " + std::to_string(control->getValue())); }
    void controlBeginEdit(CControl* control) override { Add(control, "begin"); }
    void controlEndEdit(CControl* control) override { Add(control, "end"); }
    // The display edits several parameters, so the control alone does not tell which one an event
    // belongs to. The current parameter is read during the call, and a dash stands in when there
    // is none.
    void Add(CControl* control, const std::string& what)
    {
        CParameter* parameter = dynamic_cast<KMultiControl*>(control)->getCurrentParameter();
        events.push_back((parameter ? parameter->getName() : std::string("-")) + " " + what);
    }
    // One entry reads like "Decay value 0.500000", with the six decimals std::to_string gives a
    // float.
    std::vector<std::string> events;
};

// The caller owns the result; the fixture keeps it in its list and deletes it at the end.
CParameter* Named(const std::string& name)
{
    auto* parameter = new CParameter;
    parameter->init(name, 0, 127, 0, true, -1);
    return parameter;
}

class KEnvelopeTest : public ::testing::Test {
protected:
    KEnvelopeTest() { frame = new CFrame(CRect(0, 0, 600, 300), nullptr, &editor); }
    ~KEnvelopeTest() override
    {
        // The frame goes first, because its displays still point to the parameters deleted after
        // it.
        frame->forget();
        for (CParameter* parameter : parameters)
            delete parameter;
    }
    // The ADSTR display of 456 x 131 at (10, 20), its stages bound.
    KEnvelope* Adstr()
    {
        KEnvelope* envelope = KEnvelope::createADSTREnvelope(CRect(10, 20, 466, 151), &events, KEnvelope::kTag, nullptr);
        // The index is the stage number. Stage 0 is the starting point and gets no parameter, so
        // its name is never used.
        const char* names[] = {"", "Attack", "Decay", "Sustain", "Sustain Time", "Release"};
        for (int stage = 1; stage <= 5; ++stage) {
            parameters.push_back(Named(names[stage]));
            // Sustain and Sustain Time move their handles up and down and are bound to y; the
            // other three are bound to x.
            const bool vertical = stage == 3 || stage == 4;
            envelope->setStageParameters(stage, vertical ? nullptr : parameters.back(),
                                         vertical ? parameters.back() : nullptr, nullptr);
        }
        // From here the frame looks after the display, so tests that use it do not release it.
        EXPECT_TRUE(frame->addView(envelope));
        return envelope;
    }
    CParameter* Parameter(const std::string& name)
    {
        for (CParameter* parameter : parameters)
            if (parameter->getName() == name)
                return parameter;
        return nullptr;
    }
    // Takes the values in stage order as fractions from 0 to 1. They go in by parameter, the way a
    // change from outside arrives, so the stages must already be bound.
    void Set(KEnvelope& envelope, float a, float d, float s, float t, float r)
    {
        const float values[] = {a, d, s, t, r};
        const char* names[] = {"Attack", "Decay", "Sustain", "Sustain Time", "Release"};
        for (int i = 0; i < 5; ++i)
            envelope.setParameterValue(Parameter(names[i]), values[i]);
    }
    // The position is in frame coordinates: for the display at 10, 20 a point 5, 2 inside it is
    // 15, 22.
    CMouseEventResult Press(KEnvelope& envelope, CCoord x, CCoord y, long buttons = kLButton)
    {
        CPoint where(x, y);
        return envelope.onMouseDown(where, buttons);
    }

    platform::test::TempRoot root;
    controltest::ModeEditor editor;
    Events events;
    CFrame* frame = nullptr;
    std::vector<CParameter*> parameters;
};

TEST_F(KEnvelopeTest, TheAdstrGeometryPlacesEachHandleAtTwoPixelsFromItsPoint)
{
    KEnvelope* envelope = Adstr();
    struct Case {
        float a, d, s, t, r;
        int stage;
        // In these units attack spans 3 to 130, 127 wide. Sustain stays at 260 even with attack
        // and decay at 0, and release ends at 325 + 127 = 452.
        double x, y; // the worked geometry, level up
    } cases[] = {
        {1, 0, 1, 0.5f, 0, 1, 130, 127},  // attack
        {1, 0, 1, 0.5f, 0, 2, 132, 127},  // decay down to the sustain level
        {0, 0, 0.5f, 0.5f, 0, 3, 260, 63.5},
        {0, 0, 0.5f, 0, 0, 4, 323, 32.5}, // 31 below the sustain level
        {0, 0, 0.5f, 1, 0, 4, 323, 95.5}, // 32 above it
        {0, 0, 1, 1, 0, 4, 323, 127},     // never above 127
        {0, 0, 0, 0, 0, 4, 323, 0},       // nor below 0
        {0, 0, 0, 0, 1, 5, 452, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << " t " << c.t);
        Set(*envelope, c.a, c.d, c.s, c.t, c.r);
        // The end points are worked out here, so the layout has to be repeated after each change
        // of values.
        ASSERT_TRUE(envelope->layoutStages(CRect(0, 0, 456, 131)));
        // The scale is 1 because 452 x 127 with 2 pixels of margin on each side is exactly 456 x
        // 131.
        EXPECT_FLOAT_EQ(envelope->getScaleX(), 1.f);
        EXPECT_FLOAT_EQ(envelope->getScaleY(), 1.f);
        const KEnvelopePoint& end = envelope->getStage(c.stage)->endPoint;
        EXPECT_DOUBLE_EQ(end.x, c.x + 2);
        // For the attack at height 127 the end point's y is -129, which is row 131 - 129 = 2 from
        // the top.
        EXPECT_DOUBLE_EQ(131 + end.y, 129 - c.y);
    }
    EXPECT_DOUBLE_EQ(envelope->getExtent().right, 452);
    EXPECT_DOUBLE_EQ(envelope->getExtent().bottom, 127);

    // The attack handle drawn where the geometry puts it.
    Set(*envelope, 1, 1, 0.5f, 0.5f, 0);
    ViewPicture picture(*envelope, "/adstr.png");
    EXPECT_EQ(picture.at(132, 2), (CColor{191, 71, 71, 255}));  // the handle's fill
    EXPECT_EQ(picture.at(130, 0), (CColor{255, 95, 95, 255}));  // its outline
    EXPECT_EQ(picture.at(200, 5), kBlackCColor);                // above the sustain level
    // There is one stage for each axis, because a single handle can edit two: the decay handle
    // sets decay sideways and sustain up and down.
    int stageX = 0, stageY = 0, stageZ = 0;
    EXPECT_TRUE(envelope->hitTestStages(CPoint(10 + 132, 20 + 2), stageX, stageY, stageZ));
    EXPECT_EQ(stageX, 1);
}

TEST_F(KEnvelopeTest, TheLowPassResponsePeaksAtCutoffPlusTen)
{
    KEnvelope* envelope = KEnvelope::createLP4Response(CRect(0, 0, 161, 131), nullptr, KEnvelope::kTag, nullptr);
    // Only stage 2 is set, yet stage 1 has to follow it: the level runs to 0.5 * 127 = 63.5, the
    // peak is 10 further on and the end another 20.
    envelope->setStageValues(2, 0.5f, 1.f, 0);
    // The widest response is 127 + 10 + 20 = 157, so with two margins of 2 a width of 161 keeps
    // the scale at 1.
    ASSERT_TRUE(envelope->layoutStages(CRect(0, 0, 161, 131)));
    struct Point {
        int stage;
        double x, y;
    } points[] = {{0, 0, 70}, {1, 63.5, 70}, {2, 73.5, 127}, {3, 93.5, 0}};
    for (const Point& p : points) {
        SCOPED_TRACE(p.stage);
        EXPECT_DOUBLE_EQ(envelope->getStage(p.stage)->endPoint.x, p.x + 2);
        EXPECT_DOUBLE_EQ(envelope->getStage(p.stage)->endPoint.y, -p.y - 2);
    }
    // This display was not added to a frame, so the test releases it itself.
    envelope->forget();
}

TEST_F(KEnvelopeTest, AResetOnTheDecayHandleRestoresDecayAndSustainEachInItsOwnEdit)
{
    KEnvelope* envelope = Adstr();
    Set(*envelope, 0, 0.5f, 0.2f, 0.5f, 0);
    ASSERT_TRUE(envelope->layoutStages(CRect(0, 0, 456, 131)));
    const KEnvelopePoint decay = envelope->getStage(2)->endPoint;
    // The end point counts from the bottom edge, so the height 131 is added to get a row, and then
    // the view's origin. Nothing is left to drag after a reset, so the press asks for no further
    // mouse events.
    EXPECT_EQ(Press(*envelope, 10 + static_cast<CCoord>(decay.x), 20 + static_cast<CCoord>(131 + decay.y),
                    kLButton | kControl),
              kMouseEventHandledDontNeedMovedOrUpEvents);
    // Decay already stood at 0.5 and is still reported; sustain goes from 0.2 to 0.5. The edits
    // follow one another and do not nest, so a listener has one parameter open at a time.
    EXPECT_EQ(events.events, (std::vector<std::string>{"Decay begin", "Decay value 0.500000", "Decay end",
                                                       "Sustain begin", "Sustain value 0.500000", "Sustain end"}));
    EXPECT_FLOAT_EQ(envelope->getStage(3)->value[KEnvelope::kY], 0.5f);
    EXPECT_FALSE(envelope->isPressed());
}

TEST_F(KEnvelopeTest, ShiftMidDragSlowsThePointWithoutAJump)
{
    KEnvelope* envelope = Adstr();
    Set(*envelope, 0, 1, 0.5f, 0.5f, 0);
    Press(*envelope, 10 + 5, 20 + 2); // the attack handle at (3, 127)
    // 127 pixels are the whole range of the attack, so this drag goes from 0 to 1 in one step.
    CPoint where(10 + 5 + 127, 22);
    envelope->onMouseMoved(where, kLButton);
    EXPECT_FLOAT_EQ(envelope->getStage(1)->value[KEnvelope::kX], 1.f);
    where.x -= 127; // back, the mouse still held
    envelope->onMouseMoved(where, kLButton);
    EXPECT_FLOAT_EQ(envelope->getStage(1)->value[KEnvelope::kX], 0.f);
    where.x += 12;
    // 12 pixels from the left end give 12 / 127, about 0.094, a value with room on both sides for
    // the comparison.
    envelope->onMouseMoved(where, kLButton);
    const float before = envelope->getStage(1)->value[KEnvelope::kX];
    // The mouse has not moved; only the key has changed. If the slower rate were applied to the
    // whole distance since the press, the value would fall to a quarter here.
    envelope->onMouseMoved(where, kLButton | kShift); // shift pressed: no jump
    EXPECT_FLOAT_EQ(envelope->getStage(1)->value[KEnvelope::kX], before);
    where.x += 4;
    envelope->onMouseMoved(where, kLButton | kShift);
    // With shift a pixel counts a quarter, so 4 pixels add 1 / 127.
    EXPECT_FLOAT_EQ(envelope->getStage(1)->value[KEnvelope::kX], before + 4.f / (4 * 127));
    envelope->onMouseUp(where, 0);
    EXPECT_EQ(events.events.front(), "Attack begin");
    EXPECT_EQ(events.events.back(), "Attack end");
}

TEST_F(KEnvelopeTest, EmptySpaceIsNotPressedAndUnboundParametersLeaveItClean)
{
    KEnvelope* envelope = Adstr();
    Set(*envelope, 0, 0, 1, 0.5f, 0);
    // With release at 0 the curve has come down by x 327, so nothing is near x 400. The press is
    // still consumed, but starts no edit.
    EXPECT_EQ(Press(*envelope, 10 + 400, 20 + 5), kMouseEventHandledDontNeedMovedOrUpEvents);
    EXPECT_FALSE(envelope->isPressed());
    EXPECT_TRUE(events.events.empty());
    // Drawing clears the redraw flag. Without it the checks after the foreign parameter could not
    // show that it changes nothing.
    ViewPicture drawn(*envelope, "/clean.png");
    EXPECT_FALSE(envelope->needsRedraw());
    CParameter stranger;
    envelope->setParameterValue(&stranger, 1.f);
    envelope->setParameterEnabled(&stranger, false);
    EXPECT_FALSE(envelope->needsRedraw());
}

TEST_F(KEnvelopeTest, SegmentsWithoutWidthOrDrawnLeftwardsEndAtTheirPoints)
{
    // Stage 2 lies left of stage 1's end: its segment is drawn right to left.
    auto* envelope = new KEnvelope(CRect(0, 0, 104, 104), nullptr, 0);
    envelope->setStageCount(4);
    for (int i = 0; i < 4; ++i) {
        // Without ranges the values cannot shift a point, so the offsets alone decide where the
        // stages end.
        envelope->setStageRanges(i, 0, 0);
        envelope->setStageEditable(i, false, false, false); // no handles: only the lines show
    }
    envelope->setTransparency(true);
    envelope->setStageModes(1, 1, 1);
    // The offsets act as positions and not as distances from the stage before, which is how stage
    // 2 at 20 comes to lie left of stage 1 at 80.
    envelope->setStageOffsets(1, 80, 50);
    envelope->setStageModes(2, 1, 1);
    envelope->setStageOffsets(2, 20, 100);
    envelope->setStageModes(3, 1, 1);
    envelope->setStageOffsets(3, 20, 0); // no width
    envelope->setStageValues(2, 0, 0, -0.5f);
    envelope->setLineColor(kGreenCColor);
    EXPECT_TRUE(frame->addView(envelope));
    ViewPicture picture(*envelope, "/leftwards.png");
    ASSERT_TRUE(envelope->layoutStages(CRect(0, 0, 104, 104)));
    for (int stage = 1; stage <= 3; ++stage) {
        const KEnvelopePoint& end = envelope->getStage(stage)->endPoint;
        const CColor pixel = picture.at(static_cast<CCoord>(end.x), static_cast<CCoord>(104 + end.y));
        // Full green with any alpha is enough, so a line end that covers its pixel only in part
        // still counts.
        EXPECT_EQ(pixel.green, 255) << stage;
        EXPECT_GT(pixel.alpha, 0) << stage;
    }
}

TEST_F(KEnvelopeTest, ADisabledCutoffDimsTheResponseAndHidesItsHandle)
{
    KEnvelope* envelope = KEnvelope::createLP4Response(CRect(0, 0, 161, 131), nullptr, KEnvelope::kTag, nullptr);
    CParameter cutoff, resonance;
    // The three stages share one pair of parameters, cutoff sideways and resonance upwards, so one
    // change of state concerns them all.
    for (int stage = 1; stage < 4; ++stage)
        envelope->setStageParameters(stage, &cutoff, &resonance, nullptr);
    envelope->setStageValues(2, 0.5f, 1.f, 0);
    EXPECT_TRUE(frame->addView(envelope));
    // The level line at height 70 and the handle at the resonance peak.
    const CCoord lineY = 131 - 72;
    // Each call draws again and reads two pixels. The level of 70 plus the margin of 2 is row 59,
    // and the peak at 73.5 + 2 falls on column 76, row 2.
    auto look = [&](const char* path) {
        ViewPicture picture(*envelope, path);
        return std::pair{picture.at(20, lineY), picture.at(76, 2)};
    };
    const auto [line, handle] = look("/enabled.png");
    EXPECT_EQ(line, (CColor{255, 95, 95, 255}));
    EXPECT_EQ(handle, (CColor{191, 71, 71, 255}));
    envelope->setParameterEnabled(&resonance, false);
    EXPECT_EQ(look("/resonance.png"), std::pair(line, handle)); // cutoff still decides
    envelope->setParameterEnabled(&cutoff, false);
    const auto [dimLine, noHandle] = look("/disabled.png");
    // The exact shade is left open; the line only has to be darker than before.
    EXPECT_LT(dimLine.red, line.red);
    EXPECT_NE(noHandle, handle);
}

TEST_F(KEnvelopeTest, ADisplayTooSmallForItsHandleDrawsItsBackgroundOnly)
{
    // The margins of 2 pixels on each side use up all 4, so no room is left for a curve. Drawing
    // and pressing must cope with that.
    KEnvelope* envelope = KEnvelope::createADSTREnvelope(CRect(0, 0, 4, 4), &events, KEnvelope::kTag, nullptr);
    EXPECT_TRUE(frame->addView(envelope));
    ViewPicture picture(*envelope, "/tiny.png");
    EXPECT_EQ(picture.at(1, 1), kBlackCColor);
    EXPECT_EQ(Press(*envelope, 1, 1), kMouseEventHandledDontNeedMovedOrUpEvents);
    EXPECT_TRUE(events.events.empty());
}

class KEnvelopeEditorTest : public edittest::LayoutEditor {};

TEST_F(KEnvelopeEditorTest, TheStagesBindTheirParametersAndADragSetsThem)
{
    // The parameters have to exist before the layout is opened, because it binds them by path.
    for (const char* name : {"Attack", "Decay", "Sustain", "Sustain Time", "Release"})
        plugIn.model.Add(std::string("Amp Envelope/") + name, 127);
    CParameter* attack = plugIn.model.getParameter("Amp Envelope/Attack");
    // The layout names the attack alone; the other stages find their parameters under the same
    // "Amp Envelope/" path.
    Open("<ADSTREnvelope Parameter='Amp Envelope/Attack' Part='2'>"
         "<Size left='0' top='0' width='456' height='131'/></ADSTREnvelope>");
    auto* envelope = Bound<KEnvelope>(nullptr);
    ASSERT_NE(envelope, nullptr);
    CParameter *x = nullptr, *y = nullptr, *z = nullptr;
    envelope->getStageParameters(4, x, y, z);
    EXPECT_EQ(y, plugIn.model.getParameter("Amp Envelope/Sustain Time"));
    envelope->getStageParameters(1, x, y, z);
    EXPECT_EQ(x, attack);
    // Every value 0: the attack handle sits at (3, 127) of the geometry.
    platform::vstgui::Drag(editor->getFrame(), CPoint(5, 2), CPoint(5 + 127, 2));
    // The drag covers the full 127 pixels, so the value goes from 0 to 127. It is read from part
    // 2, the one the layout names.
    EXPECT_EQ(attack->getValue(2), 127);
}

} // namespace
