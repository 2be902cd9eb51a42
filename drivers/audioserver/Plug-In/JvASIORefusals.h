#pragma once
// The IO entries' refusals of a device that is not attached: cycles the
// host's IO thread makes after a stop (already on its way) or while a
// re-attach failed, every cycle refused again until the host stops.
//
// Rule: the IO thread only counts (one atomic add, no lock, no allocation,
// no log write). The first refusal of an entry since the last report is
// told to the IO thread's caller, which posts its lines into the IO log
// ring (JvIOLog, preallocated slots); the later ones are only counted. A
// control entry (StartIO, StopIO), off the IO thread, writes one line per
// entry with the number refused since the last report, and counting starts
// again.
//
// | path                                  | thread  | what it does                  | test                    |
// |---------------------------------------|---------|-------------------------------|-------------------------|
// | first refusal since the last report   | IO      | counts, lines into the ring   | IOCycleRealTimeTest     |
// | later refusals                        | IO      | counts                        | IOCycleRealTimeTest     |
// | StartIO / StopIO entry                | control | one line per entry, count 0   | IOCycleRealTimeTest     |
// | a refusal meeting a report            | both    | counted once: by the report,  | (an exchange and an add |
// |                                       |         | or as the next first          |  on one word)           |
#include <atomic>
#include <cstdint>

class JvASIORefusals {
public:
    // The entries that refuse a device that is not attached.
    enum Entry { kBeginIOOperation, kDoIOOperation, kEntries };

    // IO thread: counts one refusal; true when it is the first since the
    // last report (its lines are to be posted).
    bool Note(Entry entry) { return mCounts[entry].fetch_add(1, std::memory_order_relaxed) == 0; }
    // Off the IO thread: the refusals of `entry` since the last report, and
    // counting starts again.
    uint64_t Take(Entry entry) { return mCounts[entry].exchange(0, std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> mCounts[kEntries]{};
};
