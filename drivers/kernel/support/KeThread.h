#pragma once
// The real-time service thread: runs the work function once per millisecond
// under a compare-and-swap service flag. In manual-step mode no thread is
// started and a test calls step() once per simulated millisecond instead.
#include "drivers/kernel/support/KeSync.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

class KeThread;
void KeThread_IOThreadFunc(void* parameter, wait_result_t waitResult);

class KeThread {
public:
    typedef void (*Service)(void* parameter);

    KeThread() = default;
    KeThread(const KeThread&) = delete;
    KeThread& operator=(const KeThread&) = delete;

    void init();
    void setService(Service service);
    [[nodiscard]] bool serviceLock();
    void serviceUnlock();
    [[nodiscard]] bool create(void* parameter);
    // Time-constraint scheduling; times in microseconds. Linux applies it
    // only where permitted (see decisions), so it is best effort here.
    [[nodiscard]] bool setRealtime(uint64_t period, uint64_t computation, uint64_t constraint);
    void run();
    void term();

    // Threads created while manual stepping is on start no kernel thread;
    // step() runs one pass of the loop (no sleep). Test use only.
    static void setManualStep(bool on);
    bool isManual() const { return mManual; }
    // One pass of the service loop on a manual thread; false when the
    // thread is not running (not created, or ended).
    bool step();

    uint32_t mServiceFlag = 0;
    thread_t mThread = nullptr;
    void* mParam = nullptr;
    KeSemaphore mSemaphore;
    bool mStop = false;
    Service mService = nullptr;

private:
    friend void KeThread_IOThreadFunc(void*, wait_result_t);
    void pass();
    bool mManual = false;
    bool mManualRunning = false;
};

TALVO_KERNEL_END
