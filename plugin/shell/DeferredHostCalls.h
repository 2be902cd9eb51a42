#pragma once
// The calls to the host that a reaction of the plug-in owes while the host
// itself is calling in (a state or program it hands over, a value it sets):
// noted here and made from the next idle step, after the host's call has
// returned. A host may hold its lock during its call or refuse a request
// that arrives inside it (a project load is the usual case), so nothing
// calls back into the host from there. Flags only: nothing is allocated.
#include <atomic>
#include <cstdint>

class DeferredHostCalls {
public:
    enum Call : uint32_t {
        kIOChanged = 1u << 0,         // audioMasterIOChanged: the delay changed
        kPanelPartChanged = 1u << 1,  // the maker's vendor call: the panel part changed
        kIOConfiguration = 1u << 2,   // the IO configuration's reaction (it may ask the user)
    };

    // One of the host's calls in progress, for its scope. Counted for the
    // object, not per thread: a reaction that runs while any host call is in
    // progress waits for the next idle, which at worst delays a call by one
    // idle step and never lets one into the host's call.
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

    // Inside a host's call: notes the call and answers true (the caller
    // leaves it). Outside: false, the caller makes it now.
    bool deferred(Call call)
    {
        if (!insideHostCall())
            return false;
        mNoted.fetch_or(call, std::memory_order_acq_rel);
        return true;
    }

    // The calls noted so far, cleared; for the idle step.
    uint32_t take() { return mNoted.exchange(0, std::memory_order_acq_rel); }

private:
    std::atomic<int32_t> mInside{0};
    std::atomic<uint32_t> mNoted{0};
};
