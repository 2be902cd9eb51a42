/*
 * Writes small XML editor descriptions into a temporary application bundle, has a Manager build
 * views from them, and checks the resulting tree, the log and the pixels drawn. The Editor fixture
 * holds the shared state: the engine from its base, the manager bound to that engine and, after
 * Open, a window that owns a reference to the manager's root container. A test loads a description
 * first, opens the window next, and then sends scripted clicks and drags or sets parameters
 * directly. Parameter changes reach the pixels when idle() runs, so pixel checks follow an idle()
 * call. Tests that need several descriptions build a fresh Manager for each.
 */
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/gui/Animation.h"
#include "controlcenter/gui/Bitmap.h"
#include "controlcenter/gui/Button.h"
#include "controlcenter/gui/ColorText.h"
#include "controlcenter/gui/Container.h"
#include "controlcenter/gui/Frame.h"
#include "controlcenter/gui/Knob.h"
#include "controlcenter/engine/XMLParser.h"
#include "controlcenter/gui/Manager.h"
#include "controlcenter/gui/PatchBrowser.h"
#include "controlcenter/gui/ProgressBar.h"
#include "controlcenter/gui/RadioButton.h"
#include "controlcenter/gui/TextLabel.h"
#include "controlcenter/gui/tests/GuiTestBundle.h"
#include "framework/resources/Resource.h"
#include "platform/system/Log.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/ScriptedInput.h"

#include <functional>
#include <memory>

namespace {

using guitest::Picture;
using Morvex::GUI::Container;
using Morvex::GUI::Manager;

using guitest::kOff;
using guitest::kOn;
// Has to stay equal to the panel's backcolor #202020FF in kEditor (0x20 is 32), because the pixel
// checks take this colour as proof that nothing covers the panel.
constexpr CColor kPanel{32, 32, 32, 255};

// Gives each knob frame its own red value, so that one pixel tells which frame was drawn: frames 0
// to 4 have red 40, 80, 120, 160 and 200. The cast to 8 bits holds up to k = 5 (240); k = 6 would
// give 280 and wrap.
CColor KnobFrame(int k)
{
    const auto grey = static_cast<uint8_t>(40 + 40 * k);
    return CColor{grey, 0, 0, 255};
}

// Positions are relative to the enclosing container, so a test adds the panel's offset of 10 to
// get window coordinates: the knob at left 20 covers window columns 30 to 39. Switch and Level are
// each bound to two views, which lets one input be seen in both. Moving or reordering an element
// breaks the child indexes and the pixel positions used below.
const char kEditor[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<editor>
  <frame id="main" width="200" height="120">
    <container id="panel" width="180" height="100" left="10" top="10" backcolor="#202020FF">
      <control type="button" parameter="CC/S/Switch" bitmap="PNG/button.png" left="0" top="0" width="10" height="10"/>
      <control type="knob" parameter="CC/S/Level" bitmap="PNG/knob.png" left="20" top="0" width="10" height="10"/>
      <control type="radio" parameter="CC/S/Mode" value="2" bitmap="PNG/button.png" left="40" top="0" width="10" height="10"/>
      <control type="animation" parameter="CC/S/Level" bitmap="PNG/knob.png" left="60" top="0" width="10" height="10"/>
      <control type="progressbar" parameter="CC/S/Progress" forecolor="#FF0000FF" backcolor="#0000FFFF"
               left="0" top="20" width="101" height="5"/>
      <control type="textlabel" parameter="CC/S/Name" bitmap="PNG/font.png" left="0" top="30" width="60" height="12"/>
      <container left="120" top="40" width="40" height="40" backcolor="#00FF00FF" expression="CC/Shown">
        <control type="button" parameter="CC/S/Switch" bitmap="PNG/button.png" left="0" top="0" width="10" height="10"/>
      </container>
    </container>
  </frame>
</editor>
)";

// Member order matters here: the base class supplies the temporary root and the engine before the
// manager takes the engine's address, and the window, declared last, is destroyed first, while the
// manager and the engine still exist.
class Editor : public guitest::Bundle {
protected:
    void SetUp() override
    {
        // Runs first because it checks that the bundle exists and loads the engine's parameters;
        // the pictures below are saved into that bundle.
        guitest::Bundle::SetUp();
        // Two states of 10 rows each, off above on, so a 10 x 10 button shows kOff for value 0 and
        // kOn for value 1.
        AddPicture("button.png", Picture(10, 20, kOff).Fill(CRect(0, 10, 10, 20), kOn));
        Picture knob(10, 50);
        // Five frames for the five values 0 to 4 of Level, so the frame number shown equals the
        // parameter's value.
        for (int k = 0; k < 5; ++k)
            knob.Fill(CRect(0, 10 * k, 10, 10 * k + 10), KnobFrame(k));
        AddPicture("knob.png", knob);
        AddPicture("font.png", guitest::FontPicture(12, guitest::TestWidths()));
    }
    // Loads a description from the bundle's "XML/Editor.xml".
    bool Load(const std::string& text)
    {
        // EXPECT is used because ASSERT needs a function returning void. The file goes straight
        // into the resources directory, while the lookup below asks for it under "XML/".
        EXPECT_TRUE(root.WriteFile(guitest::kResources + "Editor.xml", text));
        Morvex::IO::Resource resource("XML/Editor.xml");
        return manager.LoadFromXML(resource);
    }
    // A description of one frame holding the given elements.
    bool LoadFrame(const std::string& body) { return Load("<editor><frame width=\"100\" height=\"80\">" + body + "</frame></editor>"); }
    // Puts the root container into a window frame and draws it.
    void Open()
    {
        // The window takes its size from the manager, so a description must have been loaded
        // before this.
        window = std::make_unique<Morvex::GUI::Frame>(CRect(0, 0, manager.GetWidth(), manager.GetHeight()), nullptr,
                                                      nullptr);
        // addView takes over one reference, which the window gives back when it goes. The extra
        // one taken here keeps the manager's own reference intact, so the container is not
        // released twice.
        manager.GetRootContainer()->remember();
        EXPECT_TRUE(window->addView(manager.GetRootContainer()));
        // This first pass does the initial drawing; without it At() would read a window that shows
        // none of the views yet.
        ASSERT_TRUE(window->idle());
    }
    CColor At(CCoord x, CCoord y) const { return window->getContext()->getPoint(CPoint(x, y)); }
    // The returned view is borrowed, not referenced. Child() casts this one to Container without a
    // check, so it may be used only with descriptions whose first view is a container, such as
    // kEditor.
    CView* Panel() const { return manager.GetRootContainer()->getView(0); }
    CView* Child(int i) const { return static_cast<Container*>(Panel())->getView(i); }

    Manager manager{&engine};
    std::unique_ptr<Morvex::GUI::Frame> window;
};

TEST_F(Editor, BuildsTheViewTreeBoundToTheEngine)
{
    // The capture has to exist before Load, since the lines checked here are logged while the
    // description is read.
    platform::log::Capture log;
    ASSERT_TRUE(Load(kEditor));
    EXPECT_TRUE(log.Contains("XML Init: 'memblock'"));
    EXPECT_TRUE(log.Contains("XML EOF reached"));
    EXPECT_FALSE(log.Contains("not found"));
    EXPECT_EQ(manager.GetWidth(), 200);
    EXPECT_EQ(manager.GetHeight(), 120);

    Container* root = manager.GetRootContainer();
    ASSERT_EQ(root->getNbViews(), 1);
    auto* panel = dynamic_cast<Container*>(Panel());
    ASSERT_NE(panel, nullptr);
    // The description gives an origin and a size, the view keeps edges: left 10 plus width 180
    // gives 190, top 10 plus height 100 gives 110.
    EXPECT_EQ(panel->getViewSize(), CRect(10, 10, 190, 110));
    EXPECT_EQ(panel->getBackgroundColor(), kPanel);
    // Six controls and the nested container. This is an ASSERT because the code below indexes all
    // seven children.
    ASSERT_EQ(panel->getNbViews(), 7);

    struct Expected {
        // The type test is done while the table is filled, since each row needs a cast to a
        // different class; the loop then only reads the result.
        bool isRightKind;
        const char* parameter;
        CRect rect;
    } expected[] = {
        {dynamic_cast<Morvex::GUI::Button*>(Child(0)) != nullptr, "Switch", {0, 0, 10, 10}},
        {dynamic_cast<Morvex::GUI::Knob*>(Child(1)) != nullptr, "Level", {20, 0, 30, 10}},
        {dynamic_cast<Morvex::GUI::RadioButton*>(Child(2)) != nullptr, "Mode", {40, 0, 50, 10}},
        {dynamic_cast<Morvex::GUI::Animation*>(Child(3)) != nullptr, "Level", {60, 0, 70, 10}},
        {dynamic_cast<Morvex::GUI::ProgressBar*>(Child(4)) != nullptr, "Progress", {0, 20, 101, 25}},
        {dynamic_cast<Morvex::GUI::TextLabel*>(Child(5)) != nullptr, "Name", {0, 30, 60, 42}},
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(expected[i].isRightKind) << i;
        auto* bound = dynamic_cast<Morvex::GUI::ControlEx*>(Child(i));
        ASSERT_NE(bound, nullptr);
        // Compares addresses: the view must be bound to the engine's own parameter object, not
        // merely to one with the same name or value.
        EXPECT_EQ(bound->GetParameter(), P(expected[i].parameter)) << i;
        EXPECT_EQ(Child(i)->getViewSize(), expected[i].rect) << i;
    }
    EXPECT_EQ(static_cast<Morvex::GUI::RadioButton*>(Child(2))->GetRadioValue(), 2);
    auto* hidden = dynamic_cast<Container*>(Child(6));
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->IsVisible()); // CC/Shown follows Switch, 0
    EXPECT_EQ(hidden->getNbViews(), 1);
}

// Window points are the panel's offset plus the child's position. The nested container starts at
// 130,50 in the window, so 135,55 falls on its button and 145,65 on its bare green background.
// While it is hidden, the first of these points shows the panel's colour.
TEST_F(Editor, ScriptedInputChangesParametersAndTheWindowRedraws)
{
    ASSERT_TRUE(Load(kEditor));
    Open();
    EXPECT_EQ(At(15, 15), kOff);
    EXPECT_EQ(At(35, 15), KnobFrame(0));
    EXPECT_EQ(At(55, 15), kOff);
    EXPECT_EQ(At(135, 55), kPanel); // the hidden container

    // A click on the button sets its parameter; the expression shows the
    // container, whose own button follows the same parameter.
    platform::vstgui::Click(window.get(), CPoint(15, 15));
    EXPECT_EQ(P("Switch")->GetValue(0), 1);
    // idle() returns true when it had something to redraw, so this also proves that the click
    // marked the views as changed.
    EXPECT_TRUE(window->idle());
    EXPECT_EQ(At(15, 15), kOn);
    EXPECT_EQ(At(145, 65), CColor({0, 255, 0, 255}));
    EXPECT_EQ(At(135, 55), kOn);

    // Dragging the knob half its range up sets 2 of 0..4: the knob and the
    // animation on the same parameter show frame 2.
    platform::vstgui::Drag(window.get(), CPoint(35, 15), CPoint(35, 15 - CKnob::kDragRange / 2));
    // Upward drags have falling y and raise the value. Half of kDragRange covers half of the range
    // 0..4, which gives 2 from a start at 0.
    EXPECT_EQ(P("Level")->GetValue(0), 2);
    EXPECT_TRUE(window->idle());
    EXPECT_EQ(At(35, 15), KnobFrame(2));
    EXPECT_EQ(At(75, 15), KnobFrame(2));

    platform::vstgui::Click(window.get(), CPoint(55, 15));
    EXPECT_EQ(P("Mode")->GetValue(0), 2);
    EXPECT_TRUE(window->idle());
    EXPECT_EQ(At(55, 15), kOn);

    // A change made in the engine reaches the window at the next idle pass.
    P("Progress")->SetValue(0, 50, 0);
    EXPECT_TRUE(window->idle());
    // At 50 of 100 the first 50 of the bar's 101 columns are filled: column 49 is the last one in
    // the fore colour and column 50 the first in the back colour. Row 32 is inside the bar, whose
    // rows run from 30 to 34 in the window.
    EXPECT_EQ(At(10 + 49, 32), kRedCColor);
    EXPECT_EQ(At(10 + 50, 32), kBlueCColor);
    // Nothing has changed since the last pass, so there is nothing to redraw; a true here would
    // mean that a view keeps marking itself as changed.
    EXPECT_FALSE(window->idle());
}

// The program sets a radio group's value (as a boot's end opens a page) and
// the user presses the radio of that value before the window redraws: the
// value stays (before, the press told the manager the value of the last
// drawing, which set the old value back). A press on another radio, drawn or
// not, sets that radio's value.
TEST_F(Editor, ARadioPressedBeforeTheRedrawSetsItsOwnValue)
{
    ASSERT_TRUE(LoadFrame(R"(<control type="radio" parameter="CC/S/Mode" value="0" bitmap="PNG/button.png" left="0" top="0" width="10" height="10"/>
        <control type="radio" parameter="CC/S/Mode" value="1" bitmap="PNG/button.png" left="20" top="0" width="10" height="10"/>
        <control type="radio" parameter="CC/S/Mode" value="2" bitmap="PNG/button.png" left="40" top="0" width="10" height="10"/>)"));
    Open();
    // The radios for values 0, 1 and 2 are hit at x = 5, 25 and 45. The repeated {-1, 25, 1} step
    // presses the radio already selected, which must leave 1 rather than toggle it. The last step
    // sets 2 and presses the radio for 1, so the press must win over the program's value.
    struct Step {
        int setByTheProgram; // -1: nothing
        CCoord pressedAt;
        int value;
    } steps[] = {{2, 45, 2}, {-1, 25, 1}, {-1, 25, 1}, {0, 5, 0}, {2, 25, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.pressedAt);
        if (step.setByTheProgram >= 0)
            P("Mode")->SetValue(0, step.setByTheProgram, 0);
        // No idle() call may be added to this loop: the press has to arrive while the program's
        // new value is still waiting to be redrawn.
        platform::vstgui::Click(window.get(), CPoint(step.pressedAt, 5));
        EXPECT_EQ(P("Mode")->GetValue(0), step.value);
    }
    EXPECT_TRUE(window->idle());
    EXPECT_EQ(At(25, 5), kOn);
}

// The program sets a control's parameter and the user presses the control
// before the window redraws: the press starts from the parameter's value
// (before, from the last drawing: the button set the value the program had
// just set back, the knob's drag began at the old value).
TEST_F(Editor, APressBeforeTheRedrawStartsFromTheParametersValue)
{
    ASSERT_TRUE(LoadFrame(R"(<control type="button" parameter="CC/S/Switch" bitmap="PNG/button.png" left="0" top="0" width="10" height="10"/>
        <control type="knob" parameter="CC/S/Level" bitmap="PNG/knob.png" left="20" top="0" width="10" height="10"/>)"));
    Open();
    struct Step {
        const char* parameter;
        int setByTheProgram;
        // Kept as a function so that the press runs after the loop has set the parameter. From 4,
        // a drag down by half the range takes off 2 and leaves 2; from 0, a drag up by a quarter
        // adds 1. Either drag would give another result if it began at a different value.
        std::function<void()> press;
        int value;
    } steps[] = {
        {"Switch", 1, [&] { platform::vstgui::Click(window.get(), CPoint(5, 5)); }, 0},
        {"Switch", 0, [&] { platform::vstgui::Click(window.get(), CPoint(5, 5)); }, 1},
        {"Level", 4, [&] { platform::vstgui::Drag(window.get(), CPoint(25, 5), CPoint(25, 5 + CKnob::kDragRange / 2)); }, 2},
        {"Level", 0, [&] { platform::vstgui::Drag(window.get(), CPoint(25, 5), CPoint(25, 5 - CKnob::kDragRange / 4)); }, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.parameter) + " " + std::to_string(step.setByTheProgram));
        P(step.parameter)->SetValue(0, step.setByTheProgram, 0);
        step.press();
        EXPECT_EQ(P(step.parameter)->GetValue(0), step.value);
    }
}

TEST_F(Editor, TextLabelShowsTheValueTextInTheBitmapFont)
{
    ASSERT_TRUE(Load(kEditor));
    Open();
    // The test font fills the glyph of band k with red k + 1, so the red channel identifies the
    // character: 'A' is band 33 and reads 34. The offset 10 is the panel's left edge, and 40 is
    // the label's top row in the window.
    const auto glyph = [this](CCoord x) { return At(10 + x, 40).red; };
    EXPECT_EQ(glyph(0), guitest::Band('A') + 1); // "Ab"
    // 'A' is 5 columns wide, so the next character starts at column 5. In "A B" below, the space
    // adds 3 more and 'B' starts at column 8.
    EXPECT_EQ(glyph(5), guitest::Band('b') + 1);
    P("Name")->SetValue(0, 2, 0); // "A B"
    window->idle();
    EXPECT_EQ(glyph(8), guitest::Band('B') + 1);
}

// For a control, width sets the right edge from the left edge known so far, and a later left moves
// the left edge alone: width 40 then left 10 gives 10..40, whereas left 10 then width 40 gives
// 10..50. A container gives 10..50 even with the size first. The other rows show that hexadecimal
// is read, that a negative position becomes 0, that a huge one stops at kMaxCoordinate, and that a
// side without a size is 10 long.
TEST_F(Editor, RectanglesFollowTheAttributeOrder)
{
    struct Case {
        const char* element;
        CRect rect;
    } cases[] = {
        {R"(<control type="button" bitmap="PNG/button.png" width="40" height="40" left="10" top="10"/>)",
         {10, 10, 40, 40}},
        {R"(<control type="button" bitmap="PNG/button.png" left="10" top="10" width="40" height="40"/>)",
         {10, 10, 50, 50}},
        {R"(<container width="40" height="40" left="10" top="10"/>)", {10, 10, 50, 50}},
        {R"(<container left="0x10" top="99999999999" width="5"/>)", {16, Manager::kMaxCoordinate, 21,
                                                                     Manager::kMaxCoordinate + 10}},
        {R"(<control type="button" bitmap="PNG/button.png" left="-5"/>)", {0, 0, 10, 10}},
    };
    for (const Case& c : cases) {
        // A new manager for each case, so that no view or frame size is carried over from the case
        // before.
        Manager fresh(&engine);
        ASSERT_TRUE(root.WriteFile(guitest::kResources + "Editor.xml",
                                   std::string("<editor><frame>") + c.element + "</frame></editor>"));
        Morvex::IO::Resource resource("XML/Editor.xml");
        ASSERT_TRUE(fresh.LoadFromXML(resource));
        ASSERT_EQ(fresh.GetRootContainer()->getNbViews(), 1) << c.element;
        EXPECT_EQ(fresh.GetRootContainer()->getView(0)->getViewSize(), c.rect) << c.element;
        EXPECT_EQ(fresh.GetWidth(), 50); // a frame without a size
        EXPECT_EQ(fresh.GetHeight(), 50);
    }
}

// The reader's limits (Manager.h), each past its bound: nesting ends the
// parse with a logged error and keeps the views built before; menus past the
// total of values are not created. (Before, 300 nested containers were all
// built, the kit recursing once per level; five menus of 65536 values were
// all built.)
TEST_F(Editor, TheReaderHoldsItsLimits)
{
    // A separate engine, because these cases need parameters with far more values than the
    // fixture's description has. It is declared outside the loop and so outlives each manager that
    // points to it.
    Morvex::LogicEngine::Core wide;
    wide.Init(65536);
    const std::string wideText = R"(<pe><domain name="W"><set name="S"><p name="Wide" max="65535"/>
        <p name="Wider" max="70000"/></set></domain></pe>)";
    ASSERT_TRUE(wide.LoadFromText(wideText.data(), wideText.size()));
    // The editor and frame elements take depths 1 and 2, so n containers reach depth n + 2 and the
    // button inside them n + 3. With kMaxDepth - 3 containers the button sits exactly on the
    // bound. With 300 the parse ends after the container at the bound itself, which leaves
    // kMaxDepth - 2 containers and no button.
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "<container width=\"20\" height=\"20\">";
        text += R"(<control type="button" bitmap="PNG/button.png"/>)";
        for (int i = 0; i < levels; ++i)
            text += "</container>";
        return text;
    };
    // Wide runs from 0 to 65535 and so has 65536 values; four such menus make exactly 262144, the
    // permitted total, and a fifth is refused. Wider has 70001 values: one such menu is still
    // created, with its entries cut to the first 65536.
    auto menus = [](int count, const char* parameter) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += std::string(R"(<control type="menu" parameter="W/S/)") + parameter + R"("/>)";
        return text;
    };
    // The containers nested from the frame's first child down.
    auto depth = [](Container* root) {
        int levels = 0;
        // The walk ends at the first view that is not a container: the button in the case at the
        // bound, or no view at all in an innermost container that stayed empty.
        for (CView* view = root->getView(0); auto* inner = dynamic_cast<Container*>(view);
             view = inner->getView(0))
            ++levels;
        return levels;
    };
    struct Case {
        const char* what;
        std::string body;
        // Null means that the case must log no line containing "Error".
        const char* log; // logged once
        std::function<void(Manager&)> check;
    } cases[] = {
        {"nesting at the bound", nested(Morvex::XML::Parser::kMaxDepth - 3), nullptr,
         [&](Manager& m) { EXPECT_EQ(depth(m.GetRootContainer()), Morvex::XML::Parser::kMaxDepth - 3); }},
        {"nesting past the bound", nested(300), "XML Parser Error #12: 'elements nested deeper than 256",
         [&](Manager& m) { EXPECT_EQ(depth(m.GetRootContainer()), Morvex::XML::Parser::kMaxDepth - 2); }},
        {"menus up to the total", menus(4, "Wide"), nullptr,
         [](Manager& m) { EXPECT_EQ(m.GetRootContainer()->getNbViews(), 4); }},
        {"menus past the total", menus(5, "Wide"),
         "Menu of 65536 values not created: the menus would hold more than 262144 values in all",
         [](Manager& m) { EXPECT_EQ(m.GetRootContainer()->getNbViews(), 4); }},
        {"a menu past its own limit", menus(1, "Wider"), "Menu of 70001 values: only the first 65536 get entries",
         [](Manager& m) { EXPECT_EQ(m.GetRootContainer()->getNbViews(), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Manager fresh(&wide);
        platform::log::Capture log;
        ASSERT_TRUE(root.WriteFile(guitest::kResources + "Editor.xml",
                                   "<editor><frame width=\"40\" height=\"40\">" + c.body + "</frame></editor>"));
        Morvex::IO::Resource resource("XML/Editor.xml");
        // Loading succeeds even when the parse stops with an error, because the views built up to
        // that point are kept; the log is what tells the two outcomes apart.
        ASSERT_TRUE(fresh.LoadFromXML(resource));
        if (c.log)
            EXPECT_EQ(log.Count(c.log), 1u) << log.Text().substr(0, 1000);
        else
            EXPECT_FALSE(log.Contains("Error")) << log.Text().substr(0, 1000);
        c.check(fresh);
        // The window shows, takes a click and closes.
        Morvex::GUI::Frame shown(CRect(0, 0, 40, 40), nullptr, nullptr);
        // As in Open(), the window gets a reference of its own. It is declared after the manager
        // and so is destroyed before it, which also tests that the deepest permitted tree can be
        // taken down.
        fresh.GetRootContainer()->remember();
        ASSERT_TRUE(shown.addView(fresh.GetRootContainer()));
        shown.idle();
        // The menu's answer is scripted before the click, because a menu opened by the click needs
        // it during that call. The cases without menus leave the answer unused, so it is cleared
        // at the end of each round and cannot reach a later one.
        platform::vstgui::DismissMenu();
        platform::vstgui::Click(&shown, CPoint(5, 5));
        shown.idle();
        platform::vstgui::ClearMenuChoices();
    }
}

// Shows which faults stop a control from being built. A parameter or expression name that is not
// found is logged and the control is still created without it; a missing bitmap attribute prevents
// a button, but a bitmap whose file is missing does not. A control without a type is reported as
// type 'container'.
TEST_F(Editor, DescriptionFaultsAreLoggedAndSkipped)
{
    struct Case {
        const char* body;
        const char* message;
        // -1 leaves the count unchecked, for the malformed document where the logged parser error
        // is what matters.
        int views; // built in the frame
    } cases[] = {
        {R"(<control type="slider" bitmap="PNG/button.png"/>)", "Unknown control type 'slider'", 0},
        {R"(<control bitmap="PNG/button.png"/>)", "Unknown control type 'container'", 0},
        {R"(<control type="button" parameter="CC/S/Nope" bitmap="PNG/button.png"/>)",
         "parameter 'CC/S/Nope' not found!", 1},
        {R"(<control type="button" expression="CC/Nope" bitmap="PNG/button.png"/>)", "expression 'CC/Nope' not found!",
         1},
        {R"(<control type="button"/>)", "Control of type 'button' has no bitmap, not created", 0},
        {R"(<control type="animation" bitmap="PNG/knob.png"/>)", "has no parameter", 0},
        {R"(<control type="textlabel" bitmap="PNG/font.png"/>)", "has no parameter", 0},
        {R"(<control type="animbutton" parameter="CC/S/Mode" bitmap="PNG/knob.png"/>)", "has no background", 0},
        {R"(<control type="menu"/>)", "Control of type 'menu' has no parameter", 0},
        {R"(<control type="textlabel"/>)", "", 1},
        {R"(<control type="textlabel" parameter="CC/S/Name" value="7" bitmap="PNG/font.png"/>)",
         "Text label alignment 7 is none of 0..2, left used", 1},
        {R"(<control type="button" bitmap="PNG/missing.png"/>)", "", 1}, // created, draws nothing
        {R"(<container><control type="knob" bitmap="PNG/knob.png" <oops/></container>)", "XML Parser Error #", -1},
    };
    for (const Case& c : cases) {
        Manager fresh(&engine);
        platform::log::Capture log;
        ASSERT_TRUE(root.WriteFile(guitest::kResources + "Editor.xml",
                                   std::string("<editor><frame>") + c.body + "</frame></editor>"));
        Morvex::IO::Resource resource("XML/Editor.xml");
        // A fault inside the description does not make the load fail, not even broken XML; false
        // is kept for a source that could not be opened, as the next test shows.
        EXPECT_TRUE(fresh.LoadFromXML(resource));
        EXPECT_TRUE(log.Contains(c.message)) << c.body << "\n" << log.Text();
        if (c.views >= 0) {
            EXPECT_EQ(fresh.GetRootContainer()->getNbViews(), c.views) << c.body;
        }
    }
}

TEST_F(Editor, UnopenedSourcesBuildNothing)
{
    Morvex::IO::Resource missing("XML/Missing.xml");
    EXPECT_FALSE(manager.LoadFromXML(missing));
    // Started after the first attempt, so the parser error found below comes from the load by
    // path.
    platform::log::Capture log;
    EXPECT_FALSE(manager.LoadFromXML("/nowhere/Editor.xml"));
    EXPECT_TRUE(log.Contains("XML Parser Error #"));
    // The root container exists before any successful load, so it can be asked for its views even
    // now.
    EXPECT_EQ(manager.GetRootContainer()->getNbViews(), 0);

    ASSERT_TRUE(root.WriteFile("/Users/Shared/Editor.xml", kEditor));
    // The same manager loads successfully after two failed attempts, so a failure leaves nothing
    // behind that blocks a later load.
    EXPECT_TRUE(manager.LoadFromXML("/Users/Shared/Editor.xml"));
    EXPECT_EQ(manager.GetWidth(), 200);
}

TEST_F(Editor, ElementsReadByTheirPlaceInTheNesting)
{
    // Another name as the frame's first child sizes the frame.
    platform::log::Capture log;
    // The element's width and height go to the frame, replacing the 100 x 80 that LoadFrame
    // writes, and no view is made for it.
    ASSERT_TRUE(LoadFrame(R"(<panel width="70" height="30"/>)"));
    EXPECT_EQ(manager.GetWidth(), 70);
    EXPECT_EQ(manager.GetRootContainer()->getNbViews(), 0);
    EXPECT_TRUE(log.Contains("Editor description: unknown element 'panel' as the frame's first child"));

    // Inside a container it is a container with a transparent background.
    Manager second(&engine);
    // The capture above is still active, so the message for this second load is looked up in the
    // same log.
    ASSERT_TRUE(root.WriteFile(guitest::kResources + "Editor.xml",
                               R"(<editor><frame><container><panel width="5"/></container></frame></editor>)"));
    Morvex::IO::Resource resource("XML/Editor.xml");
    ASSERT_TRUE(second.LoadFromXML(resource));
    auto* outer = static_cast<Container*>(second.GetRootContainer()->getView(0));
    EXPECT_TRUE(log.Contains("Editor description: unknown element 'panel' is read as a container"));
    ASSERT_EQ(outer->getNbViews(), 1);
    EXPECT_EQ(static_cast<Container*>(outer->getView(0))->getBackgroundColor(), kTransparentCColor);
}

// The inner knob is not nested in the button but added beside it in the container, giving that
// container two views. By the time both controls have ended, the container counts as closed, so
// the button after them goes to the frame, although the text still has it inside the container.
TEST_F(Editor, AnElementInsideAControlClosesItsContainerEarly)
{
    platform::log::Capture log;
    ASSERT_TRUE(LoadFrame(R"(<container>
        <control type="button" bitmap="PNG/button.png"><control type="knob" bitmap="PNG/knob.png"/></control>
        <control type="button" bitmap="PNG/button.png"/>
      </container>)"));
    Container* rootContainer = manager.GetRootContainer();
    ASSERT_EQ(rootContainer->getNbViews(), 2); // the last button landed in the frame
    auto* inner = static_cast<Container*>(rootContainer->getView(0));
    EXPECT_EQ(inner->getNbViews(), 2);
    EXPECT_NE(dynamic_cast<Morvex::GUI::Knob*>(inner->getView(1)), nullptr);
    EXPECT_EQ(log.Count("Editor description: element 'control' inside a control"), 1u);
}

TEST_F(Editor, BitmapsAreSharedByName)
{
    ASSERT_TRUE(LoadFrame(R"(<control type="knob" bitmap="PNG/knob.png" font="PNG/font.png"/>
        <control type="animation" parameter="CC/S/Level" bitmap="PNG/knob.png"/>)"));
    Morvex::GUI::Bitmap* knob = manager.GetBitmap("PNG/knob.png");
    // GetBitmap lends its pointer without adding a reference, so the call just above does not show
    // in the count and the result must not be forgotten.
    EXPECT_EQ(knob->getNbReference(), 3); // the cache and both views
    EXPECT_TRUE(manager.GetBitmap("PNG/font.png")->isLoaded());
    // One reference, the cache's: the knob names this picture as its font but does not hold it.
    EXPECT_EQ(manager.GetBitmap("PNG/font.png")->getNbReference(), 1);
    Morvex::GUI::Bitmap* missing = manager.GetBitmap("PNG/none.png");
    // A picture that cannot be loaded still gives an object, not null, and that object is cached
    // as well: the second request returns the same address.
    EXPECT_FALSE(missing->isLoaded());
    EXPECT_EQ(manager.GetBitmap("PNG/none.png"), missing);
}

TEST_F(Editor, PartIsReadButEveryControlFollowsInstanceZero)
{
    // Pair has two instances, so part 1 names one that exists; the control stays on instance 0 all
    // the same.
    ASSERT_TRUE(LoadFrame(R"(<control type="button" parameter="CC/S/Pair" part="1" bitmap="PNG/button.png"/>)"));
    auto* button = dynamic_cast<Morvex::GUI::Button*>(manager.GetRootContainer()->getView(0));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetInstance(), 0);
}

// The leading # is optional and both letter cases are read. Channels missing at the end keep their
// defaults, 0 for a colour and 255 for alpha, which is why null gives opaque black. A single digit
// counts as the high half of its pair, so "#1" gives red 0x10.
TEST(ColorText, ReadsPairsOfHexDigits)
{
    struct Case {
        const char* text;
        CColor color;
    } cases[] = {
        {"#102030FF", {0x10, 0x20, 0x30, 0xff}},
        {"a0B0c0d0", {0xa0, 0xb0, 0xc0, 0xd0}},
        {"#1G000000", {15, 0, 0, 0}},     // a non-digit counts -1: 16 * 1 - 1
        {"#G0000000", {0xf0, 0, 0, 0}},   // (16 * -1 + 0) modulo 256
        {"#102030", {0x10, 0x20, 0x30, 255}},
        {"#1", {0x10, 0, 0, 255}},
        {"", {0, 0, 0, 255}},
        {nullptr, {0, 0, 0, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Morvex::GUI::stringToCColor(c.text), c.color) << (c.text ? c.text : "(null)");
}

} // namespace
