/*
 * Tests the state that the KControlEx mix-in adds to a control, using a knob as the carrier. It
 * covers which background bitmap a state selects and at what alpha, how hiding moves the mouseable
 * area away, when a press is accepted, and how references to role bitmaps are counted. Each
 * background is a plain colour, so a single pixel tells which one was drawn.
 */
#include "plugin/editor/KKnob.h"
#include "plugin/editor/tests/ControlTestSupport.h"

#include <cmath>

namespace {

using controltest::ControlFixture;

const CColor kNormal{200, 0, 0, 255};
const CColor kDisabled{0, 200, 0, 255};
const CColor kPressed{0, 0, 200, 255};
const CColor kFocus{200, 200, 0, 255};
const CColor kHover{0, 200, 200, 255};

class KControlExTest : public ControlFixture {
protected:
    // A one-frame knob at 10,10..20,20 (the simplest control that draws its
    // background at the mix-in's alpha).
    KKnob* MakeKnob()
    {
        auto* knob = new KKnob(CRect(10, 10, 20, 20), &recorder, 0, 1, 10, nullptr);
        EXPECT_TRUE(frame->addView(knob));
        return knob;
    }
};

TEST_F(KControlExTest, BackgroundFollowsTheControlsState)
{
    // The rows fix the order of precedence: disabled, pressed, focus, hover, normal. A disabled
    // control without a bitmap of its own shows the normal one at alpha 95/255, so red 200 becomes
    // about 75 over black.
    struct Case {
        const char* name;
        bool mouseEnabled, withDisabled, pressed, focus;
        CPoint mouse;
        CColor shown;
        float alpha;
    } cases[] = {
        {"normal", true, true, false, false, {50, 50}, kNormal, 1.f},
        {"disabled, own bitmap", false, true, true, true, {15, 15}, kDisabled, 1.f},
        {"disabled, normal faded", false, false, false, false, {50, 50}, kNormal, 95.f / 255.f},
        {"pressed over focus and hover", true, true, true, true, {15, 15}, kPressed, 1.f},
        {"focus over hover", true, true, false, true, {15, 15}, kFocus, 1.f},
        {"hover, far edge", true, true, false, false, {20, 20}, kHover, 1.f},
        {"hover, near edge", true, true, false, false, {10, 10}, kHover, 1.f},
        {"just outside", true, true, false, false, {21, 20}, kNormal, 1.f},
    };
    for (const Case& c : cases) {
        KKnob* knob = MakeKnob();
        knob->setRoleBitmap(kRoleNormalBack, Solid(kNormal));
        knob->setRoleBitmap(kRoleDisabledBack, c.withDisabled ? Solid(kDisabled) : nullptr);
        knob->setRoleBitmap(kRolePressedBack, Solid(kPressed));
        knob->setRoleBitmap(kRoleFocusBack, Solid(kFocus));
        knob->setRoleBitmap(kRoleHoverBack, Solid(kHover));
        // The press has to begin before the mouse is disabled, because beginPress is ignored on a
        // disabled control and one row needs both states at once.
        knob->beginPress();
        if (!c.pressed)
            knob->endPress();
        knob->setMouseEnabled(c.mouseEnabled);
        frame->setFocusView(c.focus ? knob : nullptr);
        // Hover includes all edges of the rectangle: for 10 to 20 both (10, 10) and (20, 20) count
        // as inside, while (21, 20) is outside.
        Hover(c.mouse.x, c.mouse.y);

        const CColor pixel = At(12, 12);
        EXPECT_FLOAT_EQ(knob->getBackgroundAlpha(), c.alpha) << c.name;
        const auto expect = [&](uint8_t channel) { return static_cast<int>(std::lround(channel * c.alpha)); };
        EXPECT_NEAR(pixel.red, expect(c.shown.red), 1) << c.name;
        EXPECT_NEAR(pixel.green, expect(c.shown.green), 1) << c.name;
        EXPECT_NEAR(pixel.blue, expect(c.shown.blue), 1) << c.name;
        // Focus is taken away before the knob is removed, so that the frame does not go on
        // pointing to it in the next row.
        frame->setFocusView(nullptr);
        EXPECT_TRUE(frame->removeView(knob));
    }
}

TEST_F(KControlExTest, HiddenControlLeavesTheMouseableAreaAndComesBack)
{
    KKnob* knob = MakeKnob();
    const CRect outside(-1000, -1000, -1000, -1000);
    // The second round hides a control that is already hidden and must find the same state.
    for (int round = 0; round < 2; ++round) {
        knob->KControlEx::setVisible(false);
        EXPECT_EQ(knob->getMouseableArea(), outside);
        EXPECT_FALSE(knob->CView::isVisible());
    }
    // A second hide changed nothing; the area set meanwhile stays.
    knob->setMouseableArea(CRect(1, 2, 3, 4));
    knob->KControlEx::setVisible(false);
    EXPECT_EQ(knob->getMouseableArea(), CRect(1, 2, 3, 4));
    knob->KControlEx::setVisible(true);
    // Showing brings back the area of the knob's own rectangle, not the one set while it was
    // hidden.
    EXPECT_EQ(knob->getMouseableArea(), CRect(10, 10, 20, 20));
    EXPECT_TRUE(knob->CView::isVisible());
    EXPECT_TRUE(knob->isDirty());
}

TEST_F(KControlExTest, PressOfAMouseDisabledControlIsIgnored)
{
    KKnob* knob = MakeKnob();
    knob->setMouseEnabled(false);
    knob->beginPress();
    EXPECT_FALSE(knob->isPressed());
    knob->setMouseEnabled(true);
    knob->beginPress();
    EXPECT_TRUE(knob->isPressed());
    knob->endPress();
    EXPECT_FALSE(knob->isPressed());
}

TEST_F(KControlExTest, StoringTheStoredBitmapKeepsIt)
{
    KKnob* knob = MakeKnob();
    KBitmap* bitmap = Solid(kNormal);
    knob->setRoleBitmap(kRoleHoverFore, bitmap);
    knob->setRoleBitmap(kRoleHoverFore, bitmap);
    EXPECT_EQ(knob->getRoleBitmap(kRoleHoverFore), bitmap);
    // One reference from creation and one from the knob. Storing the same bitmap again must not
    // add a third, or clearing the role below would leave the count at 2.
    EXPECT_EQ(bitmap->getNbReference(), 2);
    knob->setRoleBitmap(kRoleHoverFore, nullptr);
    EXPECT_EQ(knob->getRoleBitmap(kRoleHoverFore), nullptr);
    EXPECT_EQ(bitmap->getNbReference(), 1);
}

TEST_F(KControlExTest, CopyAndSourceEachReleaseTheirOwnReferences)
{
    KKnob* knob = MakeKnob();
    KBitmap* bitmap = Solid(kNormal);
    knob->setRoleBitmap(kRoleNormalBack, bitmap);
    knob->setPart(5);
    knob->setMasked(true);
    auto* copy = dynamic_cast<KKnob*>(knob->newCopy());
    ASSERT_NE(copy, nullptr);
    // Creation, the source and the copy hold one reference each. If the copy took over the pointer
    // without counting it, both knobs would release the same reference.
    EXPECT_EQ(bitmap->getNbReference(), 3);
    EXPECT_EQ(copy->getPart(), 5);
    EXPECT_TRUE(copy->isMasked());
    EXPECT_EQ(copy->getRoleBitmap(kRoleNormalBack), bitmap);
    // The mix-in must lead to the copy's own view. A pointer carried over from the source would
    // dangle once the source is gone.
    EXPECT_EQ(copy->getView(), static_cast<CView*>(copy));
    // The source goes first, so the copy has to live on with its own reference. After both are
    // gone only the one from creation is left.
    EXPECT_TRUE(frame->removeView(knob));
    copy->forget();
    EXPECT_EQ(bitmap->getNbReference(), 1);
}

} // namespace
