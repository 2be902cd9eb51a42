/*
 * Runs an object's threadRun on a detached pthread and sets its Mach priority relative to the
 * thread that constructed the object. threadStart clears the stop flag, creates the thread and
 * then applies the priority; threadStop just raises the flag and forgets the handle.
 */
#include "drivers/tools/OSXUserThread.h"

#include "platform/mach/ThreadPolicy.h"
#include "platform/system/HostClock.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

OSXUserThread::OSXUserThread(unsigned priority)
    : mBasePriority(getThreadPriority(pthread_self())), mPriority(priority)
{
}

// The arguments are ignored; every object made this way asks for priority 63.
OSXUserThread::OSXUserThread(unsigned, unsigned, unsigned, bool) : OSXUserThread(63) {}

// This does not wait for the thread, so threadRun must be finished with the object before it is
// destroyed.
OSXUserThread::~OSXUserThread() { threadStop(); }

void* OSXUserThread::entry(void* object)
{
    if (!object)
        return nullptr;
    // Under the rig's self-moving virtual clock, time waits for this thread.
    platform::clock::ThreadBegins();
    void* result = static_cast<OSXUserThread*>(object)->threadRun();
    platform::clock::ThreadEnds();
    return result;
}

bool OSXUserThread::threadStart()
{
    if (isStarted())
        return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
    // Cleared before the thread exists, so that a new run cannot see the stop request of the last
    // one.
    mStopThread = false;
    pthread_t thread = pthread_t();
    if (ok) {
        // Announced before creation so the clock already counts the thread when it starts; a
        // failed creation takes the count back.
        platform::clock::AdmitThread();
        ok = pthread_create(&thread, &attr, entry, this) == 0;
        if (!ok)
            platform::clock::WithdrawThread();
    }
    pthread_attr_destroy(&attr);
    if (!ok)
        return false;
    mThread = thread;
    SetPriority(mPriority);
    // Replaces the requested priority with the one the kernel reports, or 0 if that cannot be
    // read.
    mPriority = getThreadPriority(thread);
    return true;
}

void OSXUserThread::threadStop()
{
    if (!mStopThread.load()) {
        mStopThread = true;
        mThread = pthread_t();
    }
}

void OSXUserThread::SetPriority(unsigned priority)
{
    mPriority = priority;
    if (!isStarted())
        return;
    // Both sides are made signed before subtracting: 63 over a base of 31 gives 32, and 20 gives
    // -11 instead of wrapping.
    thread_precedence_policy_data_t policy{integer_t(mPriority) - integer_t(mBasePriority)};
    (void)thread_policy_set(pthread_mach_thread_np(mThread), THREAD_PRECEDENCE_POLICY,
                            reinterpret_cast<thread_policy_t>(&policy), THREAD_PRECEDENCE_POLICY_COUNT);
}

namespace {
// The base priority from a scheduling policy's own information; 0 when it
// cannot be read.
template <class Info>
unsigned BasePriorityFrom(thread_act_t port, thread_flavor_t flavor, mach_msg_type_number_t count)
{
    // count goes in as the capacity of info and comes back as the size filled.
    Info info{};
    if (thread_info(port, flavor, reinterpret_cast<thread_info_t>(&info), &count) != KERN_SUCCESS)
        return 0;
    return unsigned(info.base_priority);
}
} // namespace

unsigned OSXUserThread::getThreadPriority(pthread_t thread)
{
    thread_act_t port = pthread_mach_thread_np(thread);
    thread_basic_info_data_t basic{};
    mach_msg_type_number_t count = THREAD_BASIC_INFO_COUNT;
    if (thread_info(port, THREAD_BASIC_INFO, reinterpret_cast<thread_info_t>(&basic), &count) != KERN_SUCCESS)
        return 0;
    // The policy decides which information flavour can be asked for the base priority.
    switch (basic.policy) {
    case POLICY_TIMESHARE:
        return BasePriorityFrom<policy_timeshare_info_data_t>(port, THREAD_SCHED_TIMESHARE_INFO,
                                                              POLICY_TIMESHARE_INFO_COUNT);
    case POLICY_RR:
        return BasePriorityFrom<policy_rr_info_data_t>(port, THREAD_SCHED_RR_INFO, POLICY_RR_INFO_COUNT);
    case POLICY_FIFO:
        return BasePriorityFrom<policy_fifo_info_data_t>(port, THREAD_SCHED_FIFO_INFO, POLICY_FIFO_INFO_COUNT);
    default:
        return 0;
    }
}

TALVO_DRIVER_END
