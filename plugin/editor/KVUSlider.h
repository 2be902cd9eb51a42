#pragma once
// A horizontal slider over a level meter: it edits its value parameter and
// shows its level parameter (the MIDI indicator) as a film-strip meter
// behind the handle. Dragged with Alt held, it moves the value parameter
// of all sixteen parts by the same amount: each part's value when the drag
// began plus what the mouse moved since, so the values do not depend on
// how the moves were split (each move's step rounded to a whole value
// would add up to more than the slider moved).
#include "plugin/editor/KLinearDrag.h"
#include "plugin/editor/KMultiControl.h"
#include "plugin/model/Parameter.h"

#include <array>

class KVUSlider : public KMultiControl {
public:
    KVUSlider(const CRect& size, CControlListener* listener, long tag, int frames, CCoord frameHeight,
              CBitmap* background);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KVUSlider(*this); }

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    // The press ends without its release: the drag's edit ends (on every
    // part with Alt) where the values are.
    CMouseEventResult onMouseCancel() override;
    // The level while the level parameter is the one addressed.
    float getValue() const override;
    void setVisible(bool visible) override { KControlEx::setVisible(visible); }
    using KControlEx::isVisible;

    void setParameterValue(CParameter* parameter, float value) override;
    void setParameterEnabled(CParameter* parameter, bool enabled) override;

    virtual CParameter* getValueParameter() const { return mValueParameter; }
    virtual void setValueParameter(CParameter* parameter);
    virtual CParameter* getLevelParameter() const { return mLevelParameter; }
    virtual void setLevelParameter(CParameter* parameter) { mLevelParameter = parameter; }

    // Alt was held at the press: the editor moves every part.
    bool isAllParts() const { return mAllParts; }
    bool editsEveryPart() const override { return mAllParts; }
    // What the drag moved since its press, the jump to the click included
    // (0 after the release).
    float getAllPartsDelta() const { return mAllPartsDelta; }
    // The value of a part in the drag with Alt: its value at the press plus
    // what the drag moved.
    float allPartsValue(int part) const;
    float getLevel() const { return mLevelValue; }
    // The meter frame the level shows.
    int meterFrame() const;

private:
    KVUSlider(const KVUSlider& source);
    // The drag's edit ends (its gesture on every slot it began on) and the
    // Alt mode with it.
    void endDrag();

    KLinearDrag mDrag;
    int mFrameCount;
    CCoord mFrameHeight;
    bool mInverseMeter = false;
    float mZoomFactor = 1.5f;
    bool mAllParts = false;
    float mAllPartsDelta = 0.f;
    // What the handle jumped to the click at the press (circular mode).
    float mJump = 0.f;
    // Each part's value of the value parameter at the press (Alt).
    std::array<float, CParameter::kParts> mPartStarts {};
    CParameter* mValueParameter = nullptr;
    CParameter* mLevelParameter = nullptr;
    float mLevelValue = 0.f;
};
