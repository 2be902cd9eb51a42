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

private:
    std::atomic<bool> mSet{false};
    bool mOkay = false;
    sem_t* mSemaphore = nullptr;
};

} // namespace Morvex::Threading
