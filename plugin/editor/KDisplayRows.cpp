// The displays' rows: the step sequencer ("ArpEdit"), the envelopes and
// filter responses, and the oscillator shapes: creation, binding of their
// many parameters, configuration and refresh.
#include "plugin/editor/KControlRows.h"
#include "plugin/editor/KEnvelope.h"
#include "plugin/editor/KStepSequencer.h"
#include "plugin/editor/KViewObject.h"
#include "plugin/editor/KXYControl.h"
#include "plugin/editor/KViewTypeRows.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"

#include <algorithm>
#include <optional>

namespace {

// These numbers share one table with the types in KControlRows.cpp, so the two lists must not
// overlap; 26, for one, is the static text there.
enum : int64_t {
    kTypeADSTREnvelope = 24,
    kTypeArpEdit = 25,
    kTypeOscClassicShape = 27,
    kTypeOscHypersawShape = 28,
    kTypeLP4Response = 29,
    kTypeHP4Response = 30,
    kTypeBP4Response = 31,
    kTypeBS4Response = 32,
};

// Moves the editor's subscription from the parameters held before to those
// held after a binding step.
template <class Held>
void Rebind(KViewBinding& b, const Held& held, const std::function<void()>& bind)
{
    // held is called twice on purpose: here it must run before bind overwrites the control's
    // parameters, and below it must run again to see the new ones. Its result may contain nulls,
    // and a parameter held in two slots is removed and added twice.
    for (CParameter* old : held())
        if (old)
            old->removeListener(&b.listener);
    bind();
    for (CParameter* now : held())
        if (now)
            now->addListener(&b.listener);
}

// Flattens the slots of all steps into one list, step by step. Empty slots stay in it as nulls, so
// callers have to test each entry.
std::vector<CParameter*> StepParameters(const KStepSequencer& sequencer)
{
    std::vector<CParameter*> parameters;
    for (int i = 0; i < sequencer.getStepCount(); ++i)
        for (CParameter* parameter : sequencer.getStep(i)->parameters)
            parameters.push_back(parameter);
    return parameters;
}

// Each parameter's value and enabled state for the part, as the editor
// reports changes.
void RefreshParameters(KMultiControl& control, const std::vector<CParameter*>& parameters, int part)
{
    // The lists come straight from the controls' slots, so slots without a parameter show up here
    // as nulls.
    for (CParameter* parameter : parameters) {
        if (!parameter)
            continue;
        control.setParameterValue(parameter, parameter->getNormalizedValue(part));
        control.setParameterEnabled(parameter, parameter->isEnabled(part));
    }
}

std::vector<CParameter*> StageParameters(const KEnvelope& envelope)
{
    std::vector<CParameter*> parameters;
    for (int i = 0; i < envelope.getStageCount(); ++i)
        for (CParameter* parameter : envelope.getStage(i)->parameter)
            parameters.push_back(parameter);
    return parameters;
}

using EnvelopeFactory = KEnvelope* (*)(const CRect&, CControlListener*, long, CBitmap*);

// The envelope and the filter responses differ only in their factory, so they share this creator
// and binding step. The factory is captured by value, since the creator outlives this call.
void AddEnvelope(KViewTypeRows& rows, int64_t type, EnvelopeFactory factory)
{
    rows.setCreate(type, [factory](const KViewBuild& b) -> CView* {
        return factory(b.rect, b.listener, KEnvelope::kTag, b.bitmap);
    });
    // The stages' parameters by the layout type and the path's last name;
    // another name keeps what the display had.
    rows.setBind(type, [](KViewBinding& b) {
        auto* envelope = dynamic_cast<KEnvelope*>(&b.control);
        if (!envelope)
            return;
        const std::vector<KParameterSlot> slots =
            EnvelopeStageNames(b.object.getType(), b.leaf, envelope->getStageCount());
        // This must come before Rebind, whose bind step clears all stages first and would leave
        // the display without parameters.
        if (slots.empty())
            return;
        Rebind(b, [&] { return StageParameters(*envelope); }, [&] {
            // The slots may name only some of the stages; clearing them all first keeps a stage
            // that is not named from holding on to a parameter of the previous binding.
            for (int i = 0; i < envelope->getStageCount(); ++i)
                envelope->setStageParameters(i, nullptr, nullptr, nullptr);
            for (const KParameterSlot& slot : slots) {
                CParameter* named[3] = {};
                // An empty name marks a place the stage does not use; it becomes null without a
                // lookup.
                for (int k = 0; k < 3; ++k)
                    named[k] = slot.names[k].empty() ? nullptr : b.named(slot.names[k]);
                // The slot's own index picks the stage, not its place in the list, so the slots
                // may skip stages.
                envelope->setStageParameters(slot.index, named[0], named[1], named[2]);
            }
        });
    });
}

std::vector<CParameter*> ShapeParameters(const KXYControl& control)
{
    std::vector<CParameter*> parameters = {control.getParameterX(), control.getParameterY()};
    // The wave selector belongs to neither axis. Left out of this list, it would get neither the
    // editor's subscription in Rebind nor its value on refresh.
    if (auto* classic = dynamic_cast<const KOscClassicShape*>(&control))
        parameters.push_back(classic->getWaveParameter());
    return parameters;
}

// One axis of an XY display for a part: its parameter's range, and its
// default as a position on that range; 100 and no default without a
// parameter.
struct AxisRange {
    float range = 100.f;
    std::optional<float> defaultValue;
};

AxisRange RangeOf(CParameter* parameter, int part)
{
    AxisRange axis;
    CParameterInstance* instance = parameter ? parameter->getInstance(part) : nullptr;
    if (!instance)
        return axis;
    axis.range = instance->getRange();
    // With a minimum of 20, a default of 45 and a range of 100, the default lies at 0.25. A range
    // of 0 would divide by zero, so it leaves the default unset while the range is still returned
    // as 0.
    if (axis.range > 0.f)
        axis.defaultValue = static_cast<float>(parameter->getDefault(part) - parameter->getMinimum(part)) / axis.range;
    return axis;
}

void AddShapes(KViewTypeRows& rows)
{
    rows.setCreate(kTypeOscClassicShape, [](const KViewBuild& b) -> CView* {
        return new KOscClassicShape(b.rect, b.listener, KXYControl::kTag, b.bitmap);
    });
    rows.setCreate(kTypeOscHypersawShape, [](const KViewBuild& b) -> CView* {
        return new KOscHypersawShape(b.rect, b.listener, KXYControl::kTag, b.bitmap);
    });
    // Pulse width across, shape up, the wave selector beside them: the
    // oscillator's "Wave" parameter, the name the definitions give it.
    rows.setBind(kTypeOscClassicShape, [](KViewBinding& b) {
        auto* shape = dynamic_cast<KOscClassicShape*>(&b.control);
        // Any other last name leaves the shape's parameters and subscriptions as they are. The
        // shape and wave parameters are found by name from the same binding, so one path is enough
        // for all three.
        if (!shape || b.leaf != "Pulsewidth")
            return;
        Rebind(b, [&] { return ShapeParameters(*shape); }, [&] {
            shape->setParameterX(b.named(b.leaf));
            shape->setParameterY(b.named("Shape"));
            shape->setWaveParameter(b.named("Wave"));
        });
    });
    // Detune across, density up.
    rows.setBind(kTypeOscHypersawShape, [](KViewBinding& b) {
        auto* shape = dynamic_cast<KOscHypersawShape*>(&b.control);
        // Either name binds the same pair, so the layout may point at whichever of the two it
        // likes.
        if (!shape || (b.leaf != "DetuneSpread" && b.leaf != "Density"))
            return;
        Rebind(b, [&] { return ShapeParameters(*shape); }, [&] {
            shape->setParameterX(b.named("DetuneSpread"));
            shape->setParameterY(b.named("Density"));
        });
    });
    rows.configure.add("KXYControl", [](KViewConfiguration& c) {
        if (auto* control = dynamic_cast<KXYControl*>(&c.view)) {
            control->setBackColor(c.back);
            control->setForeColor(c.fore);
        }
    });
    rows.multiRefresh.add("KXYControl", [](KViewRefresh& r) {
        auto* control = dynamic_cast<KXYControl*>(&r.view);
        if (!control)
            return;
        RefreshParameters(*control, ShapeParameters(*control), r.part);
        // The reset point is the parameters' defaults; the wheel steps one
        // value of the larger range (an axis without a parameter counts 100).
        const AxisRange x = RangeOf(control->getParameterX(), r.part);
        const AxisRange y = RangeOf(control->getParameterY(), r.part);
        // Without a default the control keeps the reset position it had, which is why RangeOf
        // returns an optional and not a zero.
        if (x.defaultValue)
            control->setDefaultX(*x.defaultValue);
        if (y.defaultValue)
            control->setDefaultY(*y.defaultValue);
        // Ranges of 12 and 127 give a wheel step of 1/127. With 12 on one axis and no parameter on
        // the other, the unbound axis counts 100 and the step is 0.01. If both ranges are 0, the
        // step is 1 and the division is avoided.
        const float larger = std::max(x.range, y.range);
        control->setWheelInc(larger > 0.f ? 1.f / larger : 1.f);
        // Both marks are needed: this one has the image drawn anew, and setDirty asks for the
        // frame in which that happens.
        control->markForRedraw();
        r.view.setDirty(true);
    });
}

} // namespace

void InstallDisplayRows(KViewTypeRows& rows)
{
    AddShapes(rows);
    AddEnvelope(rows, kTypeADSTREnvelope, KEnvelope::createADSTREnvelope);
    AddEnvelope(rows, kTypeLP4Response, KEnvelope::createLP4Response);
    AddEnvelope(rows, kTypeHP4Response, KEnvelope::createHP4Response);
    AddEnvelope(rows, kTypeBP4Response, KEnvelope::createBP4Response);
    AddEnvelope(rows, kTypeBS4Response, KEnvelope::createBS4Response);
    // Configuration and refresh are keyed by class name, so one hook of each kind covers the
    // envelope and the four filter responses registered above.
    rows.configure.add("KEnvelope", [](KViewConfiguration& c) {
        if (auto* envelope = dynamic_cast<KEnvelope*>(&c.view)) {
            envelope->setBackColor(c.back);
            envelope->setLineColor(c.fore);
        }
    });
    rows.multiRefresh.add("KEnvelope", [](KViewRefresh& r) {
        auto* envelope = dynamic_cast<KEnvelope*>(&r.view);
        if (!envelope)
            return;
        RefreshParameters(*envelope, StageParameters(*envelope), r.part);
        envelope->markForRedraw();
        r.view.setDirty(true);
    });

    rows.setCreate(kTypeArpEdit, [](const KViewBuild& b) -> CView* {
        return KStepSequencer::create(b.rect, b.listener, KStepSequencer::kTag, b.bitmap);
    });
    rows.setBind(kTypeArpEdit, [](KViewBinding& b) {
        auto* sequencer = dynamic_cast<KStepSequencer*>(&b.control);
        if (!sequencer)
            return;
        Rebind(b, [&] { return StepParameters(*sequencer); }, [&] {
            // Unlike the envelopes, the steps are not cleared first, so a step that has no slot in
            // the names keeps its parameters. If there are no names at all, Rebind just removes
            // and restores the same subscriptions.
            for (const KParameterSlot& slot : StepSequencerNames(b.leaf, sequencer->getStepCount())) {
                CParameter* named[4] = {};
                for (int k = 0; k < 4; ++k)
                    named[k] = slot.names[k].empty() ? nullptr : b.named(slot.names[k]);
                sequencer->setStepParameters(slot.index, named[0], named[1], named[2], named[3]);
            }
        });
    });
    rows.configure.add("KStepSequencer", [](KViewConfiguration& c) {
        if (auto* sequencer = dynamic_cast<KStepSequencer*>(&c.view)) {
            sequencer->setBarColour(c.fore);
            sequencer->setBackgroundColour(c.back);
        }
    });
    rows.multiRefresh.add("KStepSequencer", [](KViewRefresh& r) {
        auto* sequencer = dynamic_cast<KStepSequencer*>(&r.view);
        if (!sequencer)
            return;
        // The parameters are gathered from the steps on each refresh, so a new binding needs no
        // list of its own to be kept up to date.
        RefreshParameters(*sequencer, StepParameters(*sequencer), r.part);
        sequencer->markForRedraw();
        r.view.setDirty(true);
    });
}
