#include "drivers/kernel/support/KeSync.h"

TALVO_KERNEL_BEGIN

Mutex::Mutex() : mLock(IOLockAlloc()) {}

Mutex::~Mutex()
{
    if (mLock)
        IOLockFree(mLock);
}

void Mutex::lock(const char*)
{
    while (mLock && !IOLockTryLock(mLock))
        IOSleep(20);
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
        semaphore_signal(m_cSemaphore);
}

void KeSemaphore::close()
{
    if (!m_cSemaphore)
        return;
    semaphore_destroy(mTask, m_cSemaphore);
    m_cSemaphore = nullptr;
}

TALVO_KERNEL_END
