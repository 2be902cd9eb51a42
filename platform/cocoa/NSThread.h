#pragma once
// Threads of the window system: a detached thread runs its body to the end
// on its own; nobody joins it.
#include <cstddef>
#include <functional>

class NSThread {
public:
    // Runs body on a new detached thread; false when none could be made.
    [[nodiscard]] static bool detachNewThread(std::function<void()> body);
};

namespace platform::cocoa::test {
// Detached threads whose body has not returned yet.
size_t RunningThreads();
} // namespace platform::cocoa::test
