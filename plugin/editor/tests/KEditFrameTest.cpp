/*
 * Drives the layout editing frame with scripted presses, drags and menu choices, and checks what
 * becomes of the views and of the view objects behind them. The suite names are aliases of one
 * fixture, which holds the plug-in, the editor and the frame. A test opens a layout and switches
 * layout mode on before its gestures select, move or resize anything. An edit has to reach the
 * view tree the frame draws, the properties and parent of the object, and in the end the saved
 * XML. The last test follows that path by destroying the editor and loading the result into a
 * second plug-in.
 */
#include "plugin/editor/tests/EditFrameFixture.h"

#include "plugin/editor/EditorTables.h"
#include "plugin/editor/KViewManager.h"
#include "plugin/editor/tests/XmlTestDoc.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/ScriptedInput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

using edittest::EditFrame;
using platform::vstgui::ChooseMenuItem;
using platform::vstgui::Click;

// The box covers 100, 20 to 220, 120 and the knob 10, 10 to 50, 50. They do not overlap, and a
// press at 250, 150 meets only the background; the gestures in the tests depend on these places.
const std::string kLayout =
    "<Container Name='box'><Size left='100' top='20' width='120' height='100'/></Container>"
    "<Knob Name='knob' Parameter='Filter/Cutoff'><Size left='10' top='10' width='40' height='40'/></Knob>";

using KEditFrameLayout = EditFrame;

TEST_F(KEditFrameLayout, ThePanelStandsBesideTheLayoutAndMovesWhenTheBackgroundIsResized)
{
    OpenEditing(kLayout, 300, 200);
    EXPECT_TRUE(frame->isTypeOf("KEditFrame") && frame->isTypeOf("KFrame") && frame->isTypeOf("CFrame"));
    EXPECT_EQ(frame->getViewSize(), CRect(0, 0, 500, 400)); // 200 wider, at least 400 high
    // The panel begins where the layout ends, so its first control stands at x 300.
    EXPECT_EQ(frame->getEditControl(0)->getViewSize().left, 300);
    ERect* rect = nullptr;
    ASSERT_TRUE(editor->getRect(&rect));
    // The host is told the width including the panel, 300 + 200.
    EXPECT_EQ(rect->right - rect->left, 500);

    Switch(KEditFrame::kTagLayoutMode, true);
    ASSERT_TRUE(frame->isEditMode());
    // Inside the background's 6-pixel corner: the layout area follows.
    Drag(CPoint(297, 197), {CPoint(330, 230), CPoint(397, 497)});
    EXPECT_EQ(frame->getSelection(), frame);
    // The press is 3 pixels inside the corner at 300, 200 and the mouse travels 100, 300 in all.
    // The layout grows by that distance to 400 x 500; it does not snap to the mouse at 397, 497,
    // and the point on the way is not added on top.
    EXPECT_EQ(frame->getLayoutRect(), CRect(0, 0, 400, 500));
    // The height now follows the layout, since 500 exceeds the minimum of 400, while the width is
    // still the layout's plus 200.
    EXPECT_EQ(frame->getViewSize(), CRect(0, 0, 600, 500));
    EXPECT_EQ(frame->getEditControl(0)->getViewSize().left, 400);
    EXPECT_EQ(frame->getEditControl(0)->getViewSize().top, 0);

    // A press elsewhere on the background selects it without resizing.
    Drag(CPoint(250, 150), {CPoint(260, 160)});
    EXPECT_EQ(frame->getLayoutRect(), CRect(0, 0, 400, 500));
}

using KEditFrameMove = EditFrame;

TEST_F(KEditFrameMove, TheGridMovesOnePixelPastTheWholePositionAndShiftLocksTheLargerAxis)
{
    OpenEditing(kLayout);
    Switch(KEditFrame::kTagLayoutMode, true);
    Switch(KEditFrame::kTagGrid, true);
    CView* knob = View("knob");
    ASSERT_NE(knob, nullptr);

    // The distance counts from the press, not from the point before: 33 - 20 and 27 - 20 give 13,
    // 7, which takes the knob from 10, 10 to 23, 17 before the grid has its say.
    Drag(CPoint(20, 20), {CPoint(25, 22), CPoint(33, 27)});
    EXPECT_EQ(frame->getSelection(), knob);
    EXPECT_EQ(knob->getViewSize(), CRect(24, 18, 64, 58)); // (23, 17) + 1
    // The object's property must agree with the view, because the property is what describes the
    // control outside the frame. The size stays 40 wide: a move shifts both edges.
    const KRect size = Object("knob")->getRectProperty("Size");
    EXPECT_EQ(size.left, 24);
    EXPECT_EQ(size.top, 18);
    EXPECT_EQ(size.right - size.left, 40);

    Switch(KEditFrame::kTagGrid, false);
    // The travel is 10, 4, so only x changes, from 24 to 34, and the top stays at 18.
    Drag(CPoint(30, 30), {CPoint(40, 34)}, kLButton | kShift); // the horizontal distance is larger
    EXPECT_EQ(knob->getViewSize(), CRect(34, 18, 74, 58));
    // The axes are compared by distance without sign: -3 against 15 locks to the vertical, so the
    // top goes from 18 to 33 and the left edge ignores the 3 pixels.
    Drag(CPoint(40, 30), {CPoint(37, 45)}, kLButton | kShift);
    EXPECT_EQ(knob->getViewSize(), CRect(34, 33, 74, 73));
}

TEST_F(KEditFrameMove, AKnobDraggedOverAContainerMovesIntoItUnderTheMouse)
{
    OpenEditing(kLayout);
    Switch(KEditFrame::kTagLayoutMode, true);
    CView* knob = View("knob");
    CView* box = View("box");
    ASSERT_TRUE(knob && box);

    // The release at 150, 60 lies inside the box, and it is the mouse position there that picks
    // the new parent.
    Drag(CPoint(20, 20), {CPoint(80, 40), CPoint(150, 60)});
    EXPECT_EQ(knob->getParentView(), box);
    // View tree and object tree have to change together, or a saved layout would differ from the
    // one on screen.
    EXPECT_EQ(Object("knob")->getParent(), Object("box"));
    // Inside a container the view's own rectangle is relative to that container, so the comparison
    // needs the rectangle in frame coordinates.
    const CRect global = frame->getGlobalViewSize(knob);
    EXPECT_EQ(global, CRect(140, 50, 180, 90)); // moved by the mouse's 130, 40
    EXPECT_EQ(frame->findViewAt(150, 60), knob);

    // Back out onto the background, then a container is never dropped into
    // itself.
    Drag(CPoint(150, 60), {CPoint(30, 160)});
    EXPECT_EQ(knob->getParentView(), frame);
    // An object at the top level of the layout has no parent object, although its view has the
    // frame as parent.
    EXPECT_EQ(Object("knob")->getParent(), nullptr);
    // The knob has left the box, so this press hits the box itself. The release is inside the box
    // as well, yet it only moves by 5, 5.
    Drag(CPoint(110, 30), {CPoint(115, 35)}); // the box over its own inside
    EXPECT_EQ(box->getParentView(), frame);
    EXPECT_EQ(box->getViewSize(), CRect(105, 25, 225, 125));
}

using KEditFrameDrawing = EditFrame;

TEST_F(KEditFrameDrawing, TheSelectionIsOutlinedInCyanWithItsParentDashedAndTheHandleFilled)
{
    OpenEditing(kLayout);
    Switch(KEditFrame::kTagLayoutMode, true);
    Drag(CPoint(20, 20), {CPoint(150, 60)}); // the knob into the box: at 140, 50 .. 180, 90
    // The picture is painted in idle, so the frame is marked dirty first to make sure the new
    // selection is drawn.
    frame->setDirty(true);
    frame->idle();
    CDrawContext* picture = frame->getContext();
    const CColor cyan{0, 255, 255, 255};
    EXPECT_EQ(picture->getPoint(CPoint(140, 50)), cyan); // the selection's outline
    // The right edge at 180 is exclusive, which makes 179 the last column of the outline.
    EXPECT_EQ(picture->getPoint(CPoint(179, 70)), cyan);
    // The handle fills 174, 84 to 180, 90. The two points tested lie inside it, and 172, 82 is
    // just outside.
    EXPECT_EQ(picture->getPoint(CPoint(176, 86)), cyan); // the handle, 6 x 6 in the corner
    EXPECT_EQ(picture->getPoint(CPoint(178, 88)), cyan);
    EXPECT_NE(picture->getPoint(CPoint(172, 82)), cyan);
    // The dashes are one pixel on and one off, starting at the box's left edge: 100 and 102 are
    // painted, 101 is not.
    EXPECT_EQ(picture->getPoint(CPoint(100, 20)), cyan); // the parent's outline, dashed
    EXPECT_NE(picture->getPoint(CPoint(101, 20)), cyan);
    EXPECT_EQ(picture->getPoint(CPoint(102, 20)), cyan);
    EXPECT_TRUE(picture->writePNG("/selection.png"));

    Switch(KEditFrame::kTagLayoutMode, false); // out of edit mode: no outline
    frame->setDirty(true);
    frame->idle();
    EXPECT_NE(frame->getContext()->getPoint(CPoint(140, 50)), cyan);
}

using KEditFrameContextMenu = EditFrame;

TEST_F(KEditFrameContextMenu, APlainControlOffersDeleteAndPrototypeTheBackgroundEveryNewType)
{
    OpenEditing(kLayout);
    Switch(KEditFrame::kTagLayoutMode, true);
    const CTextValueTable& types = ControlTypeTable();
    struct Case {
        CPoint at;
        long buttons;
        // True where the menu must hold the delete and prototype entries alone; false where it
        // must end with the types that can be created.
        bool plainControl;
    } cases[] = {
        {CPoint(20, 20), kRButton, true},
        {CPoint(20, 20), kLButton | kApple, true},
        {CPoint(250, 150), kRButton, false}, // the background
        {CPoint(200, 100), kRButton, false}, // the box
    };
    for (const Case& c : cases) {
        // The menu opens during the click, so its scripted outcome is set up beforehand, and
        // afresh for each case.
        platform::vstgui::ClearMenuChoices();
        platform::vstgui::DismissMenu();
        Click(frame, c.at, c.buttons);
        std::vector<std::string> entries = platform::vstgui::LastMenuEntries();
        bool anyNew = false;
        // A match at position 0 means the entry starts with the prefix; the same text further
        // inside an entry does not count.
        for (const std::string& entry : entries)
            anyNew = anyNew || entry.rfind("New ", 0) == 0;
        if (c.plainControl) {
            EXPECT_EQ(entries, (std::vector<std::string>{"Delete Knob knob", "Use as prototype for Knob", ""}));
            EXPECT_FALSE(anyNew);
        } else {
            // Stops the test here if the menu is too short, because the unsigned subtraction below
            // would otherwise wrap round to a huge index.
            ASSERT_GE(entries.size(), types.size());
            // The types are compared from the end of the menu in table order. With 2 other entries
            // in front, type 0 is read from entry 2.
            for (size_t i = 0; i < types.size(); ++i)
                EXPECT_EQ(entries[entries.size() - types.size() + i], "New " + types.textAt(static_cast<int64_t>(i)));
        }
        EXPECT_EQ(frame->getViewSize().width(), 500); // the menu left no trace
    }
}

TEST_F(KEditFrameContextMenu, NewMakesEveryTypeDeleteRemovesAndPrototypeIsStored)
{
    OpenEditing(kLayout);
    Switch(KEditFrame::kTagLayoutMode, true);
    // The class each type's view is (the view factory's table); WebDisplay
    // makes none.
    const std::map<std::string, const char*> classes = {
        {"Container", "KContainer"}, {"PatchContainer", "KPatchContainer"}, {"StaticText", "KStaticText"},
        {"Knob", "KKnob"}, {"MaskedKnob", "KKnob"}, {"VerticalKnob", "KVerticalKnob"},
        {"HorizontalKnob", "KHorizontalKnob"}, {"InverseVerticalKnob", "KInverseVerticalKnob"},
        {"InverseHorizontalKnob", "KInverseHorizontalKnob"}, {"VerticalSlider", "KVerticalSlider"},
        {"HorizontalSlider", "KHorizontalSlider"}, {"VUSlider", "KVUSlider"}, {"Button", "KButton"},
        {"KickButton", "KKickButton"}, {"DblClkButton", "KDblClkButton"}, {"URLButton", "KURLButton"},
        {"RadioButton", "KRadioButton"}, {"IncButton", "KSpinButton"}, {"DecButton", "KSpinButton"},
        {"Menu", "KMenu"}, {"HierarchicMenu", "KHierarchicMenu"}, {"TextEdit", "KTextEdit"},
        {"TextSlider", "KTextSlider"}, {"NameEdit", "KNameEdit"}, {"SearchEdit", "KNameEdit"},
        {"PatchBrowser", "KPatchTable"}, {"RemoteBrowser", "KRemoteTemplateTable"},
        {"ADSTREnvelope", "KEnvelope"}, {"ArpEdit", "KStepSequencer"}, {"OscClassicShape", "KOscClassicShape"},
        {"OscHypersawShape", "KOscHypersawShape"}, {"LP4Response", "KEnvelope"},
        {"HP4Response", "KEnvelope"}, {"BP4Response", "KEnvelope"}, {"BS4Response", "KEnvelope"},
        {"PatchSaveMenu", "KPatchSaveMenu"},
    };
    const CTextValueTable& types = ControlTypeTable();
    for (size_t i = 0; i < types.size(); ++i) {
        const std::string type = types.textAt(static_cast<int64_t>(i));
        SCOPED_TRACE(type);
        // The count is taken before the click, so the check afterwards shows that one menu choice
        // registers exactly one object.
        const size_t before = plugIn.views.parameterRegistry().size();
        ChooseMenuItem({"New " + type});
        Click(frame, CPoint(250, 150), kRButton); // on the background
        ASSERT_EQ(plugIn.views.parameterRegistry().size(), before + 1);
        KViewObject* made = nullptr;
        // Type alone is not enough, since the layout already has a Container and a Knob. The left
        // edge at 250, where the press was, tells the new object from those at 100 and 10.
        for (const auto& entry : plugIn.views.parameterRegistry())
            if (entry.second->getType() == type && entry.second->getRectProperty("Size").left == 250)
                made = entry.second;
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->getRectProperty("Size").top, 152); // the menu's top, 2 below the press
        // The object is registered but has no view. It can stay where it is, as nothing stands in
        // the way of the next press on the background.
        if (type == "WebDisplay") {
            EXPECT_EQ(made->getView(), nullptr);
            continue;
        }
        ASSERT_NE(made->getView(), nullptr);
        // The map's at() throws for a type it does not list, so a type added to the table also
        // needs an entry in the map.
        EXPECT_TRUE(made->getView()->isTypeOf(classes.at(type))) << classes.at(type);
        EXPECT_EQ(made->getView()->getParentView(), frame);
        made->setStringProperty("Name", "made");
        made->setRectProperty("Size", KRect{400, 400, 410, 410}); // out of the way of the next press
        made->applyProperties(nullptr);
    }

    // Into the box, relative to it; then deleted, view and object.
    ChooseMenuItem({"New Knob"});
    Click(frame, CPoint(200, 100), kRButton);
    // The child count is tested first so that an empty box ends in the assertion below and not in
    // a read of child 0.
    KViewObject* inner = Object("box")->getChildCount() ? static_cast<KViewObject*>(Object("box")->getChild(0)) : nullptr;
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->getView()->getParentView(), View("box"));
    // The press at 200, 100 less the box's corner at 100, 20 gives 100, 80, and the menu's 2
    // pixels make the top 82.
    EXPECT_EQ(inner->getRectProperty("Size").left, 100);
    EXPECT_EQ(inner->getRectProperty("Size").top, 82);
    ChooseMenuItem({"Delete Knob knob"});
    // The pointer is fetched while the name can still be found. After the click it serves only as
    // a key for the lookup.
    CView* knob = View("knob");
    Click(frame, CPoint(20, 20), kRButton);
    EXPECT_EQ(Object("knob"), nullptr);
    EXPECT_EQ(plugIn.views.findViewObject(knob), nullptr);
    // The selection falls back to the frame, so it does not keep pointing at the deleted view.
    EXPECT_EQ(frame->getSelection(), frame);

    // A prototype keeps the object's size, moved to the origin.
    Object("box")->setStringProperty("Name", "Proto Box");
    ChooseMenuItem({"Use as prototype for Container"});
    // At y 30 the press is inside the box but above the knob just added, whose top is at 20 + 82.
    Click(frame, CPoint(200, 30), kRButton);
    int64_t position = 0;
    ASSERT_TRUE(types.findIndex("Container", position));
    // Prototypes are stored at the position their type has in the type table.
    const KViewPrototype& prototype = plugIn.views.getPrototypeManager()->prototypeAt(static_cast<size_t>(position));
    EXPECT_EQ(prototype.getStringProperty("Name"), "Proto Box");
    const KRect size = prototype.getRectProperty("Size");
    EXPECT_EQ(size.left, 0);
    EXPECT_EQ(size.top, 0);
    EXPECT_EQ(size.right, 120);
    EXPECT_EQ(size.bottom, 100);
}

using KEditFrameSave = EditFrame;

TEST_F(KEditFrameSave, DestroyingTheFrameWritesTheEditedLayoutWhichReloads)
{
    OpenEditing(kLayout);
    Switch(KEditFrame::kTagLayoutMode, true);
    Drag(CPoint(20, 20), {CPoint(150, 60)}); // the knob into the box
    Drag(CPoint(297, 197), {CPoint(347, 217)}); // the layout 350 x 220
    ChooseMenuItem({"Use as prototype for Container"});
    Click(frame, CPoint(200, 30), kRButton);
    // The layout is written on destruction, so the editor has to go before the saved text is read.
    delete editor; // the frame with it
    editor = nullptr;
    ERect* rect = nullptr;

    const std::string saved = Saved();
    ASSERT_FALSE(saved.empty());
    // xmllint only checks that the file is well formed. It has to be installed, since a command
    // that cannot run also gives a result other than 0.
    EXPECT_EQ(std::system(("xmllint --noout '" + root.Host(skintest::kResources + "saved-editor.xml") + "'").c_str()),
              0);

    // A second plug-in reads the saved layout: the edited tree.
    AddFile("editor.xml", saved);
    // The second plug-in needs the same parameter in its own model, because the saved knob refers
    // to it by path.
    edittest::TestPlugIn other;
    other.model.Add("Filter/Cutoff", 127);
    CVSTEditor reread(&other);
    reread.loadLayout();
    ASSERT_TRUE(reread.getRect(&rect));
    EXPECT_EQ(rect->right - rect->left, 350); // the layout's size, not the frame's
    EXPECT_EQ(rect->bottom - rect->top, 220);
    KViewObject* knob = nullptr;
    KViewObject* box = nullptr;
    // The conditional picks which pointer is assigned: anything not named knob lands in box. This
    // relies on the saved layout holding just these two objects.
    for (const auto& entry : other.views.parameterRegistry())
        (entry.second->getStringProperty("Name") == "knob" ? knob : box) = entry.second;
    ASSERT_TRUE(knob && box);
    EXPECT_EQ(knob->getParent(), box);
    EXPECT_EQ(knob->getStringProperty("Parameter"), "Filter/Cutoff");
    // The knob was dropped at 140, 50 and is saved relative to the box at 100, 20, hence 40, 30.
    EXPECT_EQ(knob->getRectProperty("Size").left, 40);
    EXPECT_EQ(knob->getRectProperty("Size").top, 30);
    int64_t position = 0;
    ASSERT_TRUE(ControlTypeTable().findIndex("Container", position));
    // The prototype chosen from the menu travels in the same file as the layout.
    EXPECT_EQ(other.views.getPrototypeManager()->prototypeAt(static_cast<size_t>(position)).getStringProperty("Name"),
              "box");
}

} // namespace
