#pragma once
// The host-automation table: 10,372 slots, each holding at most one
// parameter instance. Values travel both ways between host and instance;
// bursts of plug-in-side changes become host edit gestures (begin edit,
// values, end edit) that end 250 ms after the last change. A change whose
// value the host already has (what it set, was told, or asked for with a
// restored state) is no edit and is not reported; after a restored state is
// in the parameters the host is told to read them again (a display update at
// the next idle, never inside the host's own call).
//
// Threads: the assignment changes, and slot texts are read, only inside the
// model's gate (held); a host value is applied inside it too, and when the
// gate is taken (a restore under way) it waits in the deferred values until
// the gate's next holder applies it. The slot's instance pointer, the
// mapping flag, the value the host last read and the host's moment (its
// process calls, and whether it has the plug-in switched off) are atomics.
#include "plugin/model/AutomationObject.h"
#include "plugin/model/DeferredHostValues.h"
#include "plugin/model/KnownHostValues.h"
#include "plugin/model/ModelGate.h"
#include "plugin/model/ReportCopies.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CParameterInstance;
class CParameterLookup;
class CVSTAutomation;

// The record of one slot: what the instance in it reports through.
class CVSTAutomationSlot : public CVSTAutomationObject {
public:
    void touch(bool first, float value) override;
    int getIndex() const override { return static_cast<int>(mIndex); }
    CParameterInstance* getInstance() const { return mInstance.load(std::memory_order_acquire); }

private:
    friend class CVSTAutomation;

    int64_t mIndex = 0;
    // Tick at which the open gesture ends (32-bit milliseconds, wrapping);
    // touched from any thread, read by idle.
    std::atomic<uint32_t> mDeadline {0};
    CVSTAutomation* mOwner = nullptr;
    bool mReported = false; // under the table's lock
    bool mGestureOpen = false;
    // Written inside the gate; any thread may read it (the instance itself
    // only inside the gate).
    std::atomic<CParameterInstance*> mInstance {nullptr};
    // Links of the pending list (no allocation per touch).
    CVSTAutomationSlot* mNext = nullptr;
    CVSTAutomationSlot* mPrevious = nullptr;
    bool mListed = false;
};

class CVSTAutomation {
public:
    static constexpr int kSlots = 10372;
    static constexpr uint32_t kGestureMs = 250;
    // The automation block: 0xFF, a 16-byte tag, a big-endian entry count.
    static constexpr size_t kBlockHeader = 21;

    // `lookup` finds parameters by path when a block is read; `gate` is the
    // model's gate (null: the table's own, which applies the deferred host
    // values itself).
    explicit CVSTAutomation(CParameterLookup* lookup, CModelGate* gate = nullptr);
    virtual ~CVSTAutomation();
    CVSTAutomation(const CVSTAutomation&) = delete;
    CVSTAutomation& operator=(const CVSTAutomation&) = delete;

    // Ends gestures that expired and reports first touches whose value the
    // host does not have; after a restore, the display update (timer step).
    virtual void idle();
    // The parameter's instance of `part` (negative: 0) into the slot, or
    // empties the slot for a null parameter.
    virtual void assignByCaster(int slot, CNotificationCaster* parameter, int part);
    // Moves the instance into the slot (from any slot it held), detaching
    // whatever was there; a negative slot takes the first empty one; a null
    // instance empties the slot.
    virtual void assign(int slot, CParameterInstance* instance);
    // First empty slot of the instance's part block, or -1.
    virtual int findFreeSlot(CParameterInstance* instance);

    void setUseParameterMapping(bool on) { mUseParameterMapping.store(on, std::memory_order_relaxed); }
    bool getUseParameterMapping() const { return mUseParameterMapping.load(std::memory_order_relaxed); }

    bool isSlotUsed(int slot) const;
    // The instance's value; while the gate is taken, the value the host
    // read or set last.
    float getHostValue(int slot) const;
    // A value from the host (any thread, never waits); one that finds the
    // gate taken is applied by the gate's next holder. The host's copy of
    // the plug-in's own report, while its format can hand it back (however
    // often), is the reported change again, no new one.
    void setHostValue(int slot, float value);
    // How long the host's format can hand a report back (set once the host
    // is known; the reports before it end).
    void setCopyWindow(CReportCopies::Window window);
    CReportCopies::Window copyWindow() const { return mCopyWindow.load(std::memory_order_relaxed); }
    // The host's process call begins or ends (a VST 3 host's, on its audio
    // thread): a report's copy comes in the first call after it. Lock-free.
    void hostProcessCall(bool begins);
    // The host switches the plug-in on or off (a VST 3 host's activation and
    // processing, on any of its threads): while it is off, the host hands
    // nothing back outside a report or a process call. Lock-free.
    void hostSwitched(bool on);
    // Test seam: the host's moment as after `calls` more process calls (a
    // long run of the host's, reached without making them). Lock-free.
    void skipHostCalls(uint64_t calls) { mHostMoment.fetch_add(calls * 4, std::memory_order_acq_rel); }
    // A report whose telling was held back (a call of the host's was in
    // progress) is told to the host now by `tell`, with the copy window of a
    // report; a report that no longer stands (a later report, a load, an
    // assignment or a value of the host's own came since) is not told: the
    // host would hear, and may set back, a value the slot has left. Main
    // thread (the idle step).
    void tellHeldBackReport(int slot, float value, const std::function<void()>& tell);
    // Applies the host values deferred so far (inside the gate).
    void applyDeferredHostValues();
    bool hasDeferredHostValues() const { return mDeferred.any(); }
    CModelGate& gate() const { return *mGate; }
    bool containsInstance(const CParameterInstance* instance) const;
    CParameterInstance* getInstance(int slot) const;
    // What the host shows for a slot: "(unmapped)" when empty; with mapping
    // on the part-prefixed name; "Global/<name>" for a shared instance; the
    // bare name for the wrapper host; else "Part NN/<name>".
    std::string getSlotName(int slot, bool consecutiveSlotsHost) const;
    // The instance's display text (for a normalised value); empty when the
    // slot is empty.
    std::string getSlotDisplay(int slot) const;
    std::string getSlotDisplayForValue(int slot, float value) const;
    // The normalised value a text names for the slot's instance (every
    // display text converts back to its value); false for an empty slot and
    // a text that names no value (nothing set either way).
    [[nodiscard]] bool getSlotValueForText(int slot, const std::string& text, float& value) const;
    void refreshHostDisplay();
    // A restored state (or the starting state) is in the parameters (inside
    // the gate): each slot's value is what the host reads and has now, and
    // the reports before it end (a copy of one that still comes changes
    // nothing); with `tellHost` (a state the host handed over) the next idle
    // tells the host to read them again.
    void takeRestoredValues(bool tellHost);
    void addListener(CNotificationListener* listener);

    // Builds the automation block (kept until the next call or the table's
    // end); 0 and no block with mapping off.
    size_t writeChunk(const unsigned char** out);
    // Restores the assignment from a block, whole or not at all: the number
    // of entries assigned; 0 with mapping off, for a block that declares no
    // entries, and for a damaged one (`isIntactChunk`), which all leave the
    // assignment as it was.
    [[nodiscard]] int32_t readChunk(const unsigned char* data, size_t length);
    // The block is whole: the header and tag, then exactly the entries its
    // count declares, each within the data and the table, a part the named
    // parameter has (a path naming no parameter empties its slot).
    bool isIntactChunk(const unsigned char* data, size_t length) const;

private:
    struct BlockEntry {
        int32_t slot;
        int32_t part;
        CParameter* parameter;  // null: the slot is emptied
    };
    // The entries of an intact block (into `entries` when given); false for
    // a damaged one.
    bool parseChunk(const unsigned char* data, size_t length, std::vector<BlockEntry>* entries) const;
    void link(CVSTAutomationSlot* record);
    void unlink(CVSTAutomationSlot* record);
    void detach(int slot);
    // Tells the host of the record's value (the change `order`'s), with the
    // window for the host's copy of it (the gate held, under the lock).
    void report(CVSTAutomationSlot& record, float value, uint64_t order);
    // `setAt`: the host's moment (CReportCopies) when it set the value.
    // What the slot's instance holds after it (none for an empty slot).
    std::optional<float> applyHostValue(int slot, float value, uint64_t setAt);
    uint64_t hostMoment() const { return mHostMoment.load(std::memory_order_acquire); }
    friend class CVSTAutomationSlot;

    CParameterLookup* mLookup;
    std::unique_ptr<CModelGate> mOwnGate;
    CModelGate* mGate;
    std::atomic<bool> mUseParameterMapping {true};
    std::atomic<CReportCopies::Window> mCopyWindow {CReportCopies::Window::kInsideReport};
    std::atomic<uint64_t> mHostMoment {0};
    std::vector<unsigned char> mBlockBuffer;
    // Guards the pending list and serialises the records' casts.
    std::recursive_mutex mLock;
    std::unique_ptr<CVSTAutomationSlot[]> mSlots;
    // The reports the host may still hand back (inside the gate).
    CReportCopies mReports {kSlots};
    // The host values that wait for the gate, and what the host reads of
    // each slot while it is taken: the value it read or set last (0.5 for
    // an empty slot), or the one that waits (a read records what it found).
    mutable CDeferredHostValues mDeferred {kSlots};
    // What the host has of each slot's value (not what it read: a host that
    // polls must still hear an edit on the synthesizer's panel).
    KnownHostValues mKnown;
    std::atomic<bool> mDisplayUpdateDue {false};
    CVSTAutomationSlot* mPendingFirst = nullptr;
    CVSTAutomationSlot* mPendingLast = nullptr;
};
