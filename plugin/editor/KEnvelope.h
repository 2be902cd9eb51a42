#pragma once
// The envelope and filter-response displays: a chain of segments (stages)
// whose end points the user drags. Each end point moves horizontally under
// one parameter and vertically under another (X and Y; Z is the segment's
// curvature); mouse movement becomes normalised values reported to the
// editor, and changed parameter values move the points. Five layouts are
// built from fixed stage tables (ADSTR envelope, low-, high-, band-pass and
// band-stop responses). Drawn through an offscreen image rebuilt only when
// something changed.
#include "plugin/editor/KDrawnControl.h"

#include <string>
#include <vector>

class COffscreenContext;

// A point of fractional coordinates.
struct KEnvelopePoint {
    double x = 0;
    double y = 0;
};

// One stage: axis 0 is X, 1 is Y, 2 is Z.
class KEnvelopeStage {
public:
    virtual ~KEnvelopeStage() = default;
    bool editable[3] = {true, true, true};
    bool enabled[3] = {true, true, true};
    float value[3] = {0, 0, 0};
    float defaults[3] = {0, 0, 0};
    int32_t reserved[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    CParameter* parameter[3] = {};
    int modeX = 1;
    int modeY = 1;
    bool horizontalGuide = false;
    bool verticalGuide = false;
    double offsetX = 0;
    double offsetY = 0;
    double rangeX = 10;
    double rangeY = 10;
    std::string name;
    KEnvelopePoint startPoint;
    KEnvelopePoint endPoint;
    float curveFactor = 1;
    float curveStep = 0;
};

// Value-space or pixel bounds.
struct KEnvelopeExtent {
    double left = 0, top = 0, right = 0, bottom = 0;
};

class KEnvelope : public KDrawnControl {
public:
    static constexpr long kTag = static_cast<long>(0x80000002u);
    enum Axis { kX = 0, kY = 1, kZ = 2 };

    [[nodiscard]] static KEnvelope* createADSTREnvelope(const CRect& size, CControlListener* listener, long tag,
                                          CBitmap* background);
    [[nodiscard]] static KEnvelope* createLP4Response(const CRect& size, CControlListener* listener, long tag, CBitmap* background);
    [[nodiscard]] static KEnvelope* createHP4Response(const CRect& size, CControlListener* listener, long tag, CBitmap* background);
    [[nodiscard]] static KEnvelope* createBP4Response(const CRect& size, CControlListener* listener, long tag, CBitmap* background);
    [[nodiscard]] static KEnvelope* createBS4Response(const CRect& size, CControlListener* listener, long tag, CBitmap* background);

    KEnvelope(const CRect& size, CControlListener* listener, long tag, CBitmap* background = nullptr);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KEnvelope(*this); }

    void setParameterValue(CParameter* parameter, float value) override;
    // A parameter disabled while its stage is dragged leaves the drag: its
    // edit ends at once (the other axes go on).
    void setParameterEnabled(CParameter* parameter, bool enabled) override;
    // The value of the current parameter: of the stage changed last, else of
    // the first stage binding it; 0 without one.
    float getValue() const override;

    virtual void setStageCount(unsigned count);
    virtual int getStageCount() const { return static_cast<int>(mStages.size()); }
    // Colours neither mark the display dirty nor redraw it.
    virtual void setBackColor(const CColor& colour) { mBackColor = colour; }
    virtual void setLineColor(const CColor& colour) { mLineColor = colour; }
    virtual void setFillColors(const CColor& top, const CColor& bottom);
    virtual void setGuideColor(const CColor& colour) { mGuideColor = colour; }
    // Per-stage setters ignore indices past the table.
    virtual void setStageEditable(int index, bool x, bool y, bool z);
    virtual void setStageModes(int index, int modeX, int modeY);
    virtual void setStageGuides(int index, bool horizontal, bool vertical);
    virtual void setStageOffsets(int index, double x, double y);
    virtual void setStageRanges(int index, int x, int y);
    virtual void setStageValues(int index, float x, float y, float z);
    virtual void setStageDefaults(int index, float x, float y, float z);
    virtual void setStageParameters(int index, CParameter* x, CParameter* y, CParameter* z);
    virtual void getStageParameters(int index, CParameter*& x, CParameter*& y, CParameter*& z) const;
    const KEnvelopeStage* getStage(int index) const;

    virtual void computeExtent();
    // Start and end points in pixel offsets from the rectangle's left and
    // bottom, the scales and the pixel extent; false when the rectangle or
    // the extent leaves no room to place the points.
    virtual bool layoutStages(const CRect& rect);
    virtual void drawCurve(CDrawContext* context, const CRect& rect);
    virtual void drawHandles(CDrawContext* context, const CRect& rect);
    // The stages a press at the point (parent coordinates) edits.
    virtual bool hitTestStages(const CPoint& where, int& stageX, int& stageY, int& stageZ);

    const KEnvelopeExtent& getExtent() const { return mExtent; }
    float getScaleX() const { return mScaleX; }
    float getScaleY() const { return mScaleY; }
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    // The press ends without its release: the drag's edits end.
    CMouseEventResult onMouseCancel() override;

protected:
    // The stage table, colours and drag state; no offscreen image.
    KEnvelope(const KEnvelope& source);
    // The background (the bitmap, else the back colour unless transparent),
    // the curve and the handles.
    void drawImage(COffscreenContext* image, const CRect& rect) override;

private:
    struct Row;
    [[nodiscard]] static KEnvelope* build(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                            const std::vector<Row>& rows);
    bool stageEnabled(const KEnvelopeStage& stage, bool anyEnabled) const;
    // The handle bitmap of a stage, by what of it is editable; null for the
    // drawn 4 x 4 handle.
    class KBitmap* handleBitmap(const KEnvelopeStage& stage) const;
    KEnvelopeStage* stageAt(int index);
    // The edits of the dragged stages end (each on its parameter) and the
    // drag with them.
    void endDrag();

    KEnvelopeStage* mLastChangedStage = nullptr;
    KEnvelopeStage* mDragStage[3] = {};
    float mStartValue[3] = {0, 0, 0};
    KEnvelopePoint mAnchorPoint;
    KEnvelopePoint mLastPoint;
    int32_t mAnchorButtons = 0;
    std::vector<KEnvelopeStage> mStages;
    CColor mLineColor{255, 95, 95, 255};
    CColor mFillTopColor{255, 95, 0, 255};
    CColor mFillBottomColor{0, 0, 0, 255};
    CColor mGuideColor{255, 95, 47, 255};
    CColor mBackColor{0, 0, 0, 255};
    KEnvelopeExtent mExtent;
    float mScaleX = 0;
    float mScaleY = 0;
    int64_t mBaseLine = 0;
    KEnvelopeExtent mPixelExtent;
    // The last layout placed the points (room for the handles, an extent
    // with a span on both axes).
    bool mPlaced = false;
};
