#pragma once
// The top view of a window: it keeps the window's picture, redraws what is
// dirty at each idle pass and receives the window's mouse input. It knows
// the view with the keyboard focus, a modal view that takes all mouse
// input while it is open, the view under the mouse (which it tells when the
// mouse enters and leaves it), the mouse's position and buttons, and the
// cursor asked for.
//
// A frame is opened on a parent handle: an image parent made by the kit
// (CImageParent, headless), a Carbon window (its content picture and mouse
// events), or, with an X display open, the id of an X window, in which the
// frame shows a child window of its own. Any other
// handle is refused and logged, never dereferenced.
#include "platform/vstgui/CView.h"
#include "platform/vstgui/VSTGUIEditorInterface.h"

#include <memory>

class CDragContainer;
class CDropSource;
class CPlatformWindow;

enum CCursorType {
    kCursorDefault = 0,
    kCursorWait,
    kCursorHSize,
    kCursorVSize,
    kCursorSizeAll,
    kCursorNESWSize,
    kCursorNWSESize,
    kCursorCopy,
    kCursorNotAllowed,
    kCursorHand,
};

class CFrame : public CViewContainer {
public:
    // Opens on the parent handle at once when it is not null.
    CFrame(const CRect& size, void* systemWindow, VSTGUIEditorInterface* editor);
    ~CFrame() override;
    bool isTypeOf(const char* type) const override;

    // Attaches the frame to a parent (after leaving the one it had); false,
    // and logged, for a handle the kit cannot show a frame in.
    [[nodiscard]] virtual bool open(void* parent);
    // Leaves the parent; the frame and its views stay. The press held in
    // the frame is cancelled (onMouseCancel) and a typing open in one of its
    // fields ends with nothing typed.
    virtual void close();
    bool isOpen() const { return mWindow != nullptr; }

    // Serves the window's input, polls the pointer (the current mouse
    // location and buttons), redraws the whole picture when any view is
    // dirty and shows it; true when it drew.
    virtual bool idle();
    // The window's picture, for reading pixels back.
    CDrawContext* getContext() const { return mContext.get(); }
    int getRedrawCount() const { return mRedraws; }
    void setViewSize(const CRect& size, bool invalidate = true) override;

    void* getSystemWindow() const { return mSystemWindow; }
    VSTGUIEditorInterface* getEditor() const { return mEditor; }
    CFrame* getFrame() const override { return const_cast<CFrame*>(this); }

    virtual void setFocusView(CView* view) { mFocusView = view; }
    CView* getFocusView() const { return mFocusView; }
    // False when another modal view is open (null closes it).
    [[nodiscard]] virtual bool setModalView(CView* view);
    CView* getModalView() const { return mModalView; }
    CView* getMouseOverView() const { return mMouseOverView; }
    void getCurrentMouseLocation(CPoint& where) const { where = mMouseLocation; }
    long getCurrentMouseButtons() const { return mMouseButtons; }
    virtual void setCursor(CCursorType cursor) { mCursor = cursor; }
    CCursorType getCursor() const { return mCursor; }

    // Window input, in frame coordinates. A modal view takes every press,
    // move and release.
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    // Keys go to the modal view, else to the focus view.
    int32_t onKeyDown(CKeyCode& key) override;
    int32_t onKeyUp(CKeyCode& key) override;
    // The deepest view under a point of frame coordinates, or null.
    CView* getDeepViewAt(const CPoint& where) const;

    // Drags the source's items: the drag goes to the view under the point
    // the user drops it at (scripted, ScriptedInput.h) as enter, move and,
    // when that view accepts it, drop, all before the call returns. The
    // answer: kDragRefused, or kDragCopied when a view took the drop.
    enum DragResult { kDragRefused = 0, kDragCopied = 1 };
    virtual DragResult doDrag(CDropSource* source, const CPoint& offset, CBitmap* dragImage);
    // Delivers a drag at a point of frame coordinates to the deepest view
    // there; true when it took the drop.
    [[nodiscard]] bool deliverDrop(CDragContainer& drag, const CPoint& where);

    // Called by containers when they let a view go.
    virtual void viewRemoved(const CView* view);

protected:
    // Records the pointer as the window reports it; a subclass that handles
    // a press before the kit frame records it first.
    void trackMouse(const CPoint& where, long buttons);

private:
    // The real pointer of the window, else the scripted one (ScriptedInput.h).
    void pollMouse();
    // Leaves the window without telling any view.
    void leaveWindow();

    std::unique_ptr<CDrawContext> mContext;
    std::unique_ptr<CPlatformWindow> mWindow;
    void* mSystemWindow = nullptr;
    VSTGUIEditorInterface* mEditor;
    int mRedraws = 0;
    CView* mFocusView = nullptr;
    CView* mModalView = nullptr;
    CView* mMouseOverView = nullptr;
    CPoint mMouseLocation{-1, -1};
    long mMouseButtons = 0;
    CCursorType mCursor = kCursorDefault;
};
