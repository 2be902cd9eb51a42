#pragma once
// Internal to the IOKit stand-in: the simulated task record and the hooks
// that react to a task's death.
#include "platform/iokit/kernel/IOLib.h"

#include <atomic>
#include <functional>
#include <string>

class IOUserClient;

struct task {
    std::string name;
    std::atomic<bool> alive{true};
    mach_port_t port = 0; // the task's name in user space (mach_task_self)
};

namespace platform::iokit::detail {

void RegisterUserClient(IOUserClient* client);   // on initWithTask
void UnregisterUserClient(IOUserClient* client); // on free
// Called (outside every kernel lock) after a task's user clients got
// clientDied; the user side forgets the task's handles there.
void SetTaskDeathHook(std::function<void(task_t)> hook);
task_t TaskForPort(mach_port_t port);

} // namespace platform::iokit::detail
