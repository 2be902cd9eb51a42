#pragma once
// Knobs. A CKnob follows a left drag: in the linear mode up and right raise
// the value, kDragRange pixels covering the whole range (times the zoom
// factor while Shift is held, for fine steps); in the circular modes the
// value follows the mouse's angle around the knob's centre. The mode is the
// one the frame's editor gives (linear without an editor); Alt switches to
// the other one for a drag. Control with the left button resets the value
// to its default; one wheel notch moves it by the wheel increment.
// A CAnimKnob draws the value as one frame of a strip stacked downwards.
#include "platform/vstgui/CControl.h"

class CKnob : public CControl {
public:
    CKnob(const CRect& size, CControlListener* listener, long tag, CBitmap* background = nullptr);
    bool isTypeOf(const char* type) const override;

    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    bool onWheel(const CPoint& where, float distance, const long& buttons) override;

    virtual void setZoomFactor(float factor) { mZoomFactor = factor; }
    float getZoomFactor() const { return mZoomFactor; }
    // Whether the current drag follows the linear mode.
    bool isLinearDrag() const { return mLinear; }

    static constexpr CCoord kDragRange = 200;
    // The editors' circular knob mode; the others count as linear.
    static constexpr int32_t kCircularMode = 0;
    static constexpr int32_t kRelativeCircularMode = 1;
    static constexpr int32_t kLinearMode = 2;

protected:
    // The value at an angle: top is the middle of the range, the range
    // spans 270 degrees clockwise from bottom left.
    float valueFromPoint(const CPoint& where) const;

    CPoint mFirstPoint;
    CPoint mLastPoint;
    float mStartValue = 0.f;
    long mDragButtons = 0;
    float mZoomFactor = 1.5f;
    float mDragRange = static_cast<float>(kDragRange);
    bool mLinear = true;
};

class CAnimKnob : public CKnob {
public:
    CAnimKnob(const CRect& size, CControlListener* listener, long tag, int subPixmaps, CCoord heightOfOneImage,
              CBitmap* background, const CPoint& offset = CPoint());
    bool isTypeOf(const char* type) const override;

    void draw(CDrawContext* context) override;

    int getNumSubPixmaps() const { return mSubPixmaps; }
    void setNumSubPixmaps(int count) { mSubPixmaps = count; }
    CCoord getHeightOfOneImage() const { return mHeightOfOneImage; }
    void setHeightOfOneImage(CCoord height) { mHeightOfOneImage = height; }
    // Shows the strip's frames in reverse order.
    void setInverseBitmap(bool inverse) { mInverseBitmap = inverse; }
    bool getInverseBitmap() const { return mInverseBitmap; }

protected:
    int mSubPixmaps;
    CCoord mHeightOfOneImage;
    CPoint mOffset;
    bool mInverseBitmap = false;
};
