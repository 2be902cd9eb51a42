/*
 * Ties threads to the host clock's participants and makes join wait on that clock until Finish has
 * set the finished flag.
 */
#include "platform/system/Thread.h"
#include "platform/system/Sleep.h"
#include "platform/system/VirtualTime.h"

namespace platform {

void Thread::Admit() { clock::detail::Admit(); }

void Thread::Withdraw() { clock::detail::Withdraw(); }

void Thread::Begin() { clock::detail::Adopt(); }

void Thread::Finish(End& end)
{
    clock::detail::Leave();
    {
        std::lock_guard lock(end.mutex);
        end.finished = true;
    }
    end.done.notify_all();
}

void Thread::join()
{
    // A self-join skips this wait, which could not end, and leaves the error to mThread.join.
    if (mEnd && mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) {
        std::unique_lock lock(mEnd->mutex);
        Wait(mEnd->done, lock, [this] { return mEnd->finished; });
    }
    mThread.join();
}

} // namespace platform
