#pragma once
// Controls of the IOKit stand-in for tests: simulated tasks (user processes)
// that can be killed, failure injection for kernel allocations, the kernel
// version, and system sleep and wake.
#include "platform/iokit/IOReturn.h"

struct task;
typedef struct task* task_t;

namespace platform::iokit::test {

// A simulated user process. The task lives until KillTask or ReleaseTask.
task_t CreateTask(const char* name);
// Kills the task: every user client it opened gets clientDied, and the user
// side forgets the task's connections. The task record stays valid until
// ReleaseTask.
void KillTask(task_t task);
void ReleaseTask(task_t task);
bool TaskAlive(task_t task);
// The task's port in user space (what IOServiceOpen takes as owning task).
mach_port_t TaskPort(task_t task);

// Makes the calling thread act as `task` (its current_task and
// mach_task_self) for the lifetime of the object.
class ScopedTask {
public:
    explicit ScopedTask(task_t task);
    ~ScopedTask();
    ScopedTask(const ScopedTask&) = delete;
    ScopedTask& operator=(const ScopedTask&) = delete;

private:
    task_t mPrevious;
};

// After `after` further kernel allocations succeed, the next `count` fail
// (IOMalloc, IOMallocAligned, IOLockAlloc, descriptors, new OSObjects,
// semaphores, kernel threads). FailKernelAllocations(0) clears it.
void FailKernelAllocations(int count, int after = 0);
// Calls `hook` at each of those kernel allocations, on the allocating
// thread, before the allocation is made (a test builds an interleaving
// there); null clears it. One hook for the process.
void OnKernelAllocation(void (*hook)(void* context), void* context);

// The kernel version numbers (default 19.6.0).
void SetKernelVersion(int major, int minor, int revision);

// Root power domain changes: sleep is state 2 with the sleep capability;
// wake is state 4 with the given flags.
void SystemSleep();
void SystemWake(IOPMPowerFlags flags = kIOPMPowerOn | kIOPMDeviceUsable, unsigned long state = 4);

} // namespace platform::iokit::test
