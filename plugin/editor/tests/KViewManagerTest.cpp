/*
 * Checks the manager that turns a layout tree into view objects, registers them by parameter and
 * by condition, and builds, refreshes, removes and writes them back. A test loads a snippet, looks
 * objects up through the registry and, where views matter, calls createViews before updateViews or
 * destroyViews. The test rows record the controls made and count the views ended, which shows
 * leaks and missed removals. Without a remote model the manager reads nothing.
 */
#include "plugin/editor/KViewManager.h"
#include "plugin/editor/tests/EditorTestModel.h"
#include "plugin/editor/tests/XmlTestDoc.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using edittest::Parse;
using edittest::Root;

class ViewManager : public ::testing::Test {
protected:
    // The model has to be set before the first read, since parameter and condition names are
    // looked up in it while reading. Volume's 100 is the default value that a later test expects.
    ViewManager()
    {
        volume = model.Add("Master/Volume", 127, 100);
        cutoff = model.Add("Filter/Cutoff", 127);
        mode = model.Add("Filter/Mode", 3);
        filtered = model.AddCondition("Filtered", mode, 1);
        manager.setRemoteDevice(&model);
    }
    void Load(const std::string& frameBody)
    {
        // Snippets are wrapped in one root element because a document can hold just one. The
        // document stays in a member, so a test can read the same tree again.
        doc = Parse("<Frame>" + frameBody + "</Frame>");
        ASSERT_TRUE(doc);
        manager.readViewsOnce(Root(doc));
    }
    std::vector<std::string> Names(KViewManager::ParameterRange range) const
    {
        std::vector<std::string> names;
        // Walks the range as the registry holds it, so the names also show the order of objects
        // that share a key.
        for (auto it = range.first; it != range.second; ++it)
            names.push_back(it->second->getStringProperty("Name"));
        return names;
    }
    // Element names and "Name" attributes of what the manager writes, depth first.
    std::string Written()
    {
        xmlNodePtr root = nullptr;
        edittest::Doc out = edittest::NewDoc("Frame", root);
        manager.writeToXML(root);
        std::string text;
        // A std::function, because the lambda calls itself by name to descend. Children are put in
        // brackets after their parent's name, so "box(plain()inner())" means two knobs inside a
        // box.
        std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr element) {
            for (xmlNodePtr n = element->children; n; n = n->next) {
                if (edittest::Attr(n, "Name") == "<absent>")
                    continue; // a colour or the size
                text += edittest::Attr(n, "Name") + "(";
                walk(n);
                text += ")";
            }
        };
        walk(root);
        return text;
    }

    edittest::TestRows rows;
    edittest::TestModel model;
    edittest::TestEditor editor;
    CNotificationListener listener;
    CParameter* volume;
    CParameter* cutoff;
    CParameter* mode;
    CCondition* filtered;
    edittest::Doc doc;
    CFrame frame{CRect(0, 0, 300, 200), nullptr, &editor};
    KViewManager manager; // destroyed first: its objects hold views of the frame below
};

TEST_F(ViewManager, ReadsTheTreeOnceUntilCleared)
{
    Load("<Knob Name='a'/>");
    // The second read must add nothing. If it did, the count would be 2.
    manager.readViewsOnce(Root(doc));
    EXPECT_EQ(manager.parameterRegistry().size(), 1u);
    manager.clear();
    EXPECT_TRUE(manager.parameterRegistry().empty());
    manager.readViewsOnce(Root(doc));
    EXPECT_EQ(manager.parameterRegistry().size(), 1u);
}

TEST_F(ViewManager, RegistersByParameterInRegistrationOrder)
{
    // The text node and the unknown element are skipped, and the knob inside the unknown element
    // goes with it, so "lost" turns up in neither list below.
    Load("<Knob Name='first' Parameter='Master/Volume'/>"
         "<ADSTREnvelope Name='envelope' Parameter='Master/Volume'/>"
         "words<Kob Name='not a type'><Knob Name='lost'/></Kob>"
         "<Container Name='box'><Knob Name='second' Parameter='Master/Volume' Condition='Filtered'/></Container>"
         "<Knob Name='undefined' Parameter='Nowhere/Nothing' Condition='Unknown'/>");
    EXPECT_EQ(Names(manager.findByParameter(volume)), (std::vector<std::string>{"first", "second"}));
    // The null key collects three kinds: a container without a parameter, an envelope in spite of
    // its Parameter attribute, and a knob whose parameter the model doesn't know.
    EXPECT_EQ(Names(manager.findByParameter(nullptr)), (std::vector<std::string>{"envelope", "box", "undefined"}));
    EXPECT_EQ(manager.parameterRegistry().begin()->first, nullptr); // null keys first
    auto conditioned = manager.findByCondition(filtered);
    ASSERT_NE(conditioned.first, conditioned.second);
    EXPECT_EQ(conditioned.first->second->getStringProperty("Name"), "second");
    // The entry after the first is already the end of the range, so "undefined", with its unknown
    // condition, was not filed here.
    EXPECT_EQ(std::next(conditioned.first), conditioned.second);
    EXPECT_EQ(conditioned.first->second->getParent()->getType(), "Container");
}

TEST_F(ViewManager, WritesUnboundSiblingsFirst)
{
    Load("<Knob Name='bound' Parameter='Filter/Cutoff'/>"
         "<Container Name='box'><Knob Name='inner' Parameter='Master/Volume'/><Knob Name='plain'/></Container>"
         "<Knob Name='free'/>");
    // Unbound objects come before bound ones on each level: "plain" moves ahead of "inner", and
    // "box" and "free" ahead of "bound". Those of one kind keep the order they were read in.
    EXPECT_EQ(Written(), "box(plain()inner())free()bound()");
}

TEST_F(ViewManager, BuildsNestsAndRefreshesControls)
{
    Load("<Container Name='box'><Size left='10' top='10' width='100' height='100'/>"
         "<Knob Name='panel' Parameter='Filter/Cutoff' Condition='Filtered'/>"
         "<Knob Name='fixed' Parameter='Filter/Cutoff' Part='5'/></Container>"
         "<Knob Name='top' Parameter='Master/Volume'/>");
    manager.createViews(&frame, nullptr, &model, &listener);
    // The three knobs are listed here. The container isn't among them, though it counts when views
    // end.
    ASSERT_EQ(rows.made.size(), 3u);
    EXPECT_EQ(frame.getNbViews(), 2); // the container and the top knob
    auto* box = dynamic_cast<CViewContainer*>(manager.findByParameter(nullptr).first->second->getView());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getNbViews(), 2);
    for (auto* control : rows.made)
        EXPECT_EQ(control->getNbReference(), 1); // the object's, adopted by the container

    // Parts 3 and 5 get opposite values, so the checks below can tell which part a control has
    // read. "panel" has no Part and follows the part given to updateViews, while "fixed" stays
    // with 5.
    cutoff->setValue(3, 127, false);
    cutoff->setValue(5, 0, false);
    mode->setValue(3, 2, false); // "Filtered" false for part 3
    manager.updateViews(3);
    auto knobs = manager.findByParameter(cutoff);
    KViewObject* panel = knobs.first->second;
    // Objects under one parameter come in the order they were read, so "fixed" follows "panel".
    KViewObject* fixed = std::next(knobs.first)->second;
    EXPECT_FLOAT_EQ(static_cast<CControl*>(panel->getView())->getValue(), 1.f);
    EXPECT_FLOAT_EQ(static_cast<CControl*>(fixed->getView())->getValue(), 0.f);
    EXPECT_FALSE(panel->getControl()->isVisible());
    // A hidden control also gives up its mouse area, which is moved to an empty rectangle far
    // outside the frame, so it can't catch clicks.
    EXPECT_EQ(panel->getView()->getMouseableArea(), CRect(-1000, -1000, -1000, -1000));
    auto* top = static_cast<CControl*>(manager.findByParameter(volume).first->second->getView());
    // The default value is scaled to the range, 100 / 127 or about 0.787, and one wheel step is a
    // single value of the 127.
    EXPECT_FLOAT_EQ(top->getDefaultValue(), 100.f / 127);
    EXPECT_FLOAT_EQ(top->getWheelInc(), 1.f / 127);

    // With the mode back at 1 the condition holds for part 3 again, and the next update has to
    // show the control.
    mode->setValue(3, 1, false);
    manager.updateViews(3);
    EXPECT_TRUE(panel->getControl()->isVisible());

    manager.destroyViews();
    EXPECT_EQ(rows.ended, 4); // the knobs and the container
    EXPECT_EQ(frame.getNbViews(), 0);
}

TEST_F(ViewManager, RemovingAContainerRemovesWhatItHolds)
{
    Load("<Container Name='box'><Container Name='inner'><Knob Name='deep' Parameter='Master/Volume'/></Container>"
         "</Container><Knob Name='other'/>");
    manager.createViews(&frame, nullptr, &model, &listener);
    // The outer box was read first, so it leads the null range, ahead of "inner" and "other". The
    // check after it stops the test if that order ever changes.
    KViewObject* box = manager.findByParameter(nullptr).first->second;
    ASSERT_EQ(box->getStringProperty("Name"), "box");
    // Removing one view must take out the objects of the whole subtree. Of four entries "other"
    // alone stays, in the registry and in the frame.
    manager.removeView(box->getView());
    EXPECT_EQ(manager.parameterRegistry().size(), 1u);
    EXPECT_EQ(manager.parameterRegistry().begin()->second->getStringProperty("Name"), "other");
    EXPECT_EQ(frame.getNbViews(), 1);
    EXPECT_EQ(rows.ended, 3); // both containers and the knob inside
    // A null view is accepted and changes nothing.
    manager.removeView(nullptr);
    EXPECT_EQ(manager.parameterRegistry().size(), 1u);
}

TEST(ViewManagerAlone, WithoutARemoteModelNothingIsKept)
{
    // The capture is set up before the read, so that the message logged there is caught.
    platform::log::Capture log;
    KViewManager manager;
    edittest::Doc doc = Parse("<Frame><Knob/></Frame>");
    manager.readViewsOnce(Root(doc));
    EXPECT_TRUE(manager.parameterRegistry().empty());
    EXPECT_TRUE(log.Contains("no remote model"));
}

} // namespace
