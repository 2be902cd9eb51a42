#include "plugin/editor/tests/EditFrameFixture.h"

#include "plugin/editor/KTextFields.h"
#include "plugin/model/Parameter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using edittest::EditFrame;
using skintest::Picture;
using Tag = KEditFrame::Tag;

const std::string kPanelLayout =
    "<Container Name='box'><Size left='100' top='20' width='120' height='100'/></Container>"
    "<Knob Name='knob' Parameter='Filter/Cutoff' NormalBack='strip.png'>"
    "<Size left='10' top='10' width='40' height='40'/></Knob>"
    "<Button Name='button' NormalBack='button.png'><Size left='10' top='150' width='20' height='20'/></Button>"
    "<StaticText Name='text'><Size left='240' top='20' width='40' height='12'/></StaticText>";

class KEditFramePanel : public EditFrame {
protected:
    void SetUp() override
    {
        EditFrame::SetUp();
        AddPicture("strip.png", Picture(40, 4096, kRedCColor));
        AddPicture("button.png", Picture(30, 60, kBlueCColor));
    }
    void OpenInLayoutMode()
    {
        OpenEditing(kPanelLayout);
        Switch(Tag::kTagLayoutMode, true);
    }
};

TEST_F(KEditFramePanel, EditsGoIntoTheSelectedViewsObject)
{
    OpenInLayoutMode();
    Select(CPoint(20, 20));
    KViewObject* knob = Object("knob");
    ASSERT_EQ(frame->getSelection(), knob->getView());
    EXPECT_EQ(FieldText(Tag::kTagName), "knob");
    EXPECT_EQ(FieldText(Tag::kTagPart), "0"); // part -1 shows as 0
    EXPECT_EQ(FieldText(Tag::kTagWidth), "40.000000");

    struct Case {
        long tag;
        const char* typed;
        std::function<void()> check;
    } cases[] = {
        {Tag::kTagGridH, "10.7", [&] { EXPECT_EQ(frame->getGridH(), 10.0); }}, // whole numbers only
        {Tag::kTagForeRed, "300", [&] { EXPECT_EQ(knob->getColorProperty("ForeColor").red, 255); }}, // kept in the byte
        {Tag::kTagBackGreen, "-4", [&] { EXPECT_EQ(knob->getColorProperty("BackColor").green, 0); }},
        {Tag::kTagPart, "0", [&] { EXPECT_EQ(knob->getLongProperty("Part"), -1); }},
        {Tag::kTagPart, "3", [&] { EXPECT_EQ(knob->getLongProperty("Part"), 2); }},
        {Tag::kTagName, "Cutoff Knob", [&] { EXPECT_EQ(knob->getStringProperty("Name"), "Cutoff Knob"); }},
        {Tag::kTagLeft, "30", [&] { EXPECT_EQ(knob->getView()->getViewSize(), CRect(30, 10, 70, 50)); }},
        {Tag::kTagHeight, "25", [&] { EXPECT_EQ(knob->getView()->getViewSize(), CRect(30, 10, 70, 35)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " in " + std::to_string(c.tag));
        Type(c.tag, c.typed);
        c.check();
    }

    Choose(Tag::kTagParameter, {"*none*"});
    EXPECT_EQ(knob->getStringProperty("Parameter"), "");
    EXPECT_EQ(knob->getControl()->getParameter(), nullptr);
}

// A part typed into the panel is 0 (the panel's part) or 1..16: any other
// number (one beyond an int would wrap onto a real part when the view is
// bound, the lowest overflowed the "- 1") leaves the view's part as it was.
TEST_F(KEditFramePanel, ATypedPartThatNamesNoPartLeavesThePartAsItWas)
{
    OpenInLayoutMode();
    Select(CPoint(20, 20));
    KViewObject* knob = Object("knob");
    Type(Tag::kTagPart, "3");
    ASSERT_EQ(knob->getLongProperty("Part"), 2);
    for (const char* typed : {"17", "-1", "4294967299", "-9223372036854775808", "99999999999999999999"}) {
        SCOPED_TRACE(typed);
        Type(Tag::kTagPart, typed);
        EXPECT_EQ(knob->getLongProperty("Part"), 2);
    }
    Type(Tag::kTagPart, "16");
    EXPECT_EQ(knob->getLongProperty("Part"), 15);
}

// The largest part a layout can hold shows in the panel's field without
// overflowing the "+ 1" (the field shows it as read).
TEST_F(KEditFramePanel, TheLargestLayoutPartShowsWithoutOverflow)
{
    OpenEditing("<Knob Name='knob' Parameter='Filter/Cutoff' Part='9223372036854775807'>"
                "<Size left='10' top='10' width='40' height='40'/></Knob>");
    Switch(Tag::kTagLayoutMode, true);
    Select(CPoint(20, 20));
    EXPECT_EQ(FieldText(Tag::kTagPart), "9223372036854775807");
}

// A layout's edges beyond what a view's coordinates hold are kept within
// +-2^30 (a width from two edges fits too), not converted past their range.
TEST_F(KEditFramePanel, ALayoutSizeBeyondTheCoordinatesIsKeptInsideThem)
{
    OpenEditing("<Knob Name='knob' Parameter='Filter/Cutoff'>"
                "<Size left='10' top='-99999999999' width='99999999999' height='40'/></Knob>");
    const CRect size = View("knob")->getViewSize();
    EXPECT_EQ(size.left, 10);
    EXPECT_EQ(size.top, -(1 << 30));
    EXPECT_EQ(size.right, 1 << 30);
}

// A layout's frame size the editor's 16-bit window cannot hold opens the
// editor at its default size instead of a wrapped, negative one.
TEST_F(KEditFramePanel, ALayoutFrameSizeBeyondTheWindowOpensAtTheDefaultSize)
{
    OpenEditing(kPanelLayout, 40000, 70000);
    ERect* rect = nullptr;
    ASSERT_TRUE(editor->getRect(&rect));
    EXPECT_GT(rect->right, rect->left);
    EXPECT_GT(rect->bottom, rect->top);
    EXPECT_GT(frame->getLayoutRect().width(), 0);
}

TEST_F(KEditFramePanel, AGridSpacingOfZeroLeavesThatAxisUnsnapped)
{
    OpenInLayoutMode();
    Switch(Tag::kTagGrid, true);
    Type(Tag::kTagGridH, "0");
    Type(Tag::kTagGridV, "10");
    Drag(CPoint(20, 20), {CPoint(33, 27)}); // to (23, 17)
    EXPECT_EQ(View("knob")->getViewSize(), CRect(23, 11, 63, 51)); // vertical: 1 - 17 mod 10
    EXPECT_EQ(frame->getGridH(), 0.0);
}

TEST_F(KEditFramePanel, BitmapSizeFollowsTheFilmStripOrTheButtonsHalf)
{
    OpenInLayoutMode();
    struct Case {
        CPoint at;
        const char* name;
        double width, height;
    } cases[] = {
        {CPoint(20, 20), "knob", 40, 64},      // 4096 / 64
        {CPoint(15, 155), "button", 30, 30},   // half of 60
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.at);
        Switch(Tag::kTagBitmapSize, true);
        const KRect size = Object(c.name)->getRectProperty("Size");
        EXPECT_EQ(size.right - size.left, c.width);
        EXPECT_EQ(size.bottom - size.top, c.height);
        EXPECT_EQ(dynamic_cast<CControl*>(frame->getEditControl(Tag::kTagBitmapSize))->getValue(), 0.f);
        EXPECT_EQ(FieldText(Tag::kTagHeight), std::to_string(static_cast<int>(c.height)) + ".000000");
    }
}

// The panel's fixed controls stand where its table places them; the colour
// captions below their sliders included.
TEST_F(KEditFramePanel, FixedControlsStandWhereThePanelTablePlacesThem)
{
    OpenInLayoutMode();
    struct Case {
        long tag;
        const char* caption;
        CRect size;
    } cases[] = {
        {28, "Fore", CRect(40, 200, 100, 212)}, {32, "Back", CRect(120, 200, 180, 212)},
        {27, "B", CRect(80, 180, 100, 192)},    {33, "Shad", CRect(180, 180, 200, 192)},
        {16, "Name", CRect(0, 60, 175, 72)},
    };
    for (const Case& c : cases) {
        CView* control = frame->getEditControl(c.tag);
        ASSERT_NE(control, nullptr) << c.caption;
        EXPECT_EQ(control->getViewSize(), c.size) << c.caption;
    }
}

TEST_F(KEditFramePanel, OnlyTheRolesTheViewHasAreShownPackedFromTheTop)
{
    OpenInLayoutMode();
    auto rowTop = [&](int role) { return frame->getEditControl(Tag::kTagFirstRole + 7 * role)->getViewSize().top; };
    auto shown = [&](int role) { return frame->getEditControl(Tag::kTagFirstRole + 7 * role)->isVisible(); };
    Select(CPoint(200, 100)); // the box: NormalBack to HoverBack
    for (int role = 0; role < 5; ++role) {
        EXPECT_TRUE(shown(role)) << role;
        EXPECT_EQ(rowTop(role), 210 + 25 * role);
    }
    EXPECT_FALSE(shown(13));

    Select(CPoint(250, 25)); // static text: NormalBack, then the fonts
    EXPECT_TRUE(shown(0));
    EXPECT_FALSE(shown(2)); // no PressedBack
    EXPECT_FALSE(frame->getLabel(Tag::kTagFirstRole + 7 * 2)->isVisible());
    EXPECT_TRUE(shown(13));
    EXPECT_EQ(rowTop(13), 235); // right below NormalBack
    EXPECT_EQ(frame->getLabel(Tag::kTagFirstRole + 7 * 13)->getViewSize().top, 248);

    Select(CPoint(20, 20));
    EXPECT_EQ(FieldText(Tag::kTagFirstRole), "strip.png");
    Type(Tag::kTagFirstRole, "button.png"); // the knob's NormalBack
    EXPECT_EQ(Object("knob")->getStringProperty("NormalBack"), "button.png");
}

TEST_F(KEditFramePanel, TheParameterMenuRebindsTheView)
{
    OpenInLayoutMode();
    auto* menu = dynamic_cast<KMenu*>(frame->getEditControl(Tag::kTagParameter));
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> top;
    for (long i = 0; i < menu->getNbEntries(); ++i)
        top.push_back(menu->getEntry(i));
    EXPECT_EQ(top, (std::vector<std::string>{"*none*", "Filter", "Multi", "Osc"})); // map order, groups as submenus

    Select(CPoint(20, 20));
    KViewObject* knob = Object("knob");
    Choose(Tag::kTagParameter, {"Filter", "Resonance"});
    EXPECT_EQ(knob->getStringProperty("Parameter"), "Filter/Resonance");
    EXPECT_EQ(knob->getControl()->getParameter(), resonance);
    auto range = plugIn.views.findByParameter(resonance);
    ASSERT_NE(range.first, range.second);
    EXPECT_EQ(range.first->second, knob);
    auto* control = dynamic_cast<CControl*>(knob->getView());
    resonance->setValue(0, 127, false);
    EXPECT_FLOAT_EQ(control->getValue(), 1.f);
    cutoff->setValue(0, 0, false);
    EXPECT_FLOAT_EQ(control->getValue(), 1.f); // the old parameter no longer reaches it
}

TEST_F(KEditFramePanel, WithTheBackgroundSelectedThePanelEditsTheFrame)
{
    OpenEditing(kPanelLayout, 300, 200, "parameter='Osc/Shape'");
    Switch(Tag::kTagLayoutMode, true);
    Select(CPoint(250, 150));
    ASSERT_EQ(frame->getSelection(), frame);
    EXPECT_EQ(FieldText(Tag::kTagWidth), "300.000000");
    Choose(Tag::kTagParameter, {"Multi", "Panel Part"});
    EXPECT_EQ(editor->getPanelPartParameter(), panelPart);
    EXPECT_TRUE(panelPart->hasListener(editor));
    EXPECT_FALSE(shape->hasListener(editor));
    panelPart->setValue(0, 4, false);
    EXPECT_EQ(editor->getPanelPart(), 4);

    Type(Tag::kTagWidth, "420");
    Type(Tag::kTagHeight, "450");
    EXPECT_EQ(frame->getLayoutRect(), CRect(0, 0, 420, 450));
    EXPECT_EQ(frame->getViewSize(), CRect(0, 0, 620, 450));

    // A size no window can have (none, or beyond its 16-bit side with the
    // panel) is refused and the layout kept: the largest int overflowed the
    // panel's width added to it.
    for (const char* typed : {"2147483647", "0", "-5", "40000", "32700"}) {
        SCOPED_TRACE(typed);
        Type(Tag::kTagWidth, typed);
        EXPECT_EQ(frame->getLayoutRect(), CRect(0, 0, 420, 450));
        if (std::string(typed) != "32700")
            Type(Tag::kTagHeight, typed);
        EXPECT_EQ(frame->getLayoutRect(), CRect(0, 0, 420, 450));
    }
}

TEST_F(KEditFramePanel, OutsideLayoutModeThePanelPassesToThePlugInEditor)
{
    OpenEditing(kPanelLayout);
    Type(Tag::kTagGridH, "7");
    Choose(Tag::kTagNew, {"Knob"});
    EXPECT_EQ(frame->getGridH(), 1.0);
    EXPECT_EQ(noting->told, (std::vector<long>{Tag::kTagGridH, Tag::kTagNew}));
    Switch(Tag::kTagLayoutMode, true); // the one control the frame keeps
    EXPECT_TRUE(frame->isEditMode());
    EXPECT_EQ(noting->told.size(), 2u);

    // In layout mode the "New" menu makes the view at (16, 16).
    Choose(Tag::kTagNew, {"Knob"});
    bool found = false;
    for (const auto& entry : plugIn.views.parameterRegistry())
        found = found || (entry.second->getType() == "Knob" && entry.second->getRectProperty("Size").left == 16 &&
                          entry.second->getRectProperty("Size").top == 16);
    EXPECT_TRUE(found);
}

} // namespace
