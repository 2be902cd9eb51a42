/*
 * Looks up the functions that build and bind controls by type value, and works out the parameter
 * names that a control with several parameters is bound to. A parameter path is split into prefix
 * and leaf; the leaf decides whether names are produced, and KViewBinding::named puts the prefix
 * back in front of each.
 */
#include "plugin/editor/KViewTypeRows.h"

#include "plugin/editor/KControlRows.h"
#include "plugin/editor/KRemoteModel.h"
#include "platform/vstgui/CView.h"

CParameter* KViewBinding::named(const std::string& name) const
{
    return remote.getParameter(prefix + name);
}

KViewTypeRows& KViewTypeRows::shared()
{
    // Filled once, on the first call. The rows go into a local object that is handed to the
    // installer, since calling shared() during its own initialisation would be undefined.
    static KViewTypeRows rows = [] {
        KViewTypeRows controls;
        InstallControlRows(controls);
        return controls;
    }();
    return rows;
}

const KViewTypeRows::Create* KViewTypeRows::create(int64_t type) const
{
    auto it = mCreate.find(type);
    // A row holding an empty function counts as no row, so a non-null result can be called.
    return it == mCreate.end() || !it->second ? nullptr : &it->second;
}

const KViewTypeRows::Bind* KViewTypeRows::bind(int64_t type) const
{
    auto it = mBind.find(type);
    return it == mBind.end() || !it->second ? nullptr : &it->second;
}

bool viewIsTypeOf(const CView& view, const std::string& className)
{
    return view.isTypeOf(className.c_str());
}

void SplitParameterPath(const std::string& path, std::string& prefix, std::string& leaf)
{
    const size_t slash = path.rfind('/');
    // "A/B/Attack" gives "A/B/" and "Attack". The prefix is written before the leaf is cut, so it
    // must not be the same string as the path.
    prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<KParameterSlot> EnvelopeStageNames(const std::string& type, const std::string& leaf, int stageCount)
{
    std::vector<KParameterSlot> slots;
    if (type == "ADSTREnvelope") {
        if (leaf != "Attack")
            return slots;
        // The position within the four names matters, so empty strings hold places. These stages
        // are fixed and ignore stageCount.
        slots = {{1, {"Attack", "", "", ""}},
                 {2, {"Decay", "", "", ""}},
                 {3, {"", "Sustain", "", ""}},
                 {4, {"", "Sustain Time", "", ""}},
                 {5, {"Release", "", "", ""}}};
        return slots;
    }
    if (leaf != "Cutoff" && leaf != "Offset for FilterLink")
        return slots;
    // Stage 0 gets no slot: a stageCount of 4 gives stages 1, 2 and 3, and 1 or less gives none.
    for (int stage = 1; stage < stageCount; ++stage)
        slots.push_back({stage, {leaf, "Resonance", "", ""}});
    return slots;
}

std::vector<KParameterSlot> StepSequencerNames(const std::string& leaf, int stepCount)
{
    std::vector<KParameterSlot> slots;
    if (leaf != "Step 1 Length" && leaf != "Step 1 Velocity" && leaf != "Step 1 Bitfield")
        return slots;
    for (int step = 0; step < stepCount; ++step) {
        // Slots count from 0 but names from 1, so slot 0 holds "Step 1 Bitfield".
        const std::string n = std::to_string(step + 1);
        slots.push_back({step, {"Step " + n + " Bitfield", "Step " + n + " Length", "Step " + n + " Velocity", ""}});
    }
    return slots;
}
