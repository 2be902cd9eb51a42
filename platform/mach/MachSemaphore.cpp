/*
 * Implements Mach semaphores as a process-wide table from names to shared Sem objects. Wait,
 * signal and destroy look the name up under the table's mutex, let go of it, and then work under
 * the semaphore's own mutex, so a blocked waiter does not hold up calls on other semaphores.
 * Signal and destroy wake the waiters, which then test the count and the destroyed flag again.
 */
#include "platform/mach/MachSemaphore.h"
#include "platform/mach/TaskSemaphores.h"

#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"

#include <map>
#include <memory>
#include <mutex>
#include <semaphore.h>

namespace {

// One semaphore: the count lives in a POSIX semaphore; waiters block on a
// condition so that timed waits can follow the host clock.
struct Sem {
    sem_t count;
    std::mutex mutex;
    platform::Condition changed;
    bool destroyed = false;

    explicit Sem(int value) { sem_init(&count, 0, unsigned(value)); }
    ~Sem() { sem_destroy(&count); }
};

struct Table {
    std::mutex mutex;
    std::map<semaphore_t, std::shared_ptr<Sem>> semaphores;
    semaphore_t next = 0x1000;
};

// The table lives as long as the process: a thread of the program may still
// destroy its semaphores while the process runs its exit handlers, as the
// kernel's own table would allow.
Table& Semaphores()
{
    static Table* table = new Table;
    return *table;
}

// The shared pointer keeps the Sem alive for a caller still using it after semaphore_destroy has
// erased its name.
std::shared_ptr<Sem> Find(semaphore_t s)
{
    auto& t = Semaphores();
    std::lock_guard lock(t.mutex);
    auto it = t.semaphores.find(s);
    return it == t.semaphores.end() ? nullptr : it->second;
}

[[nodiscard]] kern_return_t Wait(semaphore_t s, uint64_t deadlineNs)
{
    auto sem = Find(s);
    if (!sem)
        return KERN_INVALID_ARGUMENT;
    std::unique_lock lock(sem->mutex);
    bool taken = false;
    // May be evaluated many times in one wait, so `taken` makes sure that the wait uses up one
    // unit at most: with a count of 2, one is left for another waiter. After destruction no
    // further unit is taken, even if the count is above zero.
    auto ready = [&] {
        if (!taken && !sem->destroyed && sem_trywait(&sem->count) == 0)
            taken = true;
        return taken || sem->destroyed;
    };
    platform::WaitUntil(sem->changed, lock, deadlineNs, ready);
    if (taken)
        return KERN_SUCCESS;
    return sem->destroyed ? KERN_TERMINATED : KERN_OPERATION_TIMED_OUT;
}

} // namespace

extern "C" {

mach_port_t mach_task_self(void) { return 0x103; }

kern_return_t semaphore_create(mach_port_t task, semaphore_t* semaphore, int policy, int value)
{
    if (task != mach_task_self() || !semaphore || value < 0 || policy != SYNC_POLICY_FIFO)
        return KERN_INVALID_ARGUMENT;
    auto& t = Semaphores();
    std::lock_guard lock(t.mutex);
    // Names count up from 0x1000 and are not returned on destroy, so a stale name does not soon
    // refer to a new semaphore.
    semaphore_t id = t.next++;
    t.semaphores.emplace(id, std::make_shared<Sem>(value));
    *semaphore = id;
    return KERN_SUCCESS;
}

kern_return_t semaphore_destroy(mach_port_t task, semaphore_t semaphore)
{
    if (task != mach_task_self())
        return KERN_INVALID_ARGUMENT;
    std::shared_ptr<Sem> sem;
    {
        auto& t = Semaphores();
        std::lock_guard lock(t.mutex);
        auto it = t.semaphores.find(semaphore);
        if (it == t.semaphores.end())
            return KERN_INVALID_ARGUMENT;
        sem = it->second;
        // Erasing comes first, so later lookups fail, while waiters that already hold the Sem are
        // woken below and return KERN_TERMINATED.
        t.semaphores.erase(it);
    }
    std::lock_guard lock(sem->mutex);
    sem->destroyed = true;
    sem->changed.notify_all();
    return KERN_SUCCESS;
}

kern_return_t semaphore_signal(semaphore_t semaphore)
{
    auto sem = Find(semaphore);
    if (!sem)
        return KERN_INVALID_ARGUMENT;
    std::lock_guard lock(sem->mutex);
    sem_post(&sem->count);
    // Wakes all waiters for one unit; those that find the count back at zero go on waiting.
    sem->changed.notify_all();
    return KERN_SUCCESS;
}

kern_return_t semaphore_wait(semaphore_t semaphore) { return Wait(semaphore, UINT64_MAX); }

kern_return_t semaphore_timedwait(semaphore_t semaphore, mach_timespec_t wait_time)
{
    if (wait_time.tv_nsec < 0 || wait_time.tv_nsec >= 1'000'000'000)
        return KERN_INVALID_ARGUMENT;
    // Relative time becomes an absolute deadline: 2 s and 500,000,000 ns end 2,500,000,000 ns from
    // now.
    uint64_t timeout = uint64_t(wait_time.tv_sec) * platform::clock::kNsPerSec + uint64_t(wait_time.tv_nsec);
    return Wait(semaphore, platform::clock::Now() + timeout);
}

} // extern "C"

namespace platform::mach {

bool TaskSemaphoreExists(uint32_t name) { return Find(semaphore_t(name)) != nullptr; }

bool SignalTaskSemaphore(uint32_t name) { return semaphore_signal(semaphore_t(name)) == KERN_SUCCESS; }

} // namespace platform::mach
