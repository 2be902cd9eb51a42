#pragma once
// The editor's buttons. KButton is the kit's two-state bitmap button with
// the control mix-in and an optional label (the off text while the value
// is not the maximum, else the on text); without a background bitmap it
// draws a filled, framed rectangle. The subclasses change what a click
// does: a kick button is pressed only while held, a double-click button
// reacts to double clicks only, a radio button selects its "OnValue" of a
// list, a spin button steps its value, a URL button opens an address.
#include "plugin/editor/KControlEx.h"
#include "platform/vstgui/CFontDesc.h"
#include "platform/vstgui/CMovieButton.h"

#include <string>

// Style bits of a button (the layout's alignment and style words).
enum KButtonStyle : unsigned long {
    kButtonShadow = 0x4,
    kButtonLeft = 0x8,
    kButtonRight = 0x10,
    kButtonTop = 0x20,
    kButtonBottom = 0x40,
    kButtonNoLabel = 0x800,
    kButtonInvisible = 0x1000,
};

class KButton : public CMovieButton, public KControlEx {
public:
    KButton(const CRect& size, CControlListener* listener, long tag, CBitmap* background);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override;

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    // The press ends without its release: its edit ends with the value the
    // press sent (a kick button kicks nothing, a URL button opens nothing).
    CMouseEventResult onMouseCancel() override;
    void setViewSize(const CRect& size, bool invalidate = true) override;
    void setVisible(bool visible) override { KControlEx::setVisible(visible); }
    using KControlEx::isVisible;

    virtual void setFont(CFontRef font, int size, int style);
    virtual void setFontColor(const CColor& colour);
    virtual void setShadowColor(const CColor& colour);
    virtual void setFrameColor(const CColor& colour);
    virtual void setFillColor(const CColor& colour);
    virtual unsigned long getStyle() const { return mStyle; }
    virtual void setStyle(unsigned long style);
    virtual void setOffText(const std::string& text);
    virtual void setOnText(const std::string& text);

    // The label the value shows ("" without one).
    std::string labelText() const;
    const std::string& getOnText() const { return mOnText; }
    const std::string& getOffText() const { return mOffText; }

protected:
    KButton(const KButton& source);
    // Steps 1-4 of a press shared by the subclasses: kMouseEventHandled when
    // the subclass goes on with its own handling, else the answer to give.
    CMouseEventResult pressPrologue(const long& buttons, bool& goOn);
    // The background frame, one frame height down when shown pressed.
    void drawButton(CDrawContext* context, CCoord frameHeight);

private:
    void drawLabel(CDrawContext* context);

    CColor mFrameColor{255, 255, 255, 255};
    CColor mFillColor{255, 255, 255, 255};
    std::string mOffText;
    std::string mOnText;
    unsigned long mStyle = 0;
    CFontRef mFont;
    int mFontSize = 0;
    int mFontStyle = 0;
    CColor mFontColor{0, 0, 0, 255};
    CColor mShadowColor{0, 255, 0, 255};
};

class KKickButton : public KButton {
public:
    using KButton::KButton;
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KKickButton(*this); }
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseCancel() override;

private:
    KKickButton(const KKickButton& source) = default;
};

class KDblClkButton : public KButton {
public:
    using KButton::KButton;
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KDblClkButton(*this); }
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;

private:
    KDblClkButton(const KDblClkButton& source) = default;
};

class KRadioButton : public KButton {
public:
    using KButton::KButton;
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KRadioButton(*this); }
    // Any value (a list index), not bounded to the range.
    void setValue(float value) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;

private:
    KRadioButton(const KRadioButton& source) = default;
};

class KSpinButton : public KButton {
public:
    using KButton::KButton;
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KSpinButton(*this); }

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    bool onWheel(const CPoint& where, float distance, const long& buttons) override;
    int32_t onKeyDown(CKeyCode& key) override;
    // The kit's timer message steps once more while the button is held (no
    // timer is started: a held spin button does not repeat by itself); a
    // step outside the press would be a value outside its gesture.
    CMessageResult notify(CBaseObject* sender, const char* message) override;

    // +1 for x > 0, else -1.
    virtual void setDirection(float x) { mDirection = x > 0 ? 1.f : -1.f; }
    virtual void setShiftFactor(float factor) { mShiftFactor = factor; }
    virtual void stepOnce();
    float getDirection() const { return mDirection; }

private:
    KSpinButton(const KSpinButton& source) = default;

    float mStepValue = 0.f;
    float mStep = 0.f;
    float mShiftFactor = 1.5f;
    float mDirection = 1.f;
};

class KURLButton : public KButton {
public:
    using KButton::KButton;
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KURLButton(*this); }
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    // The press's toggled value goes back inside its edit; nothing opens.
    CMouseEventResult onMouseCancel() override;

    // Opens the address with the user's default application: the display
    // text of the parameter's maximum (part 0), else the on text, else the
    // off text. Failures end silently.
    virtual void openURL();
    virtual void refreshBackground() { updateBackground(); }
    // The address openURL would open ("" for none).
    std::string address() const;

private:
    KURLButton(const KURLButton& source) = default;
};
