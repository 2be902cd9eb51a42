/*
 * Checks how containers pass state and drags on to their children. Hiding a container has to stop
 * drawing, redraw requests and presses for everything inside it without changing the children's
 * own flags. A patch container offers a drag to its children in turn, remembers the one that
 * accepts and sends later moves and the drop there. The two helper children record what reaches
 * them.
 */
#include "plugin/editor/KContainer.h"
#include "plugin/editor/tests/ControlTestSupport.h"
#include "platform/vstgui/CDragContainer.h"

namespace {

using controltest::ControlFixture;

// A child that takes drags (acceptance 3) and drops when it is told to.
class DropTarget : public CView {
public:
    DropTarget(const CRect& size, bool accepts) : CView(size), mAccepts(accepts) {}
    void onDragEnter(CDragContainer* drag, const CPoint& where) override
    {
        // Recorded before the answer is given, so a child that refuses still shows that it was
        // asked.
        entered.push_back(where);
        drag->setAcceptance(mAccepts ? 3 : 0);
    }
    bool onDrop(CDragContainer*, const CPoint& where) override
    {
        dropped.push_back(where);
        return mAccepts;
    }
    std::vector<CPoint> entered;
    std::vector<CPoint> dropped;

private:
    bool mAccepts;
};

// A child control whose own visible flag the test reads.
class Child : public CControl, public KControlEx {
public:
    explicit Child(const CRect& size) : CControl(size) {}
    void draw(CDrawContext* context) override
    {
        context->setFillColor(CColor{0, 0, 255, 255});
        context->drawRect(mSize, kDrawFilled);
    }
    // Every call adds an entry, so repeated notifications can be counted.
    void parentVisibilityChanged(bool visible) override { told.push_back(visible); }
    std::vector<bool> told;
};

using KContainerTest = ControlFixture;

TEST_F(KContainerTest, HiddenContainerDrawsNothingIsCleanAndTakesNoPress)
{
    auto* container = new KContainer(CRect(10, 10, 60, 60), frame, Solid(CColor{255, 0, 0, 255}, 50, 50));
    // Child rectangles are relative to the container: this one covers 10 to 30 in the frame. Hence
    // (15, 15) shows the child and (40, 40) the container's background.
    auto* child = new Child(CRect(0, 0, 20, 20));
    EXPECT_TRUE(container->addView(child));
    EXPECT_TRUE(frame->addView(container));
    EXPECT_EQ(At(40, 40), (CColor{255, 0, 0, 255}));
    EXPECT_EQ(At(15, 15), (CColor{0, 0, 255, 255}));

    // The editor reaches it through the mix-in.
    KControlEx* bound = container;
    bound->setVisible(false);
    // The repeated hide is passed on again, which is why the child has been told false twice
    // further down.
    bound->setVisible(false);
    EXPECT_EQ(At(40, 40), kBlackCColor);
    EXPECT_EQ(At(15, 15), kBlackCColor);
    // A dirty child must not make the hidden container dirty, or it would ask for redraws that
    // show nothing.
    child->setDirty(true);
    EXPECT_FALSE(container->isDirty());
    CPoint where(15, 15);
    EXPECT_EQ(container->onMouseDown(where, kLButton), kMouseEventNotHandled);
    // The child is told about its parent but keeps its own flag, so showing the container brings
    // it back without touching it.
    EXPECT_TRUE(child->KControlEx::isVisible());
    EXPECT_TRUE(container->CView::isVisible()); // the kit's own flag stays
    EXPECT_EQ(child->told, (std::vector<bool>{false, false}));

    bound->setVisible(true);
    EXPECT_EQ(At(15, 15), (CColor{0, 0, 255, 255}));
}

TEST_F(KContainerTest, PatchContainerHandsTheDragToTheFirstChildThatTakesIt)
{
    auto* container = new KPatchContainer(CRect(100, 100, 200, 200), frame);
    auto* refusing = new DropTarget(CRect(0, 0, 50, 50), false);
    auto* accepting = new DropTarget(CRect(50, 0, 100, 50), true);
    auto* never = new DropTarget(CRect(0, 50, 50, 100), true);
    EXPECT_TRUE(container->addView(refusing));
    EXPECT_TRUE(container->addView(accepting));
    EXPECT_TRUE(container->addView(never));
    EXPECT_TRUE(frame->addView(container));

    CDragContainer drag({{CDragContainer::kUnicodeText, "E3\tName"}});
    // In container coordinates this is (160 - 100, 110 - 100) = (60, 10). The refusing child is
    // asked although the point lies outside it: children are asked in the order they were added,
    // not by position, and the search ends at the first that accepts.
    container->onDragEnter(&drag, CPoint(160, 110));
    EXPECT_EQ(container->getDragTarget(), accepting);
    EXPECT_EQ(frame->getCursor(), kCursorCopy);
    EXPECT_EQ(refusing->entered, (std::vector<CPoint>{{60, 10}}));
    EXPECT_TRUE(never->entered.empty());

    container->onDragMove(&drag, CPoint(170, 120));
    // A move reaches the target as another onDragEnter, hence the second entry.
    EXPECT_EQ(accepting->entered.size(), 2u);
    container->onDragLeave(&drag, CPoint(300, 300));
    EXPECT_EQ(frame->getCursor(), kCursorNotAllowed);
    // Leaving changes the cursor but keeps the target, so the drop below still has a receiver.
    EXPECT_EQ(container->getDragTarget(), accepting);

    EXPECT_TRUE(container->onDrop(&drag, CPoint(160, 110)));
    EXPECT_EQ(accepting->dropped, (std::vector<CPoint>{{60, 10}}));
    EXPECT_TRUE(never->dropped.empty());
}

TEST_F(KContainerTest, DropNoChildTakesIsRefused)
{
    auto* container = new KPatchContainer(CRect(0, 0, 100, 100), frame);
    EXPECT_TRUE(container->addView(new DropTarget(CRect(0, 0, 50, 50), false)));
    // A plain view has no drag handling of its own and counts as a refusal.
    EXPECT_TRUE(container->addView(new CView(CRect(50, 0, 100, 50))));
    EXPECT_TRUE(frame->addView(container));
    CDragContainer drag({{CDragContainer::kUnicodeText, "text"}});
    container->onDragEnter(&drag, CPoint(10, 10));
    EXPECT_EQ(container->getDragTarget(), nullptr);
    EXPECT_EQ(frame->getCursor(), kCursorDefault);
    EXPECT_FALSE(container->onDrop(&drag, CPoint(10, 10)));
}

} // namespace
