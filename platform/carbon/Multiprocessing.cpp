/*
 * Runs tasks on detached threads and gives them message queues and recursive critical regions to
 * coordinate with. Callers hold numeric IDs, not pointers: each call looks its ID up in the table
 * for that type and keeps a shared reference while it works. Deleting a queue or region removes
 * the ID first, then flags the object and wakes its waiters. A task that ends lowers the running
 * count, drops its ID and only then posts its result to the notify queue.
 */
#include "platform/carbon/Multiprocessing.h"
#include "platform/system/Log.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::atomic<size_t>& RunningTaskCount()
{
    static std::atomic<size_t> count{0};
    return count;
}

// Deadline on the host clock for a Duration.
uint64_t Deadline(Duration timeout)
{
    using namespace platform::clock;
    // Forever gets the largest deadline directly, as it is a marker and not a count of
    // milliseconds.
    if (timeout == kDurationForever)
        return UINT64_MAX;
    // A timeout of 5 becomes 5,000,000 ns and one of -250 becomes 250,000 ns. Widening to 64 bits
    // before the negation keeps the most negative Duration from overflowing.
    uint64_t ns = timeout >= 0 ? uint64_t(timeout) * kNsPerMs : uint64_t(-int64_t(timeout)) * kNsPerUs;
    return Now() + ns;
}

// IDs handed out are keys of a table of shared objects, so a call racing
// with a deletion finds nothing instead of freed memory.
template <class T>
class Table {
public:
    uintptr_t Add(std::shared_ptr<T> object)
    {
        std::lock_guard lock(mMutex);
        // The first ID is 1, so a null ID finds nothing, and the counter only goes up, so a stale
        // ID does not come to mean a newer object.
        uintptr_t id = ++mNext;
        mObjects.emplace(id, std::move(object));
        return id;
    }
    std::shared_ptr<T> Find(const void* id)
    {
        std::lock_guard lock(mMutex);
        auto it = mObjects.find(reinterpret_cast<uintptr_t>(id));
        return it == mObjects.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> Remove(const void* id)
    {
        std::lock_guard lock(mMutex);
        auto it = mObjects.find(reinterpret_cast<uintptr_t>(id));
        if (it == mObjects.end())
            return nullptr;
        // The reference is handed to the caller, so if it is the last one the object is destroyed
        // after the table's lock is released.
        auto object = std::move(it->second);
        mObjects.erase(it);
        return object;
    }

private:
    std::mutex mMutex;
    uintptr_t mNext = 0;
    std::map<uintptr_t, std::shared_ptr<T>> mObjects;
};

// The mutex guards the messages and the deleted flag; waiters sleep on cv until one of the two
// changes.
struct Queue {
    struct Message {
        void* p1;
        void* p2;
        void* p3;
    };
    std::mutex mutex;
    platform::Condition cv;
    std::deque<Message> messages;
    bool deleted = false;
};

// The weight is atomic because tasks may set and read it from different threads with no other
// lock.
struct Task {
    std::atomic<MPTaskWeight> weight{kMPDefaultTaskWeight};
};

// A region is held while depth is above 0. The last exit leaves owner as it was, so owner means
// something only together with depth.
struct CriticalRegion {
    std::mutex mutex;
    platform::Condition cv;
    std::thread::id owner;
    int depth = 0;
    bool deleted = false;
};

template <class T>
Table<T>& TableOf()
{
    // Each type has its own table and counter: the first queue and the first region both get ID 1,
    // and each is looked up only among its own kind.
    static auto& table = *new Table<T>(); // never destroyed: tasks may end after exit begins
    return table;
}

template <class Id, class T>
Id ToId(uintptr_t key)
{
    return reinterpret_cast<Id>(key);
}

// A new queue or region in its table, its ID written to `out`.
template <class T, class Id>
[[nodiscard]] OSStatus CreateObject(Id* out)
{
    if (!out)
        return paramErr;
    *out = ToId<Id, T>(TableOf<T>().Add(std::make_shared<T>()));
    return noErr;
}

// Takes a queue or region out of its table and wakes whoever waits on it.
template <class T, class Id>
[[nodiscard]] OSStatus DeleteObject(Id id)
{
    auto object = TableOf<T>().Remove(id);
    if (!object)
        return kMPInvalidIDErr;
    // The waiters hold references of their own, so the object outlives this call until the last of
    // them has woken and seen the flag. Setting it under the mutex keeps a waiter from missing it
    // between its check and its sleep.
    std::lock_guard lock(object->mutex);
    object->deleted = true;
    object->cv.notify_all();
    return noErr;
}

} // namespace

extern "C" {

OSStatus MPCreateQueue(MPQueueID* queue) { return CreateObject<Queue>(queue); }

OSStatus MPDeleteQueue(MPQueueID queue) { return DeleteObject<Queue>(queue); }

OSStatus MPNotifyQueue(MPQueueID queue, void* param1, void* param2, void* param3)
{
    auto q = TableOf<Queue>().Find(queue);
    if (!q)
        return kMPInvalidIDErr;
    std::lock_guard lock(q->mutex);
    q->messages.push_back({param1, param2, param3});
    q->cv.notify_one();
    return noErr;
}

OSStatus MPWaitOnQueue(MPQueueID queue, void** param1, void** param2, void** param3, Duration timeout)
{
    auto q = TableOf<Queue>().Find(queue);
    if (!q)
        return kMPInvalidIDErr;
    std::unique_lock lock(q->mutex);
    platform::WaitUntil(q->cv, lock, Deadline(timeout), [&] { return q->deleted || !q->messages.empty(); });
    // Deletion is tested before the messages, so whatever was still queued is not delivered.
    if (q->deleted)
        return kMPDeletedErr;
    if (q->messages.empty())
        return kMPTimeoutErr;
    auto m = q->messages.front();
    q->messages.pop_front();
    if (param1)
        *param1 = m.p1;
    if (param2)
        *param2 = m.p2;
    if (param3)
        *param3 = m.p3;
    return noErr;
}

OSStatus MPCreateTask(TaskProc entryPoint, void* parameter, ByteCount, MPQueueID notifyQueue,
                      void* terminationParameter1, void* terminationParameter2, MPTaskOptions, MPTaskID* task)
{
    if (!entryPoint || !task)
        return paramErr;
    auto state = std::make_shared<Task>();
    uintptr_t key = TableOf<Task>().Add(state);
    // Counted before the thread starts; otherwise a quick task could lower the count first and
    // wrap it below zero.
    ++RunningTaskCount();
    try {
        platform::Thread([=] {
            OSStatus result = entryPoint(parameter);
            // The count and the ID go before the message is posted, so whoever receives it already
            // finds the task gone: MPSetTaskWeight answers kMPInvalidIDErr and TaskWeight 0.
            --RunningTaskCount();
            TableOf<Task>().Remove(reinterpret_cast<const void*>(key));
            if (notifyQueue)
                platform::log::LogIfRefused(MPNotifyQueue(notifyQueue, terminationParameter1, terminationParameter2,
                              reinterpret_cast<void*>(intptr_t(result))), "MPNotifyQueue");
        }).detach();
    } catch (const std::system_error&) {
        // No thread was started to undo the count and the table entry, so both are taken back
        // here.
        --RunningTaskCount();
        TableOf<Task>().Remove(reinterpret_cast<const void*>(key));
        return kMPInsufficientResourcesErr;
    }
    *task = ToId<MPTaskID, Task>(key);
    return noErr;
}

OSStatus MPSetTaskWeight(MPTaskID task, MPTaskWeight weight)
{
    auto t = TableOf<Task>().Find(task);
    if (!t)
        return kMPInvalidIDErr;
    if (weight < kMPMinTaskWeight || weight > kMPMaxTaskWeight)
        return paramErr;
    t->weight = weight;
    return noErr;
}

OSStatus MPCreateCriticalRegion(MPCriticalRegionID* region) { return CreateObject<CriticalRegion>(region); }

OSStatus MPDeleteCriticalRegion(MPCriticalRegionID region) { return DeleteObject<CriticalRegion>(region); }

OSStatus MPEnterCriticalRegion(MPCriticalRegionID region, Duration timeout)
{
    auto r = TableOf<CriticalRegion>().Find(region);
    if (!r)
        return kMPInvalidIDErr;
    auto self = std::this_thread::get_id();
    std::unique_lock lock(r->mutex);
    // Entering twice makes depth 2, and the region stays held until the second exit. This test
    // must precede the wait, because the owner would otherwise wait for itself.
    if (r->depth > 0 && r->owner == self) {
        ++r->depth;
        return noErr;
    }
    platform::WaitUntil(r->cv, lock, Deadline(timeout), [&] { return r->deleted || r->depth == 0; });
    if (r->deleted)
        return kMPDeletedErr;
    // Neither deleted nor free means the deadline passed.
    if (r->depth != 0)
        return kMPTimeoutErr;
    r->owner = self;
    r->depth = 1;
    return noErr;
}

OSStatus MPExitCriticalRegion(MPCriticalRegionID region)
{
    auto r = TableOf<CriticalRegion>().Find(region);
    if (!r)
        return kMPInvalidIDErr;
    std::lock_guard lock(r->mutex);
    if (r->depth == 0 || r->owner != std::this_thread::get_id())
        return paramErr; // not held by the caller
    // Only the outermost exit frees the region, and one waiter is woken because only one can take
    // it.
    if (--r->depth == 0)
        r->cv.notify_one();
    return noErr;
}

} // extern "C"

namespace platform::mp {
MPTaskWeight TaskWeight(MPTaskID task)
{
    auto t = TableOf<Task>().Find(task);
    return t ? t->weight.load() : 0;
}
} // namespace platform::mp

namespace platform::mp::test {
size_t RunningTasks() { return RunningTaskCount().load(); }
} // namespace platform::mp::test
