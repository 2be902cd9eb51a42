#include "plugin/remote/LockedSections.h"
#include "plugin/util/StepLog.h"

#include "plugin/model/MidiMessage.h"
#include "plugin/model/SectionParameter.h"

#include <cstring>
#include <set>
#include <thread>
#include <utility>

struct CLockedSections::State {
    bool locked[kParts];
    unsigned char mask[kForms][kParts][kLongDumpLength];
    unsigned char values[kForms][kParts][kLongDumpLength];
};

namespace {
constexpr unsigned long kLengths[] = {unsigned(kShortDumpLength), unsigned(kLongDumpLength)};

int FormOf(unsigned long length)
{
    if (length == kLengths[0])
        return 0;
    return length == kLengths[1] ? 1 : -1;
}

// The distinct values walks read (a value read again, by the other form or
// another byte, is one entry of a part's record).
class DistinctReads : public mmReads {
public:
    void read(const CParameter* parameter, int part, bool) override { values.emplace(parameter, part); }
    std::set<std::pair<const CParameter*, int>> values;
};
} // namespace

// Records each value a part's build reads, once, with what it read, into
// the room the part's record was given (never more: a record that does not
// fit marks the part to be built every time).
class CLockedSections::Recorder : public mmReads {
public:
    explicit Recorder(std::vector<Input>& inputs) : mInputs(inputs) { mInputs.clear(); }
    void read(const CParameter* parameter, int part, bool enabledToo) override
    {
        // Both forms read the same sections and mostly the same children.
        for (Input& input : mInputs)
            if (input.parameter == parameter && input.part == part) {
                input.enabledToo = input.enabledToo || enabledToo;
                return;
            }
        if (mInputs.size() == mInputs.capacity()) {
            fits = false;
            return;
        }
        mInputs.push_back({parameter, part, parameter->getValue(part), enabledToo, parameter->isEnabled(part)});
    }
    bool fits = true;

private:
    std::vector<Input>& mInputs;
};

CLockedSections::CLockedSections() : mStates(std::make_unique<State[]>(kStates)) {}

CLockedSections::~CLockedSections() = default;

bool CLockedSections::write(const std::vector<CSectionParameter*>& sections, int part, unsigned char* dump,
                            CMidiMessage* message, mmReads* reads)
{
    bool locked = false;
    for (CSectionParameter* section : sections) {
        if (reads)
            reads->read(section, part, false);
        if (!section->isActive(part))
            continue;
        locked = true;
        section->writeChildrenInto(part, dump, message, reads);
    }
    return locked;
}

void CLockedSections::prepare(const std::vector<CSectionParameter*>& sections, CMidiMessage* shortDump,
                              CMidiMessage* longDump, int parts)
{
    mSections = sections;
    mMessages[0] = shortDump;
    mMessages[1] = longDump;
    mParts = parts < kParts ? parts : kParts;
    // A part's record holds each value its build may read once: each
    // section's lock and what the children's bytes read in either form
    // with every section locked.
    unsigned char scratch[kLongDumpLength];
    for (int part = 0; part < kParts; ++part) {
        DistinctReads room;
        for (CMidiMessage* message : mMessages)
            for (CSectionParameter* section : mSections) {
                room.read(section, part, false);
                section->writeChildrenInto(part, scratch, message, &room);
            }
        mInputs[part].clear();
        mInputs[part].reserve(part < mParts ? room.values.size() : 0);
        mKnown[part] = false;
    }
    publish(true);
}

int CLockedSections::freeState(bool mayWait) const
{
    for (;;) {
        const int published = mPublished.load();
        for (int state = 0; state < kStates; ++state)
            if (state != published && mPins[state].load() == 0)
                return state;
        if (!mayWait)
            return -1;
        std::this_thread::yield();
    }
}

bool CLockedSections::inputsChanged(int part) const
{
    for (const Input& input : mInputs[part])
        if (input.parameter->getValue(input.part) != input.value ||
            (input.enabledToo && input.parameter->isEnabled(input.part) != input.enabled))
            return true;
    return false;
}

void CLockedSections::buildPart(State& state, int part)
{
    // The sections write into a dump of zeros and one of ones: the bits
    // both agree on are the written ones. The walk into the zeros records
    // what it read (the walk into the ones reads the same).
    Recorder recorder(mInputs[part]);
    bool locked = false;
    for (int form = 0; form < kForms; ++form) {
        const unsigned long length = kLengths[form];
        unsigned char zeros[kLongDumpLength];
        unsigned char ones[kLongDumpLength];
        std::memset(zeros, 0x00, length);
        std::memset(ones, 0xFF, length);
        locked = write(mSections, part, zeros, mMessages[form], &recorder);
        debugIfFailed(write(mSections, part, ones, mMessages[form]), "write");
        unsigned char* mask = state.mask[form][part];
        unsigned char* values = state.values[form][part];
        for (unsigned long i = 0; i < length; ++i) {
            mask[i] = static_cast<unsigned char>(~(zeros[i] ^ ones[i]));
            values[i] = static_cast<unsigned char>(zeros[i] & mask[i]);
        }
    }
    state.locked[part] = locked;
    mKnown[part] = recorder.fits;
}

void CLockedSections::publish(bool mayWait)
{
    // Every hold's entry and end and every visit that wrote come here:
    // comparing the recorded inputs is a few reads per part, building a
    // part a walk of the templates per locked section.
    bool changed[kParts] = {};
    bool any = false;
    for (int part = 0; part < mParts; ++part) {
        changed[part] = !mKnown[part] || inputsChanged(part);
        any = any || changed[part];
    }
    if (!any) {
        mDue.store(false, std::memory_order_relaxed);
        return;
    }
    const int index = freeState(mayWait);
    if (index < 0) {
        // The inputs stay as recorded: the next publication sees the same
        // change.
        mDue.store(true, std::memory_order_relaxed);
        return;
    }
    State& state = mStates[index];
    const State& last = mStates[mPublished.load()];
    for (int part = 0; part < kParts; ++part) {
        if (changed[part]) {
            buildPart(state, part);
            continue;
        }
        state.locked[part] = last.locked[part];
        if (last.locked[part])
            for (int form = 0; form < kForms; ++form) {
                std::memcpy(state.mask[form][part], last.mask[form][part], kLengths[form]);
                std::memcpy(state.values[form][part], last.values[form][part], kLengths[form]);
            }
    }
    mPublished.store(index);
    mDue.store(false, std::memory_order_relaxed);
}

bool CLockedSections::overlay(int part, unsigned char* bytes, unsigned long length) const
{
    const int form = FormOf(length);
    if (!bytes || form < 0 || part < 0 || part >= kParts)
        return false;
    // Pinned, then checked to be still the published one: a builder that
    // chose it as free before the pin has published another since.
    int index = mPublished.load();
    for (;;) {
        mPins[index].fetch_add(1);
        const int now = mPublished.load();
        if (now == index)
            break;
        mPins[index].fetch_sub(1);
        index = now;
    }
    const State& state = mStates[index];
    const bool locked = state.locked[part];
    if (locked) {
        const unsigned char* mask = state.mask[form][part];
        const unsigned char* values = state.values[form][part];
        for (unsigned long i = 0; i < length; ++i)
            bytes[i] = static_cast<unsigned char>((bytes[i] & ~mask[i]) | values[i]);
    }
    mPins[index].fetch_sub(1);
    return locked;
}
