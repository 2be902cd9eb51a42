/*
 * Provides kernel services (memory, locks, threads, semaphores, time and logging) on host threads
 * and the C library, along with the tasks and switches that tests control. IOMalloc,
 * IOMallocAligned, IOLockAlloc, kernel_thread_start and semaphore_create first ask
 * AllocationAllowed, so a test can make them fail at a chosen moment. A single mutex-guarded table
 * holds user tasks, registered user clients and the task-death hook. The current task and the
 * current kernel thread are kept per host thread, so a new thread acts for the default user task
 * until a ScopedTask says otherwise.
 */
#include "platform/iokit/kernel/IOLib.h"

#include "platform/iokit/kernel/IOService.h"
#include "platform/iokit/kernel/IOUserClient.h"
#include "platform/iokit/kernel/Task.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/mach/TaskSemaphores.h"
#include "platform/system/Log.h"
#include "platform/system/Mutex.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <atomic>
#include <syslog.h>
#include <thread>
#include <vector>

// Variables rather than constants, because SetKernelVersion rewrites them. They have no lock, so
// set them before starting threads that read them.
int version_major = 19;
int version_minor = 6;
int version_revision = 0;

namespace {

// --- Allocation failure injection ---------------------------------------------
std::mutex gFailMutex;
// gFailAfter counts allocations that still succeed before the failures begin, gFailCount those to
// refuse afterwards. Both are guarded by gFailMutex.
int gFailAfter = 0;
int gFailCount = 0;
std::atomic<void (*)(void*)> gAllocationHook{nullptr};
std::atomic<void*> gAllocationHookContext{nullptr};

// --- Tasks --------------------------------------------------------------------
struct TaskTable {
    std::mutex mutex;
    std::vector<task*> tasks;
    std::vector<IOUserClient*> clients; // not retained: removed on free
    std::function<void(task_t)> deathHook;
    mach_port_t nextPort = 0x1003;
};

// Built on first use, so the table is ready even when another static initialiser asks for it.
TaskTable& Tasks()
{
    static TaskTable t;
    return t;
}

task gKernelTask;
task* MakeDefaultTask()
{
    auto* t = new task;
    t->name = "user";
    std::lock_guard lock(Tasks().mutex);
    t->port = Tasks().nextPort++;
    Tasks().tasks.push_back(t);
    return t;
}
// The first call locks the task table, so never call this with that lock held. CreateTask calls it
// before taking a port, which gives the default task the first one, 0x1003.
task* DefaultUserTask()
{
    static task* t = MakeDefaultTask();
    return t;
}
thread_local task* tCurrentTask = nullptr;

} // namespace

// The kernel's task is not entered in the table, so TaskForPort cannot find it and KillTask's
// search of clients is the only use the table has for it.
task_t const kernel_task = &gKernelTask;

task_t current_task()
{
    return tCurrentTask ? tCurrentTask : DefaultUserTask();
}

namespace platform::iokit::detail {

// With count 2 and after 1, the first call succeeds, the next two are refused and later ones
// succeed again.
bool AllocationAllowed()
{
    // The hook runs before gFailMutex is taken, so it may call FailKernelAllocations and affect
    // this very allocation. It also runs for allocations that are then refused.
    if (auto hook = gAllocationHook.load(std::memory_order_acquire))
        hook(gAllocationHookContext.load(std::memory_order_relaxed));
    std::lock_guard lock(gFailMutex);
    if (gFailCount <= 0)
        return true;
    if (gFailAfter > 0) {
        --gFailAfter;
        return true;
    }
    --gFailCount;
    return false;
}

// The table takes no reference, so a client must be unregistered before its memory goes away.
void RegisterUserClient(IOUserClient* client)
{
    std::lock_guard lock(Tasks().mutex);
    Tasks().clients.push_back(client);
}

void UnregisterUserClient(IOUserClient* client)
{
    auto& t = Tasks();
    std::lock_guard lock(t.mutex);
    t.clients.erase(std::remove(t.clients.begin(), t.clients.end(), client), t.clients.end());
}

void SetTaskDeathHook(std::function<void(task_t)> hook)
{
    std::lock_guard lock(Tasks().mutex);
    Tasks().deathHook = std::move(hook);
}

task_t TaskForPort(mach_port_t port)
{
    // Creates the default task if nobody has yet, so its port can be found; this must come before
    // the lock below.
    DefaultUserTask();
    auto& t = Tasks();
    std::lock_guard lock(t.mutex);
    for (task* k : t.tasks)
        if (k->port == port)
            return k;
    return nullptr;
}

} // namespace platform::iokit::detail

namespace platform::iokit::test {

task_t CreateTask(const char* name)
{
    DefaultUserTask();
    auto* t = new task;
    t->name = name ? name : "";
    std::lock_guard lock(Tasks().mutex);
    t->port = Tasks().nextPort++;
    Tasks().tasks.push_back(t);
    return t;
}

// Marks the task dead, tells its clients and then calls the death hook. The exchange lets one
// caller through, so repeated or simultaneous kills notify once.
void KillTask(task_t victim)
{
    if (!victim || !victim->alive.exchange(false))
        return;
    std::vector<IOUserClient*> dying;
    std::function<void(task_t)> hook;
    {
        auto& t = Tasks();
        std::lock_guard lock(t.mutex);
        for (IOUserClient* c : t.clients) {
            // The table's pointers own nothing, so a client is kept only if tryRetain yields a
            // reference. That reference holds it until the release after clientDied.
            if (c->owningTask() == victim && c->tryRetain())
                dying.push_back(c);
        }
        hook = t.deathHook;
    }
    // Clients are called with the table unlocked: clientDied or the final release may lead to
    // UnregisterUserClient, which takes the same mutex and would deadlock.
    for (IOUserClient* c : dying) {
        platform::log::LogIfRefused(c->clientDied(), "clientDied");
        c->release();
    }
    if (hook)
        hook(victim);
}

// Kills the task if it is still alive, then deletes it, so the pointer is invalid afterwards. The
// default user task is left alone because current_task keeps handing it out.
void ReleaseTask(task_t victim)
{
    if (!victim || victim == DefaultUserTask())
        return;
    KillTask(victim);
    auto& t = Tasks();
    {
        std::lock_guard lock(t.mutex);
        t.tasks.erase(std::remove(t.tasks.begin(), t.tasks.end(), victim), t.tasks.end());
    }
    delete victim;
}

mach_port_t TaskPort(task_t t)
{
    return t ? t->port : 0;
}

bool TaskAlive(task_t t)
{
    return t && t->alive.load();
}

// Remembers the task that was current, so scopes can nest. They must end in reverse order on the
// thread that opened them.
ScopedTask::ScopedTask(task_t t) : mPrevious(tCurrentTask)
{
    tCurrentTask = t;
}

ScopedTask::~ScopedTask()
{
    tCurrentTask = mPrevious;
}

void FailKernelAllocations(int count, int after)
{
    std::lock_guard lock(gFailMutex);
    gFailCount = count;
    gFailAfter = after;
}

void OnKernelAllocation(void (*hook)(void* context), void* context)
{
    // The context is stored before the hook is published with release order, so a thread that
    // acquires the new hook also sees its context.
    gAllocationHookContext.store(context, std::memory_order_relaxed);
    gAllocationHook.store(hook, std::memory_order_release);
}

void SetKernelVersion(int major, int minor, int revision)
{
    version_major = major;
    version_minor = minor;
    version_revision = revision;
}

void SystemSleep()
{
    IOService::getPMRootDomain()->changePowerState(kIOPMSleepCapability, 2);
}

void SystemWake(IOPMPowerFlags flags, unsigned long state)
{
    IOService::getPMRootDomain()->changePowerState(flags, state);
}

} // namespace platform::iokit::test

// --- Log and sleep --------------------------------------------------------------

void IOLogv(const char* format, va_list args)
{
    platform::log::Writev(platform::log::Channel::Kernel, LOG_NOTICE, format, args);
}

void IOLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    IOLogv(format, args);
    va_end(args);
}

void IOSleep(unsigned milliseconds)
{
    // Widened before multiplying: 5000 ms is 5,000,000,000 ns, more than 32 bits can hold.
    platform::SleepFor(uint64_t(milliseconds) * platform::clock::kNsPerMs);
}

void IODelay(unsigned microseconds)
{
    platform::SleepFor(uint64_t(microseconds) * platform::clock::kNsPerUs);
}

// --- Memory ---------------------------------------------------------------------

void* IOMalloc(size_t size)
{
    if (!platform::iokit::detail::AllocationAllowed())
        return nullptr;
    // A zero size still gets one byte, so null means failure and nothing else.
    return std::malloc(size ? size : 1);
}

void IOFree(void* address, size_t)
{
    std::free(address);
}

void* IOMallocAligned(size_t size, size_t alignment)
{
    if (!platform::iokit::detail::AllocationAllowed())
        return nullptr;
    // posix_memalign needs a power of two that is a multiple of the pointer size. With 8-byte
    // pointers a request for 4 is raised to 8, while 12 is passed on, rejected there and returned
    // as null.
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size ? size : 1) != 0)
        return nullptr;
    return p;
}

void IOFreeAligned(void* address, size_t)
{
    std::free(address);
}

// --- Locks ----------------------------------------------------------------------

// Its blocked lockers wait on the host clock (a kernel thread may sleep
// holding one).
struct IOLock {
    platform::Mutex mutex;
};

IOLock* IOLockAlloc()
{
    if (!platform::iokit::detail::AllocationAllowed())
        return nullptr;
    return new IOLock;
}

void IOLockFree(IOLock* lock)
{
    delete lock;
}

void IOLockLock(IOLock* lock)
{
    lock->mutex.lock();
}

void IOLockUnlock(IOLock* lock)
{
    lock->mutex.unlock();
}

// Does not wait; true means the caller now holds the lock and must unlock it.
bool IOLockTryLock(IOLock* lock)
{
    return lock->mutex.try_lock();
}

// --- Threads --------------------------------------------------------------------

struct thread {
    std::atomic<int> refs{2}; // the creator's handle and the running thread
    std::atomic<bool> terminated{false};
    pthread_t native{};
    thread_time_constraint_policy_data policy{};
    bool hasPolicy = false;
};

namespace {
thread_local thread* tCurrentThread = nullptr;

// Whichever of the creator and the running thread lets go last deletes the record, so either may
// finish first. Null is ignored.
void DropThread(thread* t)
{
    if (t && t->refs.fetch_sub(1) == 1)
        delete t;
}
} // namespace

kern_return_t kernel_thread_start(thread_continue_t continuation, void* parameter, thread_t* newThread)
{
    if (!continuation || !newThread)
        return KERN_INVALID_ARGUMENT;
    if (!platform::iokit::detail::AllocationAllowed())
        return KERN_RESOURCE_SHORTAGE;
    // The handle is stored in newThread before the worker starts, so the continuation can already
    // read it there.
    auto* t = new thread;
    *newThread = t;
    try {
        platform::Thread worker([t, continuation, parameter] {
            tCurrentThread = t;
            continuation(parameter, THREAD_AWAKENED);
            // Cleared before the reference is dropped, since that may delete the record.
            tCurrentThread = nullptr;
            DropThread(t);
        });
        t->native = worker.native_handle();
        worker.detach();
    } catch (...) {
        delete t;
        *newThread = nullptr;
        return KERN_RESOURCE_SHORTAGE;
    }
    return KERN_SUCCESS;
}

void thread_deallocate(thread_t t)
{
    DropThread(t);
}

// Only sets a mark: the continuation keeps running until it returns by itself.
kern_return_t thread_terminate(thread_t t)
{
    if (!t)
        return KERN_INVALID_ARGUMENT;
    t->terminated = true;
    return KERN_SUCCESS;
}

// Null on a host thread that kernel_thread_start did not create.
thread_t current_thread()
{
    return tCurrentThread;
}

kern_return_t thread_policy_set(thread_t t, thread_policy_flavor_t flavor, thread_policy_t policy,
                                mach_msg_type_number_t count)
{
    if (!t || !policy || flavor != THREAD_TIME_CONSTRAINT_POLICY || count < THREAD_TIME_CONSTRAINT_POLICY_DATA_COUNT)
        return KERN_INVALID_ARGUMENT;
    // A larger count is accepted, but only the size of the stored policy is copied.
    std::memcpy(&t->policy, policy, sizeof t->policy);
    t->hasPolicy = true;
    // Real-time scheduling needs privileges Linux rarely grants a test run:
    // ask for it on the calling thread only, and accept the policy either way.
    if (t == tCurrentThread) {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    return KERN_SUCCESS;
}

// --- Semaphores -----------------------------------------------------------------

struct semaphore {
    std::mutex mutex;
    platform::Condition cv;
    int count = 0;
    task_t owner = nullptr;
    uint32_t taskName = 0; // a user task's semaphore (port_name_to_semaphore)
};

// Makes a handle that carries just the name of a task's semaphore. Signals are forwarded to that
// semaphore, waits are refused, and semaphore_dereference frees the handle without touching the
// semaphore itself.
kern_return_t port_name_to_semaphore(mach_port_name_t name, semaphore_t* result)
{
    if (!result)
        return KERN_INVALID_ARGUMENT;
    *result = nullptr;
    if (!name || !platform::mach::TaskSemaphoreExists(name))
        return KERN_INVALID_ARGUMENT;
    auto* s = new semaphore;
    s->taskName = name;
    *result = s;
    return KERN_SUCCESS;
}

void semaphore_dereference(semaphore_t s)
{
    // A semaphore from semaphore_create has no task name and is left alone here; semaphore_destroy
    // deletes that kind.
    if (s && s->taskName)
        delete s;
}

kern_return_t semaphore_create(task_t owner, semaphore_t* result, int, int value)
{
    if (!result || value < 0)
        return KERN_INVALID_ARGUMENT;
    if (!platform::iokit::detail::AllocationAllowed())
        return KERN_RESOURCE_SHORTAGE;
    auto* s = new semaphore;
    // The starting count is the number of waits that pass without a signal: with 2, the third wait
    // blocks.
    s->count = value;
    s->owner = owner;
    *result = s;
    return KERN_SUCCESS;
}

kern_return_t semaphore_destroy(task_t, semaphore_t s)
{
    if (!s || s->taskName) // a task's semaphore is the task's to destroy
        return KERN_INVALID_ARGUMENT;
    delete s;
    return KERN_SUCCESS;
}

kern_return_t semaphore_signal(semaphore_t s)
{
    if (!s)
        return KERN_INVALID_ARGUMENT;
    if (s->taskName)
        return platform::mach::SignalTaskSemaphore(s->taskName) ? KERN_SUCCESS : KERN_INVALID_ARGUMENT;
    // Notified under the lock: a waiter that wakes may destroy the semaphore
    // as soon as it has the lock back, so the signal must be done with it
    // by then.
    std::lock_guard lock(s->mutex);
    ++s->count;
    s->cv.notify_one();
    return KERN_SUCCESS;
}

kern_return_t semaphore_wait(semaphore_t s)
{
    if (!s || s->taskName)
        return KERN_INVALID_ARGUMENT;
    std::unique_lock lock(s->mutex);
    // The count, not the wake-up, decides: a signal sent before anyone waits is kept, and a waiter
    // that wakes to find zero goes on waiting.
    platform::Wait(s->cv, lock, [s] { return s->count > 0; });
    --s->count;
    return KERN_SUCCESS;
}

kern_return_t semaphore_timedwait(semaphore_t s, mach_timespec_data wait)
{
    if (!s || s->taskName)
        return KERN_INVALID_ARGUMENT;
    // Two seconds and 500,000,000 ns make 2,500,000,000 ns in all.
    uint64_t ns = uint64_t(wait.tv_sec) * platform::clock::kNsPerSec + uint64_t(wait.tv_nsec);
    std::unique_lock lock(s->mutex);
    // A timeout returns before the decrement, so no signal is used up.
    if (!platform::WaitFor(s->cv, lock, ns, [s] { return s->count > 0; }))
        return KERN_OPERATION_TIMED_OUT;
    --s->count;
    return KERN_SUCCESS;
}

// --- Host time ------------------------------------------------------------------

void clock_get_uptime(uint64_t* result)
{
    *result = mach_absolute_time();
}

void nanoseconds_to_absolutetime(uint64_t nanoseconds, uint64_t* result)
{
    *result = nanoseconds; // the host timebase is 1/1
}

void absolutetime_to_nanoseconds(uint64_t abstime, uint64_t* result)
{
    *result = abstime;
}

// scaleFactor is the length of one interval unit in nanoseconds: 5000 units of 1,000,000 give
// 5,000,000,000, which is why the product is taken in 64 bits.
void clock_interval_to_absolutetime_interval(uint32_t interval, uint32_t scaleFactor, uint64_t* result)
{
    *result = uint64_t(interval) * scaleFactor;
}
