/*
 * Runs a body on a detached thread and keeps one atomic count of the bodies not yet finished.
 */
#include "platform/cocoa/NSThread.h"

#include "platform/system/Thread.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace {
std::atomic<size_t> gRunning{0};
}

bool NSThread::detachNewThread(std::function<void()> body)
{
    // Counted before the thread exists, so a body that ends quickly cannot take the count below
    // zero; a failed start takes it back.
    ++gRunning;
    try {
        platform::Thread([body = std::move(body)] {
            body();
            --gRunning;
        }).detach();
    } catch (const std::system_error&) {
        --gRunning;
        return false;
    }
    return true;
}

namespace platform::cocoa::test {
size_t RunningThreads() { return gRunning.load(); }
} // namespace platform::cocoa::test
