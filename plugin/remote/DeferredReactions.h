#pragma once
// Reactions to watched parameters that a host value starts on the audio
// thread but that must not run there (they take locks the main thread
// holds, allocate, touch files or start programs): marked here, one bit
// set per kind (a part, for the kinds of parts and the soft knobs), and
// done by the idle step on the main thread. Marking is lock-free and
// allocates nothing; marks of one kind and bit made between two idle steps
// run once, with the arrival number of the newest change that marked them
// (marks and takes are made inside the model's gate).
#include <atomic>
#include <cstdint>

class CDeferredReactions {
public:
    // In the order the idle step runs them: an output chosen before direct
    // monitoring, so a part whose monitoring was switched on stays on.
    enum Kind {
        // Three kinds, one per soft knob; the bit is the part the panel
        // showed when the change came (the idle step may show another).
        kSoftknob,
        kSoftknobs = 3,
        kHelpMenu = kSoftknob + kSoftknobs,
        kSearch,
        kIOConfiguration,
        kOutputSelect,
        kDirectMonitoring,
        kFirmwareVersion,
        kSyncInformation,
        kSyncTriggerLevel,
        kArpCommand, // five kinds, one per command
        kKinds = kArpCommand + 5,
    };

    void mark(int kind, int bit, uint64_t order)
    {
        if (kind < 0 || kind >= kKinds || bit < 0 || bit >= 32)
            return;
        std::atomic<uint64_t>& newest = mOrders[kind][bit];
        if (order > newest.load(std::memory_order_relaxed))
            newest.store(order, std::memory_order_relaxed);
        mBits[kind].fetch_or(1u << bit, std::memory_order_release);
    }
    // Calls `run(kind, bit, order)` for every mark, kind by kind, and clears
    // them.
    template <class Run>
    void take(const Run& run)
    {
        for (int kind = 0; kind < kKinds; ++kind)
            take(kind, run);
    }
    // The same for one kind.
    template <class Run>
    void take(int kind, const Run& run)
    {
        for (uint32_t bits = mBits[kind].exchange(0, std::memory_order_acquire); bits != 0; bits &= bits - 1) {
            const int bit = __builtin_ctz(bits);
            run(kind, bit, mOrders[kind][bit].exchange(0, std::memory_order_relaxed));
        }
    }

private:
    std::atomic<uint32_t> mBits[kKinds] = {};
    std::atomic<uint64_t> mOrders[kKinds][32] = {};
};
