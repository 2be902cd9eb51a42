/*
 * Tests the plug-in's frame: what it shows about the control under the mouse, when it opens the
 * context menu, how it finds nested views and when it redraws. The fixture builds a frame over a
 * model holding four display parameters, and tests place small bound controls in it and move the
 * mouse across them. A hover reaches the frame, which writes texts into those display parameters;
 * the tests read them back or count the updates cast by the first one.
 */
#include "plugin/editor/KFrame.h"
#include "plugin/editor/KViewObject.h"
#include "plugin/editor/tests/EditorTestModel.h"
#include "platform/vstgui/CDrawContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts the updates a display parameter casts.
struct UpdateCounter : CNotificationListener {
    void CatchUpdate(CParameter*, int) override { ++updates; }
    int updates = 0;
};

class Frame : public ::testing::Test {
protected:
    Frame()
    {
        // Created before the frame, and in the order the expected texts are listed in: name,
        // value, stored value, part.
        for (const char* path : {"TalvoControl/Display Parameter", "TalvoControl/Display Value",
                                 "TalvoControl/Display Original Value", "TalvoControl/Display Part"})
            displays.push_back(model.AddDisplay(path));
        editor.model = &model;
        // A control with part -1 follows this part, so it reads as "Part 5", counted from 1.
        editor.panelPart = 4;
        frame = new KFrame(CRect(0, 0, 200, 100), nullptr, &editor);
        // Only the first display is counted, so refreshing all four adds 1 and not 4.
        displays[0]->addListener(&counter);
    }
    ~Frame() override
    {
        // The counter has to leave the list while it still exists, since the parameter belongs to
        // the model, which outlives it.
        displays[0]->removeListener(&counter);
        frame->forget();
    }
    // A test control at x..x+20 bound to a parameter of that display name.
    edittest::TestControl* AddControl(CCoord x, const std::string& displayName, int part)
    {
        // The parameter is named after x, so each control in a test needs its own x.
        CParameter* parameter = model.Add("P" + std::to_string(x), 127, 0);
        parameter->setDisplayName(displayName);
        // The value goes where the control will read it: a negative part means the panel's part, 4
        // here.
        parameter->setValue(part < 0 ? 4 : part, 64, false);
        KViewPrototype object; // only to fill the build record
        const KViewBuild build{object, CRect(x, 0, x + 20, 20), 0, 0, nullptr, 1, 20, frame, nullptr};
        auto* control = new edittest::TestControl(build, "KKnob", nullptr);
        control->setParameter(parameter);
        control->setPart(part);
        EXPECT_TRUE(frame->addView(control));
        return control;
    }
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> texts;
        for (CParameter* display : displays)
            texts.push_back(display->getDisplayText(0));
        return texts;
    }
    void MoveTo(CCoord x, CCoord y, long buttons = 0)
    {
        CPoint where(x, y);
        frame->onMouseMoved(where, buttons);
    }

    edittest::TestModel model;
    edittest::TestEditor editor;
    std::vector<CParameter*> displays;
    UpdateCounter counter;
    KFrame* frame = nullptr;
};

TEST_F(Frame, HoveringShowsTheControlsParameter)
{
    // The first slash of a name becomes a space and later ones stay. Names under "Internal Debug"
    // or "TalvoControl" and names starting with a star clear the display, while "Internal MIDI"
    // ones are shown.
    struct Case {
        const char* displayName;
        int part;
        std::vector<std::string> shown; // name, value, stored value, part; empty: cleared
    } cases[] = {
        {"Osc 1/Wave/Shape", 2, {"Osc 1 Wave/Shape", " 64", "[ 64]", "Part 3"}},
        {"Internal MIDI Standard Parameters/07 Volume", -1, {"Internal MIDI Standard Parameters 07 Volume", " 64", "[ 64]", "Part 5"}},
        {"Internal Debug/Debug String", 0, {" ", " ", " ", " "}},
        {"TalvoControl/Display Value", 0, {" ", " ", " ", " "}},
        {"*Hidden", 0, {" ", " ", " ", " "}},
    };
    CCoord x = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.displayName);
        MoveTo(199, 99); // off every control first
        AddControl(x, c.displayName, c.part);
        MoveTo(x + 5, 5);
        EXPECT_EQ(Shown(), c.shown);
        // Controls are 20 wide, so a step of 30 leaves gaps and they never overlap.
        x += 30;
    }
}

TEST_F(Frame, HiddenControlsClearTheDisplayOnce)
{
    AddControl(0, "Filter/Cutoff", 0);
    AddControl(30, "Internal Debug/A", 0);
    AddControl(60, "Internal Debug/B", 0);
    MoveTo(5, 5);
    const int shown = counter.updates;
    MoveTo(35, 5);
    // Going from a shown control to a hidden one clears the texts, which costs one update.
    EXPECT_EQ(counter.updates, shown + 1);
    MoveTo(65, 5);
    MoveTo(150, 50); // empty area
    // Neither the second hidden control nor the empty area casts another update, as the display is
    // already clear.
    EXPECT_EQ(counter.updates, shown + 1);
}

TEST_F(Frame, ADraggedControlKeepsTheDisplay)
{
    edittest::TestControl* knob = AddControl(0, "Filter/Cutoff", 0);
    AddControl(30, "Filter/Resonance", 0);
    CPoint press(5, 5);
    frame->onMouseDown(press, kLButton);
    EXPECT_EQ(frame->getFocusView(), knob);
    MoveTo(35, 5, kLButton); // over the other control, button held
    EXPECT_EQ(Shown()[0], "Filter Cutoff");
    // No button is held now, which is enough to end the drag: the display moves on although no
    // release was sent.
    MoveTo(35, 6);
    EXPECT_EQ(Shown()[0], "Filter Resonance");
}

TEST_F(Frame, RightClicksOpenTheContextMenuOfBoundControlsOnly)
{
    // The frame looks this parameter up when it is built, so the fixture's frame, made without it,
    // has to be replaced.
    model.Add("TalvoControl/Context Menu");
    frame->forget();
    frame = new KFrame(CRect(0, 0, 200, 100), nullptr, &editor); // finds the context-menu parameter
    AddControl(0, "Filter/Cutoff", -1);
    edittest::TestRows rows;
    std::vector<int> menus; // parts asked for
    KViewTypeRows::shared().setContextMenu([&](KFrame&, const CPoint&, CParameter*, int part) {
        menus.push_back(part);
        return true;
    });
    CPoint onControl(5, 5), empty(150, 50);
    EXPECT_EQ(frame->onMouseDown(onControl, kRButton), kMouseEventHandledDontNeedMovedOrUpEvents);
    EXPECT_EQ(frame->onMouseDown(empty, kRButton), kMouseEventNotHandled); // to the kit
    EXPECT_EQ(frame->onMouseDown(onControl, kLButton), kMouseEventHandled);
    edittest::TestControl* modal = AddControl(100, "Filter/Modal", 0);
    EXPECT_TRUE(frame->setModalView(modal));
    EXPECT_EQ(frame->onMouseDown(onControl, kRButton), kMouseEventHandled); // the modal view took it
    // Of the four clicks only the first asked for a menu, and part -1 was resolved to the panel's
    // part before the call.
    EXPECT_EQ(menus, (std::vector<int>{4}));
}

TEST_F(Frame, FindsViewsThroughNestedContainers)
{
    auto* outer = new CViewContainer(CRect(10, 10, 110, 90), frame);
    auto* inner = new CViewContainer(CRect(20, 20, 80, 70), frame);
    auto* deep = new CView(CRect(5, 5, 15, 15));
    deep->setMouseEnabled(false); // still found
    EXPECT_TRUE(frame->addView(outer));
    EXPECT_TRUE(outer->addView(inner));
    EXPECT_TRUE(inner->addView(deep));
    EXPECT_EQ(frame->findViewAt(40, 40), deep);
    // Inner covers 30, 30 to 90, 80 in the frame and deep only 35, 35 to 45, 45, so this point
    // belongs to inner itself.
    EXPECT_EQ(frame->findViewAt(60, 70), inner);
    EXPECT_EQ(frame->findViewAt(5, 5), nullptr);
    EXPECT_EQ(frame->getGlobalViewSize(deep), CRect(35, 35, 45, 45));
    // The point is changed by the call. It goes in as frame coordinates and comes back less
    // outer's corner at 10, 10.
    CPoint point(40, 40);
    EXPECT_EQ(frame->findContainerAt(point), inner);
    EXPECT_EQ(point, CPoint(30, 30)); // in outer's coordinates
    EXPECT_TRUE(frame->isTypeOf("KFrame") && frame->isTypeOf("CFrame"));
}

TEST_F(Frame, FirstDrawingAsksForOneMore)
{
    // The first idle draws and leaves the frame dirty again, the second draws once more, and the
    // third finds nothing to do.
    EXPECT_TRUE(frame->idle());
    EXPECT_TRUE(frame->idle());
    EXPECT_FALSE(frame->idle());
    auto* offscreen = new COffscreenContext(10, 10);
    frame->setOffscreen(offscreen);
    offscreen->forget(); // the frame keeps its own reference
    EXPECT_EQ(frame->getOffscreen()->getWidth(), 10);
    frame->setOffset(7);
    EXPECT_EQ(frame->getOffset(), 7);
    EXPECT_TRUE(frame->isDirty());
}

} // namespace
