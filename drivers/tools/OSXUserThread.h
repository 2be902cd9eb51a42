#pragma once
// A detached thread running the object's threadRun, which polls a stop flag.
// The thread's Mach precedence is set relative to the thread that built the
// object.
#include <atomic>
#include <pthread.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

class OSXUserThread {
public:
    explicit OSXUserThread(unsigned priority);
    OSXUserThread(unsigned, unsigned, unsigned, bool); // always priority 63
    virtual void* threadRun() = 0;
    virtual ~OSXUserThread();
    OSXUserThread(const OSXUserThread&) = delete;
    OSXUserThread& operator=(const OSXUserThread&) = delete;

    [[nodiscard]] bool threadStart();
    // Asks threadRun to end; does not wait for it.
    void threadStop();
    void SetPriority(unsigned priority);
    unsigned getPriority() const { return mPriority; }
    unsigned getBasePriority() const { return mBasePriority; }
    bool isStarted() const { return mThread != pthread_t(); }

    static unsigned getThreadPriority(pthread_t thread);
    static void* entry(void* object);

protected:
    // Written by the controlling thread, polled by the running one.
    std::atomic<bool> mStopThread{false};
    pthread_t mThread = pthread_t();
    unsigned mBasePriority;
    unsigned mPriority;
};

TALVO_DRIVER_END
