// The call gate's rule over every sequence at small sizes: of n calls, i
// entered before the close and j of those left again; the close waits
// exactly until the other i - j have left, every call that tries to enter
// after the close is refused, and a second close does nothing.
#include "drivers/kernel/driver/ClientCallGate.h"
#include "drivers/kernel/driver/DriverTestPoints.h"
#include "platform/system/HostClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Tells when a close starts waiting for the calls inside.
struct CloseWaits {
    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;

    CloseWaits() { setDriverTestHook(&Hook, this); }
    ~CloseWaits() { setDriverTestHook(nullptr, nullptr); }
    static void Hook(DriverTestPoint point, void* context)
    {
        if (point != DriverTestPoint::CloseWaitsForCalls)
            return;
        auto* self = static_cast<CloseWaits*>(context);
        std::lock_guard lock(self->mutex);
        self->waiting = true;
        self->changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return waiting; });
    }
};

TEST(ClientCallGate, ACloseWaitsForTheCallsInsideAndRefusesTheRest)
{
    // The close's polls pass on the virtual clock.
    platform::clock::ScopedVirtual clock{1'000'000'000, true};
    for (int n = 0; n <= 3; ++n) {
        for (int i = 0; i <= n; ++i) {
            for (int j = 0; j <= i; ++j) {
                SCOPED_TRACE(testing::Message() << n << " calls, " << i << " entered, " << j << " left");
                ClientCallGate gate;
                CloseWaits waits;
                for (int k = 0; k < i; ++k)
                    ASSERT_TRUE(gate.enter());
                for (int k = 0; k < j; ++k)
                    gate.leave();
                std::atomic<bool> closed{false};
                bool first = false;
                std::thread close([&] {
                    first = gate.shut();
                    closed = true;
                });
                if (i > j)
                    waits.Wait(); // shut, waiting for the calls inside
                else
                    while (!gate.isShut())
                        std::this_thread::yield();
                for (int k = i; k < n; ++k)
                    EXPECT_FALSE(gate.enter()) << "call " << k;
                for (int k = j; k < i; ++k) {
                    EXPECT_FALSE(closed) << "the close ended with " << i - k << " calls inside";
                    gate.leave();
                }
                close.join();
                EXPECT_TRUE(first);
                EXPECT_FALSE(gate.shut()); // closed already
                EXPECT_FALSE(gate.enter());
            }
        }
    }
}

} // namespace
