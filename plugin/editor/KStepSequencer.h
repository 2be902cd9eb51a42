#pragma once
// The arpeggiator's pattern editor: a row of steps, each a bar whose width
// is the step's length and whose height its velocity. An alt-click in a
// step's column switches it on or off; the bar's right edge drags the
// length, its top edge the velocity. A playing step owns the silent steps
// after it. Every step is bound to its own gate, length and velocity
// parameters; edits go to the editor as normalised values of the parameter
// concerned. Drawn through an offscreen image rebuilt only when something
// changed.
#include "plugin/editor/KDrawnControl.h"

#include <vector>

class COffscreenContext;

// A rectangle of fractional coordinates.
struct KStepRect {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool contains(double x, double y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

class KStep {
public:
    virtual ~KStep() = default;
    enum Handle { kGate = 0, kLength, kVelocity, kOffset, kHandles };
    bool visible[kHandles] = {true, true, true, true};
    bool enabled[kHandles] = {true, true, true, true};
    bool gate = true;
    // The gate parameter's value as last shown (normalised): its other bits.
    float gateValue = 1.f;
    float length = 1.f;
    float velocity = 1.f;
    float offset = 0.f;
    CParameter* parameters[kHandles] = {};
    KStepRect area;
    KStepRect bar;
};

class KStepSequencer : public KDrawnControl {
public:
    // Edit parts of the step under the mouse.
    enum Part { kPartGate = 0x1, kPartLength = 0x2, kPartVelocity = 0x4, kPartOffset = 0x8, kPartInside = 0x10 };
    static constexpr long kTag = static_cast<long>(0x80000003u);
    static constexpr int kDefaultSteps = 32;

    // 32 steps showing a pattern until the parameters report their values.
    [[nodiscard]] static KStepSequencer* create(const CRect& size, CControlListener* listener, long tag, CBitmap* background);
    KStepSequencer(const CRect& size, CControlListener* listener, long tag, CBitmap* background = nullptr);
    ~KStepSequencer() override;
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KStepSequencer(*this); }

    // Steps are highlighted in the colour at alpha 96, the current one
    // filled at alpha 150.
    virtual void setBarColour(const CColor& colour);
    virtual void setBackgroundColour(const CColor& colour);
    virtual void setStepCount(int count);
    virtual int getStepCount() const { return static_cast<int>(mSteps.size()); }
    // Per-step setters and getters ignore indices outside the steps.
    virtual void setStepParameters(int index, CParameter* gate, CParameter* length, CParameter* velocity,
                                   CParameter* offset);
    [[nodiscard]] virtual bool getStepParameters(int index, CParameter*& gate, CParameter*& length, CParameter*& velocity,
                                   CParameter*& offset) const;
    virtual void setStepVisibility(int index, bool gate, bool length, bool velocity, bool offset);
    virtual void setStepValues(int index, float gate, float length, float velocity, float offset);
    const KStep* getStep(int index) const;
    int getEditParts() const { return mEditParts; }
    const KStep* getCurrentStep() const { return mCurrentStep; }
    void setBarBottomMargin(int margin) { mBarBottomMargin = margin; }

    // The step hit at a point (parent coordinates) and its parts; false for
    // none (or no parts).
    virtual bool hitTest(const CPoint& where, long buttons, KStep*& step, int& parts);
    virtual void layoutSteps(const CRect& rect);

    // Changes of the steps' parameters (normalised) and enabled states. A
    // parameter disabled while its handle is dragged leaves the drag: its
    // edit ends at once (the step's other handles go on).
    void setParameterValue(CParameter* parameter, float value) override;
    void setParameterEnabled(CParameter* parameter, bool enabled) override;
    // The single-parameter binding is unused: it stays null.
    void setParameter(CParameter*) override {}
    // The current parameter's value for the current step.
    float getValue() const override;

    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseEntered(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseExited(CPoint& where, const long& buttons) override;
    // The press ends without its release: the drag's edits end.
    CMouseEventResult onMouseCancel() override;

protected:
    // A copy duplicates the steps with their parameters and every setting,
    // without offscreen images.
    KStepSequencer(const KStepSequencer& source);
    // The background (the bitmap, else the background colour) and the steps.
    void drawImage(COffscreenContext* image, const CRect& rect) override;
    void prepareImages() override { prepareBarImages(); }
    virtual void prepareBarImages();
    virtual void drawSteps(CDrawContext* context, const CPoint& origin);

private:
    void report(CParameter* parameter);
    // The mouse is no longer over any step: no current step, no handles.
    void leaveStep();
    // The drag's edits end, each on its parameter (release or cancel).
    void endDrag();
    void drawCurrentMarks(CDrawContext* context, const CRect& bar);
    void releaseImages();

    KStep* mCurrentStep = nullptr;
    int mEditParts = 0;
    CPoint mMouseDownPoint;
    CPoint mLastPoint;
    // The mouse left the view during a drag: the release leaves the step.
    bool mLeftWhilePressed = false;
    // A press began the edits of mEditParts on mCurrentStep.
    bool mDragging = false;
    // The dragged step's length and velocity at the press.
    double mPressLength = 0;
    double mPressVelocity = 0;
    COffscreenContext* mBarImage = nullptr;
    COffscreenContext* mHighlightImage = nullptr;
    COffscreenContext* mDisabledImage = nullptr;
    std::vector<KStep> mSteps;
    CColor mHighlightColour{255, 255, 255, 255};
    CColor mBarColour{127, 127, 127, 255};
    CColor mBackgroundColour{0, 0, 0, 255};
    double mStepWidth = 0;
    double mStepHeight = 0;
    int mBarBottomMargin = 0;
};
