#include "plugin/storage/FileFaults.h"

#include <mutex>

namespace filefaults {
namespace {

std::mutex& HookLock()
{
    static std::mutex lock;
    return lock;
}

Hook& Current()
{
    static Hook hook;
    return hook;
}

} // namespace

void SetHook(Hook hook)
{
    std::lock_guard hold(HookLock());
    Current() = std::move(hook);
}

Fault At(Step step, const std::string& path)
{
    Hook hook;
    {
        std::lock_guard hold(HookLock());
        hook = Current();
    }
    // Called outside the lock: the hook may run a save of its own.
    return hook ? hook(step, path) : Fault{};
}

} // namespace filefaults
