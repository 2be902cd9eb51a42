#pragma once
// The editor's knobs and sliders: film-strip controls whose background
// holds one frame per position, stacked downwards; the value (0..1) picks
// the frame. KKnob is the kit's knob (drag by the frame's knob mode); a
// masked KKnob takes only clicks on its picture's drawn pixels. KLinearKnob
// and its variants follow a straight drag instead: knobs two pixels per
// parameter step, sliders their length for the whole range; in the circular
// knob mode a click on a slider moves it there first. The inverse variants
// hand the mirrored value (1 - held) to the editor.
#include "plugin/editor/KControlEx.h"
#include "plugin/editor/KLinearDrag.h"
#include "platform/vstgui/CAnimKnob.h"

class KKnob : public CAnimKnob, public KControlEx {
public:
    KKnob(const CRect& size, CControlListener* listener, long tag, int frames, CCoord frameHeight,
          CBitmap* background);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override;

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    // The press ends without its release: the drag's edit ends where the
    // value is.
    CMouseEventResult onMouseCancel() override;
    bool hitTest(const CPoint& where, const long& buttons = -1) override;
    // Arrows step by one wheel increment (a tenth with Shift); a hidden or
    // disabled knob takes no key.
    int32_t onKeyDown(CKeyCode& key) override;
    // The frame height follows the view's height, the frame count the
    // background's height.
    void setViewSize(const CRect& size, bool invalidate = true) override;

    void setVisible(bool visible) override { KControlEx::setVisible(visible); }
    using KControlEx::isVisible;

    virtual void setMasked(bool masked) { mMasked = masked; }
    virtual bool isMasked() const { return mMasked; }
    // The strip frame the value shows.
    int frameIndex() const;

protected:
    KKnob(const KKnob& source);

private:
    bool mMasked = false;
};

class KLinearKnob : public KKnob {
public:
    enum Orientation { kHorizontal = 1, kVertical = 2 };
    KLinearKnob(const CRect& size, CControlListener* listener, long tag, int frames, CCoord frameHeight,
                CBitmap* background, bool sliderMode = false, int orientation = kHorizontal);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override;

    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;

    bool isSlider() const { return mSliderMode; }
    int getOrientation() const { return mOrientation; }
    // Pixels of drag for the whole range in the current drag.
    float getDragRange() const { return mDrag.dragRange; }

protected:
    KLinearKnob(const KLinearKnob& source) = default;

private:
    bool mSliderMode;
    int mOrientation;
    KLinearDrag mDrag;
};

// One variant per orientation, slider behaviour and inversion; each only
// names itself and copies itself.
template <bool Slider, int Axis, bool Inverse>
class KLinearVariant : public KLinearKnob {
public:
    KLinearVariant(const CRect& size, CControlListener* listener, long tag, int frames, CCoord frameHeight,
                   CBitmap* background)
        : KLinearKnob(size, listener, tag, frames, frameHeight, background, Slider, Axis)
    {
    }
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KLinearVariant(*this); }
    float getValue() const override { return Inverse ? 1.f - mValue : mValue; }
    // Stores 1 - value (the editor does not call it).
    void setMirroredValue(float value) { setValue(1.f - value); }

    static const char* const kClassName;

private:
    KLinearVariant(const KLinearVariant& source) = default;
};

using KVerticalKnob = KLinearVariant<false, KLinearKnob::kVertical, false>;
using KHorizontalKnob = KLinearVariant<false, KLinearKnob::kHorizontal, false>;
using KInverseVerticalKnob = KLinearVariant<false, KLinearKnob::kVertical, true>;
using KInverseHorizontalKnob = KLinearVariant<false, KLinearKnob::kHorizontal, true>;
using KVerticalSlider = KLinearVariant<true, KLinearKnob::kVertical, false>;
using KHorizontalSlider = KLinearVariant<true, KLinearKnob::kHorizontal, false>;
// Each variant's name is defined once, in KKnob.cpp.
template <>
const char* const KVerticalKnob::kClassName;
template <>
const char* const KHorizontalKnob::kClassName;
template <>
const char* const KInverseVerticalKnob::kClassName;
template <>
const char* const KInverseHorizontalKnob::kClassName;
template <>
const char* const KVerticalSlider::kClassName;
template <>
const char* const KHorizontalSlider::kClassName;

template <bool Slider, int Axis, bool Inverse>
bool KLinearVariant<Slider, Axis, Inverse>::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, kClassName) == 0) || KLinearKnob::isTypeOf(type);
}
