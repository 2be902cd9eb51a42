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
// A VST 3 host hands back every report made since it gathered its last
// process call, in the order they were made (on the controller, and in the
// call as the last value of the parameter's queue): each report of the slot
// stays in its own window, not only the last one. The copy of the last
// report is its change again; the copy of an earlier one changes nothing,
// since the later report's change is newer. The slots keep their earlier
// reports in one pool (kEarlierReports); of several earlier reports of one
// value only the newest is kept (its window is the latest, and a copy of
// that value is judged by it), and none equal to the last report (a copy
// of that value is the last report's). When more than the pool holds are
// inside their windows at once, the oldest kept are forgotten, and while a
// forgotten report's copy can still come, a host value equal to no report
// changes nothing either: it may be that copy, and taken for a new change it
// would put an older value back over the later reports' changes (the host's
// own value is lost instead). That takes more than kEarlierReports values,
// each a different one of its slot, reported since the host gathered its
// last call (a host calls every few milliseconds, between two idle steps;
// one knob turned far on the synthesizer takes at most its value range).
//
// While a VST 3 host has the plug-in switched off (not yet activated,
// deactivated, or processing switched off) it calls no process, and it
// hands nothing back outside a call: a value it sets then is its own, unless
// the report is being told (the plug-in object's own setParameterAutomated
// sets the reported value as it tells it). Once it switches the plug-in on
// again, the copies it still owes come, on the controller and in its first
// process calls (a host keeps what it owes the processor until then), and a
// process call it makes while processing is off (to pass parameters) hands
// them back too. A host that keeps the plug-in on but calls no process (its
// audio stopped without switching processing off) keeps every window open
// until it calls again: it still owes the copies and hands them back in that
// call, however late; closed by time instead, they would be taken for new
// changes and put older values back. Offline rendering changes nothing: the
// host renders in process calls, and changes the process mode only while the
// plug-in is off.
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
        // Audio Unit host, which sets the value at once. A plain VST 2 host
        // that sets the reported value again in a later block (echoing it,
        // or playing back what it recorded) has that value taken as its own
        // new change: in its blocks it also plays its own automation, and a
        // lane's value after a load, equal to a report before it, must be
        // applied; the report's own change went in already when the plug-in
        // object set the value as it told it.
        kInsideReport,
        // Until the end of the first process call the host gathers after
        // the report reached it (a VST 3 host hands every report back in
        // it, and sets it on the controller before it): for a report made
        // during a call,
        // the host's next call; for one made between calls, the call after
        // next, since the host may have gathered its next call before the
        // report (it gathers a call's parameter changes before it calls
        // process, where the call is marked). While the host has the plug-in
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

    // The host's moment, one 64-bit word: its process calls counted in bits
    // 1 up (one step as a call begins, one as it ends: bit 1 is set while a
    // call is in progress), and in bit 0 whether it has the plug-in switched
    // off. A report and a value carry the moment they were made at. At four
    // a call the count does not wrap in any real use (2^62 calls), so a
    // window once over stays over.
    static uint64_t called(uint64_t moment, bool begins)
    {
        // A mark out of turn (a second begin, an end without a begin)
        // counts a whole call.
        return moment + (insideCall(moment) == begins ? 4u : 2u);
    }
    static uint64_t switched(uint64_t moment, bool on) { return on ? moment & ~uint64_t(1) : moment | 1u; }
    static bool insideCall(uint64_t moment) { return (moment & 2u) != 0; }
    static bool switchedOff(uint64_t moment) { return (moment & 1u) != 0; }
    // The moment whose low `bits` bits are `low`, the last such at or
    // before `now` (a value that waited for the gate carries only those
    // bits; it waits for the gate's next holder, far less than 2^(bits - 2)
    // calls).
    static uint64_t widen(uint32_t low, uint64_t now, int bits = 32)
    {
        const uint64_t mask = bits >= 32 ? 0xFFFFFFFFu : (uint64_t(1) << bits) - 1;
        const uint64_t count = now & ~uint64_t(1);
        return (count - ((count - (low & ~1u)) & mask)) | (low & 1u);
    }
    // Whether `setAt` lies before the end of the first call the host
    // gathers after `reportedAt` (kNextProcessCall).
    static bool insideWindow(uint64_t reportedAt, uint64_t setAt)
    {
        const uint64_t at = reportedAt & ~uint64_t(1);
        const uint64_t ends = at + (insideCall(at) ? 6u : 8u);
        return (setAt & ~uint64_t(1)) < ends;
    }

    explicit CReportCopies(int slots);

    // A report of `value`, the change `order`'s, told to the host now (at
    // the host's moment `moment`), the format's window `window`. `same`
    // compares two values as the slot's instance takes them.
    template <class Same>
    void note(int slot, float value, uint64_t order, uint64_t moment, Window window, const Same& same)
    {
        Slot& s = mSlots[slot];
        // A VST 3 host may still hand back the report before this one.
        if (window == Window::kNextProcessCall && s.open && insideWindow(s.last.moment, moment)) {
            keepEarlier(slot, moment);
            // A copy of this value is this report's.
            dropEarlierWhere(slot, [&](const Earlier& e) { return same(e.report.value, value); });
        } else {
            dropEarlier(slot);
        }
        s.last = Report {order, value, moment, false};
        s.open = true;
        s.stands = true;
        s.telling = true;
    }

    // The report's telling returned (at the host's moment `moment`): a copy
    // that comes inside it has come. The window counts from here: the host
    // has the report by now, and while it was told the host may have ended
    // a call and gathered the next without it.
    void told(int slot, Window window, uint64_t moment);

    // The report of `value` is told to the host again now (its telling was
    // held back while a call of the host's was in progress): its window
    // opens again, as long as the report still stands (false: it does not).
    [[nodiscard]] bool tellAgain(int slot, float value, uint64_t moment);

    // A load or a new assignment of the slot.
    void end(int slot, Window window);

    // Whether a host value set at moment `setAt` is the host's copy of a
    // report (the last report's change's number into `order`), one that
    // changes nothing, or the host's own. `same(reported, value)` compares
    // two values as the slot's instance takes them (a control's round trip
    // may move the float).
    template <class Same>
    Copy judge(int slot, float value, uint64_t setAt, Window window, const Same& same, uint64_t& order)
    {
        Slot& s = mSlots[slot];
        if (!s.open)
            return Copy::kNone;
        const bool vst3 = window == Window::kNextProcessCall;
        if (vst3 && ((switchedOff(setAt) && !insideCall(setAt) && !s.telling) || !insideWindow(s.last.moment, setAt))) {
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
            // Newest first: once one's window is over, so are the older ones'.
            for (int n = s.earlier; n >= 0; n = mEarlier[n].older) {
                const Earlier& e = mEarlier[n];
                if (!insideWindow(e.report.moment, setAt))
                    break;
                if (same(e.report.value, value))
                    return Copy::kStale;
            }
            if (s.forgotten && insideWindow(s.forgottenAt, setAt))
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
        uint64_t moment = 0;
        bool stale = false; // a load or an assignment came since: a copy changes nothing
    };
    struct Slot {
        Report last;
        int earlier = -1;         // its newest earlier report in the pool, -1 none
        uint64_t forgottenAt = 0; // the moment of its newest forgotten earlier report
        bool forgotten = false;
        bool open = false;    // a copy of the last report can come now
        bool stands = false;  // no load, assignment or value of the host's own since
        bool telling = false; // the last report is being told
    };
    // An earlier report in the pool: in its slot's chain (newest first) and
    // in the pool's order of keeping (oldest first), or free.
    struct Earlier {
        Report report;
        int slot = -1; // -1: free
        int older = -1, newer = -1;
        int keptBefore = -1, keptAfter = -1; // the free list: keptAfter
    };

    // Releases each earlier report of the slot that `drop` names.
    template <class Drop>
    void dropEarlierWhere(int slot, const Drop& drop)
    {
        for (int n = mSlots[slot].earlier; n >= 0;) {
            const int older = mEarlier[n].older;
            if (drop(mEarlier[n]))
                release(n);
            n = older;
        }
    }
    // The slot's last report becomes an earlier one (at the host's moment
    // `now`, when the pool's oldest may have to be forgotten).
    void keepEarlier(int slot, uint64_t now);
    void release(int n);
    void dropEarlier(int slot);
    void closeSlot(int slot);

    int mSlotCount;
    std::unique_ptr<Slot[]> mSlots;
    std::unique_ptr<Earlier[]> mEarlier;
    int mFree = -1;
    int mOldest = -1, mNewest = -1;
};
