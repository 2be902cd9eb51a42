/*
 * Gives pthreads port numbers and answers Mach-style queries about them from one mutex-guarded
 * table. A thread enters the table when its port is first asked for, so thread_info and
 * thread_policy_set refuse a number that was not handed out. thread_policy_set stores the
 * importance from which thread_info later computes the base priority; nothing is read back from
 * Linux.
 */
#include "platform/mach/ThreadPolicy.h"

#include <map>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct ThreadRecord {
    pthread_t thread;
    integer_t importance = 0;
};

// Thread ports are handed out on first use; a port stays with its pthread
// handle for the life of the process.
struct Registry {
    std::mutex mutex;
    std::map<mach_port_t, ThreadRecord> byPort;
    mach_port_t next = 0x2000;

    // The caller must hold the mutex. The search is linear because a pthread_t can portably be
    // compared only with pthread_equal, not ordered or used as a map key.
    mach_port_t PortOf(pthread_t thread)
    {
        for (auto& [port, record] : byPort)
            if (pthread_equal(record.thread, thread))
                return port;
        mach_port_t port = next++;
        byPort.emplace(port, ThreadRecord{thread});
        return port;
    }
};

Registry& Threads()
{
    static Registry registry;
    return registry;
}

integer_t BasePriority(integer_t importance)
{
    // With a base of 31, importance 10 gives 41, 100 gives 131 and is cut to 63, and -40 gives -9
    // and is raised to 0.
    integer_t p = platform::mach::kDefaultBasePriority + importance;
    if (p < 0)
        return 0;
    return p > platform::mach::kMaxUserPriority ? platform::mach::kMaxUserPriority : p;
}

// Nice value for an importance: more importance, lower nice; -20..19.
int NiceFor(integer_t importance)
{
    // Importance 32 gives -32, held at -20; importance -40 gives 40, held at 19.
    int nice = -importance;
    return nice < -20 ? -20 : (nice > 19 ? 19 : nice);
}

} // namespace

extern "C" {

mach_port_t pthread_mach_thread_np(pthread_t thread)
{
    auto& r = Threads();
    std::lock_guard lock(r.mutex);
    return r.PortOf(thread);
}

thread_act_t mach_thread_self(void) { return pthread_mach_thread_np(pthread_self()); }

kern_return_t thread_info(thread_act_t thread, thread_flavor_t flavor, thread_info_t info,
                          mach_msg_type_number_t* count)
{
    if (!info || !count)
        return KERN_INVALID_ARGUMENT;
    auto& r = Threads();
    std::lock_guard lock(r.mutex);
    auto it = r.byPort.find(thread);
    if (it == r.byPort.end())
        return KERN_INVALID_ARGUMENT;
    switch (flavor) {
    case THREAD_BASIC_INFO:
        // On entry the count is the caller's room in integer_t units; on success it becomes the
        // number filled in.
        if (*count < THREAD_BASIC_INFO_COUNT)
            return KERN_INVALID_ARGUMENT;
        reinterpret_cast<thread_basic_info_data_t*>(info)->policy = POLICY_TIMESHARE;
        *count = THREAD_BASIC_INFO_COUNT;
        return KERN_SUCCESS;
    case THREAD_SCHED_TIMESHARE_INFO:
        if (*count < POLICY_TIMESHARE_INFO_COUNT)
            return KERN_INVALID_ARGUMENT;
        reinterpret_cast<policy_timeshare_info_data_t*>(info)->base_priority =
            BasePriority(it->second.importance);
        *count = POLICY_TIMESHARE_INFO_COUNT;
        return KERN_SUCCESS;
    default:
        return KERN_INVALID_ARGUMENT; // every thread here runs timesharing
    }
}

kern_return_t thread_policy_set(thread_act_t thread, thread_policy_flavor_t flavor, thread_policy_t policy,
                                mach_msg_type_number_t count)
{
    if (flavor != THREAD_PRECEDENCE_POLICY || !policy || count < THREAD_PRECEDENCE_POLICY_COUNT)
        return KERN_INVALID_ARGUMENT;
    integer_t importance = reinterpret_cast<thread_precedence_policy_data_t*>(policy)->importance;
    bool self = false;
    {
        auto& r = Threads();
        std::lock_guard lock(r.mutex);
        auto it = r.byPort.find(thread);
        if (it == r.byPort.end())
            return KERN_INVALID_ARGUMENT;
        it->second.importance = importance;
        self = pthread_equal(it->second.thread, pthread_self());
    }
    // SYS_gettid names only the calling thread, so another thread's importance is just recorded.
    // The result is dropped: a refusal by Linux still leaves the importance stored and the call
    // successful.
    if (self) // a real effect only where Linux lets this process have it
        (void)setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), NiceFor(importance));
    return KERN_SUCCESS;
}

} // extern "C"
