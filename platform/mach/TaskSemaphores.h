#pragma once
// The kernel's view of the semaphores a task created: the kernel side of the
// IOKit stand-in turns a task's semaphore name into a semaphore of its own
// (port_name_to_semaphore) and signals the task's semaphore through here.
#include <cstdint>

namespace platform::mach {

// Whether `name` names a live semaphore of this process's task.
bool TaskSemaphoreExists(uint32_t name);
// Signals the semaphore `name`; false when there is none (destroyed).
[[nodiscard]] bool SignalTaskSemaphore(uint32_t name);

} // namespace platform::mach
