#pragma once
// What the wrapper has to tell its host's component handler on its own
// initiative (restart requests: values, titles or latency changed) is
// collected here and told from a 10 ms timer on the run loop of the host's
// main thread. Never from inside one of the host's own calls: a host may hold
// its lock there (a preset load does), and a call back into it deadlocks.
// Never from the audio thread or the core's threads either. Each tick also
// runs the owner's report (what the audio thread left for the log).
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/vst3/Vst3Types.h"

#include <atomic>

class HostAnnouncer {
public:
    // Tells the host the flags; false when it cannot yet (no handler), so
    // they wait for the next tick.
    using Tell = bool (*)(void* context, Steinberg::int32 flags);
    // Main thread, at each tick.
    using Report = void (*)(void* context);
    static constexpr double kIntervalSeconds = 0.010;

    HostAnnouncer(Tell tell, void* context, Report report = nullptr)
        : mTell(tell), mContext(context), mReport(report)
    {
    }
    ~HostAnnouncer() { stop(); }
    HostAnnouncer(const HostAnnouncer&) = delete;
    HostAnnouncer& operator=(const HostAnnouncer&) = delete;

    // On the host's main thread: the timer joins that thread's run loop.
    void start();
    // Leaves the run loop; what was not told yet is dropped.
    void stop();
    bool running() const { return mTimer != nullptr; }

    // From any thread: the flags are told at the next tick.
    void request(Steinberg::int32 flags) { mPending.fetch_or(flags, std::memory_order_acq_rel); }
    Steinberg::int32 pending() const { return mPending.load(std::memory_order_acquire); }

private:
    static void tick(CFRunLoopTimerRef timer, void* info);
    void tellPending();

    Tell mTell;
    void* mContext;
    Report mReport;
    std::atomic<Steinberg::int32> mPending{0};
    CFRunLoopTimerRef mTimer = nullptr;
};
