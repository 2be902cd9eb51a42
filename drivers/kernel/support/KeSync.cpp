/*
 * Builds a sleeping, polling mutex on IOLock and wraps a Mach semaphore together with the task it
 * was created in. A contended lock() may first call a process-wide hook in test builds and then
 * retries until it gets the lock. The semaphore handle doubles as the valid flag: create() sets it
 * only on success and close() clears it.
 */
#include "drivers/kernel/support/KeSync.h"

#include <atomic>

TALVO_KERNEL_BEGIN

namespace {
std::atomic<Mutex::WaitHook> gWaitHook{nullptr};
std::atomic<void*> gWaitHookContext{nullptr};
} // namespace

Mutex::Mutex() : mLock(IOLockAlloc()) {}

Mutex::~Mutex()
{
    if (mLock)
        IOLockFree(mLock);
}

void Mutex::lock(const char*)
{
    if (!mLock || IOLockTryLock(mLock))
        return;
#if TALVO_KERNEL_LOCK_TEST_HOOK
    if (WaitHook hook = gWaitHook.load(std::memory_order_acquire))
        hook(gWaitHookContext.load(std::memory_order_relaxed));
#endif
    // Retries at 20 ms steps, so a waiter can get the lock up to about that long after its
    // release.
    while (!IOLockTryLock(mLock))
        IOSleep(20);
}

void Mutex::setWaitHook(WaitHook hook, void* context)
{
    // The context is stored first and the hook released after it, so a thread that sees the new
    // hook also sees its context.
    gWaitHookContext.store(context, std::memory_order_relaxed);
    gWaitHook.store(hook, std::memory_order_release);
}

bool Mutex::trylock()
{
    return mLock && IOLockTryLock(mLock);
}

void Mutex::unlock()
{
    if (mLock)
        IOLockUnlock(mLock);
}

bool KeSemaphore::create(task_t task)
{
    close(); // a second create replaces the first semaphore instead of leaking it
    semaphore_t s = nullptr;
    if (semaphore_create(task, &s, SYNC_POLICY_FIFO, 0) != KERN_SUCCESS)
        return false;
    m_cSemaphore = s;
    // Kept because semaphore_destroy needs the same task again.
    mTask = task;
    return true;
}

bool KeSemaphore::wait()
{
    return m_cSemaphore && semaphore_wait(m_cSemaphore) == KERN_SUCCESS;
}

void KeSemaphore::signal()
{
    if (m_cSemaphore)
        (void)semaphore_signal(m_cSemaphore); // the semaphore is live while set: a signal is not refused
}

void KeSemaphore::close()
{
    if (!m_cSemaphore)
        return;
    (void)semaphore_destroy(mTask, m_cSemaphore); // ours: nothing to undo if refused
    // Makes a second close(), such as the destructor's, do nothing.
    m_cSemaphore = nullptr;
}

TALVO_KERNEL_END
