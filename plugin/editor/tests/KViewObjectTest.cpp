/*
 * Checks the life of a single view object: reading its properties from a layout element, building
 * a view, binding it to a parameter and condition, giving it skin pictures, and ending it. Plain
 * property and name tests need no frame. The later ones use two fixtures, one whose test rows
 * supply recording controls and one that builds the editor's own buttons. createView hands out a
 * view with two references, so tests release the creation one with forget before adding the view
 * to the frame, which takes over the object's. Prototypes, the per-type defaults, are checked
 * along the way.
 */
#include "plugin/editor/EditorTables.h"
#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KButton.h"
#include "plugin/editor/KViewObject.h"
#include "plugin/editor/KViewObjectPrototypeManager.h"
#include "plugin/editor/tests/EditorTestModel.h"
#include "plugin/editor/tests/SkinTestBundle.h"
#include "plugin/editor/tests/XmlTestDoc.h"
#include "plugin/model/ParameterInstance.h"

#include <gtest/gtest.h>

namespace {

using edittest::Attr;
using edittest::Parse;
using edittest::Root;

// Reads the first element of a layout snippet into a view object.
bool Read(KViewObject& object, const std::string& snippet)
{
    edittest::Doc doc = Parse(snippet);
    // A snippet that doesn't parse gives false just as a refused element does, so one assertion in
    // the caller covers both.
    return doc && object.readFromXML(Root(doc));
}

TEST(KViewObject, OnlyControlTypesAreRead)
{
    edittest::Doc doc = Parse("<Frame>words<text/><Kob/><Knob/></Frame>");
    // The nodes are reached by counting siblings, so the snippet has no blanks between its
    // elements. Blanks would add text nodes and shift the count.
    xmlNodePtr node = Root(doc)->children;
    KViewPrototype object;
    EXPECT_FALSE(object.readFromXML(node));             // text node
    EXPECT_FALSE(object.readFromXML(node->next));       // "text"
    EXPECT_FALSE(object.readFromXML(node->next->next)); // not a type
    ASSERT_TRUE(object.readFromXML(node->next->next->next));
    // The knob gives no attributes, so the values from here on are the defaults. Refused reads of
    // the same object before it must not stand in the way.
    const KRect size = object.getRectProperty("Size");
    EXPECT_EQ((std::vector<double>{size.left, size.top, size.right, size.bottom}), (std::vector<double>{0, 0, 40, 40}));
    EXPECT_EQ(object.getLongProperty("Part"), -1);
    EXPECT_EQ(object.getLongProperty("Tag"), 0);
    EXPECT_TRUE(object.getBoolProperty("Enabled"));
    EXPECT_TRUE(object.getBoolProperty("Transparent"));
    EXPECT_EQ(object.getStringProperty("Name"), "View 1");
    EXPECT_EQ(object.getColorProperty("BackColor"), kWhiteCColor);
}

// A view's "Size" as the layout gives it, over the default 0, 0, 40, 40.
TEST(KViewObject, ASizeReadsEachGivenEdgeAndKeepsTheOthers)
{
    // Width and height count from the left and top edges after these are read: left 5 and width 20
    // give a right edge of 25. Without a width the right edge stays at 40, so the view gets
    // narrower instead of moving.
    struct Case {
        const char* size;
        KRect read;
    } cases[] = {
        {"<Size left='5' top='6' width='20' height='10'/>", {5, 6, 25, 16}},
        {"<Size left='5' top='6'/>", {5, 6, 40, 40}},
        {"<Size left='5' top='6' height='10'/>", {5, 6, 40, 16}},
        {"<Size width='20'/>", {0, 0, 20, 40}},
    };
    for (const Case& c : cases) {
        KViewPrototype view;
        ASSERT_TRUE(Read(view, std::string("<Knob>") + c.size + "</Knob>"));
        const KRect size = view.getRectProperty("Size");
        EXPECT_EQ((std::vector<double>{size.left, size.top, size.right, size.bottom}),
                  (std::vector<double>{c.read.left, c.read.top, c.read.right, c.read.bottom}))
            << c.size;
    }
}

TEST(KViewObject, TheTypeDecidesTheProperties)
{
    // Rows name a few properties a type must have and a few it must not. DisabledBack on a knob is
    // given in the layout and still has to be missing.
    struct Case {
        const char* snippet;
        std::vector<const char*> has;
        std::vector<const char*> hasNot;
    } cases[] = {
        {"<Knob DisabledBack='grey.png'/>", {"NormalBack"}, {"DisabledBack", "Align", "Shadow", "OnValue", "FontSize"}},
        {"<Container DisabledBack='grey.png'/>", {"DisabledBack", "HoverBack"}, {"Align", "ControlFont"}},
        {"<Button/>", {"Align", "Shadow", "FontStyle", "FontSize", "ControlFont"}, {"OnValue", "DisabledBack"}},
        {"<RadioButton/>", {"OnValue", "Align"}, {"ControlFont"}},
        {"<ArpEdit/>", {"NormalFore", "HoverFore"}, {"NormalHandle", "Align"}},
        {"<ADSTREnvelope/>", {"NormalFore", "NormalHandle", "VerticalHandle"}, {"HoverFore"}},
        {"<PatchBrowser/>", {"ControlFont", "SelectedFont"}, {"Align"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snippet);
        KViewPrototype object;
        ASSERT_TRUE(Read(object, c.snippet));
        for (const char* name : c.has)
            EXPECT_TRUE(object.hasProperty(name)) << name;
        for (const char* name : c.hasNot)
            EXPECT_FALSE(object.hasProperty(name)) << name;
    }
    KViewPrototype button;
    ASSERT_TRUE(Read(button, "<Button/>"));
    // The button's element is empty, so these are the defaults that come with its type.
    EXPECT_EQ(button.getLongProperty("Align"), kLabelBottom);
    EXPECT_TRUE(button.getBoolProperty("Shadow"));

    // What a type does not have is neither kept nor written back.
    KViewPrototype knob, container;
    // The same attribute is given to both types. The knob drops it while reading, so it can't show
    // up when the layout is saved, and the container keeps it.
    ASSERT_TRUE(Read(knob, "<Knob DisabledBack='grey.png'/>"));
    ASSERT_TRUE(Read(container, "<Container DisabledBack='grey.png'/>"));
    xmlNodePtr root = nullptr;
    edittest::Doc doc = edittest::NewDoc("Frame", root);
    EXPECT_EQ(Attr(knob.writeChild(root), "DisabledBack"), "<absent>");
    EXPECT_EQ(Attr(container.writeChild(root), "DisabledBack"), "grey.png");
}

TEST(KViewObject, TableOperationsWithoutATable)
{
    KViewPrototype object;
    EXPECT_FALSE(object.hasTextValueTable());
    // Without a table, positions and values are the same thing, except that a negative value
    // becomes position 0.
    EXPECT_EQ(object.tableIndexOf(-5), 0);
    EXPECT_EQ(object.tableIndexOf(6), 6);
    EXPECT_EQ(object.tableValueAt(7), 7);
    EXPECT_EQ(object.tableTextAt(0), "");
    int64_t value = 3;
    EXPECT_FALSE(object.tableFindValue("On", value));
    object.setTextValueTable(&ButtonOffOnTable());
    EXPECT_EQ(object.tableCount(), 2u);
    EXPECT_EQ(object.tableTextOf(1), "On");
    EXPECT_TRUE(object.tableFindValue("On", value));
    EXPECT_EQ(value, 1);
    KViewPrototype copy;
    copy.copyFrom(object);
    EXPECT_TRUE(copy.hasTextValueTable());
    // assign is called on an object that already has a table, and the table is gone afterwards
    // even though the source has one. copyFrom, in contrast, carries it over.
    copy.assign(object);
    EXPECT_FALSE(copy.hasTextValueTable());
}

TEST(KViewObject, ParametersOfSeveralParameterControls)
{
    std::string prefix, leaf;
    SplitParameterPath("Filter Env/Attack", prefix, leaf);
    // The slash stays with the prefix, so prefix and leaf joined give the path again, and a path
    // without a slash has an empty prefix. That lets sibling names be put behind the prefix as
    // they are.
    EXPECT_EQ(prefix, "Filter Env/");
    EXPECT_EQ(leaf, "Attack");
    SplitParameterPath("Attack", prefix, leaf);
    EXPECT_EQ(prefix, "");
    EXPECT_EQ(leaf, "Attack");

    const auto adstr = EnvelopeStageNames("ADSTREnvelope", "Attack", 6);
    ASSERT_EQ(adstr.size(), 5u);
    // Indices begin at 1, so a count of 6 gives five entries. An empty name, as in the third
    // entry, marks a slot with no parameter.
    EXPECT_EQ(adstr[0].index, 1);
    EXPECT_EQ(adstr[0].names[0], "Attack");
    EXPECT_EQ(adstr[2].names[0], "");
    EXPECT_EQ(adstr[2].names[1], "Sustain");
    EXPECT_EQ(adstr[3].names[1], "Sustain Time");
    EXPECT_EQ(adstr[4].names[0], "Release");
    // The names are derived when the given leaf is the first stage, "Attack". Starting from
    // "Decay" gives an empty list.
    EXPECT_TRUE(EnvelopeStageNames("ADSTREnvelope", "Decay", 6).empty()); // keeps what it had

    // The same numbering from 1 applies here: a count of 4 gives three entries, the last with
    // index 3.
    const auto response = EnvelopeStageNames("LP4Response", "Cutoff", 4);
    ASSERT_EQ(response.size(), 3u);
    EXPECT_EQ(response[2].index, 3);
    EXPECT_EQ(response[2].names[0], "Cutoff");
    EXPECT_EQ(response[2].names[1], "Resonance");

    const auto steps = StepSequencerNames("Step 1 Velocity", 16);
    ASSERT_EQ(steps.size(), 16u);
    // Entries count from 0 and step names from 1, so entry 2 belongs to "Step 3".
    EXPECT_EQ(steps[2].names[0], "Step 3 Bitfield");
    EXPECT_EQ(steps[2].names[1], "Step 3 Length");
    EXPECT_EQ(steps[2].names[2], "Step 3 Velocity");
    EXPECT_EQ(steps[2].names[3], "");
    // As with the envelope, the sequence has to begin at its first member. A leaf from step 2
    // yields nothing.
    EXPECT_TRUE(StepSequencerNames("Step 2 Velocity", 16).empty());
}

TEST(KViewObject, PrototypesFollowTheTypeTable)
{
    KViewObjectPrototypeManager prototypes;
    // Prototypes are stored by position in the type table, one per row, so an index into the table
    // is an index here too. The prototype's name is that of its type.
    ASSERT_EQ(prototypes.size(), ControlTypeTable().size());
    EXPECT_EQ(prototypes.prototypeAt(2).getType(), "StaticText");
    EXPECT_EQ(prototypes.prototypeAt(2).getStringProperty("Name"), "StaticText");
    EXPECT_TRUE(prototypes.prototypeAt(2).hasProperty("Align"));

    KViewPrototype edited;
    ASSERT_TRUE(Read(edited, "<Button Name='Mine' Tag='9'><Size left='100' top='50' width='40' height='40'/></Button>"));
    // The object's own type decides which prototype is replaced, so no position is passed.
    // Position 10 below is where the button is found again.
    prototypes.setPrototype(&edited);
    KViewPrototype fresh;
    prototypes.applyPrototype(&fresh, 10); // "Button"
    EXPECT_EQ(fresh.getType(), "Button");
    EXPECT_EQ(fresh.getLongProperty("Tag"), 9);
    const KRect size = fresh.getRectProperty("Size");
    // A prototype passes on its size but not its place: edges 100, 50, 140, 90 come back as 0, 0,
    // 40, 40.
    EXPECT_EQ((std::vector<double>{size.left, size.top, size.right, size.bottom}), (std::vector<double>{0, 0, 40, 40}));
    // Positions past the end and below zero must leave the object as it was, so it is still the
    // button from before.
    prototypes.applyPrototype(&fresh, 37); // no such type: unchanged
    prototypes.applyPrototype(&fresh, -1);
    EXPECT_EQ(fresh.getType(), "Button");

    // Written and read back through "Prototypes".
    xmlNodePtr root = nullptr;
    edittest::Doc doc = edittest::NewDoc("Editor", root);
    prototypes.writeToXML(root);
    xmlNodePtr element = findXMLChild(root, "Prototypes");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(xmlChildElementCount(element), ControlTypeTable().size());
    KViewObjectPrototypeManager reread;
    reread.readFromXML(root);
    int64_t position = 0;
    // The position is looked up by name here, so this check holds even if rows are added to the
    // table.
    ASSERT_TRUE(ControlTypeTable().findIndex("Button", position));
    EXPECT_EQ(reread.prototypeAt(static_cast<size_t>(position)).getStringProperty("Name"), "Mine");
}

// With the test rows in place a knob object builds a TestControl, which later casts rely on. The
// rows are declared first and so outlive the frame and the editor.
class ViewObjectLife : public skintest::SkinBundle {
protected:
    edittest::TestRows rows;
    edittest::TestModel model;
    edittest::TestEditor editor;
    CFrame frame{CRect(0, 0, 200, 200), nullptr, &editor};
    CNotificationListener listener;
};

TEST_F(ViewObjectLife, FilmStripFramesFromTheSkin)
{
    // The strip is 640 pixels high, and the frame count is that height divided by the view's: 640
    // / 40 = 16. A height of 0 counts as 1 pixel and gives 640. No picture, a missing one, or a
    // view higher than the strip gives 1.
    AddPicture("strip.png", skintest::Picture(10, 640));
    struct Case {
        const char* snippet;
        int frames;
    } cases[] = {
        {"<Knob NormalBack='strip.png'><Size left='0' top='0' width='40' height='40'/></Knob>", 16},
        {"<Knob NormalBack='strip.png'><Size left='0' top='0' width='40' height='0'/></Knob>", 640},
        {"<Knob><Size left='0' top='0' width='40' height='40'/></Knob>", 1},
        {"<Knob NormalBack='missing.png'/>", 1},
        {"<Knob NormalBack='strip.png'><Size left='0' top='0' width='40' height='700'/></Knob>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snippet);
        KViewPrototype object;
        ASSERT_TRUE(Read(object, c.snippet));
        CView* view = object.createView(&frame, nullptr, &model, &listener, &editor.skin);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(static_cast<edittest::TestControl*>(view)->frames, c.frames);
        // Gives back the creation reference. The view was never put in the frame, so the object's
        // own reference is the last one.
        view->forget();
    }
}

TEST_F(ViewObjectLife, RemovalFromTheContainerEndsTheView)
{
    KViewPrototype added, loose;
    ASSERT_TRUE(Read(added, "<Knob/>"));
    ASSERT_TRUE(Read(loose, "<Knob/>"));
    CView* view = added.createView(&frame, nullptr, &model, &listener, &editor.skin);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getNbReference(), 2); // the creation reference and the object's
    // Released before addView, which takes over the remaining reference. If it were kept, removal
    // from the frame would not end the view and the count below would stay at 0.
    view->forget();
    EXPECT_TRUE(frame.addView(view));
    CView* other = loose.createView(&frame, nullptr, &model, &listener, &editor.skin);
    other->forget();
    // An object owns at most one view, so a second call gives null and leaves the first in place.
    EXPECT_EQ(added.createView(&frame, nullptr, &model, &listener, &editor.skin), nullptr); // has one already

    added.destroyView();
    // The frame lets go of the view and thereby ends it. The object must forget its pointer at the
    // same time, or it would point at a deleted view.
    EXPECT_EQ(rows.ended, 1);
    EXPECT_EQ(frame.getNbViews(), 0);
    EXPECT_EQ(added.getView(), nullptr);
    loose.destroyView(); // never added: the object's release ends it
    EXPECT_EQ(rows.ended, 2);
    EXPECT_EQ(loose.getControl(), nullptr);
}

TEST_F(ViewObjectLife, TypesWithoutARowGetNoView)
{
    // The type is known, so reading succeeds, but there is no way to build a view for it. Applying
    // properties must then cope with having no view.
    for (const char* snippet : {"<WebDisplay/>"}) {
        KViewPrototype object;
        ASSERT_TRUE(Read(object, snippet));
        EXPECT_EQ(object.createView(&frame, nullptr, &model, &listener, &editor.skin), nullptr);
        object.applyProperties(&editor.skin); // nothing to configure
    }
}

TEST_F(ViewObjectLife, BindsItsParameterAndCondition)
{
    CParameter* cutoff = model.Add("Filter/Cutoff", 127);
    // A range of 0 is the case where the wheel step can't be 1 divided by the range.
    CParameter* flat = model.Add("Filter/Flat", 0);
    CParameter* mode = model.Add("Filter/Mode", 3);
    CCondition* shown = model.AddCondition("Filter On", mode, 1);
    KViewPrototype object;
    // The part is given in the layout, so the control gets 4 instead of the default -1.
    ASSERT_TRUE(Read(object, "<Knob Parameter='Filter/Cutoff' Part='4' Condition='Filter On'/>"));
    CView* view = object.createView(&frame, nullptr, &model, &listener, &editor.skin);
    ASSERT_NE(view, nullptr);
    view->forget();
    KControlEx* control = object.getControl();
    EXPECT_EQ(control->getParameter(), cutoff);
    EXPECT_EQ(control->getPart(), 4);
    EXPECT_EQ(control->getCondition(), shown);
    EXPECT_TRUE(cutoff->hasListener(&listener));
    EXPECT_TRUE(shown->hasListener(&listener));
    EXPECT_FLOAT_EQ(static_cast<CControl*>(view)->getWheelInc(), 1.f / 127);

    // Rebinding moves the subscription; a range of 0 moves across the range.
    object.setStringProperty("Parameter", "Filter/Flat");
    object.setStringProperty("Condition", "");
    object.bindParameters(&model, &listener);
    object.bindCondition(&model, &listener);
    // The listener has to leave the old parameter and condition. Otherwise it would keep hearing
    // changes that no longer concern this control.
    EXPECT_FALSE(cutoff->hasListener(&listener));
    EXPECT_FALSE(shown->hasListener(&listener));
    EXPECT_TRUE(flat->hasListener(&listener));
    EXPECT_EQ(control->getCondition(), nullptr);
    EXPECT_FLOAT_EQ(static_cast<CControl*>(view)->getWheelInc(), 1.f);

    object.setStringProperty("Parameter", "Nowhere/Nothing");
    object.bindParameters(&model, &listener);
    // A path the model doesn't know clears the control's parameter instead of leaving the previous
    // one bound.
    EXPECT_EQ(control->getParameter(), nullptr);
    object.bindParameters(nullptr, &listener); // nothing without a model
    EXPECT_FALSE(flat->hasListener(&listener));
}

TEST_F(ViewObjectLife, ConfiguresTheViewAndItsSkinRoles)
{
    // Two pictures are supplied. "gone.png" is left out on purpose to try a role whose picture
    // can't be found.
    AddPicture("back.png", skintest::Picture(40, 20));
    AddPicture("hover.png", skintest::Picture(40, 20));
    KViewPrototype container, button;
    ASSERT_TRUE(Read(container, "<Container NormalBack='back.png' HoverBack='hover.png' DisabledBack='gone.png' "
                                "Enabled='false' Transparent='false'>"
                                "<Size left='10' top='20' width='40' height='20'/>"
                                "<BackColor red='1' green='2' blue='3' alpha='255'/></Container>"));
    ASSERT_TRUE(Read(button, "<Button ControlFont='back.png'/>"));
    CView* view = container.createView(&frame, nullptr, &model, &listener, &editor.skin);
    ASSERT_NE(view, nullptr);
    view->forget();
    // Left 10 plus width 40 gives 50, and top 20 plus height 20 gives 40. The mouse area is the
    // same rectangle.
    EXPECT_EQ(view->getViewSize(), CRect(10, 20, 50, 40));
    EXPECT_EQ(view->getMouseableArea(), CRect(10, 20, 50, 40));
    EXPECT_FALSE(view->getMouseEnabled());
    EXPECT_FALSE(view->getTransparency());
    EXPECT_EQ(view->getBackground(), editor.skin.getBitmap("back.png"));
    EXPECT_EQ(static_cast<CViewContainer*>(view)->getBackgroundColor(), (CColor{1, 2, 3, 255}));
    KControlEx* control = container.getControl();
    EXPECT_EQ(control->getRoleBitmap(kRoleNormalBack), editor.skin.getBitmap("back.png"));
    EXPECT_EQ(control->getRoleBitmap(kRoleHoverBack), editor.skin.getBitmap("hover.png"));
    // A role naming a missing picture and a role the layout doesn't mention both end as null.
    EXPECT_EQ(control->getRoleBitmap(kRoleDisabledBack), nullptr);
    EXPECT_EQ(control->getRoleBitmap(kRolePressedBack), nullptr);

    CView* buttonView = button.createView(&frame, nullptr, &model, &listener, &editor.skin);
    buttonView->forget();
    // ControlFont names the same kind of picture as the backgrounds, but it is turned into a font
    // and filed under the fonts, so the bitmap slot of that role stays empty.
    EXPECT_NE(button.getControl()->getRoleFont(kRoleControlFont), nullptr);
    EXPECT_EQ(button.getControl()->getRoleBitmap(kRoleControlFont), nullptr);
}

TEST_F(ViewObjectLife, TextProceduresAskTheParameterForTheShownPart)
{
    CParameter* cutoff = model.Add("Filter/Cutoff", 127);
    // Part 2 gets its own value and is also the part shown by the panel. The knob below has no
    // Part, so its text has to come from there.
    cutoff->setValue(2, 100, false);
    editor.panelPart = 2;
    KViewPrototype object;
    ASSERT_TRUE(Read(object, "<Knob Parameter='Filter/Cutoff'/>"));
    // Filled beforehand, so the first check proves that the function wrote into it.
    char text[256] = "unchanged";
    EXPECT_TRUE(KViewObject::valueToString(0.4f, text, nullptr));
    // With no object to ask, the number itself is formatted: 0.4 rounds to 0 and is padded to
    // three characters.
    EXPECT_STREQ(text, "  0");

    CView* view = object.createView(&frame, nullptr, &model, &listener, &editor.skin);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(KViewObject::valueToString(0.4f, text, &object)); // not in the editor's frame yet
    EXPECT_STREQ(text, "  0");
    view->forget(); // as the view manager does: the frame adopts the object's reference
    EXPECT_TRUE(frame.addView(view));
    EXPECT_TRUE(KViewObject::valueToString(0.4f, text, &object));
    // Once the view is in the editor's frame, the text is the parameter's own for part 2, not a
    // formatting of the 0.4 passed in.
    EXPECT_EQ(std::string(text), cutoff->getDisplayText(2));

    float value = 0;
    EXPECT_TRUE(KViewObject::stringToValue("12.5", value, &object)); // the editor offers no instance
    EXPECT_FLOAT_EQ(value, 12.5f);
}

// View objects building the editor's own controls.
class ViewObjectControls : public skintest::SkinBundle {
protected:
    // The button a snippet's object builds, its table set first.
    KButton* Build(KViewPrototype& object, const std::string& snippet, CTextValueTable* table = nullptr)
    {
        // A null result means the snippet wasn't read, no view was made, or the view is no
        // KButton, so callers check it before use.
        if (!Read(object, snippet))
            return nullptr;
        // The table is set before createView, so that the button finds its texts while it is being
        // built.
        object.setTextValueTable(table);
        CView* view = object.createView(&frame, nullptr, &model, &listener, &editor.skin);
        if (view)
            view->forget();
        // After forget the object's reference keeps the button alive, so the pointer is good as
        // long as the caller's object is. The tests declare that object in the same loop body.
        return dynamic_cast<KButton*>(view);
    }
    edittest::TestModel model;
    edittest::TestEditor editor;
    // This fixture has no test rows, so the objects build real buttons whose texts can be read.
    CFrame frame{CRect(0, 0, 200, 200), nullptr, &editor};
    CNotificationListener listener;
};

// A button's texts are its table's entries at its two ends, by position.
TEST_F(ViewObjectControls, AButtonShowsTheTableEntriesAtItsEnds)
{
    // The values 5 and 7 differ from the positions 0 and 1. A lookup by value would find no entry
    // for 0 or 1, so the expected texts prove that positions are used.
    const CTextValue entries[] = {CTextValue(5, "Five"), CTextValue(7, "Seven")};
    CTextValueTable odd("Odd", entries, 2);
    struct Case {
        const char* snippet;
        CTextValueTable* table;
        const char* off;
        const char* on;
    } cases[] = {
        {"<Button/>", &odd, "Five", "Seven"},
        {"<KickButton/>", &odd, "Five", "Seven"},
        {"<Button/>", &ButtonOffOnTable(), "Off", "On"},
        {"<Button/>", nullptr, "", ""},
    };
    for (const Case& c : cases) {
        KViewPrototype object;
        KButton* button = Build(object, c.snippet, c.table);
        ASSERT_NE(button, nullptr) << c.snippet;
        // A button without a table has empty texts at both ends.
        EXPECT_EQ(button->getOffText(), c.off) << c.snippet;
        EXPECT_EQ(button->getOnText(), c.on) << c.snippet;
    }
}

// A URL button bound to a parameter with a value list from 0 shows the
// list's texts at its ends; without a list it keeps its own.
TEST_F(ViewObjectControls, AURLButtonTakesItsTextsFromItsParametersList)
{
    model.AddTexts("Links/Manual", {"Manual", "https://example.org/manual"});
    // With three texts the two ends are still positions 0 and 1, so "none" and "first" are shown
    // and "second" is not used.
    model.AddTexts("Links/Three", {"none", "first", "second"});
    // A parameter that has a range but no list, which must leave the button's texts empty, just
    // like having no parameter.
    model.Add("Links/Plain", 1);
    struct Case {
        const char* snippet;
        const char* off;
        const char* on;
    } cases[] = {
        {"<URLButton Parameter='Links/Manual'/>", "Manual", "https://example.org/manual"},
        {"<URLButton Parameter='Links/Three'/>", "none", "first"},
        {"<URLButton Parameter='Links/Plain'/>", "", ""},
        {"<URLButton/>", "", ""},
    };
    for (const Case& c : cases) {
        KViewPrototype object;
        KButton* button = Build(object, c.snippet);
        ASSERT_NE(button, nullptr) << c.snippet;
        EXPECT_EQ(button->getOffText(), c.off) << c.snippet;
        EXPECT_EQ(button->getOnText(), c.on) << c.snippet;
    }
}

} // namespace
