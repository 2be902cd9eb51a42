#pragma once
// A thread that takes part in the simulation: under the virtual clock with
// auto-advance, time moves only while it waits on the clock (see
// HostClock.h). Counted from its creation, before it runs, until its body
// returns. Its join is a wait on the clock too, so a participant joining a
// thread that still sleeps lets time move. Otherwise as std::thread.
#include "platform/system/Condition.h"

#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace platform {

class Thread {
public:
    Thread() noexcept = default;

    template <class F>
    explicit Thread(F&& body) : mEnd(std::make_shared<End>())
    {
        Admit();
        try {
            mThread = std::thread([end = mEnd, fn = std::decay_t<F>(std::forward<F>(body))]() mutable {
                Begin();
                fn();
                Finish(*end);
            });
        } catch (...) {
            Withdraw();
            throw;
        }
    }

    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&&) noexcept = default;
    ~Thread() = default; // as std::thread: joined or detached before

    bool joinable() const noexcept { return mThread.joinable(); }
    std::thread::id get_id() const noexcept { return mThread.get_id(); }
    std::thread::native_handle_type native_handle() { return mThread.native_handle(); }
    void join();
    void detach() { mThread.detach(); }

private:
    struct End {
        std::mutex mutex;
        Condition done;
        bool finished = false;
    };
    static void Admit();
    static void Withdraw();
    static void Begin();
    static void Finish(End& end);

    std::shared_ptr<End> mEnd;
    std::thread mThread;
};

} // namespace platform
