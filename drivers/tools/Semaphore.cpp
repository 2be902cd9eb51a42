/*
 * Wraps one Mach semaphore that create makes and close or the destructor destroys; while none
 * exists, the waits answer false and signal does nothing.
 */
#include "drivers/tools/Semaphore.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

Semaphore::Semaphore() : mTask(mach_task_self()) {}

Semaphore::~Semaphore() { close(); }

bool Semaphore::create()
{
    if (mSemaphore)
        return false;
    semaphore_t s = 0;
    if (semaphore_create(mTask, &s, SYNC_POLICY_FIFO, 0) != KERN_SUCCESS)
        return false;
    mSemaphore = s;
    return true;
}

bool Semaphore::wait() { return mSemaphore && semaphore_wait(mSemaphore) == KERN_SUCCESS; }

bool Semaphore::waitTimeout(int seconds)
{
    if (!mSemaphore)
        return false;
    // A zero or negative count gives a zero timeout, so the call only polls; converted directly,
    // -1 would become a wait of over four billion seconds.
    mach_timespec_t t{seconds > 0 ? unsigned(seconds) : 0u, 0};
    return semaphore_timedwait(mSemaphore, t) == KERN_SUCCESS;
}

void Semaphore::signal()
{
    if (mSemaphore)
        (void)semaphore_signal(mSemaphore); // ours and alive while set: never refused
}

void Semaphore::close()
{
    if (mSemaphore) {
        (void)semaphore_destroy(mTask, mSemaphore); // ours: nothing to undo if refused
        mSemaphore = 0;
    }
}

TALVO_DRIVER_END
