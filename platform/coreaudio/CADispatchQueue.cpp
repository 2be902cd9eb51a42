/*
 * Runs queued blocks on one thread, which sleeps on mWake until a block or a stop request arrives.
 * mMutex guards the block list and the stop flag, and is released while a block runs, so blocks
 * may dispatch more work.
 */
#include "platform/coreaudio/CADispatchQueue.h"

#include "platform/system/Sleep.h"

#include <pthread.h>

CADispatchQueue::CADispatchQueue(const char* name) : mName(name ? name : "")
{
    // Started in the body, once the members Run uses exist.
    mThread = platform::Thread([this] { Run(); });
}

CADispatchQueue::~CADispatchQueue()
{
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    if (mThread.joinable())
        mThread.join();
}

bool CADispatchQueue::IsCurrentThread() const { return std::this_thread::get_id() == mThread.get_id(); }

void CADispatchQueue::Dispatch(bool wait, std::function<void()> block)
{
    if (!block)
        return;
    // Waiting here would deadlock, as this thread would have to run the block. It therefore runs
    // ahead of blocks already queued.
    if (wait && IsCurrentThread()) {
        block();
        return;
    }
    if (!wait) {
        {
            std::lock_guard lock(mMutex);
            mBlocks.push_back(std::move(block));
        }
        mWake.notify_all();
        return;
    }
    std::mutex doneMutex;
    platform::Condition doneWake;
    bool done = false;
    {
        std::lock_guard lock(mMutex);
        mBlocks.push_back([&] {
            block();
            // Notifying under the lock keeps the waiter from returning and destroying doneWake too
            // early.
            std::lock_guard doneLock(doneMutex);
            done = true;
            doneWake.notify_all();
        });
    }
    mWake.notify_all();
    std::unique_lock doneLock(doneMutex);
    platform::Wait(doneWake, doneLock, [&] { return done; });
}

void CADispatchQueue::Run()
{
    pthread_setname_np(pthread_self(), mName.substr(0, 15).c_str());
    std::unique_lock lock(mMutex);
    for (;;) {
        platform::Wait(mWake, lock, [this] { return mStopping || !mBlocks.empty(); });
        if (mBlocks.empty())
            return; // stopping, nothing left
        auto block = std::move(mBlocks.front());
        mBlocks.pop_front();
        lock.unlock();
        block();
        lock.lock();
    }
}

CADispatchQueue& CADispatchQueue::GetGlobalSerialQueue()
{
    // Never deleted, so no exit-time destructor joins its thread.
    static auto* queue = new CADispatchQueue("CADispatchQueue global");
    return *queue;
}
