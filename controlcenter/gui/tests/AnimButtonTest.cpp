/*
 * Checks which picture an animated button shows, and when its timer runs, by reading back one
 * pixel of a small window. The button is built from an editor description, as in the program, and
 * the tests steer it through engine parameters. Time is virtual: a test advances the clock by one
 * period, pumps the button's timer and lets the window draw in idle(). A changed parameter shows
 * in the pixel after the next idle(), so the tests call that before they look.
 */
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/gui/AnimButton.h"
#include "controlcenter/gui/Container.h"
#include "controlcenter/gui/Frame.h"
#include "controlcenter/gui/Manager.h"
#include "controlcenter/gui/tests/GuiTestBundle.h"
#include "framework/resources/Resource.h"
#include "platform/system/HostClock.h"
#include "platform/vstgui/CDrawContext.h"

#include <memory>

namespace {

using guitest::Picture;
using Morvex::GUI::AnimButton;
using namespace platform::clock;

constexpr CColor kStill{10, 10, 10, 255};

// Red is 100, 150 and 200 for the frames 0 to 2, so one pixel tells which frame is drawn and none
// can be taken for the still picture.
CColor Frame(int k)
{
    return CColor{static_cast<uint8_t>(100 + 50 * k), 0, 0, 255};
}

// An animated button on "Mode" (0..2: three frames) shown and animated by
// the result of "LevelShown" (the value of "Level").
class Animated : public guitest::Bundle {
protected:
    void SetUp() override
    {
        guitest::Bundle::SetUp();
        AddPicture("still.png", Picture(10, 20, kStill));
        // Three frames of 10 by 10 lie one below the other, frame k starting at row 10 * k.
        Picture strip(10, 30);
        for (int k = 0; k < 3; ++k)
            strip.Fill(CRect(0, 10 * k, 10, 10 * k + 10), Frame(k));
        AddPicture("strip.png", strip);
        ASSERT_TRUE(root.WriteFile(guitest::kResources + "Editor.xml",
                                   R"(<editor><frame width="20" height="20"><control type="animbutton"
            parameter="CC/S/Mode" expression="CC/LevelShown" bitmap="PNG/strip.png" background="PNG/still.png"
            width="10" height="10"/></frame></editor>)"));
        Morvex::IO::Resource resource("XML/Editor.xml");
        ASSERT_TRUE(manager.LoadFromXML(resource));
        button = dynamic_cast<AnimButton*>(manager.GetRootContainer()->getView(0));
        ASSERT_NE(button, nullptr);
        window = std::make_unique<Morvex::GUI::Frame>(CRect(0, 0, 20, 20), nullptr, nullptr);
        // The manager keeps its reference to the root and the window releases one of its own,
        // hence the extra one.
        manager.GetRootContainer()->remember();
        EXPECT_TRUE(window->addView(manager.GetRootContainer()));
    }
    // One timer period later: the tick asks for a redraw and the window
    // draws.
    CColor Tick()
    {
        // The order matters: the timer is due only after the clock has moved, and the new frame is
        // on screen only after idle() has drawn it.
        Advance(AnimButton::kPeriodMs * kNsPerMs);
        button->PumpMessageLoop();
        window->idle();
        return At();
    }
    CColor At() const { return window->getContext()->getPoint(CPoint(5, 5)); }

    // Declared before the manager and the window, so it is destroyed after them and they live
    // wholly in virtual time.
    ScopedVirtual clock;
    Morvex::GUI::Manager manager{&engine};
    AnimButton* button = nullptr;
    std::unique_ptr<Morvex::GUI::Frame> window;
};

TEST_F(Animated, ResultTwoRunsTheFramesBackAndForth)
{
    P("Level")->SetValue(0, 1, 0);
    window->idle();
    EXPECT_EQ(At(), kStill);
    EXPECT_FALSE(button->IsAnimating());

    P("Level")->SetValue(0, 2, 0);
    window->idle();
    EXPECT_TRUE(button->IsAnimating());
    EXPECT_EQ(At(), Frame(1)); // the first step after a start
    // The run turns at both ends without showing an end frame twice: after 1 come 2, 1, 0, 1, 2.
    for (int expected : {2, 1, 0, 1, 2})
        EXPECT_EQ(Tick(), Frame(expected)) << expected;

    // Back to 1: still button, frame kept; at 2 again it continues.
    P("Level")->SetValue(0, 1, 0);
    window->idle();
    EXPECT_EQ(At(), kStill);
    // A tick in the still state must not move the kept frame. The loop ended at 2, so the next
    // step is 1, and a step taken here would make the check after the restart see 0.
    EXPECT_FALSE(Tick() == Frame(1));
    P("Level")->SetValue(0, 2, 0);
    window->idle();
    EXPECT_EQ(At(), Frame(1));
}

TEST_F(Animated, ANonZeroParameterStopsTheAnimation)
{
    // The result 3 animates as well as 2, as long as the parameter "Mode" is 0.
    P("Level")->SetValue(0, 3, 0);
    window->idle();
    EXPECT_TRUE(button->IsAnimating());
    P("Mode")->SetValue(0, 1, 0);
    window->idle();
    EXPECT_FALSE(button->IsAnimating());
    EXPECT_NE(At(), Frame(button->GetFrame()));
    // The start showed frame 1, so a timer still running would bring frame 2 now.
    EXPECT_FALSE(Tick() == Frame(2)); // no more ticks
}

TEST_F(Animated, ResultZeroHidesTheButton)
{
    P("Level")->SetValue(0, 0, 0);
    window->idle();
    EXPECT_FALSE(button->IsVisible());
    // Neither the still picture nor a frame is black, so black means that nothing was drawn here.
    EXPECT_EQ(At(), kBlackCColor);
}

// The timer only asks for redraws: on a page hidden it stops (before, it
// went on marking the button dirty every 50 ms for as long as the page was
// hidden), and the page shown again goes on animating from the frame
// reached.
TEST_F(Animated, TheTimerStopsWhileThePageIsHidden)
{
    ASSERT_TRUE(root.WriteFile(guitest::kResources + "Editor.xml",
                               R"(<editor><frame width="20" height="20"><container width="20" height="20"
        expression="CC/Shown"><control type="animbutton" parameter="CC/S/Mode" expression="CC/LevelShown"
        bitmap="PNG/strip.png" background="PNG/still.png" width="10" height="10"/></container></frame></editor>)"));
    // A second manager reads the new description, in which the button sits one level deeper,
    // inside a page shown by the result of "Shown", which "Switch" drives.
    Morvex::GUI::Manager paged{&engine};
    Morvex::IO::Resource resource("XML/Editor.xml");
    ASSERT_TRUE(paged.LoadFromXML(resource));
    auto* page = dynamic_cast<Morvex::GUI::Container*>(paged.GetRootContainer()->getView(0));
    ASSERT_NE(page, nullptr);
    auto* animated = dynamic_cast<AnimButton*>(page->getView(0));
    ASSERT_NE(animated, nullptr);
    Morvex::GUI::Frame pagedWindow(CRect(0, 0, 20, 20), nullptr, nullptr);
    paged.GetRootContainer()->remember();
    ASSERT_TRUE(pagedWindow.addView(paged.GetRootContainer()));
    // Unlike Tick(), this leaves out the drawing, so that the dirty mark set by the timer can
    // still be seen.
    const auto tick = [&] {
        Advance(AnimButton::kPeriodMs * kNsPerMs);
        animated->PumpMessageLoop();
    };

    P("Switch")->SetValue(0, 1, 0);
    P("Level")->SetValue(0, 2, 0);
    pagedWindow.idle();
    ASSERT_TRUE(animated->IsAnimating());
    tick();
    EXPECT_TRUE(animated->isDirty());
    pagedWindow.idle();
    const int reached = animated->GetFrame();

    P("Switch")->SetValue(0, 0, 0);
    pagedWindow.idle();
    // The first idle() has dealt with the hiding itself. From then on a tick must leave the button
    // clean and give the window nothing to draw.
    for (int i = 0; i < 3; ++i) {
        tick();
        EXPECT_FALSE(animated->isDirty()) << "tick " << i;
        EXPECT_FALSE(pagedWindow.idle());
    }
    EXPECT_FALSE(animated->IsAnimating());

    P("Switch")->SetValue(0, 1, 0);
    pagedWindow.idle();
    EXPECT_TRUE(animated->IsAnimating());
    // Showing the page again takes a step at once, as a start does. The start gave frame 1 and the
    // one tick 2, the last frame, so the run turns back to 1.
    EXPECT_EQ(animated->GetFrame(), reached == 2 ? 1 : reached + 1);
    tick();
    EXPECT_TRUE(animated->isDirty());
}

} // namespace
