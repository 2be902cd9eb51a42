#pragma once
// A named event shared between processes, kept in a named counting
// semaphore: a positive count means set. A set signal stays set for every
// waiter until someone resets it. A newly made signal starts clear.
#include <atomic>
#include <semaphore.h>

namespace Morvex::Threading {

class Signal {
public:
    explicit Signal(const char* name);
    // Closes the semaphore; the name stays in the system.
    virtual ~Signal();
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] bool Set();
    [[nodiscard]] bool Reset();
    // Blocks until the signal is set and leaves it set.
    [[nodiscard]] bool Wait();
    bool IsOkay() const { return mOkay; }

    // How a wait that may give up ended.
    enum class WaitEnd { Set, GaveUp, Failed };
    // Waits until the signal is set (and leaves it set) or `giveUp()`
    // answers true. `giveUp` is asked before the wait blocks and again after
    // every probe interval the signal stays clear; a set signal wins over
    // giving up. The interval only decides how soon a reason to give up is
    // seen, never that one is: a slow peer is waited for as long as it lives.
    // (Real time: the peers are other processes, which no clock of this
    // process governs.)
    template <class GiveUp>
    [[nodiscard]] WaitEnd WaitUnless(GiveUp&& giveUp)
    {
        for (Take take = TakeWithin(0);; take = TakeWithin(kProbeIntervalMs)) {
            if (take != Take::Clear)
                return take == Take::Set ? WaitEnd::Set : WaitEnd::Failed;
            if (giveUp())
                return WaitEnd::GaveUp;
        }
    }
    static constexpr int kProbeIntervalMs = 20;

private:
    enum class Take { Set, Clear, Failed };
    // Waits up to `milliseconds` (0: only looks) for the signal; leaves it set.
    Take TakeWithin(int milliseconds);

    std::atomic<bool> mSet{false};
    bool mOkay = false;
    sem_t* mSemaphore = nullptr;
};

} // namespace Morvex::Threading
