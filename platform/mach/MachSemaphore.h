#pragma once
// Mach semaphores over POSIX semaphores. Timed waits follow the host clock,
// so under the virtual clock they end when a test advances time.
#include "platform/mach/MachTypes.h"

extern "C" {

typedef mach_port_t semaphore_t;

enum { SYNC_POLICY_FIFO = 0 };

[[nodiscard]] kern_return_t semaphore_create(mach_port_t task, semaphore_t* semaphore, int policy, int value);
[[nodiscard]] kern_return_t semaphore_destroy(mach_port_t task, semaphore_t semaphore);
[[nodiscard]] kern_return_t semaphore_signal(semaphore_t semaphore);
// Waits until signalled; KERN_TERMINATED when the semaphore is destroyed
// meanwhile.
[[nodiscard]] kern_return_t semaphore_wait(semaphore_t semaphore);
// As semaphore_wait, at most wait_time: KERN_OPERATION_TIMED_OUT then.
[[nodiscard]] kern_return_t semaphore_timedwait(semaphore_t semaphore, mach_timespec_t wait_time);

} // extern "C"
