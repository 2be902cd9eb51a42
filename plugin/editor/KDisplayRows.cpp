// The displays' rows: the step sequencer ("ArpEdit"), the envelopes and
// filter responses, and the oscillator shapes: creation, binding of their
// many parameters, configuration and refresh.
#include "plugin/editor/KControlRows.h"
#include "plugin/editor/KStepSequencer.h"
#include "plugin/editor/KViewObject.h"
#include "plugin/editor/KViewTypeRows.h"
#include "plugin/model/Parameter.h"

namespace {

enum : int64_t { kTypeArpEdit = 25 };

// Moves the editor's subscription from the parameters held before to those
// held after a binding step.
template <class Held>
void Rebind(KViewBinding& b, const Held& held, const std::function<void()>& bind)
{
    for (CParameter* old : held())
        if (old)
            old->removeListener(&b.listener);
    bind();
    for (CParameter* now : held())
        if (now)
            now->addListener(&b.listener);
}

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
    for (CParameter* parameter : parameters) {
        if (!parameter)
            continue;
        control.setParameterValue(parameter, parameter->getNormalizedValue(part));
        control.setParameterEnabled(parameter, parameter->isEnabled(part));
    }
}

} // namespace

void InstallDisplayRows(KViewTypeRows& rows)
{
    rows.setCreate(kTypeArpEdit, [](const KViewBuild& b) -> CView* {
        return KStepSequencer::create(b.rect, b.listener, KStepSequencer::kTag, b.bitmap);
    });
    rows.setBind(kTypeArpEdit, [](KViewBinding& b) {
        auto* sequencer = dynamic_cast<KStepSequencer*>(&b.control);
        if (!sequencer)
            return;
        Rebind(b, [&] { return StepParameters(*sequencer); }, [&] {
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
        RefreshParameters(*sequencer, StepParameters(*sequencer), r.part);
        sequencer->markForRedraw();
        r.view.setDirty(true);
    });
}
