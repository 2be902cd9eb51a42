#pragma once
// A condition variable that follows the host clock. Under the real clock it
// is a plain condition variable; under the virtual clock its waiters are
// virtual sleepers, and a notification marks them woken at once, so the
// clock never moves past a thread that a notification has made runnable.
// Wait on it with platform::WaitUntil / WaitFor / Wait (Sleep.h); change
// the waited-for state under the waiters' mutex, then notify.
#include <condition_variable>

namespace platform {

class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void notify_all();
    // Wakes every virtual waiter (each checks its own state again) and one
    // real one.
    void notify_one();

    std::condition_variable& native() { return mNative; }

private:
    std::condition_variable mNative;
};

} // namespace platform
