#pragma once
// A thread as an object: a virtual body run as a preemptive task (or on the
// caller's thread), a cooperative stop request, an exit value, and a join.
#include "platform/carbon/Multiprocessing.h"

#include <atomic>

namespace Morvex::Threading {

class Thread {
public:
    Thread();
    Thread(void* parameter, int priority);
    // Joins the body (Wait). A derived class whose body uses its own members
    // must join in its own destructor, before those members go.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    [[nodiscard]] virtual int Run() = 0;
    // Only sets the stop request; wakes nothing.
    virtual void Terminate();

    // In a new task: true when the task was created. On the calling thread:
    // runs the body now and returns its exit value as a truth value.
    [[nodiscard]] bool Start(bool inNewThread);
    // Joins the task; false when there was no task to wait for.
    [[nodiscard]] bool Wait();

    bool ShallTerminate() const { return mTerminateRequest.load(); }
    bool IsTerminated() const { return mTerminated.load(); }
    bool IsFinished() const { return mFinished.load(); }
    int GetExitValue() const { return mExitValue.load(); }
    void SetExitValue(int value) { mExitValue = value; }
    int GetPriority() const { return mPriority; }
    // Sets the running task's weight; false once terminated or when the
    // platform refuses (no task yet, weight outside 1 to 10,000).
    [[nodiscard]] bool SetPriority(int priority);

    static void Sleep(unsigned milliseconds);

protected:
    void* GetParameter() const { return mParameter; }

private:
    [[nodiscard]] static OSStatus Entry(void* thread);

    void* mParameter = nullptr;
    std::atomic<bool> mFinished{false};
    std::atomic<int> mExitValue{0};
    int mPriority = 100;
    std::atomic<bool> mTerminateRequest{false};
    std::atomic<bool> mTerminated{false};
    MPTaskID mTask = nullptr;
    MPQueueID mQueue = nullptr;
};

} // namespace Morvex::Threading
