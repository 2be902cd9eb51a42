/*
 * Holds one global hook and its context, and calls the hook at marked points only when
 * TALVO_DRIVER_TEST_POINTS is nonzero.
 */
#include "drivers/kernel/driver/DriverTestPoints.h"

#include <atomic>

TALVO_KERNEL_BEGIN

namespace {
std::atomic<DriverTestHook> gHook{nullptr};
std::atomic<void*> gContext{nullptr};
} // namespace

void setDriverTestHook(DriverTestHook hook, void* context)
{
    // Stored before the hook: its release store pairs with the acquire load in reachTestPoint, so
    // whoever sees the new hook sees this context too.
    gContext.store(context, std::memory_order_relaxed);
    gHook.store(hook, std::memory_order_release);
}

void reachTestPoint([[maybe_unused]] DriverTestPoint point)
{
#if TALVO_DRIVER_TEST_POINTS
    if (DriverTestHook hook = gHook.load(std::memory_order_acquire))
        hook(point, gContext.load(std::memory_order_relaxed));
#endif
}

TALVO_KERNEL_END
