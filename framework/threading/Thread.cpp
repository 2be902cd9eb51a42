/*
 * Runs a virtual body either directly on the caller's thread or in a Multiprocessing Services
 * task; both ways go through Entry. Start makes a queue on which the platform reports the task's
 * end, and Wait blocks on that queue, then deletes it. The stop request, exit value and end flags
 * are atomics, as the body's thread and its owner both use them.
 */
#include "framework/threading/Thread.h"
#include "platform/system/Sleep.h"

namespace Morvex::Threading {

Thread::Thread() = default;

Thread::Thread(void* parameter, int priority) : mParameter(parameter), mPriority(priority) {}

// False when no task ran: there is then nothing to join.
Thread::~Thread() { (void)Wait(); }

void Thread::Terminate() { mTerminateRequest = true; }

OSStatus Thread::Entry(void* thread)
{
    auto* self = static_cast<Thread*>(thread);
    self->mExitValue = 0;
    // A stop asked for before this point skips the body: the exit value stays 0, and the end flags
    // are still set.
    if (!self->mTerminateRequest)
        self->mExitValue = self->Run();
    int result = self->mExitValue;
    // Set after the exit value, so whoever sees a flag set also reads the value that Run left.
    self->mTerminated = true;
    self->mFinished = true;
    return result;
}

bool Thread::Start(bool inNewThread)
{
    mTerminated = false;
    if (!inNewThread)
        return Entry(this) != 0;
    if (MPCreateQueue(&mQueue) != noErr) {
        mQueue = nullptr;
        return false;
    }
    // The queue must exist first, since the task is created with it as the place for its end
    // notice. A stack size of 0 asks for the default. On refusal the queue is left for Wait to
    // delete.
    if (MPCreateTask(Entry, this, 0, mQueue, nullptr, nullptr, 0, &mTask) != noErr) {
        mTask = nullptr;
        return false;
    }
    return true;
}

bool Thread::Wait()
{
    bool result = false;
    if (mTask && mQueue) {
        result = MPWaitOnQueue(mQueue, nullptr, nullptr, nullptr, kDurationForever) == noErr;
        // Cleared so that a second Wait finds nothing to join and returns false instead of
        // blocking.
        mTask = nullptr;
    }
    if (mQueue) {
        // The queue is this thread's own: deleting it fails only for an unknown queue.
        (void)MPDeleteQueue(mQueue);
        mQueue = nullptr;
    }
    return result;
}

bool Thread::SetPriority(int priority)
{
    if (mTerminated)
        return false;
    // Zero and negative values are refused before the cast to an unsigned weight could turn them
    // into large ones.
    if (priority <= 0 || MPSetTaskWeight(mTask, MPTaskWeight(priority)) != noErr)
        return false;
    mPriority = priority;
    return true;
}

void Thread::Sleep(unsigned milliseconds) { platform::SleepMs(milliseconds); }

} // namespace Morvex::Threading
