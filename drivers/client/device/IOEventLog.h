#pragma once
// What the device's IO cycle has to say. The IO thread may not write to the
// log (the log formats, allocates and takes a lock) nor to standard output,
// so it posts an event here instead: a fixed record into a ring of the
// device, with no lock, no allocation and no waiting, and every event is
// counted by its kind. A thread off the real-time path (an IOProc's stop or
// the null one, and the close) reports them: each kept event's line goes to the log in the order the events
// came, then the number of those that found the ring full.
//
// Rule: one thread posts at a time (the device's IO thread); any thread may
// report, one at a time (a second reporter returns at once). A record is
// read only after its post published it (the head, stored with release) and
// written again only after the report let it go (the tail, stored with
// release); a full ring drops the new event and counts it.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

class IOEventLog {
public:
    enum Kind : uint32_t {
        kIOProcStatus,   // an IOProc answered an error: a = its call's form (0 IO, 1 IN, 2 OUT), b = the status
        kBufferWidth,    // an IO buffer's width is not its ring's: a = 0 input / 1 output, b = buffer << 32 | ring
        kOverload,       // the cycle came too late: a = 1 after a buffer, 2 while frames were missing
        kEarlyCycle,     // a sleep asked for with a whole buffer waiting: a = frames waiting, b = buffer size
        kRelaidCycle,    // a ring was laid out again during a cycle: a = 0 input / 1 output
        kFrameSizeTaken, // the cycle took a new frame size: a = old, b = new
        kStartStopRefused, // an IOProc start or stop asked inside the cycle beyond the eight kept: a = 1 start
        kCallRefused,      // a client's call refused inside its IOProc: a = the call's name (a text that
                           // lives as long as the program), b = the client
        kKinds
    };
    static constexpr size_t kRecords = 64;

    // IO thread: keeps the event and counts it; never waits, never allocates.
    void post(Kind kind, uint64_t a = 0, uint64_t b = 0);
    // Off the real-time path: writes the kept events to the log, then the
    // count of those left out since the last report. Answers the lines written.
    size_t report();

    // Events of `kind` posted since the device was built (kept or not).
    uint64_t count(Kind kind) const { return mCounts[kind].load(std::memory_order_relaxed); }

private:
    struct Record {
        Kind kind;
        uint64_t a;
        uint64_t b;
    };
    static void write(const Record& record);

    std::array<Record, kRecords> mRecords{};
    std::atomic<uint64_t> mHead{0}; // the next record the poster fills
    std::atomic<uint64_t> mTail{0}; // the next record the reporter reads
    std::array<std::atomic<uint64_t>, kKinds> mCounts{};
    std::atomic<uint64_t> mLeftOut{0};
    std::atomic_flag mReporting = ATOMIC_FLAG_INIT;
};
