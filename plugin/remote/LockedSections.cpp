#include "plugin/remote/LockedSections.h"

#include "plugin/model/MidiMessage.h"
#include "plugin/model/SectionParameter.h"

#include <cstring>
#include <thread>

struct CLockedSections::State {
    bool locked[kParts];
    unsigned char mask[kForms][kParts][kLongDumpLength];
    unsigned char values[kForms][kParts][kLongDumpLength];
};

namespace {
int FormOf(unsigned long length)
{
    if (length == unsigned(kShortDumpLength))
        return 0;
    return length == unsigned(kLongDumpLength) ? 1 : -1;
}
} // namespace

CLockedSections::CLockedSections() : mStates(std::make_unique<State[]>(kStates)) {}

CLockedSections::~CLockedSections() = default;

int CLockedSections::freeState() const
{
    // Readers pin a state only for one overlay; with three states one is
    // free unless two readers pin the other two at once.
    for (;;) {
        const int published = mPublished.load();
        for (int state = 0; state < kStates; ++state)
            if (state != published && mPins[state].load() == 0)
                return state;
        std::this_thread::yield();
    }
}

void CLockedSections::buildForm(const std::vector<CSectionParameter*>& sections, CMidiMessage* message, int part,
                                unsigned long length, unsigned char* mask, unsigned char* values)
{
    // The sections write into a dump of zeros and one of ones: the bits
    // both agree on are the written ones.
    unsigned char zeros[kLongDumpLength];
    unsigned char ones[kLongDumpLength];
    std::memset(zeros, 0x00, length);
    std::memset(ones, 0xFF, length);
    for (CSectionParameter* section : sections)
        if (section->isActive(part)) {
            section->writeChildrenInto(part, zeros, message);
            section->writeChildrenInto(part, ones, message);
        }
    for (unsigned long i = 0; i < length; ++i) {
        mask[i] = static_cast<unsigned char>(~(zeros[i] ^ ones[i]));
        values[i] = static_cast<unsigned char>(zeros[i] & mask[i]);
    }
}

void CLockedSections::gatherInputs(const std::vector<CSectionParameter*>& sections, int parts)
{
    mInputs.clear();
    for (int part = 0; part < parts && part < kParts; ++part)
        for (CSectionParameter* section : sections) {
            const bool locked = section->isActive(part);
            mInputs.push_back(locked);
            auto* instance = static_cast<CSectionParameterInstance*>(section->getInstance(part));
            if (!locked || !instance)
                continue;
            for (const CParameterInstance* child : instance->getChildren()) {
                mInputs.push_back(child ? child->getValue() : 0);
                mInputs.push_back(child && child->isEnabled());
            }
        }
}

void CLockedSections::publish(const std::vector<CSectionParameter*>& sections, CMidiMessage* shortDump,
                              CMidiMessage* longDump, int parts)
{
    // Every hold's entry and end comes here: building the masks costs a
    // walk of the templates per locked section, gathering its inputs only a
    // few reads.
    gatherInputs(sections, parts);
    if (mEverPublished && mInputs == mPublishedInputs && mPublishedMessages[0] == shortDump &&
        mPublishedMessages[1] == longDump)
        return;
    mInputs.swap(mPublishedInputs);
    mPublishedMessages[0] = shortDump;
    mPublishedMessages[1] = longDump;
    mEverPublished = true;

    const int index = freeState();
    State& state = mStates[index];
    CMidiMessage* const messages[kForms] = {shortDump, longDump};
    const unsigned long lengths[kForms] = {unsigned(kShortDumpLength), unsigned(kLongDumpLength)};
    for (int part = 0; part < kParts; ++part) {
        bool locked = false;
        for (const CSectionParameter* section : sections)
            locked = locked || (part < parts && section->isActive(part));
        state.locked[part] = locked;
        if (!locked)
            continue;
        for (int form = 0; form < kForms; ++form) {
            if (messages[form]) {
                buildForm(sections, messages[form], part, lengths[form], state.mask[form][part],
                          state.values[form][part]);
            } else {
                std::memset(state.mask[form][part], 0, lengths[form]);
                std::memset(state.values[form][part], 0, lengths[form]);
            }
        }
    }
    mPublished.store(index);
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
