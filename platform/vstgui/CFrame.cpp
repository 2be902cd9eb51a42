/*
 * Ties a tree of views to a window: it draws them into a picture of its own, hands that to the
 * window and routes mouse, key and drop input to the view concerned. open chooses the kind of
 * window from the parent handle; idle then fetches input, polls the pointer and, when something is
 * dirty, redraws and presents. The focus, modal and mouse-over views are plain pointers, which
 * viewRemoved clears when a view goes.
 */
#include "platform/vstgui/CFrame.h"

#include "platform/vstgui/CDragContainer.h"
#include "platform/vstgui/ScriptedInput.h"

#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CImageParent.h"
#include "platform/vstgui/CarbonContentWindow.h"
#include "platform/vstgui/CPlatformWindow.h"
#include "platform/vstgui/X11Window.h"
#include "platform/system/Log.h"

#include <cstring>
#include <syslog.h>

namespace {

// The headless parent: the frame's picture goes to the image parent.
class CImageWindow : public CPlatformWindow {
public:
    CImageWindow(CImageParent* parent, CFrame* frame) : mParent(parent), mFrame(frame) { mParent->attach(frame); }
    ~CImageWindow() override
    {
        // The parent is not owned and may be gone first, so the pointer is checked before use.
        if (CImageParent::isImageParent(mParent))
            mParent->detach(mFrame);
    }
    void present(const CDrawContext& picture) override { mParent->present(picture); }
    void pump(CFrame&) override {}

private:
    CImageParent* mParent;
    CFrame* mFrame;
};

} // namespace

CFrame::CFrame(const CRect& size, void* systemWindow, VSTGUIEditorInterface* editor)
    : CViewContainer(size, nullptr), mContext(std::make_unique<CDrawContext>(size.width(), size.height())),
      mEditor(editor)
{
    // Inside the constructor this reaches CFrame::open even if a subclass overrides it. A refused
    // handle still leaves a complete frame, with isOpen false.
    if (systemWindow)
        platform::log::LogIfFailed(open(systemWindow), "open");
}

CFrame::~CFrame()
{
    // The views go with the frame: nobody is told of a press or typing.
    leaveWindow();
    mFocusView = mModalView = mMouseOverView = nullptr;
    removeAll(true);
}

bool CFrame::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "CFrame") == 0) || CViewContainer::isTypeOf(type);
}

bool CFrame::open(void* parent)
{
    // Runs even for a null handle, so open(nullptr) closes the frame and returns false.
    close();
    if (!parent)
        return false;
    if (CImageParent* image = CImageParent::fromHandle(parent)) {
        // The frame already shown there is closed first, so that its detach comes before the new
        // window's attach.
        if (CFrame* other = image->getAttachedFrame())
            other->close();
        mWindow = std::make_unique<CImageWindow>(image, this);
    } else if (auto carbon = platform::vstgui::OpenCarbonContentWindow(parent, this)) {
        mWindow = std::move(carbon);
    } else {
        mWindow = platform::vstgui::OpenX11ChildWindow(parent, mSize.width(), mSize.height());
    }
    if (!mWindow) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "CFrame: parent handle %p is no window this kit can show a frame in\n", parent);
        return false;
    }
    mSystemWindow = parent;
    setDirty(true);
    return true;
}

void CFrame::close()
{
    // The window goes: the press held in it ends (its view ends its edit),
    // and so does a typing in one of its fields (the platform's field goes
    // with the window; nothing typed there lands).
    (void)onMouseCancel();
    platform::vstgui::EndTypingIn(this);
    // Comes last, so that views finishing an edit above still find the window in place.
    leaveWindow();
}

void CFrame::leaveWindow()
{
    mWindow.reset();
    mSystemWindow = nullptr;
}

void CFrame::setViewSize(const CRect& size, bool invalidate)
{
    CViewContainer::setViewSize(size, invalidate);
    // The new picture starts transparent, and a pointer taken from getContext earlier is no longer
    // valid. The frame is marked dirty whatever invalidate says, so the next idle fills it.
    mContext = std::make_unique<CDrawContext>(size.width(), size.height());
    if (mWindow)
        mWindow->resize(size.width(), size.height());
    setDirty(true);
}

bool CFrame::idle()
{
    // Input comes before the dirty check, so what it changes is drawn in this same pass.
    if (mWindow)
        mWindow->pump(*this);
    pollMouse();
    if (!isDirty())
        return false;
    // The frame's own rectangle is the window: draw it at the origin.
    mContext->setOffset(CPoint(-mSize.left, -mSize.top));
    mContext->resetClipRect();
    drawRect(mContext.get(), mSize);
    ++mRedraws;
    if (mWindow)
        mWindow->present(*mContext);
    return true;
}

bool CFrame::setModalView(CView* view)
{
    // Another modal view is refused until the first is closed with null; setting the same one
    // again succeeds.
    if (view && mModalView && view != mModalView)
        return false;
    mModalView = view;
    return true;
}

void CFrame::trackMouse(const CPoint& where, long buttons)
{
    mMouseLocation = where;
    mMouseButtons = buttons;
}

void CFrame::pollMouse()
{
    CPoint where = mMouseLocation;
    long buttons = 0;
    if (mWindow && mWindow->queryPointer(where, buttons)) {
        trackMouse(where, buttons);
        return;
    }
    platform::vstgui::PolledMouseState state;
    // With neither a real nor a scripted pointer, the buttons count as released and the location
    // stays, so a press recorded by trackMouse does not remain held.
    if (platform::vstgui::TakePolledMouse(state))
        trackMouse(state.where, state.buttons);
    else
        mMouseButtons = 0;
}

CFrame::DragResult CFrame::doDrag(CDropSource* source, const CPoint&, CBitmap*)
{
    if (!source)
        return kDragRefused;
    platform::vstgui::NoteDragStarted(*source);
    CPoint where;
    if (!platform::vstgui::TakeDropPoint(where))
        return kDragRefused;
    // Holds copies of the items and lives only for this call, so a view must copy what it wants to
    // keep.
    CDragContainer drag(*source);
    return deliverDrop(drag, where) ? kDragCopied : kDragRefused;
}

bool CFrame::deliverDrop(CDragContainer& drag, const CPoint& where)
{
    CView* target = getDeepViewAt(where);
    if (!target)
        return false;
    CPoint local = where;
    target->frameToLocal(local);
    target->onDragEnter(&drag, local);
    target->onDragMove(&drag, local);
    // A new container starts at 0, so a view that sets nothing on enter or move refuses. A refused
    // drag ends with onDragLeave, an accepted one with onDrop alone.
    if (drag.getAcceptance() == 0) {
        target->onDragLeave(&drag, local);
        return false;
    }
    return target->onDrop(&drag, local);
}

// Goes down one container per pass, making the point relative to each. With the frame at (0, 0)
// and a container at (10, 10), the point (20, 20) finds the container, then looks among its
// children at (10, 10). The frame itself is not returned: no child there means null.
CView* CFrame::getDeepViewAt(const CPoint& where) const
{
    const CViewContainer* container = this;
    CPoint point = where;
    CView* found = nullptr;
    for (;;) {
        CPoint inner = point;
        inner.offset(-container->getViewSize().left, -container->getViewSize().top);
        CView* child = container->getViewAt(inner);
        if (!child)
            return found;
        found = child;
        auto* next = dynamic_cast<CViewContainer*>(child);
        if (!next)
            return found;
        container = next;
        point = inner;
    }
}

CMouseEventResult CFrame::onMouseDown(CPoint& where, const long& buttons)
{
    trackMouse(where, buttons);
    if (mModalView)
        return mModalView->onMouseDown(where, buttons);
    return CViewContainer::onMouseDown(where, buttons);
}

CMouseEventResult CFrame::onMouseUp(CPoint& where, const long& buttons)
{
    trackMouse(where, buttons);
    if (mModalView)
        return mModalView->onMouseUp(where, buttons);
    return CViewContainer::onMouseUp(where, buttons);
}

CMouseEventResult CFrame::onMouseMoved(CPoint& where, const long& buttons)
{
    trackMouse(where, buttons);
    // No enter or exit is sent while a modal view is open; the first move after it closes catches
    // up.
    if (mModalView)
        return mModalView->onMouseMoved(where, buttons);
    CView* over = getDeepViewAt(where);
    if (over != mMouseOverView) {
        CPoint point = where;
        if (mMouseOverView)
            mMouseOverView->onMouseExited(point, buttons);
        // Switched between the two calls, so the exit handler still finds the old view in
        // getMouseOverView and the enter handler finds the new one.
        mMouseOverView = over;
        if (over)
            over->onMouseEntered(point, buttons);
    }
    return CViewContainer::onMouseMoved(where, buttons);
}

int32_t CFrame::onKeyDown(CKeyCode& key)
{
    // A modal view shuts out the focus view even when it does not handle the key; -1 means no view
    // was there to ask.
    CView* target = mModalView ? mModalView : mFocusView;
    return target ? target->onKeyDown(key) : -1;
}

int32_t CFrame::onKeyUp(CKeyCode& key)
{
    CView* target = mModalView ? mModalView : mFocusView;
    return target ? target->onKeyUp(key) : -1;
}

// Only addresses are compared, so the view is not touched. A child of the removed view is
// forgotten only by a call of its own.
void CFrame::viewRemoved(const CView* view)
{
    if (mFocusView == view)
        mFocusView = nullptr;
    if (mModalView == view)
        mModalView = nullptr;
    if (mMouseOverView == view)
        mMouseOverView = nullptr;
}
