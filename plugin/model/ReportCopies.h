#pragma once
// What the plug-in reported to the host of each automation slot, with the
// arrival number of the change each report tells of, and whether the host's
// copy of each can still come (its window). A host value equal to a report
// inside its window is the host's copy of it, however often it comes, and
// not a change of its own; any other value is one, and ends every window of
// the slot.
//
// The window lasts only as long as the host's format can hand the report
// back: a copy that came later would be taken for the host's own value, and
// a value the host set itself while the window stayed open would be taken
// for a copy and lose to newer changes (a flat automation lane after a
// preset load, or a value the host sets again after the synthesizer's panel
// moved on). A load or a new assignment of the slot ends what came before:
// a copy that can still come after it (a VST 3 host's next process call
// hands back a report made before the load) is stale and changes nothing.
// Each slot has windows of its own: a change through another slot on the
// same value (a soft knob and its destination, a meta parameter and its
// clients) leaves them open, since this slot's copy can still come within
// them and is then this report's change, older than the change through the
// other slot.
//
// A VST 3 host hands back every report made since its last process call, in
// the order they were made (on the controller, and in the call as the last
// value of the parameter's queue): each report of the slot stays in its own
// window, not only the last one. The copy of the last report is its change
// again; the copy of an earlier one changes nothing, since the later
// report's change is newer. The slots keep their earlier reports in one pool
// (kEarlierReports). When more than that are inside their windows at once,
// the oldest are forgotten, and while a forgotten report's copy can still
// come, a host value equal to no report changes nothing either: it may be
// that copy, and taken for a new change it would put an older value back
// over the later reports' changes.
//
// While a VST 3 host has the plug-in switched off (not yet activated,
// deactivated, or processing switched off) it calls no process, and it
// hands nothing back outside a call: a value it sets then is its own, unless
// the report is being told (the plug-in object's own setParameterAutomated
// sets the reported value as it tells it). Once it switches the plug-in on
// again, the copies it still owes come, on the controller and in its first
// process call (a host keeps what it owes the processor until then), and a
// process call it makes while processing is off (to pass parameters) hands
// them back too. Offline rendering changes nothing: the host renders in
// process calls, and changes the process mode only while the plug-in is
// off.
//
// Read and written inside the model's gate.
#include <cstdint>
#include <memory>

class CReportCopies {
public:
    // How long a host's copy of a report can come.
    enum class Window {
        // Inside the report: a VST 2 plug-in's own setParameterAutomated
        // (every format's wrapper hosts the VST 2 plug-in object) and an
        // Audio Unit host, which sets the value at once.
        kInsideReport,
        // Until the end of the host's first process call that begins after
        // the report (a VST 3 host hands every report back in it, and sets
        // it on the controller before it); while the host has the plug-in
        // switched off, only inside the report.
        kNextProcessCall,
        // Through the control the report set (RTAS): the control sends it
        // back whenever the host changes controls, until the host sets it
        // to another value itself. The control holds the last report only.
        kThroughControl,
    };
    // kStale: a copy that changes nothing (of a report a load or an
    // assignment ended, or of a report a later one outdated).
    enum class Copy { kNone, kOfTheReport, kStale };
    static constexpr int kEarlierReports = 1024;

    // The host's moment, one 32-bit word: its process calls counted in bits
    // 1 to 31 (one step as a call begins, one as it ends: odd while a call is
    // in progress), and in bit 0 whether it has the plug-in switched off. A
    // report and a value carry the moment they were made at.
    static uint32_t called(uint32_t moment, bool begins)
    {
        // A mark out of turn (a second begin, an end without a begin)
        // counts a whole call.
        return moment + (insideCall(moment) == begins ? 4u : 2u);
    }
    static uint32_t switched(uint32_t moment, bool on) { return on ? moment & ~1u : moment | 1u; }
    static bool insideCall(uint32_t moment) { return (moment & 2u) != 0; }
    static bool switchedOff(uint32_t moment) { return (moment & 1u) != 0; }
    // Whether `setAt` lies before the end of the first call that begins
    // after `reportedAt` (a report made during a call goes with the call
    // after it).
    static bool insideNextProcessCall(uint32_t reportedAt, uint32_t setAt)
    {
        const uint32_t ends = (reportedAt & ~1u) + (insideCall(reportedAt) ? 6u : 4u);
        return static_cast<int32_t>((setAt & ~1u) - ends) < 0;
    }

    explicit CReportCopies(int slots);

    // A report of `value`, the change `order`'s, told to the host now (at
    // the host's moment `moment`), the format's window `window`.
    void note(int slot, float value, uint64_t order, uint32_t moment, Window window);

    // The report's telling returned: a copy that comes inside it has come.
    void told(int slot, Window window);

    // The report of `value` is told to the host again now (its telling was
    // held back while a call of the host's was in progress): its window
    // opens again, as long as the report still stands (false: it does not).
    bool tellAgain(int slot, float value, uint32_t moment);

    // A load or a new assignment of the slot.
    void end(int slot, Window window);

    // Whether a host value set at moment `setAt` is the host's copy of a
    // report (the last report's change's number into `order`), one that
    // changes nothing, or the host's own. `same(reported, value)` compares
    // two values as the slot's instance takes them (a control's round trip
    // may move the float).
    template <class Same>
    Copy judge(int slot, float value, uint32_t setAt, Window window, const Same& same, uint64_t& order)
    {
        Slot& s = mSlots[slot];
        if (!s.open)
            return Copy::kNone;
        const bool vst3 = window == Window::kNextProcessCall;
        if (vst3 && ((switchedOff(setAt) && !insideCall(setAt) && !s.telling) ||
                     !insideNextProcessCall(s.last.moment, setAt))) {
            closeSlot(slot);
            return Copy::kNone;
        }
        if (same(s.last.value, value)) {
            if (s.last.stale)
                return Copy::kStale;
            order = s.last.order;
            return Copy::kOfTheReport;
        }
        if (vst3) {
            for (uint64_t link = s.earlier; const Earlier* e = earlier(slot, link); link = e->older) {
                if (!insideNextProcessCall(e->report.moment, setAt))
                    break; // it and the older ones can no longer come
                if (same(e->report.value, value))
                    return Copy::kStale;
            }
            if (s.forgotten && insideNextProcessCall(s.forgottenAt, setAt))
                return Copy::kStale;
        }
        closeSlot(slot);
        return Copy::kNone;
    }

    // Every window closed (the host's format changed).
    void close();

private:
    struct Report {
        uint64_t order = 0;
        float value = 0.0f;
        uint32_t moment = 0;
        bool stale = false; // a load or an assignment came since: a copy changes nothing
    };
    struct Slot {
        Report last;
        uint64_t earlier = 0;     // its newest earlier report in the pool: serial + 1, 0 for none
        uint32_t forgottenAt = 0; // the moment of its newest forgotten earlier report
        bool forgotten = false;
        bool open = false;    // a copy of the last report can come now
        bool stands = false;  // no load, assignment or value of the host's own since
        bool telling = false; // the last report is being told
    };
    // An earlier report in the pool, chained to the slot's next older one.
    struct Earlier {
        Report report;
        int slot = -1; // none: free, or dropped by its slot
        uint64_t serial = 0;
        uint64_t older = 0;
    };

    // The earlier report `link` names while it is still the slot's; null
    // for none.
    const Earlier* earlier(int slot, uint64_t link) const
    {
        if (link == 0)
            return nullptr;
        const Earlier& e = mEarlier[(link - 1) % kEarlierReports];
        return e.serial == link - 1 && e.slot == slot ? &e : nullptr;
    }
    void keepEarlier(int slot, uint32_t now);
    void dropEarlier(int slot);
    void closeSlot(int slot);

    int mSlotCount;
    std::unique_ptr<Slot[]> mSlots;
    std::unique_ptr<Earlier[]> mEarlier;
    uint64_t mWritten = 0; // serial of the next earlier report
};
