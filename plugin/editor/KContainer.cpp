/*
 * Gates drawing, dirty checks and new presses on the mix-in's visible flag, and otherwise leaves
 * them to the kit container and its children. Hiding runs through the mix-in's setVisible, which
 * calls back showView here to end a held press before the children are told. A drag entering the
 * patch container searches the children and keeps a counted reference to the one that accepts,
 * while a drop searches them afresh.
 */
#include "plugin/editor/KContainer.h"
#include "plugin/util/StepLog.h"

#include "platform/vstgui/CDragContainer.h"
#include "platform/vstgui/CFrame.h"

#include <cstring>

namespace {

bool NamedIn(const char* type, std::initializer_list<const char*> names)
{
    if (!type)
        return false;
    for (const char* name : names)
        if (std::strcmp(type, name) == 0)
            return true;
    return false;
}

} // namespace

KContainer::KContainer(const CRect& size, CFrame* frame, CBitmap* background)
    : CViewContainer(size, frame, background)
{
}

// The kit base is built anew from size, frame and background, so the mouseable area and the
// children are carried over by hand. A hidden source's area lies far outside the window and so
// agrees with the copied visible flag.
KContainer::KContainer(const KContainer& source)
    : CViewContainer(source.getViewSize(), source.getFrame(), source.getBackground()), KControlEx(source)
{
    setMouseableArea(source.getMouseableArea());
    for (int i = 0; i < source.getNbViews(); ++i)
        if (CBaseObject* copy = source.CViewContainer::getView(i)->newCopy()) {
            if (auto* view = dynamic_cast<CView*>(copy))
                debugIfFailed(addView(view), "addView");
            else
                copy->forget();
        }
}

bool KContainer::isTypeOf(const char* type) const
{
    return NamedIn(type, {"KContainer"}) || CViewContainer::isTypeOf(type);
}

CBaseObject* KContainer::newCopy() const
{
    return new KContainer(*this);
}

void KContainer::draw(CDrawContext* context)
{
    if (KControlEx::isVisible())
        CViewContainer::draw(context);
}

void KContainer::drawRect(CDrawContext* context, const CRect& updateRect)
{
    if (KControlEx::isVisible())
        CViewContainer::drawRect(context, updateRect);
}

bool KContainer::isDirty() const
{
    return KControlEx::isVisible() && CViewContainer::isDirty();
}

CMouseEventResult KContainer::onMouseDown(CPoint& where, const long& buttons)
{
    if (!KControlEx::isVisible())
        return kMouseEventNotHandled;
    beginPress();
    return CViewContainer::onMouseDown(where, buttons);
}

CMouseEventResult KContainer::onMouseUp(CPoint& where, const long& buttons)
{
    endPress();
    return CViewContainer::onMouseUp(where, buttons);
}

CMouseEventResult KContainer::onMouseCancel()
{
    cancelPress();
    return CViewContainer::onMouseCancel();
}

void KContainer::showView(CView&, bool visible)
{
    // Only hiding has work to do; a group without a parent has nobody to ask and skips it.
    if (visible)
        return;
    if (CViewContainer* parent = getParentView())
        parent->cancelPressOf(this);
}

void KContainer::setVisible(bool visible)
{
    if (visible != KControlEx::isVisible())
        KControlEx::setVisible(visible);
    // The children are told on every call, even when the flag did not change, and only those
    // carrying the mix-in are reached.
    for (int i = 0; i < getNbViews(); ++i)
        if (auto* child = dynamic_cast<KControlEx*>(CViewContainer::getView(i)))
            child->parentVisibilityChanged(KControlEx::isVisible());
}

KPatchContainer::KPatchContainer(const CRect& size, CFrame* frame, CBitmap* background)
    : KContainer(size, frame, background)
{
}

KPatchContainer::KPatchContainer(const KPatchContainer& source) : KContainer(source) {}

KPatchContainer::~KPatchContainer()
{
    setDragTarget(nullptr);
}

bool KPatchContainer::isTypeOf(const char* type) const
{
    return NamedIn(type, {"KPatchContainer"}) || KContainer::isTypeOf(type);
}

CBaseObject* KPatchContainer::newCopy() const
{
    return new KPatchContainer(*this);
}

void KPatchContainer::setDragTarget(CView* target)
{
    // The new target is referenced before the old one is released, so passing the current target
    // again cannot destroy it in between.
    if (target)
        target->remember();
    if (mDragTarget)
        mDragTarget->forget();
    mDragTarget = target;
}

CPoint KPatchContainer::local(const CPoint& where) const
{
    // With the container at left 100 and top 50, the parent's point (130, 70) becomes (30, 20).
    CPoint point = where;
    point.offset(-getViewSize().left, -getViewSize().top);
    return point;
}

void KPatchContainer::onDragEnter(CDragContainer* drag, const CPoint& where)
{
    setDragTarget(nullptr);
    const CPoint point = local(where);
    for (int i = 0; i < getNbViews(); ++i) {
        CView* child = CViewContainer::getView(i);
        child->onDragEnter(drag, point);
        // Acceptance is read after each child has seen the drag, so the lowest index that leaves
        // it non-zero wins and later children are not asked. With a null drag no target is set.
        if (drag && drag->getAcceptance() != 0) {
            setDragTarget(child);
            if (CFrame* frame = getFrame())
                frame->setCursor(kCursorCopy);
            return;
        }
    }
}

void KPatchContainer::onDragMove(CDragContainer* drag, const CPoint& where)
{
    if (mDragTarget)
        mDragTarget->onDragEnter(drag, where);
}

void KPatchContainer::onDragLeave(CDragContainer*, const CPoint&)
{
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorNotAllowed);
}

bool KPatchContainer::onDrop(CDragContainer* drag, const CPoint& where)
{
    const CPoint point = local(where);
    // The first child that returns true ends the search.
    for (int i = 0; i < getNbViews(); ++i)
        if (CViewContainer::getView(i)->onDrop(drag, point))
            return true;
    return false;
}
