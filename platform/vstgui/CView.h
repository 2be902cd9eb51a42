#pragma once
// Views: rectangles of a window that draw themselves and take mouse input.
// A view's size is in the coordinates of its container; the draw context's
// offset places the container.
#include "platform/vstgui/CGeometry.h"
#include "platform/vstgui/CKeyCode.h"
#include "platform/vstgui/CBaseObject.h"

#include <vector>

class CDragContainer;
class CDrawContext;
class CFrame;
class CViewContainer;

class CView : public CBaseObject {
public:
    explicit CView(const CRect& size);
    ~CView() override;

    bool isTypeOf(const char* type) const override;

    virtual void draw(CDrawContext* context) { (void)context; }
    // Draws the part of the view that lies in the update rectangle.
    virtual void drawRect(CDrawContext* context, const CRect& updateRect);

    virtual bool isDirty() const { return mDirty; }
    virtual void setDirty(bool dirty = true) { mDirty = dirty; }
    // Asks for a redraw at the frame's next idle pass.
    virtual void invalid() { setDirty(true); }

    virtual CMouseEventResult onMouseDown(CPoint& where, const long& buttons);
    virtual CMouseEventResult onMouseUp(CPoint& where, const long& buttons);
    virtual CMouseEventResult onMouseMoved(CPoint& where, const long& buttons);
    // The press the view took ends without its release: its window closed,
    // it was hidden, stopped taking mouse input or left its container, or
    // another press came. The view ends what its press began (an edit
    // gesture), as its release would, without the release's own action.
    virtual CMouseEventResult onMouseCancel();
    virtual bool onWheel(const CPoint& where, float distance, const long& buttons);
    // The mouse came over the view or left it (told by the frame).
    virtual CMouseEventResult onMouseEntered(CPoint& where, const long& buttons);
    virtual CMouseEventResult onMouseExited(CPoint& where, const long& buttons);
    // A key for the view: 1 when it took it, -1 when not.
    virtual int32_t onKeyDown(CKeyCode& key);
    virtual int32_t onKeyUp(CKeyCode& key);
    virtual void takeFocus() {}

    // A drag over the view, at a point of its container's inner
    // coordinates. A view refuses by default: entering sets the drag's
    // acceptance to 0 and a drop is not taken.
    virtual bool onDrop(CDragContainer* drag, const CPoint& where);
    virtual void onDragEnter(CDragContainer* drag, const CPoint& where);
    virtual void onDragLeave(CDragContainer* drag, const CPoint& where);
    virtual void onDragMove(CDragContainer* drag, const CPoint& where);

    // The view's picture behind what it draws; the view holds one reference.
    virtual void setBackground(class CBitmap* background);
    class CBitmap* getBackground() const { return mBackground; }
    // A hidden view is neither drawn nor given mouse input; hiding it
    // cancels the press it holds (onMouseCancel).
    virtual void setVisible(bool visible);
    bool isVisible() const { return mViewVisible; }

    // A view that wants the focus gets it when it takes a press.
    void setWantsFocus(bool wants) { mWantsFocus = wants; }
    bool wantsFocus() const { return mWantsFocus; }
    // A view that stops taking mouse input loses the press it holds
    // (onMouseCancel).
    virtual void setMouseEnabled(bool enabled = true);
    bool getMouseEnabled() const { return mMouseEnabled; }
    virtual void setTransparency(bool transparent) { mTransparent = transparent; }
    bool getTransparency() const { return mTransparent; }

    virtual void setViewSize(const CRect& size, bool invalidate = true);
    const CRect& getViewSize() const { return mSize; }
    virtual void setMouseableArea(const CRect& area) { mMouseableArea = area; }
    // Whether a point of the container's inner coordinates hits the view:
    // by default, when it lies in the mouseable area.
    virtual bool hitTest(const CPoint& where, const long& buttons = -1);
    const CRect& getMouseableArea() const { return mMouseableArea; }
    CCoord getWidth() const { return mSize.width(); }
    CCoord getHeight() const { return mSize.height(); }

    CViewContainer* getParentView() const { return mParent; }
    virtual CFrame* getFrame() const;
    // The editor of the view's frame; null without a frame or editor.
    class VSTGUIEditorInterface* getEditor() const;
    // A point of frame coordinates in the coordinates the view's size is
    // given in (its container's inner ones).
    void frameToLocal(CPoint& point) const;
    // Set by the container that takes the view.
    void setParentView(CViewContainer* parent) { mParent = parent; }

    // Draws the view alone into a new image of its size and writes it as a
    // PNG file (a macOS path, below the file root).
    [[nodiscard]] bool writePNG(const char* path);

protected:
    CRect mSize;
    CRect mMouseableArea;
    class CBitmap* mBackground = nullptr;

private:
    CViewContainer* mParent = nullptr;
    bool mViewVisible = true;
    bool mWantsFocus = false;
    bool mDirty = true;
    bool mMouseEnabled = true;
    bool mTransparent = false;
};

// A view that holds other views; it owns them (one reference each).
class CViewContainer : public CView {
public:
    CViewContainer(const CRect& size, CFrame* frame, class CBitmap* background = nullptr);
    ~CViewContainer() override;
    bool isTypeOf(const char* type) const override;

    // The container adopts the reference it is given; removal with forget
    // releases it, which ends a view nobody else remembered.
    [[nodiscard]] virtual bool addView(CView* view);
    [[nodiscard]] virtual bool removeView(CView* view, bool forget = true);
    bool isChild(const CView* view) const;
    virtual void removeAll(bool forget = true);
    int getNbViews() const { return static_cast<int>(mChildren.size()); }
    CView* getView(int index) const;

    virtual void setBackgroundColor(const CColor& color) { mBackgroundColor = color; }
    const CColor& getBackgroundColor() const { return mBackgroundColor; }

    void draw(CDrawContext* context) override;
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    bool isDirty() const override;

    // Mouse events go to the topmost child under the point that takes mouse
    // input, in the child's coordinates (the container's inner ones).
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    bool onWheel(const CPoint& where, float distance, const long& buttons) override;
    // One press at a time: a press while a child holds one, the child
    // holding it hidden, disabled or removed, and the container's own
    // cancel end the held press first (the child's onMouseCancel, down the
    // chain of containers that hold it). removeAll (the container's end)
    // tells nobody.
    CMouseEventResult onMouseCancel() override;
    // The child stops taking presses: the press it holds is cancelled.
    void cancelPressOf(const CView* child);

    // The topmost child under a point of the container's inner coordinates.
    // Mouse-disabled children count only when mustBeMouseEnabled is false;
    // a child counts where its hitTest answers true.
    CView* getViewAt(const CPoint& where, bool mustBeMouseEnabled = true) const;
    CFrame* getFrame() const override { return mFrame ? mFrame : CView::getFrame(); }

protected:
    void drawBackground(CDrawContext* context);
    // The frame this container is shown in through its parents (itself for
    // a frame), or null; never a frame it merely was made for.
    CFrame* attachedFrame();
    void drawChildren(CDrawContext* context);

private:
    std::vector<CView*> mChildren;
    CFrame* mFrame;
    CColor mBackgroundColor = kBlackCColor;
    CView* mMouseDownView = nullptr;
};
