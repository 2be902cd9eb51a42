#pragma once
// A control of two parameters: a horizontal drag changes X, a vertical one
// Y (a tenth as fast with Shift; Control with the left button resets
// both). It draws its background; the oscillator displays draw what the
// parameters mean: KOscClassicShape one period of the classic oscillator (a
// wave of the table morphing through a sawtooth into a pulse of the pulse
// width), KOscHypersawShape the hypersaw's voices as lines spread by the
// detune. Drawn through an offscreen image.
#include "plugin/editor/KDrawnControl.h"

class KXYControl : public KDrawnControl {
public:
    static constexpr long kTag = static_cast<long>(0x80000001u);

    KXYControl(const CRect& size, CControlListener* listener, long tag, CBitmap* background = nullptr);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KXYControl(*this); }

    void setParameterValue(CParameter* parameter, float value) override;
    // An axis disabled in a drag leaves it (its edit ends at once); one
    // enabled in a drag waits for the next press.
    void setParameterEnabled(CParameter* parameter, bool enabled) override;
    // valueX for the X parameter, valueY for Y, else 0.
    float getValue() const override;

    virtual void setParameterX(CParameter* parameter) { mParameterX = parameter; }
    virtual void setParameterY(CParameter* parameter) { mParameterY = parameter; }
    CParameter* getParameterX() const { return mParameterX; }
    CParameter* getParameterY() const { return mParameterY; }
    virtual void setDefaultX(float value) { mDefaultX = value; }
    virtual void setDefaultY(float value) { mDefaultY = value; }
    virtual void setForeColor(const CColor& colour);
    virtual void setBackColor(const CColor& colour);
    float getValueX() const { return mValueX; }
    float getValueY() const { return mValueY; }
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    // The press ends without its release: the axes' edits end.
    CMouseEventResult onMouseCancel() override;

protected:
    // Settings and values; no offscreen image.
    KXYControl(const KXYControl& source);
    // A transparent control takes a new image each frame.
    bool dropsImage() const override { return getTransparency(); }
    void drawImage(COffscreenContext* image, const CRect& rect) override;
    // The background bitmap over the rectangle; the shapes draw after it.
    virtual void drawContents(CDrawContext* context, const CRect& rect);
    // The colour at the disabled alpha when neither parameter is enabled.
    CColor shownColour(const CColor& colour) const;

    CParameter* mParameterX = nullptr;
    CParameter* mParameterY = nullptr;
    bool mEnabledX = true;
    bool mEnabledY = true;
    float mValueX = 0;
    float mValueY = 0;
    float mDefaultX = 0.5f;
    float mDefaultY = 0.5f;
    float mFineDivisor = 10;
    CColor mForeColor{255, 255, 255, 255};
    CColor mBackColor{0, 0, 0, 255};

private:
    // The edits of the axes in the drag end.
    void endDrag();

    // The axes whose edits the press began and that are still in the drag.
    bool mDragX = false;
    bool mDragY = false;
    CPoint mAnchorPoint;
    CPoint mLastPoint;
    float mStartValueX = 0;
    float mStartValueY = 0;
    int32_t mAnchorButtons = 0;
};

class KOscClassicShape : public KXYControl {
public:
    KOscClassicShape(const CRect& size, CControlListener* listener, long tag, CBitmap* background = nullptr);
    ~KOscClassicShape() override;
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KOscClassicShape(*this); }

    // The wave selector: wave min(trunc(63 v + 0.5), 63), kept in 0..63.
    void setParameterValue(CParameter* parameter, float value) override;
    virtual void setWaveParameter(CParameter* parameter) { mWaveParameter = parameter; }
    CParameter* getWaveParameter() const { return mWaveParameter; }
    int getWaveIndex() const { return mWaveIndex; }
    void setDrawFill(bool fill) { mDrawFill = fill; }
    void setDrawOutline(bool outline) { mDrawOutline = outline; }
    // The shape's 64 levels (-1..1) at the current values.
    void computeLevels(float levels[64]) const;

protected:
    // A copy owns its own saw table.
    KOscClassicShape(const KOscClassicShape& source);
    void drawContents(CDrawContext* context, const CRect& rect) override;

private:
    CParameter* mWaveParameter = nullptr;
    int mWaveIndex = 0;
    float* mSawTable;
    bool mDrawFill = true;
    bool mDrawOutline = true;
};

class KOscHypersawShape : public KXYControl {
public:
    static constexpr int kSteps = 129;

    KOscHypersawShape(const CRect& size, CControlListener* listener, long tag, CBitmap* background = nullptr);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KOscHypersawShape(*this); }
    int getVoiceCount(int step) const { return mVoiceCount[step]; }
    float getLastVoiceHeight(int step) const { return mLastVoiceHeight[step]; }

protected:
    KOscHypersawShape(const KOscHypersawShape& source) = default;
    void drawContents(CDrawContext* context, const CRect& rect) override;

private:
    int32_t mVoiceCount[kSteps] = {};
    float mLastVoiceHeight[kSteps] = {};
};
