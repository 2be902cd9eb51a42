#pragma once
// Kernel library calls: the kernel log, sleeping, kernel memory, IOLock,
// kernel threads with their scheduling policy, Mach semaphores, tasks, host
// time and the kernel's version numbers.
#include "platform/iokit/IOReturn.h"
#include "platform/system/HostClock.h"

#include <cstdarg>

// Mach return codes, kernel side (user space has its own in platform/mach).
#ifndef KERN_SUCCESS
#define KERN_SUCCESS 0
#endif
#ifndef KERN_FAILURE
#define KERN_FAILURE 5
#endif

// --- Log and sleep ----------------------------------------------------------
// IOLog writes to the kernel channel of the log sink.
void IOLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void IOLogv(const char* format, va_list args);
// Sleeps on the host clock (virtual in tests).
void IOSleep(unsigned milliseconds);
void IODelay(unsigned microseconds);

// --- Memory -----------------------------------------------------------------
void* IOMalloc(size_t size);
void IOFree(void* address, size_t size);
void* IOMallocAligned(size_t size, size_t alignment);
void IOFreeAligned(void* address, size_t size);
constexpr size_t PAGE_SIZE = 4096;

// --- Locks ------------------------------------------------------------------
struct IOLock;
typedef struct IOLock IOLock;
IOLock* IOLockAlloc();
void IOLockFree(IOLock* lock);
void IOLockLock(IOLock* lock);
void IOLockUnlock(IOLock* lock);
[[nodiscard]] bool IOLockTryLock(IOLock* lock);

// --- Tasks ------------------------------------------------------------------
// A task is a simulated user process (see platform/iokit/testing); the
// kernel's own task is kernel_task.
struct task;
typedef struct task* task_t;
extern task_t const kernel_task;
task_t current_task();

// --- Threads ----------------------------------------------------------------
struct thread;
typedef struct thread* thread_t;
typedef int wait_result_t;
typedef void (*thread_continue_t)(void* parameter, wait_result_t result);
constexpr wait_result_t THREAD_AWAKENED = 0;

// Starts a kernel thread at `continuation`; *newThread receives a reference
// that the caller gives back with thread_deallocate.
[[nodiscard]] kern_return_t kernel_thread_start(thread_continue_t continuation, void* parameter, thread_t* newThread);
void thread_deallocate(thread_t thread);
// Marks the thread ended; the thread leaves when its function returns.
[[nodiscard]] kern_return_t thread_terminate(thread_t thread);
thread_t current_thread();

typedef unsigned int thread_policy_flavor_t;
typedef int* thread_policy_t;
typedef unsigned int mach_msg_type_number_t;
#ifndef THREAD_TIME_CONSTRAINT_POLICY
#define THREAD_TIME_CONSTRAINT_POLICY 2
#endif
struct thread_time_constraint_policy_data {
    uint32_t period;
    uint32_t computation;
    uint32_t constraint;
    int preemptible;
};
constexpr mach_msg_type_number_t THREAD_TIME_CONSTRAINT_POLICY_DATA_COUNT = 4;
// Records the policy and asks Linux for real-time scheduling where it is
// permitted; the request is best effort and is accepted either way.
[[nodiscard]] kern_return_t thread_policy_set(thread_t thread, thread_policy_flavor_t flavor, thread_policy_t policy,
                                mach_msg_type_number_t count);

// --- Mach semaphores (kernel side) -------------------------------------------
struct semaphore;
typedef struct semaphore* semaphore_t;
constexpr int SYNC_POLICY_FIFO = 0;
struct mach_timespec_data {
    unsigned int tv_sec;
    int tv_nsec;
};
#ifndef KERN_OPERATION_TIMED_OUT
#define KERN_OPERATION_TIMED_OUT 49
#endif
#ifndef KERN_INVALID_ARGUMENT
#define KERN_INVALID_ARGUMENT 4
#endif
#ifndef KERN_RESOURCE_SHORTAGE
#define KERN_RESOURCE_SHORTAGE 6
#endif
[[nodiscard]] kern_return_t semaphore_create(task_t task, semaphore_t* semaphore, int policy, int value);
[[nodiscard]] kern_return_t semaphore_destroy(task_t task, semaphore_t semaphore);
// A semaphore a user task created, by its name in the calling task: a
// reference the caller gives back with semaphore_dereference. The kernel
// signals it; waiting on it is the task's.
typedef uint32_t mach_port_name_t;
[[nodiscard]] kern_return_t port_name_to_semaphore(mach_port_name_t name, semaphore_t* semaphore);
void semaphore_dereference(semaphore_t semaphore);
[[nodiscard]] kern_return_t semaphore_signal(semaphore_t semaphore);
[[nodiscard]] kern_return_t semaphore_wait(semaphore_t semaphore);
[[nodiscard]] kern_return_t semaphore_timedwait(semaphore_t semaphore, mach_timespec_data wait);

// --- Host time --------------------------------------------------------------
void clock_get_uptime(uint64_t* result);
void nanoseconds_to_absolutetime(uint64_t nanoseconds, uint64_t* result);
void absolutetime_to_nanoseconds(uint64_t abstime, uint64_t* result);
void clock_interval_to_absolutetime_interval(uint32_t interval, uint32_t scaleFactor, uint64_t* result);
constexpr uint32_t kMillisecondScale = 1000000;
constexpr uint32_t kMicrosecondScale = 1000;
constexpr uint32_t kNanosecondScale = 1;

// --- Kernel version -----------------------------------------------------------
// The running kernel's version numbers; a setting (see testing), default 19.6.0.
extern int version_major;
extern int version_minor;
extern int version_revision;
