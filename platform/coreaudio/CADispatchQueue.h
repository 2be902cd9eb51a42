#pragma once
// The Core Audio utility kit's serial dispatch queue: blocks run one at a
// time, in the order they were dispatched, on the queue's own thread. One
// process-wide queue is shared by everyone (GetGlobalSerialQueue).
#include "platform/dispatch/Dispatch.h"
#include "platform/system/Condition.h"
#include "platform/system/Thread.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CADispatchQueue {
public:
    explicit CADispatchQueue(const char* name);
    // Runs the blocks still queued, then ends the thread.
    virtual ~CADispatchQueue();
    CADispatchQueue(const CADispatchQueue&) = delete;
    CADispatchQueue& operator=(const CADispatchQueue&) = delete;

    // Queues the block. With wait, returns once it has run (at once, on the
    // calling thread, when called from the queue itself).
    void Dispatch(bool wait, std::function<void()> block);
    const char* GetName() const { return mName.c_str(); }
    bool IsCurrentThread() const;

    // The process-wide serial queue; it lives as long as the process.
    static CADispatchQueue& GetGlobalSerialQueue();

    // This queue as a dispatch queue, for services that deliver on one.
    dispatch_queue_t GetDispatchQueue() { return &mHandle; }

private:
    struct Handle : dispatch_queue_s {
        CADispatchQueue* owner;
        explicit Handle(CADispatchQueue* queue) : owner(queue) {}
        void async(void* context, dispatch_function_t work) override
        {
            owner->Dispatch(false, [context, work] { work(context); });
        }
    };

    void Run();

    std::string mName;
    std::mutex mMutex;
    platform::Condition mWake;
    std::deque<std::function<void()>> mBlocks;
    bool mStopping = false;
    platform::Thread mThread;
    Handle mHandle{this};
};
