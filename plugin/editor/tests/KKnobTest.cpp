/*
 * Exercises the knob and slider controls by planting one in the fixture's frame, driving it with
 * scripted mouse, wheel and key input, and reading back its value, the drawn pixel or the recorded
 * notifications. Make builds and attaches the control, and the drag tests then set a wheel
 * increment, from which the expected drag range follows. The frame, the editor's mode and the
 * recorder belong to the fixture and are shared by the cases inside a test, so loops that build a
 * control per case remove it before the next one.
 */
#include "plugin/editor/KKnob.h"
#include "plugin/editor/tests/ControlTestSupport.h"
#include "platform/vstgui/ScriptedInput.h"

#include <memory>

namespace {

using controltest::ControlFixture;
using controltest::FrameColour;

constexpr int32_t kCircular = 0;
constexpr int32_t kLinear = 2;

class KKnobTest : public ControlFixture {
protected:
    // The frame height passed on is the control's own height, so one strip frame fills the control
    // exactly. The zoom factor of 4 set here is what the Shift cases below rely on. Without a
    // strip the control has no picture, which is enough for tests that look only at values.
    template <class Knob>
    Knob* Make(const CRect& rect, KBitmap* strip = nullptr, int frames = 1)
    {
        auto* knob = new Knob(rect, &recorder, 0, frames, rect.height(), strip);
        knob->setZoomFactor(4.f);
        knob->setRoleBitmap(kRoleNormalBack, strip); // as the layout sets it
        EXPECT_TRUE(frame->addView(knob));
        return knob;
    }
    void Drag(const CPoint& from, const CPoint& to, long buttons = kLButton)
    {
        platform::vstgui::Drag(frame, from, to, 4, buttons);
    }
};

TEST_F(KKnobTest, ValuePicksTheFrameOfTheStrip)
{
    KKnob* knob = Make<KKnob>(CRect(0, 0, 10, 10), Strip(64), 64);
    // The expected frames fit value * 64 cut to a whole number and held within 0 to 63: 0.5 gives
    // 32, 0.999 gives 63.9 and so 63, and 1 would give 64 but stays on the last frame. A negative
    // value shows frame 0.
    struct Case {
        float value;
        int frame;
    } cases[] = {{1.f, 63}, {0.5f, 32}, {0.999f, 63}, {0.f, 0}, {-0.5f, 0}};
    for (const Case& c : cases) {
        knob->setValue(c.value);
        EXPECT_EQ(At(5, 5), FrameColour(c.frame)) << c.value;
    }
}

TEST_F(KKnobTest, MaskedKnobTakesOnlyClicksOnDrawnPixels)
{
    // The knob sits at (20, 20), so frame point (21, 21) is picture pixel (1, 1). That pixel is
    // opaque but green and counts as not drawn. The pixels with alpha 7 and 8 pin the threshold: 7
    // misses, 8 hits.
    platform::vstgui::test::Picture picture(10, 10, CColor{255, 0, 0, 255});
    picture.Set(1, 1, CColor{0, 255, 0, 255}).Set(2, 2, CColor{255, 0, 0, 7}).Set(3, 3, CColor{255, 0, 0, 8});
    KKnob* knob = Make<KKnob>(CRect(20, 20, 30, 30), Keep(picture));
    knob->setMasked(true);
    struct Case {
        CPoint where;
        bool hit;
    } cases[] = {{{21, 21}, false}, {{22, 22}, false}, {{23, 23}, true}, {{25, 25}, true}, {{31, 25}, false}};
    for (const Case& c : cases)
        EXPECT_EQ(knob->hitTest(c.where), c.hit) << c.where.x;
    knob->setMasked(false);
    // Without the mask the rectangle alone decides, so the same green pixel now takes the click.
    EXPECT_TRUE(knob->hitTest(CPoint(21, 21)));
    EXPECT_EQ(frame->getViewAt(CPoint(21, 21)), knob);
}

TEST_F(KKnobTest, SlidersJumpToTheClickInTheCircularModeOnly)
{
    // The vertical slider counts from its bottom edge: y = 75 of 100 leaves 25 below the click,
    // hence 0.25. The horizontal one counts from the left, x = 25 of 100. In linear mode a click
    // without movement leaves the value at 0.
    struct Case {
        int32_t mode;
        bool vertical;
        float value;
    } cases[] = {{kCircular, false, 0.25f}, {kCircular, true, 0.25f}, {kLinear, false, 0.f}, {kLinear, true, 0.f}};
    for (const Case& c : cases) {
        editor.mode = c.mode;
        KLinearKnob* slider = c.vertical ? static_cast<KLinearKnob*>(Make<KVerticalSlider>(CRect(0, 0, 10, 100)))
                                         : Make<KHorizontalSlider>(CRect(0, 0, 100, 10));
        const CPoint click = c.vertical ? CPoint(5, 75) : CPoint(25, 5);
        platform::vstgui::Click(frame, click);
        EXPECT_FLOAT_EQ(slider->getValue(), c.value) << c.mode << c.vertical;
        EXPECT_TRUE(frame->removeView(slider));
    }
}

TEST_F(KKnobTest, KnobDragsTwoPixelsPerStepAndZoomsWithShift)
{
    // The range is 2 pixels for each of the 127 steps, 254 in all, and Shift multiplies it by the
    // zoom factor 4 to 1016. Each drag covers half its range, 127 of 254 or 508 of 1016, so both
    // end at 0.5.
    struct Case {
        long buttons;
        CCoord up;
        float range;
    } cases[] = {{kLButton, 127, 254.f}, {kLButton | kShift, 508, 1016.f}};
    for (const Case& c : cases) {
        auto* knob = Make<KVerticalKnob>(CRect(0, 0, 10, 10));
        knob->setWheelInc(1.f / 127.f);
        Drag(CPoint(5, 5), CPoint(5, 5 - c.up), c.buttons);
        EXPECT_FLOAT_EQ(knob->getDragRange(), c.range);
        EXPECT_NEAR(knob->getValue(), 0.5f, 1e-6f);
        EXPECT_TRUE(frame->removeView(knob));
    }
}

TEST_F(KKnobTest, ShiftInTheMiddleOfADragDoesNotMoveTheValue)
{
    auto* knob = Make<KHorizontalKnob>(CRect(0, 0, 10, 10));
    knob->setWheelInc(1.f / 100.f); // 200 pixels, 800 with Shift
    CPoint where(5, 5);
    frame->onMouseDown(where, kLButton);
    where = CPoint(105, 5);
    frame->onMouseMoved(where, kLButton);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.5f);
    // Shift arrives without any movement. Measuring the whole 100 pixels against the new range of
    // 800 would drop the value to 0.125, so the drag has to go on from the value reached. The next
    // 80 pixels then add 80 / 800 = 0.1.
    frame->onMouseMoved(where, kLButton | kShift);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.5f);
    where = CPoint(185, 5);
    frame->onMouseMoved(where, kLButton | kShift);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.6f);
    frame->onMouseUp(where, kLButton | kShift);
    // The change of range stays inside one gesture: a second begin or end here would split the
    // edit.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"begin", "end"}));
}

TEST_F(KKnobTest, InverseKnobDrawsTheHeldValueAndSendsItsMirror)
{
    auto* knob = Make<KInverseVerticalKnob>(CRect(0, 0, 10, 10), Strip(64), 64);
    knob->setWheelInc(1.f / 100.f); // 200 pixels for the range
    knob->setValue(0.2f);
    EXPECT_EQ(At(5, 5), FrameColour(12));
    // Moving up 20 of 200 pixels raises the held value from 0.2 to 0.3, and the listener gets 1 -
    // 0.3 = 0.7.
    Drag(CPoint(5, 5), CPoint(5, -15));
    ASSERT_FALSE(recorder.values.empty());
    EXPECT_NEAR(recorder.values.back(), 0.7f, 1e-6f);
    knob->setMirroredValue(0.9f);
    EXPECT_NEAR(knob->getValue(), 0.9f, 1e-6f);
}

TEST_F(KKnobTest, ArrowKeysStepByTheWheelIncrement)
{
    KKnob* knob = Make<KKnob>(CRect(0, 0, 10, 10));
    knob->setWheelInc(1.f / 127.f);
    // Shift makes the step ten times finer, 1/1270 instead of 1/127. The value returns to 0.5
    // before each key, so the steps do not add up.
    struct Case {
        unsigned char key;
        unsigned char modifier;
        float step;
    } cases[] = {{kVKeyUp, 0, 1.f / 127.f},     {kVKeyRight, kModifierShift, 1.f / 1270.f},
                 {kVKeyDown, 0, -1.f / 127.f},  {kVKeyLeft, kModifierShift, -1.f / 1270.f}};
    for (const Case& c : cases) {
        knob->setValue(0.5f);
        CKeyCode key;
        key.virt = c.key;
        key.modifier = c.modifier;
        EXPECT_EQ(knob->onKeyDown(key), 1);
        EXPECT_NEAR(knob->getValue(), 0.5f + c.step, 1e-6f) << int(c.key);
    }
    CKeyCode other;
    other.character = 'a';
    // In VSTGUI, -1 tells the caller that the key was not handled.
    EXPECT_EQ(knob->onKeyDown(other), -1);
    knob->setValue(1.f);
    CKeyCode up;
    up.virt = kVKeyUp;
    recorder.values.clear();
    knob->onKeyDown(up);
    EXPECT_TRUE(recorder.values.empty()); // bounced at the maximum: no change
}

TEST_F(KKnobTest, KnobWheelMovesOneParameterStep)
{
    KKnob* knob = Make<KKnob>(CRect(0, 0, 10, 10));
    knob->setWheelInc(1.f / 127.f);
    EXPECT_TRUE(knob->onWheel(CPoint(5, 5), 2.f, 0));
    EXPECT_NEAR(knob->getValue(), 2.f / 127.f, 1e-6f);
}

TEST_F(KKnobTest, HiddenKnobTakesNoPress)
{
    KKnob* knob = Make<KKnob>(CRect(0, 0, 10, 10));
    knob->KControlEx::setVisible(false);
    CPoint where(5, 5);
    // The knob is called directly, not through the frame, so the refusal has to come from the knob
    // itself.
    EXPECT_EQ(knob->onMouseDown(where, kLButton), kMouseEventNotHandled);
    EXPECT_FALSE(knob->isPressed());
}

} // namespace
