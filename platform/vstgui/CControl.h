#pragma once
// Controls: views with a value between a minimum and a maximum, which tell
// their listener when the user has changed it.
#include "platform/vstgui/CView.h"

class CBitmap;
class CControl;

class CControlListener {
public:
    virtual ~CControlListener() = default;
    virtual void valueChanged(CControl* control) = 0;
    // The user starts and ends changing the control's value.
    virtual void controlBeginEdit(CControl* control) { (void)control; }
    virtual void controlEndEdit(CControl* control) { (void)control; }
};

class CControl : public CView {
public:
    CControl(const CRect& size, CControlListener* listener = nullptr, long tag = 0, CBitmap* background = nullptr);
    ~CControl() override;

    virtual void setValue(float value) { mValue = value; }
    virtual float getValue() const { return mValue; }
    virtual void setMin(float value) { mMin = value; }
    virtual float getMin() const { return mMin; }
    virtual void setMax(float value) { mMax = value; }
    virtual float getMax() const { return mMax; }
    // Tells the listener that the user starts or ends an edit; nested
    // calls report once.
    virtual void beginEdit();
    virtual void endEdit();
    bool isEditing() const { return mEditing > 0; }
    // The press ends without its release: an edit its press began ends
    // (the value stays where the press and drag left it).
    CMouseEventResult onMouseCancel() override;
    // Bounds the value to the range.
    virtual void bounceValue();
    // Control with the left button (kDefaultValueModifier) resets the value
    // to its default and reports the change; true when it did.
    virtual bool checkDefaultValue(long buttons);
    static constexpr long kDefaultValueModifier = kControl | kLButton;

    // Dirty when marked so or when the value changed since the last drawing.
    bool isDirty() const override;
    void setDirty(bool dirty = true) override;

    bool isTypeOf(const char* type) const override;

    // The value a reset returns to, and one wheel step of the value.
    virtual void setDefaultValue(float value) { mDefaultValue = value; }
    float getDefaultValue() const { return mDefaultValue; }
    virtual void setWheelInc(float increment) { mWheelInc = increment; }
    float getWheelInc() const { return mWheelInc; }
    CControlListener* getListener() const { return mListener; }
    void setListener(CControlListener* listener) { mListener = listener; }
    long getTag() const { return mTag; }

protected:
    // For copies: takes the source's value, range, default, wheel step,
    // mouseable area, mouse input and transparency.
    void copyControlState(const CControl& source);
    // The picture of a strip of frames that shows the value: the value's
    // place in the range, rounded to the nearest of count frames.
    int frameForValue(int count) const;
    // Draws the frame for the value from a strip of count frames of that
    // height in the background bitmap, stacked downwards from offset.
    void drawStrip(CDrawContext* context, int count, CCoord frameHeight, const CPoint& offset);
    // Tells the listener about a change made by the user and asks for a
    // redraw.
    void changedByUser();

    CControlListener* mListener;
    long mTag;
    float mValue = 0.f;
    float mOldValue = 1.f;
    float mMin = 0.f;
    float mMax = 1.f;
    float mDefaultValue = 0.5f;
    float mWheelInc = 0.1f;
    int mEditing = 0;
};
