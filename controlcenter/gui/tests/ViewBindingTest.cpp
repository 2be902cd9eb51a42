/*
 * Binds buttons, a container and a label to engine parameters and expressions, changes the engine,
 * and checks what the window draws and whether the mouse still reaches the view. A change made
 * with SetValue or SetEnabled shows in the window's pixels only after window.idle(), whose result
 * the tests read as whether anything was redrawn. Most cases therefore change, idle, then compare
 * a pixel. The fixture's listener counts the clicks that a control accepted.
 */
#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/gui/Bitmap.h"
#include "controlcenter/gui/Button.h"
#include "controlcenter/gui/Container.h"
#include "controlcenter/gui/Frame.h"
#include "controlcenter/gui/TextLabel.h"
#include "controlcenter/gui/tests/GuiTestBundle.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/ScriptedInput.h"

#include <functional>

namespace {

using guitest::Picture;
using Morvex::GUI::Button;
using Morvex::GUI::Container;

using guitest::kOff;
using guitest::kOn;

class Binding : public guitest::Bundle {
protected:
    void SetUp() override
    {
        guitest::Bundle::SetUp();
        // Two 10 by 10 pictures lie one above the other, rows 0 to 9 in kOff and rows 10 to 19 in
        // kOn, so a single pixel tells which state the button drew.
        AddPicture("button.png", Picture(10, 20, kOff).Fill(CRect(0, 10, 10, 20), kOn));
        strip = new Morvex::GUI::Bitmap("PNG/button.png");
        window.setBackgroundColor(kBlackCColor);
    }
    void TearDown() override
    {
        // The views go first, then the fixture gives up its own reference to the strip they draw
        // from. The window is a member and outlives this call.
        window.removeAll();
        strip->forget();
    }
    // A button of the parameter at (0,0)-(10,10) of the window.
    Button* AddButton(const char* parameter, const char* expression = nullptr, CViewContainer* into = nullptr)
    {
        // The order is construct, add to the parent, PostConstructor, then the expression if one
        // is named. The parent owns the button once it is added, so tests don't delete it.
        auto* button = new Button(parameter ? P(parameter) : nullptr, CRect(0, 0, 10, 10), &listener, 0, strip);
        EXPECT_TRUE((into ? into : &window)->addView(button));
        button->PostConstructor();
        if (expression)
            button->SetExpression(engine.GetExpression(expression));
        return button;
    }
    // Reads the last drawing: a change still waiting for idle() is not in it.
    CColor At(CCoord x, CCoord y) const { return window.getContext()->getPoint(CPoint(x, y)); }

    Morvex::GUI::Bitmap* strip = nullptr;
    guitest::CountingListener listener;
    // Declared after the listener, so it is destroyed before the listener its views point to.
    Morvex::GUI::Frame window{CRect(0, 0, 40, 40), nullptr, nullptr};
};

TEST_F(Binding, OnlyTheViewsOwnInstanceRedrawsIt)
{
    AddButton("Pair");
    // Takes care of the first drawing, so that a later true from idle() can only come from the
    // parameter.
    ASSERT_TRUE(window.idle());
    P("Pair")->SetValue(1, 1, 0);
    EXPECT_FALSE(window.idle());
    EXPECT_EQ(At(5, 5), kOff);
    P("Pair")->SetValue(0, 1, 0);
    EXPECT_TRUE(window.idle());
    EXPECT_EQ(At(5, 5), kOn);
}

TEST_F(Binding, ExpressionResultShowsOrHidesTheView)
{
    Button* button = AddButton("Switch", "CC/LevelShown");
    // Going from 1 to 4 keeps the view shown, as any result but 0 does here; the closing 0 leaves
    // it hidden for the click after the loop.
    struct Step {
        int level;
        bool shown;
    } steps[] = {{0, false}, {1, true}, {4, true}, {0, false}};
    for (const Step& s : steps) {
        P("Level")->SetValue(0, s.level, 0);
        window.idle();
        EXPECT_EQ(button->IsVisible(), s.shown) << s.level;
        EXPECT_EQ(button->getMouseEnabled(), s.shown) << s.level;
        // Switch stays 0 throughout, so a shown button is kOff and a hidden one leaves the
        // window's black.
        EXPECT_EQ(At(5, 5), s.shown ? kOff : kBlackCColor) << s.level;
        EXPECT_FALSE(button->isDirty());
    }
    platform::vstgui::Click(&window, CPoint(5, 5)); // hidden: takes no click
    EXPECT_EQ(P("Switch")->GetValue(0), 0);
}

TEST_F(Binding, HiddenContainerDrawsNothingAndIsClean)
{
    // The container is larger than its button: (5,5) lies on the button, (15,15) on the
    // container's background alone.
    auto* container = new Container(nullptr, CRect(0, 0, 20, 20), nullptr, nullptr);
    container->setBackgroundColor(kBlueCColor);
    EXPECT_TRUE(window.addView(container));
    container->PostConstructor();
    container->SetExpression(engine.GetExpression("CC/Shown"));
    AddButton("Level", nullptr, container);
    window.idle();
    EXPECT_EQ(At(5, 5), kBlackCColor);
    EXPECT_EQ(At(15, 15), kBlackCColor);
    // A child's change inside a hidden container must ask for no redraw, yet it must not be lost:
    // the kOn seen after showing comes from this 3.
    P("Level")->SetValue(0, 3, 0);
    EXPECT_FALSE(container->isDirty());
    EXPECT_FALSE(window.idle());

    P("Switch")->SetValue(0, 1, 0);
    EXPECT_TRUE(window.idle());
    EXPECT_EQ(At(5, 5), kOn);
    EXPECT_EQ(At(15, 15), kBlueCColor);
    P("Switch")->SetValue(0, 0, 0); // the area goes back to what lies below
    EXPECT_TRUE(window.idle());
    EXPECT_EQ(At(15, 15), kBlackCColor);
}

TEST_F(Binding, DisabledInstanceGreysTheViewAndRefusesTheMouse)
{
    Button* button = AddButton("Switch");
    P("Switch")->GetInstance(0)->SetEnabled(false, 0);
    EXPECT_TRUE(window.idle());
    EXPECT_TRUE(button->IsVisible());
    EXPECT_FALSE(button->getMouseEnabled());
    // Drawn at about half strength over black, a red of 10 becomes 10 * 127 / 255 = 4 in whole
    // numbers, give or take 1.
    EXPECT_NEAR(At(5, 5).red, 10 * 127 / 255, 1);
    platform::vstgui::Click(&window, CPoint(5, 5));
    EXPECT_EQ(listener.calls, 0);

    P("Switch")->GetInstance(0)->SetEnabled(true, 0);
    EXPECT_TRUE(window.idle());
    EXPECT_EQ(At(5, 5), kOff);
    platform::vstgui::Click(&window, CPoint(5, 5));
    EXPECT_EQ(listener.calls, 1);
}

// A click queued before the redraw meets the mouse state of the engine at
// that moment, not of the last drawing: a control just disabled or hidden
// takes no click, one just enabled or shown takes it (before, the state
// changed only at the next drawing).
TEST_F(Binding, AClickBeforeTheRedrawMeetsTheEnginesState)
{
    Button* button = AddButton("Switch", "CC/LevelShown");
    P("Level")->SetValue(0, 1, 0);
    ASSERT_TRUE(window.idle());
    struct Step {
        const char* change;
        std::function<void()> make;
        bool takes;
    } steps[] = {
        {"disabled", [&] { P("Switch")->GetInstance(0)->SetEnabled(false, 0); }, false},
        {"enabled", [&] { P("Switch")->GetInstance(0)->SetEnabled(true, 0); }, true},
        {"hidden", [&] { P("Level")->SetValue(0, 0, 0); }, false},
        {"shown", [&] { P("Level")->SetValue(0, 2, 0); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        // Counted relative to the steps before: the total runs 0, 1, 1, 2 over the four steps.
        const int calls = listener.calls;
        platform::vstgui::Click(&window, CPoint(5, 5));
        EXPECT_EQ(listener.calls, calls + (step.takes ? 1 : 0));
        EXPECT_EQ(button->getMouseEnabled(), step.takes);
        // Draws only after the checks, so the next step again starts from a drawn window with one
        // change pending.
        window.idle();
    }
}

TEST_F(Binding, TextLabelNeverTakesTheMouse)
{
    auto* label = new Morvex::GUI::TextLabel(P("Name"), CRect(0, 0, 20, 10), &listener, 0, nullptr, 0, kLeftText);
    EXPECT_TRUE(window.addView(label));
    label->PostConstructor();
    window.idle();
    EXPECT_FALSE(label->getMouseEnabled());
    // The size of 4 includes the terminating zero, which leaves three characters.
    label->setText("0123456789", 4);
    EXPECT_STREQ(label->getText(), "012");
}

TEST_F(Binding, ViewWithoutParameterKeepsItsValueAndStaysEnabled)
{
    Button* button = AddButton(nullptr);
    // With no parameter to read from, idle() must leave this value alone.
    button->setValue(1.f);
    window.idle();
    EXPECT_EQ(button->getValue(), 1.f);
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_EQ(At(5, 5), kOn);
}

TEST_F(Binding, DestroyedViewHearsNoMoreFromItsExpression)
{
    Button* button = AddButton("Switch", "CC/LevelShown");
    EXPECT_TRUE(window.removeView(button));
    P("Level")->SetValue(0, 2, 0); // would reach the freed view if it were still subscribed
    // Shows that the expression did take the new Level after the button was gone.
    EXPECT_EQ(engine.GetExpression("CC/LevelShown")->GetLastResult(0), 2);
}

} // namespace
