/*
 * Implements the plain view, whose event handlers decline by default, and the container that draws
 * its children and routes input to them. On the way down, each container subtracts its own left
 * and top from a point, so a child sees the coordinates its size is given in. A handled press is
 * remembered in mMouseDownView, and moves, the release or a cancel then go to that child alone.
 * Dirty flags travel the other way: a container reports itself dirty while a child is, and drawing
 * clears both.
 */
#include "platform/vstgui/CView.h"

#include "platform/vstgui/CDragContainer.h"

#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"

#include <algorithm>
#include <cstring>

CView::CView(const CRect& size) : mSize(size), mMouseableArea(size) {}

CView::~CView()
{
    if (mBackground)
        mBackground->forget();
}

bool CView::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "CView") == 0) || CBaseObject::isTypeOf(type);
}

void CView::setBackground(CBitmap* background)
{
    // The new picture is remembered before the old one is forgotten: when both are the same
    // object, the other order could drop its last reference and leave a dead pointer.
    if (background)
        background->remember();
    if (mBackground)
        mBackground->forget();
    mBackground = background;
    setDirty(true);
}

void CView::setVisible(bool visible)
{
    if (mViewVisible == visible)
        return;
    mViewVisible = visible;
    setDirty(true);
    if (mParent) {
        // The parent must repaint too, since its background and the views below show through where
        // this one disappears.
        mParent->setDirty(true);
        if (!visible)
            mParent->cancelPressOf(this);
    }
}

void CView::setMouseEnabled(bool enabled)
{
    // The flag changes before the cancel, so code run by the cancel already sees the view as
    // disabled.
    mMouseEnabled = enabled;
    if (!enabled && mParent)
        mParent->cancelPressOf(this);
}

void CView::drawRect(CDrawContext* context, const CRect& updateRect)
{
    (void)updateRect;
    draw(context);
}

CMouseEventResult CView::onMouseDown(CPoint&, const long&)
{
    return kMouseEventNotHandled;
}

CMouseEventResult CView::onMouseUp(CPoint&, const long&)
{
    return kMouseEventNotHandled;
}

CMouseEventResult CView::onMouseMoved(CPoint&, const long&)
{
    return kMouseEventNotHandled;
}

CMouseEventResult CView::onMouseCancel()
{
    return kMouseEventNotHandled;
}

bool CView::onWheel(const CPoint&, float, const long&)
{
    return false;
}

int32_t CView::onKeyDown(CKeyCode&)
{
    return -1;
}

int32_t CView::onKeyUp(CKeyCode&)
{
    return -1;
}

CMouseEventResult CView::onMouseEntered(CPoint&, const long&)
{
    return kMouseEventNotHandled;
}

CMouseEventResult CView::onMouseExited(CPoint&, const long&)
{
    return kMouseEventNotHandled;
}

void CView::setViewSize(const CRect& size, bool invalidate)
{
    mSize = size;
    if (invalidate)
        setDirty(true);
}

CFrame* CView::getFrame() const
{
    return mParent ? mParent->getFrame() : nullptr;
}

VSTGUIEditorInterface* CView::getEditor() const
{
    CFrame* frame = getFrame();
    return frame ? frame->getEditor() : nullptr;
}

bool CView::writePNG(const char* path)
{
    COffscreenContext context(mSize.width(), mSize.height(), kTransparentCColor);
    // Shifts the view's corner to the image's origin: a view at (30, 40) gets the offset (-30,
    // -40), so its corner lands on pixel (0, 0).
    context.setOffset(CPoint(-mSize.left, -mSize.top));
    draw(&context);
    return context.writePNG(path);
}

CViewContainer::CViewContainer(const CRect& size, CFrame* frame, CBitmap* background)
    : CView(size), mFrame(frame)
{
    setBackground(background);
}

CViewContainer::~CViewContainer()
{
    removeAll(true);
}

bool CViewContainer::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "CViewContainer") == 0) || CView::isTypeOf(type);
}

bool CViewContainer::isChild(const CView* view) const
{
    return std::find(mChildren.begin(), mChildren.end(), view) != mChildren.end();
}

bool CViewContainer::addView(CView* view)
{
    if (!view)
        return false;
    // Order in the list is stacking order: later views are drawn over earlier ones and are hit
    // first. The caller's reference is taken over as it is, without another remember.
    mChildren.push_back(view);
    view->setParentView(this);
    setDirty(true);
    return true;
}

bool CViewContainer::removeView(CView* view, bool forget)
{
    auto it = std::find(mChildren.begin(), mChildren.end(), view);
    if (it == mChildren.end())
        return false;
    // The press it holds ends while it still stands in its window.
    cancelPressOf(view);
    mChildren.erase(it);
    view->setParentView(nullptr);
    // The frame is told after the view is detached but before it is forgotten, while the pointer
    // still names a live object.
    if (CFrame* frame = attachedFrame())
        frame->viewRemoved(view);
    if (forget)
        view->forget();
    setDirty(true);
    return true;
}

void CViewContainer::removeAll(bool forget)
{
    std::vector<CView*> children;
    // The list is emptied first, so anything called during the loop finds a container without
    // children rather than one holding views already forgotten.
    children.swap(mChildren);
    // Dropped without a cancel; the pointer would otherwise outlive the child it names.
    mMouseDownView = nullptr;
    CFrame* frame = attachedFrame();
    for (CView* view : children) {
        view->setParentView(nullptr);
        if (frame)
            frame->viewRemoved(view);
        if (forget)
            view->forget();
    }
}

CFrame* CViewContainer::attachedFrame()
{
    CView* top = this;
    // Climbs parent links only and ignores mFrame, so a container not placed in a window yields
    // null even when it was constructed with a frame.
    while (top->getParentView())
        top = top->getParentView();
    return dynamic_cast<CFrame*>(top);
}

CView* CViewContainer::getView(int index) const
{
    return index >= 0 && index < getNbViews() ? mChildren[static_cast<size_t>(index)] : nullptr;
}

void CViewContainer::drawBackground(CDrawContext* context)
{
    context->setFillColor(mBackgroundColor);
    context->drawRect(mSize, kDrawFilled);
    if (mBackground)
        mBackground->draw(context, mSize, CPoint());
}

void CViewContainer::drawChildren(CDrawContext* context)
{
    const CPoint saved = context->getOffset();
    CRect savedClip;
    context->getClipRect(savedClip);
    CRect clip = savedClip;
    // The clip is narrowed while the outer offset still applies, because mSize is in the parent's
    // coordinates; only then does the offset move to the inner ones. Both are restored at the end
    // for the siblings drawn next.
    clip.bound(mSize);
    context->setClipRect(clip);
    context->offset(mSize.left, mSize.top);
    for (CView* view : mChildren) {
        if (!view->isVisible()) {
            // A hidden child is skipped but still marked clean: isDirty asks hidden children too,
            // so a flag left set would keep the container dirty after every draw.
            view->setDirty(false);
            continue;
        }
        view->drawRect(context, view->getViewSize());
        view->setDirty(false);
    }
    context->setOffset(saved);
    context->setClipRect(savedClip);
}

void CViewContainer::draw(CDrawContext* context)
{
    drawBackground(context);
    drawChildren(context);
    // Clears the container's own flag only; drawChildren has already cleared those of the
    // children.
    CView::setDirty(false);
}

void CViewContainer::drawRect(CDrawContext* context, const CRect& updateRect)
{
    (void)updateRect;
    draw(context);
}

bool CViewContainer::isDirty() const
{
    if (CView::isDirty())
        return true;
    return std::any_of(mChildren.begin(), mChildren.end(), [](const CView* v) { return v->isDirty(); });
}

CView* CViewContainer::getViewAt(const CPoint& where, bool mustBeMouseEnabled) const
{
    // Walks from the last child to the first, so that of two overlapping views the one drawn on
    // top wins.
    for (auto it = mChildren.rbegin(); it != mChildren.rend(); ++it) {
        if ((*it)->hitTest(where) && (!mustBeMouseEnabled || (*it)->getMouseEnabled()) && (*it)->isVisible())
            return *it;
    }
    return nullptr;
}

CMouseEventResult CViewContainer::onMouseDown(CPoint& where, const long& buttons)
{
    CPoint inner = where;
    // With the container at (10, 20), the point (15, 27) becomes (5, 7) for the children. The copy
    // leaves the caller's point unchanged.
    inner.offset(-mSize.left, -mSize.top);
    // A second button pressed while a press is held: the held one ends
    // first, so its release cannot go astray and nothing stays begun (the
    // container's own press, if it is a control, is its parent's).
    (void)CViewContainer::onMouseCancel();
    CView* view = getViewAt(inner);
    if (!view)
        return kMouseEventNotHandled;
    const CMouseEventResult result = view->onMouseDown(inner, buttons);
    // Only kMouseEventHandled makes the child the holder of the press. With another result that is
    // not kMouseEventNotHandled it can still get the focus below, but receives no moves and no
    // release.
    if (result == kMouseEventHandled)
        mMouseDownView = view;
    if (result != kMouseEventNotHandled && view->wantsFocus())
        if (CFrame* frame = getFrame())
            frame->setFocusView(view);
    return result;
}

CMouseEventResult CViewContainer::onMouseMoved(CPoint& where, const long& buttons)
{
    // No hit test here: the child holding the press keeps getting moves after the pointer leaves
    // its area, and without a press moves go to nobody.
    if (!mMouseDownView)
        return kMouseEventNotHandled;
    CPoint inner = where;
    inner.offset(-mSize.left, -mSize.top);
    return mMouseDownView->onMouseMoved(inner, buttons);
}

CMouseEventResult CViewContainer::onMouseUp(CPoint& where, const long& buttons)
{
    CView* view = mMouseDownView;
    // Cleared before the child is called: if its release hides or removes it, cancelPressOf finds
    // no held press and does not cancel one that is already ending.
    mMouseDownView = nullptr;
    if (!view)
        return kMouseEventNotHandled;
    CPoint inner = where;
    inner.offset(-mSize.left, -mSize.top);
    return view->onMouseUp(inner, buttons);
}

CMouseEventResult CViewContainer::onMouseCancel()
{
    CView* view = mMouseDownView;
    // Cleared first, as in onMouseUp, so a cancel that leads back here does not reach the child
    // twice.
    mMouseDownView = nullptr;
    return view ? view->onMouseCancel() : kMouseEventNotHandled;
}

void CViewContainer::cancelPressOf(const CView* child)
{
    // Does nothing unless this very child holds the press, so hiding or disabling one view leaves
    // a sibling's press alone.
    if (child && mMouseDownView == child)
        (void)CViewContainer::onMouseCancel();
}

bool CViewContainer::onWheel(const CPoint& where, float distance, const long& buttons)
{
    CPoint inner = where;
    inner.offset(-mSize.left, -mSize.top);
    CView* view = getViewAt(inner);
    return view && view->onWheel(inner, distance, buttons);
}

void CView::frameToLocal(CPoint& point) const
{
    // Subtracts the corner of each container up to the top. In a container at (10, 20) whose frame
    // starts at (0, 0), the frame point (50, 60) becomes (40, 40).
    for (const CViewContainer* container = mParent; container; container = container->getParentView())
        point.offset(-container->getViewSize().left, -container->getViewSize().top);
}

bool CView::onDrop(CDragContainer*, const CPoint&)
{
    return false;
}

void CView::onDragEnter(CDragContainer* drag, const CPoint&)
{
    if (drag)
        drag->setAcceptance(0);
}

void CView::onDragLeave(CDragContainer*, const CPoint&) {}

void CView::onDragMove(CDragContainer*, const CPoint&) {}

bool CView::hitTest(const CPoint& where, const long&)
{
    const CRect& area = mMouseableArea;
    // Left and top edges count, right and bottom do not: an area from 0 to 10 is hit at 0 but not
    // at 10, so two views sharing an edge never both claim a point.
    return where.x >= area.left && where.x < area.right && where.y >= area.top && where.y < area.bottom;
}
