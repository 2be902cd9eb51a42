#pragma once
// A Mach semaphore (FIFO, starting at 0) with wait, timed wait and signal.
#include "platform/mach/MachSemaphore.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

class Semaphore {
public:
    Semaphore();
    virtual ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    [[nodiscard]] bool create();
    [[nodiscard]] bool wait();
    // Waits at most that many whole seconds; true only when signalled in time.
    [[nodiscard]] bool waitTimeout(int seconds);
    void signal();
    void close();
    bool isValid() const { return mSemaphore != 0; }

private:
    mach_port_t mTask;
    semaphore_t mSemaphore = 0;
};

TALVO_DRIVER_END
