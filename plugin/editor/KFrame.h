#pragma once
// The editor's main frame: the kit frame with what the plug-in adds. When
// the mouse moves over a control, or a control's value changes, it writes
// the control's parameter name, value, stored value and part into the
// remote model's display parameters, which display views of the layout
// show. It finds views by position through nested containers, and keeps an
// offscreen context and an offset for others.
#include "platform/vstgui/CFrame.h"

#include <string>

class CControl;
class COffscreenContext;
class CParameter;
class KBitmapManager;
class KEditorServices;

class KFrame : public CFrame {
public:
    // The editor must offer KEditorServices: the skin, the panel part and
    // the remote model the display parameters are looked up in.
    KFrame(const CRect& size, void* parent, VSTGUIEditorInterface* editor);
    ~KFrame() override;
    bool isTypeOf(const char* type) const override;

    // The first drawing after construction asks for one more.
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    // A press clears the keyboard focus; a right click (or one with the
    // Apple key) opens the context menu of the control's parameter when
    // there is one and no modal view is open.
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    // Shows the control under the mouse (the focus view while a button is
    // held) in the display parameters.
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;

    virtual void showControlInfo(CControl* control);
    // The view's rectangle in frame coordinates; zero for null.
    virtual CRect getGlobalViewSize(CView* view) const;
    // The deepest view under a point of frame coordinates (mouse-disabled
    // views included); a container with nothing under the point itself.
    virtual CView* findViewAt(CCoord x, CCoord y) const;
    virtual CView* findViewUnderMouse() const;
    // The innermost container under the point; the point comes back in the
    // coordinates of that container's parent.
    virtual CViewContainer* findContainerAt(CPoint& point) const;
    // The context menu of the parameter of the control under the point;
    // true when a menu was shown.
    virtual bool showContextMenu(const CPoint& point);
    virtual void setOffscreen(COffscreenContext* context);
    COffscreenContext* getOffscreen() const { return mOffscreen; }
    int getOffset() const { return mOffset; }
    virtual void setOffset(int offset);

    void viewRemoved(const CView* view) override;

    KBitmapManager* getBitmapManager() const { return mBitmapManager; }
    CParameter* getContextMenuParameter() const { return mContextMenuParameter; }

private:
    KEditorServices* services() const;
    // Writes the text into a display parameter when it differs from what
    // it shows; missing display parameters are skipped.
    static void writeDisplay(CParameter* display, const std::string& text, bool always = false);

    KBitmapManager* mBitmapManager = nullptr;
    int mOffset = 0;
    CParameter* mDisplayParameter = nullptr;
    CParameter* mDisplayValue = nullptr;
    CParameter* mDisplayStoredValue = nullptr;
    CParameter* mDisplayPart = nullptr;
    CParameter* mDisplayMidiMessage = nullptr;
    bool mDisplayActive = true;
    CParameter* mContextMenuParameter = nullptr;
    COffscreenContext* mOffscreen = nullptr;
    CView* mHoveredView = nullptr;
    bool mFirstDrawPending = true;
};
