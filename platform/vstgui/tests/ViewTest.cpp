/*
 * Checks how views draw, take the mouse, are written as pictures and live by their reference
 * counts. Most of the tests use ProbeWindow, a white frame with a blue container and a red probe
 * inside it, so the colour at a point tells which view painted there. Nested views work in their
 * container's coordinates, and many expected numbers come from the container's offset of (10,10).
 */
#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/ScriptedInput.h"
#include "platform/vstgui/testing/TestPictures.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// A view that fills itself and records the mouse events it receives.
class Probe : public CView {
public:
    Probe(const CRect& size, CColor color, std::string* log) : CView(size), mColor(color), mLog(log) {}
    void draw(CDrawContext* context) override
    {
        context->setFillColor(mColor);
        context->drawRect(mSize, kDrawFilled);
    }
    CMouseEventResult onMouseDown(CPoint& where, const long&) override { return record("down", where); }
    CMouseEventResult onMouseMoved(CPoint& where, const long&) override { return record("move", where); }
    CMouseEventResult onMouseUp(CPoint& where, const long&) override { return record("up", where); }

private:
    // The position is written as the view received it, in its container's coordinates, so the log
    // also checks the conversion.
    CMouseEventResult record(const char* what, const CPoint& where)
    {
        *mLog += std::string(what) + "(" + std::to_string(where.x) + "," + std::to_string(where.y) + ") ";
        return kMouseEventHandled;
    }
    CColor mColor;
    std::string* mLog;
};

// A frame holding a container with one probe view in it.
struct ProbeWindow {
    // The order of the members matters. The log comes first so that it outlives the probe writing
    // to it, and the frame precedes the container, whose initializer takes its address.
    std::string log;
    CFrame frame{CRect(0, 0, 40, 30), nullptr, nullptr};
    CViewContainer* inner = new CViewContainer(CRect(10, 10, 30, 30), &frame);
    Probe* probe = new Probe(CRect(5, 5, 15, 15), kRedCColor, &log);
    ProbeWindow()
    {
        frame.setBackgroundColor(kWhiteCColor);
        inner->setBackgroundColor(kBlueCColor);
        // Each addView passes the creation reference on: the frame then owns the container and the
        // container owns the probe, so the two pointers here are only for looking.
        EXPECT_TRUE(frame.addView(inner));
        EXPECT_TRUE(inner->addView(probe));
    }
    // Reads what was last drawn, in frame coordinates, so a test must idle the frame first.
    CColor at(CCoord x, CCoord y) const { return frame.getContext()->getPoint(CPoint(x, y)); }
};

TEST(Views, ChildrenDrawInTheirContainersCoordinates)
{
    ProbeWindow w;
    EXPECT_TRUE(w.frame.idle());
    EXPECT_EQ(w.at(5, 5), kWhiteCColor);
    EXPECT_EQ(w.at(12, 12), kBlueCColor);
    // The probe's 5 to 15 square lies at 15 to 25 in the frame. The far edge is not part of it: 24
    // is still red and 25 is blue again.
    EXPECT_EQ(w.at(15, 15), kRedCColor);
    EXPECT_EQ(w.at(24, 24), kRedCColor);
    EXPECT_EQ(w.at(25, 25), kBlueCColor);
}

TEST(Views, FrameRedrawsOnlyWhenSomethingIsDirty)
{
    ProbeWindow w;
    EXPECT_TRUE(w.frame.idle());
    // The first idle drew everything, so nothing is left to do until invalid() marks the probe.
    // Three idles thus make two redraws.
    EXPECT_FALSE(w.frame.idle());
    w.probe->invalid();
    EXPECT_TRUE(w.frame.idle());
    EXPECT_EQ(w.frame.getRedrawCount(), 2);
}

TEST(Views, MouseGoesToTheViewUnderThePressInItsContainersCoordinates)
{
    ProbeWindow w;
    // The press at (16,16) becomes (6,6) in the container. The drag ends at (40,40), outside the
    // probe and the frame, yet the move and the release still go to the probe as (30,30).
    platform::vstgui::Drag(&w.frame, CPoint(16, 16), CPoint(40, 40), 1);
    EXPECT_EQ(w.log, "down(6,6) move(30,30) up(30,30) ");

    w.log.clear();
    platform::vstgui::Click(&w.frame, CPoint(12, 12)); // the container, not the probe
    EXPECT_EQ(w.log, "");

    w.probe->setMouseEnabled(false);
    platform::vstgui::Click(&w.frame, CPoint(16, 16));
    EXPECT_EQ(w.log, "");
}

TEST(Views, AnyViewCanBeWrittenAsPng)
{
    platform::test::TempRoot root;
    ProbeWindow w;
    // No idle came before this: the container draws itself for the picture, children included.
    ASSERT_TRUE(w.inner->writePNG("/inner.png"));
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.loadFromPath("/inner.png"));
    EXPECT_EQ(bitmap.getWidth(), 20);
    COffscreenContext copy(20, 20);
    bitmap.draw(&copy, CRect(0, 0, 20, 20));
    // The picture starts at the container's own corner, so the probe is found at (5,5) and not at
    // its frame position (15,15).
    EXPECT_EQ(copy.getPoint(CPoint(0, 0)), kBlueCColor);
    EXPECT_EQ(copy.getPoint(CPoint(5, 5)), kRedCColor);
}

TEST(Views, ContainerReleasesItsViewsAndBackground)
{
    auto* bitmap = new CBitmap(2, 2);
    {
        CViewContainer container(CRect(0, 0, 10, 10), nullptr, bitmap);
        // The container takes a reference of its own beside the creator's, and gives it back when
        // it is destroyed.
        EXPECT_EQ(bitmap->getNbReference(), 2);
        auto* view = new CView(CRect(0, 0, 1, 1));
        // The count goes to 2. addView takes over one reference without adding another, and
        // removeView releases it, which leaves 1 for the test.
        view->remember();
        EXPECT_TRUE(container.addView(view));
        EXPECT_TRUE(container.removeView(view));
        EXPECT_EQ(view->getNbReference(), 1);
        EXPECT_FALSE(container.removeView(view));
        view->forget();
    }
    EXPECT_EQ(bitmap->getNbReference(), 1);
    bitmap->forget();
}

} // namespace

namespace {

// A view that says when it ends.
class Mortal : public CView {
public:
    // The flag is written from the destructor, so it must outlive the view.
    Mortal(bool* ended) : CView(CRect(0, 0, 10, 10)), mEnded(ended) {}
    ~Mortal() override { *mEnded = true; }

private:
    bool* mEnded;
};

TEST(ViewLife, AContainerReleasesTheReferenceItWasGiven)
{
    CFrame frame(CRect(0, 0, 20, 20), nullptr, nullptr);
    bool added = false, loose = false;
    // An owner keeps a second reference, as the editor's view objects do.
    CView* view = new Mortal(&added);
    // The count goes from 1 to 2 and back to 1. That last reference passes to the frame with
    // addView, so the removal destroys the view and only the flag may be read afterwards.
    view->remember();
    view->forget(); // the creation reference
    ASSERT_TRUE(frame.addView(view));
    EXPECT_TRUE(frame.isChild(view));
    EXPECT_TRUE(frame.removeView(view, true));
    EXPECT_TRUE(added);

    CView* never = new Mortal(&loose);
    never->remember();
    never->forget();
    EXPECT_FALSE(loose);
    // No container took this view over, so its one reference is still the test's to release.
    never->forget(); // the owner's release ends a view no container took
    EXPECT_TRUE(loose);
}

TEST(ViewLife, HiddenViewsAreNotDrawnNorHit)
{
    ProbeWindow w;
    w.probe->setVisible(false);
    w.frame.idle();
    // The same spot in two systems: (20,20) in the frame is (10,10) in the container, which is
    // what getViewAt expects. It lies well inside the probe.
    EXPECT_EQ(w.frame.getContext()->getPoint(CPoint(20, 20)), kBlueCColor);
    EXPECT_EQ(w.inner->getViewAt(CPoint(10, 10)), nullptr);
    w.probe->setVisible(true);
    // Showing the view marks the frame dirty by itself, without a call to invalid().
    EXPECT_TRUE(w.frame.isDirty());
    w.frame.idle();
    EXPECT_EQ(w.frame.getContext()->getPoint(CPoint(20, 20)), kRedCColor);
    EXPECT_EQ(w.inner->getViewAt(CPoint(10, 10)), w.probe);
}

TEST(ViewLife, KitClassesNameThemselvesAndTheirBases)
{
    CFrame frame(CRect(0, 0, 20, 20), nullptr, nullptr);
    // A class answers to its own name and those of its bases. CControl is a view class too but no
    // base of a frame, and a null name is answered with false.
    struct Case {
        const char* type;
        bool answer;
    } cases[] = {{"CFrame", true}, {"CViewContainer", true}, {"CView", true}, {"CBaseObject", true},
                 {"CControl", false}, {nullptr, false}};
    for (const Case& c : cases)
        EXPECT_EQ(frame.isTypeOf(c.type), c.answer) << (c.type ? c.type : "null");
}

} // namespace
