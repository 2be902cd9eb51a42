#pragma once
// The host's calls into the plug-in object, and what the plug-in owes the
// host or the user while one is in progress: a reaction to a setting (a
// changed delay, panel part or IO configuration, which may call the host or
// ask the user in a modal box) and the host calls it makes. They are noted
// here and made from the next idle step (the host's idle calls or the idle
// timer, on the main thread), after the host's call has returned, once. A
// host may hold its lock during its call or refuse a request that arrives
// inside it (a project load or save is the usual case), so nothing calls
// back into the host or waits for the user from there. Flags only: nothing
// is allocated, nothing waits, so the marks are made on any thread.
#include <atomic>
#include <cstdint>

class DeferredHostCalls {
public:
    enum Call : uint32_t {
        kIOChanged = 1u << 0,         // audioMasterIOChanged: the delay changed
        kPanelPartChanged = 1u << 1,  // the maker's vendor call: the panel part changed
        kIOConfiguration = 1u << 2,   // the IO configuration's reaction (it may ask the user)
        kLiveMode = 1u << 3,          // Live Mode's reaction (the delay, sound off, the host told)
        kPluginLatency = 1u << 4,     // Plugin Latency's reaction (the delay, sound off, the host told)
        kLiveLatencies = 1u << 5,     // Ableton Live's record of the two latencies
    };

    // One of the host's calls in progress, for its scope. Counted for the
    // object, not per thread: a reaction that runs while any host call is in
    // progress waits for the next idle, which at worst delays it by one idle
    // step and never lets one into the host's call.
    class InsideHostCall {
    public:
        explicit InsideHostCall(DeferredHostCalls& calls) : mCalls(calls)
        {
            mCalls.mInside.fetch_add(1, std::memory_order_acq_rel);
        }
        ~InsideHostCall() { mCalls.mInside.fetch_sub(1, std::memory_order_acq_rel); }
        InsideHostCall(const InsideHostCall&) = delete;
        InsideHostCall& operator=(const InsideHostCall&) = delete;

    private:
        DeferredHostCalls& mCalls;
    };

    bool insideHostCall() const { return mInside.load(std::memory_order_acquire) > 0; }

    // Noted for the next idle step.
    void note(Call call) { mNoted.fetch_or(call, std::memory_order_acq_rel); }

    // The calls noted so far, cleared; for the idle step.
    uint32_t take() { return mNoted.exchange(0, std::memory_order_acq_rel); }

private:
    std::atomic<int32_t> mInside{0};
    std::atomic<uint32_t> mNoted{0};
};
