#include "plugin/editor/KControlRows.h"

#include "plugin/editor/KContainer.h"
#include "plugin/editor/KKnob.h"
#include "plugin/editor/KViewTypeRows.h"

namespace {

// Layout types of the control type table.
enum : int64_t {
    kTypeContainer = 0,
    kTypeKnob = 1,
    kTypeMaskedKnob = 2,
    kTypeVerticalKnob = 3,
    kTypeHorizontalKnob = 4,
    kTypeInverseVerticalKnob = 5,
    kTypeInverseHorizontalKnob = 6,
    kTypeVerticalSlider = 7,
    kTypeHorizontalSlider = 8,
    kTypePatchContainer = 34,
};

// The knob family drags four times finer with Shift.
constexpr float kKnobZoomFactor = 4.f;

template <class Knob>
KViewTypeRows::Create KnobRow(bool masked = false)
{
    return [masked](const KViewBuild& b) -> CView* {
        auto* knob = new Knob(b.rect, b.listener, b.tag, b.frames, b.frameHeight, b.bitmap);
        if (masked)
            knob->setMasked(true);
        knob->setZoomFactor(kKnobZoomFactor);
        return knob;
    };
}

} // namespace

void InstallControlRows(KViewTypeRows& rows)
{
    rows.setCreate(kTypeContainer, [](const KViewBuild& b) { return new KContainer(b.rect, b.frame, b.bitmap); });
    rows.setCreate(kTypePatchContainer,
                   [](const KViewBuild& b) { return new KPatchContainer(b.rect, b.frame, b.bitmap); });
    rows.setCreate(kTypeKnob, KnobRow<KKnob>());
    rows.setCreate(kTypeMaskedKnob, KnobRow<KKnob>(true));
    rows.setCreate(kTypeVerticalKnob, KnobRow<KVerticalKnob>());
    rows.setCreate(kTypeHorizontalKnob, KnobRow<KHorizontalKnob>());
    rows.setCreate(kTypeInverseVerticalKnob, KnobRow<KInverseVerticalKnob>());
    rows.setCreate(kTypeInverseHorizontalKnob, KnobRow<KInverseHorizontalKnob>());
    rows.setCreate(kTypeVerticalSlider, KnobRow<KVerticalSlider>());
    rows.setCreate(kTypeHorizontalSlider, KnobRow<KHorizontalSlider>());
}
