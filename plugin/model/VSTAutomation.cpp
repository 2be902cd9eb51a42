#include "plugin/model/VSTAutomation.h"

#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/ParameterLookup.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/Tick.h"

#include <optional>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned char kBlockTag[16] = {0xE9, 0x7D, 0x73, 0xBA, 0xF4, 0x4F, 0x44, 0x27,
                                         0x88, 0x98, 0xE8, 0x79, 0x55, 0xFA, 0x9E, 0x5B};
constexpr int kPartBlock = 640;
constexpr int kPerPartOffset = 128;
constexpr size_t kEntryFixed = 8; // slot and part

bool validSlot(int slot)
{
    return slot >= 0 && slot < CVSTAutomation::kSlots;
}

void putBig32(std::vector<unsigned char>& out, uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value >> 24));
    out.push_back(static_cast<unsigned char>(value >> 16));
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

uint32_t getBig32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The tick wraps every 2^32 ms: `a` is past `b` when the difference, taken
// modulo 2^32, is positive as a signed number.
bool tickAfter(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) > 0;
}

// Two values of a slot compared as its instance takes them (a control's
// round trip may move the float); exactly for an empty slot.
struct SameAsTaken {
    const CParameterInstance* instance;
    bool operator()(float a, float b) const
    {
        return instance ? instance->normalizedToValue(a) == instance->normalizedToValue(b) : a == b;
    }
};

} // namespace

void CVSTAutomationSlot::touch(bool first, float value)
{
    mDeadline.store(getTick() + CVSTAutomation::kGestureMs, std::memory_order_relaxed);
    if (first) {
        if (mOwner) {
            std::lock_guard<std::recursive_mutex> hold(mOwner->mLock);
            mReported = false;
            mOwner->link(this);
        }
        return;
    }
    if (!mOwner) {
        CastAutomationValue(this, static_cast<int>(mIndex), value);
        return;
    }
    // The reports are the gate's (a host value is judged inside it); every
    // door that reports holds it already.
    std::optional<CModelGate::Hold> gate;
    if (!mOwner->mGate->heldHere())
        gate.emplace(*mOwner->mGate);
    // The change the report tells of: the newest that set the instance
    // when it holds the value (set and reported), else the one whose scope
    // is open (an editor's edit the host's copy brings into the instance).
    const CParameterInstance* instance = getInstance();
    uint64_t order = instance ? instance->getArrival() : 0;
    if (instance && instance->normalizedToValue(value) != instance->getListIndex())
        if (const uint64_t change = CModelGate::Change::order(mOwner->mGate); change != 0)
            order = change;
    // A record's listeners are cast to by idle too: one thread at a time.
    {
        std::lock_guard<std::recursive_mutex> hold(mOwner->mLock);
        mOwner->mKnown.note(static_cast<int32_t>(mIndex), value);
        mOwner->report(*this, value, order);
    }
}

void CVSTAutomation::report(CVSTAutomationSlot& record, float value, uint64_t order)
{
    const CReportCopies::Window window = copyWindow();
    const int slot = static_cast<int>(record.mIndex);
    mReports.note(slot, value, order, hostMoment(), window, SameAsTaken {record.getInstance()});
    record.CastAutomationValue(&record, slot, value);
    mReports.told(slot, window, hostMoment());
}

CVSTAutomation::CVSTAutomation(CParameterLookup* lookup, CModelGate* gate)
    : mLookup(lookup)
    , mOwnGate(gate ? nullptr : std::make_unique<CModelGate>())
    , mGate(gate ? gate : mOwnGate.get())
    , mSlots(new CVSTAutomationSlot[kSlots])
{
    mKnown.reset(std::vector<float>(kSlots, 0.5f));
    if (mOwnGate)
        mOwnGate->setDrainer([](void* table) { static_cast<CVSTAutomation*>(table)->applyDeferredHostValues(); },
                             this);
}

// The instances in the slots are not touched: their owner deletes them
// before the table (the remote device deletes its parameters first).
CVSTAutomation::~CVSTAutomation() = default;

void CVSTAutomation::link(CVSTAutomationSlot* record)
{
    if (record->mListed)
        return;
    record->mListed = true;
    record->mNext = nullptr;
    record->mPrevious = mPendingLast;
    if (mPendingLast)
        mPendingLast->mNext = record;
    else
        mPendingFirst = record;
    mPendingLast = record;
}

void CVSTAutomation::unlink(CVSTAutomationSlot* record)
{
    if (!record->mListed)
        return;
    (record->mPrevious ? record->mPrevious->mNext : mPendingFirst) = record->mNext;
    (record->mNext ? record->mNext->mPrevious : mPendingLast) = record->mPrevious;
    record->mNext = record->mPrevious = nullptr;
    record->mListed = false;
}

void CVSTAutomation::idle()
{
    // The gate first, then the list's lock, as every path that holds both.
    CModelGate::Hold gate(*mGate);
    std::lock_guard<std::recursive_mutex> hold(mLock);
    const uint32_t now = getTick();
    for (CVSTAutomationSlot* record = mPendingFirst; record;) {
        CVSTAutomationSlot* next = record->mNext;
        const int index = static_cast<int>(record->mIndex);
        if (tickAfter(now, record->mDeadline.load(std::memory_order_relaxed))) {
            // Only a gesture that began ends (a change the host had began none).
            if (record->mGestureOpen)
                record->CastEndEdit(record, index);
            record->mGestureOpen = false;
            unlink(record);
        } else if (!record->mReported) {
            const CParameterInstance* instance = record->getInstance();
            const float value = instance ? instance->getNormalizedValue() : 0.5f;
            record->mReported = true;
            // A value the host has (a restore decoded, the starting patch
            // announced again) is no edit: no gesture, no report.
            if (!mKnown.knows(index, value)) {
                if (instance)
                    debug("Reporting %s", instance->getDisplayName().c_str());
                if (!record->mGestureOpen) {
                    record->CastBeginEdit(record, index);
                    record->mGestureOpen = true;
                }
                mKnown.note(index, value);
                report(*record, value, instance ? instance->getArrival() : 0);
            }
        }
        record = next;
    }
    if (mDisplayUpdateDue.exchange(false, std::memory_order_relaxed))
        refreshHostDisplay();
}

void CVSTAutomation::takeRestoredValues(bool tellHost)
{
    const CReportCopies::Window window = copyWindow();
    for (int slot = 0; slot < kSlots; ++slot) {
        CVSTAutomationSlot& record = mSlots[slot];
        const CParameterInstance* instance = record.getInstance();
        const float value = instance ? instance->getNormalizedValue() : 0.5f;
        mDeferred.found(slot, value);
        mKnown.note(slot, value);
        // A load ends what came before it: the host's value after it is
        // its own, even one equal to a report before it.
        mReports.end(slot, window);
    }
    if (tellHost)
        mDisplayUpdateDue.store(true, std::memory_order_relaxed);
}

void CVSTAutomation::detach(int slot)
{
    CVSTAutomationSlot& record = mSlots[slot];
    if (CParameterInstance* held = record.getInstance())
        held->setAutomationObject(nullptr);
    record.mInstance.store(nullptr, std::memory_order_release);
    mDeferred.set(slot, 0.5f);
    mKnown.note(slot, 0.5f);
    // What the slot reported was another assignment's.
    mReports.end(slot, copyWindow());
}

void CVSTAutomation::assign(int slot, CParameterInstance* instance)
{
    // A host value that plays meanwhile meets the slot before or after the
    // change, never in between.
    CModelGate::Hold gate(*mGate);
    CParameter* parameter = instance ? instance->getParameter() : nullptr;
    const int part = instance && instance->getPart() > 0 ? instance->getPart() : 0;
    if (slot < 0) {
        slot = -1;
        for (int s = 0; s < kSlots && slot < 0; ++s)
            if (!mSlots[s].getInstance())
                slot = s;
        if (slot < 0)
            return;
    }
    if (slot >= kSlots)
        return;
    if (instance) {
        const int old = instance->getAutomationIndex();
        if (validSlot(old)) {
            mSlots[old].mOwner = this;
            mSlots[old].mIndex = old;
            detach(old);
        }
        instance->setAutomationObject(nullptr);
    }
    CVSTAutomationSlot& record = mSlots[slot];
    record.mOwner = this;
    record.mIndex = slot;
    detach(slot);
    if (!instance)
        return;
    CParameterInstance* held = parameter ? parameter->getInstance(part) : instance;
    if (!held)
        return;
    held->setAutomationObject(&record);
    mDeferred.set(slot, held->getNormalizedValue());
    mKnown.note(slot, held->getNormalizedValue());
    record.mInstance.store(held, std::memory_order_release);
}

void CVSTAutomation::assignByCaster(int slot, CNotificationCaster* caster, int part)
{
    auto* parameter = dynamic_cast<CParameter*>(caster);
    assign(slot, parameter ? parameter->getInstance(part < 0 ? 0 : part) : nullptr);
}

int CVSTAutomation::findFreeSlot(CParameterInstance* instance)
{
    if (!instance)
        return -1;
    const int part = instance->getPart() > 0 ? instance->getPart() : 0;
    const CParameter* parameter = instance->getParameter();
    const int start = part * kPartBlock + (parameter && parameter->isPerPart() ? kPerPartOffset : 0);
    for (int slot = start; slot < kSlots; ++slot)
        if (!mSlots[slot].getInstance())
            return slot;
    return -1;
}

bool CVSTAutomation::isSlotUsed(int slot) const
{
    if (getUseParameterMapping())
        return true;
    return validSlot(slot) && mSlots[slot].getInstance();
}

float CVSTAutomation::getHostValue(int slot) const
{
    if (!validSlot(slot))
        return 0.5f;
    const CVSTAutomationSlot& record = mSlots[slot];
    CModelGate::Visit visit(*mGate);
    if (!visit)
        return mDeferred.readBack(slot);
    mGate->pass(CModelGate::Point::kHostReadInside);
    const CParameterInstance* instance = record.getInstance();
    const float value = instance ? instance->getNormalizedValue() : 0.5f;
    // A value the host set on another thread meanwhile (it waits for the
    // gate, this read is inside) stays what the host reads back.
    mDeferred.found(slot, value);
    return value;
}

void CVSTAutomation::setHostValue(int slot, float value)
{
    if (!validSlot(slot))
        return;
    const CVSTAutomationSlot& record = mSlots[slot];
    // When the host set it, as far as its copies of reports go.
    const uint64_t setAt = hostMoment();
    // The gate's entry applies what waited before this value.
    CModelGate::Visit visit(*mGate);
    if (!visit) {
        // The host reads back what it set, until the value is applied; of
        // values its threads set meanwhile the one stored last is both
        // (CDeferredHostValues).
        mDeferred.offer(slot, value, setAt, record.getInstance() != nullptr,
                        [this] { mGate->pass(CModelGate::Point::kHostValueWaits); });
        mKnown.note(slot, value);
        return;
    }
    const uint64_t before = mDeferred.before(slot);
    if (const std::optional<float> held = applyHostValue(slot, value, setAt))
        mDeferred.applied(slot, before, *held);
}

void CVSTAutomation::setCopyWindow(CReportCopies::Window window)
{
    CModelGate::Hold gate(*mGate);
    mCopyWindow.store(window, std::memory_order_relaxed);
    mReports.close();
}

void CVSTAutomation::hostProcessCall(bool begins)
{
    uint64_t moment = mHostMoment.load(std::memory_order_relaxed);
    while (!mHostMoment.compare_exchange_weak(moment, CReportCopies::called(moment, begins),
                                              std::memory_order_acq_rel)) {
    }
}

void CVSTAutomation::hostSwitched(bool on)
{
    uint64_t moment = mHostMoment.load(std::memory_order_relaxed);
    while (!mHostMoment.compare_exchange_weak(moment, CReportCopies::switched(moment, on),
                                              std::memory_order_acq_rel)) {
    }
}

void CVSTAutomation::tellHeldBackReport(int slot, float value, const std::function<void()>& tell)
{
    if (!validSlot(slot))
        return;
    CModelGate::Hold gate(*mGate);
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (!mReports.tellAgain(slot, value, hostMoment()))
        return;
    tell();
    mReports.told(slot, copyWindow(), hostMoment());
}

std::optional<float> CVSTAutomation::applyHostValue(int slot, float value, uint64_t setAt)
{
    CVSTAutomationSlot& record = mSlots[slot];
    CParameterInstance* instance = record.getInstance();
    if (!instance)
        return std::nullopt;
    mGate->pass(CModelGate::Point::kHostValueInside);
    mGate->wrote();
    // A value the host sets is newer than every message that reached the
    // model before it (one that waits to be decoded leaves it alone), and
    // so is everything it sets in turn. The host's copy of the last report,
    // while its format can hand it back, is the reported change: numbered
    // anew it would put a panel edit that arrived before it came back
    // behind the value that edit replaced (turning the synthesizer's knob
    // would lose steps), and a change newer than the report keeps its
    // value. A copy of an earlier report the host may still hand back (a
    // VST 3 host hands back every report since its last call), or of a
    // report that a load or a new assignment ended, changes nothing.
    // Values that waited for the gate are judged when applied, by when the
    // host set them: of several the host set meanwhile only the newest is
    // left, so a value of its own followed by a copy counts as the copy
    // (their order among the messages that arrived meanwhile is not known
    // anyway).
    uint64_t order = 0;
    const CReportCopies::Copy copy =
        mReports.judge(slot, value, setAt, copyWindow(), SameAsTaken {instance}, order);
    if (copy == CReportCopies::Copy::kStale) {
        // The host learns the slot's value again from the load's display
        // update (or the assignment's), as it does the other slots'.
        const float now = instance->getNormalizedValue();
        mKnown.note(slot, now);
        return now;
    }
    if (copy == CReportCopies::Copy::kNone)
        order = mGate->nextArrival();
    {
        const CModelGate::Change change(*mGate, order);
        instance->setNormalizedValue(value, true);
    }
    const float now = instance->getNormalizedValue();
    // What the host has: the value it set, as the instance took it; a copy
    // of a report that a newer change outdated leaves the host with the
    // reported value, and the newer one to be reported.
    const bool taken = instance->normalizedToValue(value) == instance->getListIndex();
    mKnown.note(slot, taken ? now : value);
    return now;
}

void CVSTAutomation::applyDeferredHostValues()
{
    // The moment is read after the values were taken: it is past every
    // moment they were set at.
    mDeferred.take(
        [this](int slot, float value, uint32_t setAt) {
            return applyHostValue(slot, value,
                                  CReportCopies::widen(setAt, hostMoment(), CDeferredHostValues::kMomentBits));
        },
        [this](int slot) -> std::optional<float> {
            const CParameterInstance* instance = mSlots[slot].getInstance();
            return instance ? std::optional<float>(instance->getNormalizedValue()) : std::nullopt;
        });
}

CParameterInstance* CVSTAutomation::getInstance(int slot) const
{
    return validSlot(slot) ? mSlots[slot].getInstance() : nullptr;
}

bool CVSTAutomation::containsInstance(const CParameterInstance* instance) const
{
    for (int slot = 0; slot < kSlots; ++slot)
        if (instance && mSlots[slot].getInstance() == instance)
            return true;
    return false;
}

std::string CVSTAutomation::getSlotName(int slot, bool consecutiveSlotsHost) const
{
    CModelGate::Hold gate(*mGate);
    const CParameterInstance* instance = getInstance(slot);
    if (!instance)
        return "(unmapped)";
    const std::string name = instance->getPartPrefixedName();
    const CParameter* parameter = instance->getParameter();
    if (getUseParameterMapping())
        return name;
    if (parameter && !parameter->isPerPart())
        return "Global/" + name;
    if (consecutiveSlotsHost)
        return name;
    char part[24]; // room for any int
    std::snprintf(part, sizeof part, "Part %02d/", instance->getPart() + 1);
    return part + name;
}

std::string CVSTAutomation::getSlotDisplay(int slot) const
{
    CModelGate::Hold gate(*mGate);
    const CParameterInstance* instance = getInstance(slot);
    return instance ? instance->getDisplayText() : std::string();
}

std::string CVSTAutomation::getSlotDisplayForValue(int slot, float value) const
{
    CModelGate::Hold gate(*mGate);
    const CParameterInstance* instance = getInstance(slot);
    return instance ? instance->getDisplayTextForNormalized(value) : std::string();
}

bool CVSTAutomation::getSlotValueForText(int slot, const std::string& text, float& value) const
{
    CModelGate::Hold gate(*mGate);
    const CParameterInstance* instance = getInstance(slot);
    return instance && instance->textToNormalized(text, value);
}

void CVSTAutomation::refreshHostDisplay()
{
    mSlots[0].CastDisplayUpdate(&mSlots[0]);
}

void CVSTAutomation::addListener(CNotificationListener* listener)
{
    for (int slot = 0; slot < kSlots; ++slot)
        mSlots[slot].addListener(listener);
}

size_t CVSTAutomation::writeChunk(const unsigned char** out)
{
    CModelGate::Hold gate(*mGate);
    mBlockBuffer.clear();
    mBlockBuffer.shrink_to_fit();
    if (out)
        *out = nullptr;
    if (!getUseParameterMapping())
        return 0;
    uint32_t count = 0;
    size_t size = kBlockHeader;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (const CParameterInstance* instance = mSlots[slot].getInstance()) {
            ++count;
            size += kEntryFixed + 1 + instance->getParameter()->getPath().size();
        }
    }
    mBlockBuffer.reserve(size);
    mBlockBuffer.push_back(0xFF);
    mBlockBuffer.insert(mBlockBuffer.end(), std::begin(kBlockTag), std::end(kBlockTag));
    putBig32(mBlockBuffer, count);
    for (int slot = 0; slot < kSlots; ++slot) {
        const CParameterInstance* instance = mSlots[slot].getInstance();
        if (!instance)
            continue;
        putBig32(mBlockBuffer, static_cast<uint32_t>(slot));
        putBig32(mBlockBuffer, static_cast<uint32_t>(instance->getPart()));
        const std::string path = instance->getParameter()->getPath();
        mBlockBuffer.insert(mBlockBuffer.end(), path.begin(), path.end());
        mBlockBuffer.push_back(0);
    }
    if (out)
        *out = mBlockBuffer.data();
    return mBlockBuffer.size();
}

bool CVSTAutomation::parseChunk(const unsigned char* data, size_t length, std::vector<BlockEntry>* entries) const
{
    // Header: 0xFF, the tag, the entry count; then exactly the count's
    // entries (slot, part, path and its zero byte), each within the data and
    // the table, to the data's end. A path may name no parameter (its slot
    // is emptied), but a part the named parameter has no instance of is
    // damage, as is a negative count or a count of none with entries after it.
    if (!data || length < kBlockHeader || data[0] != 0xFF || std::memcmp(data + 1, kBlockTag, sizeof kBlockTag) != 0)
        return false;
    const auto declared = static_cast<int32_t>(getBig32(data + 17));
    if (declared < 0)
        return false;
    size_t offset = kBlockHeader;
    int32_t found = 0;
    while (offset < length) {
        if (length - offset < kEntryFixed + 1 || found == declared)
            return false;
        const auto slot = static_cast<int32_t>(getBig32(data + offset));
        const auto part = static_cast<int32_t>(getBig32(data + offset + 4));
        const auto* path = reinterpret_cast<const char*>(data + offset + kEntryFixed);
        const void* end = std::memchr(path, 0, length - offset - kEntryFixed);
        if (!end || !validSlot(slot) || part < -1 || part >= CParameter::kParts)
            return false;
        const std::string name(path, static_cast<const char*>(end));
        CParameter* parameter = mLookup ? mLookup->getParameter(name) : nullptr;
        if (parameter && !parameter->getInstance(part < 0 ? 0 : part))
            return false;
        if (entries)
            entries->push_back({slot, part, parameter});
        ++found;
        offset += kEntryFixed + name.size() + 1;
    }
    return found == declared;
}

bool CVSTAutomation::isIntactChunk(const unsigned char* data, size_t length) const
{
    return parseChunk(data, length, nullptr);
}

int32_t CVSTAutomation::readChunk(const unsigned char* data, size_t length)
{
    if (!getUseParameterMapping())
        return 0;
    // The block is read whole before anything changes: a damaged one leaves
    // the assignment as it was.
    std::vector<BlockEntry> entries;
    if (!parseChunk(data, length, &entries)) {
        debug("ERROR: the automation block (%zu bytes) is damaged; the assignment stays\n", length);
        return 0;
    }
    const auto count = static_cast<int32_t>(entries.size());
    if (count == 0)
        return 0;
    // The whole assignment changes in one hold: a host value meets the old
    // assignment or the new one.
    CModelGate::Hold gate(*mGate);
    for (int slot = 0; slot < kSlots; ++slot)
        if (mSlots[slot].getInstance())
            assign(slot, nullptr);
    mGate->pass(CModelGate::Point::kSlotsEmptied);
    for (const BlockEntry& entry : entries)
        assignByCaster(entry.slot, entry.parameter, entry.part);
    return count;
}
