/*
 * Calls a service function about once a millisecond on its own kernel thread, or once per step()
 * in manual mode. init() sets up the state, create() starts the thread and waits until it is
 * running, and term() stops it and waits until it has left run(). One semaphore carries both the
 * start and the end signal, so each must be consumed in turn. The service flag keeps a pass and
 * any other holder of serviceLock() apart.
 */
#include "drivers/kernel/support/KeThread.h"
#include "drivers/tools/StepLog.h"

#include <atomic>

TALVO_KERNEL_BEGIN

namespace {
std::atomic<bool> gManualStep{false};

// The service flag, the stop flag and the work function are shared with the
// service thread; they are read and written atomically.
template <class T> T Load(const T& field)
{
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
template <class T> void Store(T& field, T value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}
bool Swap(uint32_t& flag, uint32_t from, uint32_t to)
{
    // Succeeds only if the flag held `from`. On failure the builtin overwrites `from`, which is a
    // local copy here.
    return __atomic_compare_exchange_n(&flag, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
} // namespace

void KeThread::setManualStep(bool on)
{
    gManualStep = on;
}

// Needed again between term() and a new create(), because create() does not clear the stop flag.
void KeThread::init()
{
    Store(mServiceFlag, 0u);
    mThread = nullptr;
    mParam = nullptr;
    Store(mStop, false);
    Store(mService, Service(nullptr));
    // The mode is fixed here, so a later setManualStep() takes effect only at the next init().
    mManual = gManualStep.load();
    mManualRunning = false;
}

void KeThread::setService(Service service)
{
    Store(mService, service);
}

// A single try that never waits; the caller must handle false.
bool KeThread::serviceLock()
{
    return Swap(mServiceFlag, 0, 1);
}

void KeThread::serviceUnlock()
{
    Swap(mServiceFlag, 1, 0);
}

bool KeThread::create(void* parameter)
{
    IOLog("KeThread::create - ENTER\n");
    if (mThread || mManualRunning) {
        IOLog("KeThread::create - thread already exists\n");
        return false;
    }
    if (!mSemaphore.create(current_task())) {
        IOLog("KeThread::create - mSemaphore.create failed\n");
        return false;
    }
    mParam = parameter;
    if (mManual) {
        // No thread is started in manual mode; the service runs on the thread that calls step().
        mManualRunning = true;
        IOLog("KeThread::create - EXIT\n");
        return true;
    }
    if (kernel_thread_start(&KeThread_IOThreadFunc, this, &mThread) != KERN_SUCCESS) {
        mThread = nullptr;
        IOLog("IOCreateThread failed\n");
        return false;
    }
    // Takes the thread's first signal. Left in the semaphore, it would let term() return before
    // the thread had ended.
    logIfFailed(mSemaphore.wait(), "wait");
    IOLog("KeThread::create - EXIT\n");
    return true;
}

// Times are in microseconds and are converted through nanoseconds to absolute time units. run()
// asks for 300 us of computation within 900 us of every 1000 us period.
bool KeThread::setRealtime(uint64_t period, uint64_t computation, uint64_t constraint)
{
    if (!mThread)
        return false;
    uint64_t p, c, k;
    nanoseconds_to_absolutetime(period * 1000, &p);
    nanoseconds_to_absolutetime(computation * 1000, &c);
    nanoseconds_to_absolutetime(constraint * 1000, &k);
    thread_time_constraint_policy_data policy = {uint32_t(p), uint32_t(c), uint32_t(k), 1};
    return thread_policy_set(mThread, THREAD_TIME_CONSTRAINT_POLICY, (thread_policy_t)&policy,
                             THREAD_TIME_CONSTRAINT_POLICY_DATA_COUNT) == KERN_SUCCESS;
}

void KeThread::pass()
{
    if (serviceLock()) {
        // Loaded once, so the null check and the call use the same pointer even if term() clears
        // the field in between.
        Service service = Load(mService);
        if (service)
            service(mParam);
        serviceUnlock();
    } else {
        // The flag is held elsewhere, so this pass is dropped rather than delayed.
        IOLog("KeThread::run serviceLock() failed\n");
    }
}

void KeThread::run()
{
    IOLog("KeThread::run ENTER\n");
    logIfFailed(setRealtime(1000, 300, 900), "setRealtime");
    if (Load(mStop))
        return;
    while (!Load(mStop)) {
        pass();
        uint64_t before = mach_absolute_time();
        IOSleep(1);
        uint64_t elapsedNs = 0;
        absolutetime_to_nanoseconds(mach_absolute_time() - before, &elapsedNs);
        // Whole microseconds, rounded down: a sleep of 1500.9 us counts as 1500 and is not logged.
        uint64_t us = elapsedNs / 1000;
        if (us >= 1501)
            IOLog("KeThread::run - delay:%dus\n", int(us));
    }
}

bool KeThread::step()
{
    if (!mManual || !mManualRunning || Load(mStop))
        return false;
    pass();
    return true;
}

void KeThread::term()
{
    IOLog("KeThread::term ENTER\n");
    if (mThread || mManualRunning) {
        IOLog("...must end thread\n");
        // A pass under way is allowed to finish, since term() then waits for the thread's end
        // signal. The service must not call term() on its own thread, or it would wait for a
        // signal that only its return can bring.
        Store(mStop, true);
        Store(mService, Service(nullptr));
        if (mManualRunning)
            mManualRunning = false;
        else
            logIfFailed(mSemaphore.wait(), "wait");
    }
    Store(mServiceFlag, 0u);
    IOLog("KeThread::term EXIT\n");
}

void KeThread_IOThreadFunc(void* parameter, wait_result_t)
{
    IOLog("KeThread_IOThreadFunc ENTER\n");
    auto* self = static_cast<KeThread*>(parameter);
    if (!self) {
        IOLog("KeThread_IOThreadFunc - pThread is NULL\n");
        return;
    }
    // Releases create().
    self->mSemaphore.signal();
    self->run();
    // Take the handle before releasing term: once term returns, the owner
    // may destroy the KeThread.
    thread_t handle = self->mThread;
    // Cleared before the signal, so the owner finds no thread once term() returns. After the
    // signal only the local handle may be used.
    self->mThread = nullptr;
    self->mSemaphore.signal();
    if (handle) {
        (void)thread_terminate(handle); // a thread already gone is the same end
        // Drops the reference that kernel_thread_start handed out with the handle.
        thread_deallocate(handle);
    }
    IOLog("KeThread_IOThreadFunc EXIT\n");
}

TALVO_KERNEL_END
