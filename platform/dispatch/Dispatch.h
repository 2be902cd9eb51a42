#pragma once
// The dispatch-queue handle that platform services take to deliver work on a
// caller's queue (IOKit's notification ports). A queue is any object that
// can run a function asynchronously; the Core Audio kit's serial queue
// offers one (CADispatchQueue::GetDispatchQueue).

typedef void (*dispatch_function_t)(void* context);

struct dispatch_queue_s {
    // Runs work(context) later, in order with the queue's other work.
    virtual void async(void* context, dispatch_function_t work) = 0;

protected:
    ~dispatch_queue_s() = default;
};
typedef dispatch_queue_s* dispatch_queue_t;

inline void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work)
{
    queue->async(context, work);
}
