/*
 * Ends the process, or hands the status to a replaceable hook shared under gMutex.
 */
#include "platform/system/ProcessExit.h"

#include <cstdlib>
#include <mutex>

namespace platform::process {

namespace {
std::mutex gMutex;
std::function<void(int)>& Hook()
{
    static std::function<void(int)> hook;
    return hook;
}
} // namespace

void Exit(int status)
{
    std::function<void(int)> hook;
    {
        std::lock_guard lock(gMutex);
        // Copied so the hook runs without gMutex held and may itself call SetExitHook.
        hook = Hook();
    }
    if (!hook)
        std::exit(status);
    hook(status);
}

void SetExitHook(std::function<void(int status)> hook)
{
    std::lock_guard lock(gMutex);
    Hook() = std::move(hook);
}

} // namespace platform::process
