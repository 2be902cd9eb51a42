/*
 * Serialises threads through one lock with an owner id and a depth, so a nested enter only counts
 * and the outermost exit unlocks. A wait goes through Opened, which gives up the lock whatever the
 * depth and restores both afterwards. Completion pairs a reference with the entry and, once
 * reachesDevice is called, a count that waitForCompletions polls down to zero.
 */
#include "drivers/kernel/driver/StreamGate.h"

#include <new>

TALVO_KERNEL_BEGIN

namespace {

constexpr uint32_t kCompletionPollMs = 1;

std::atomic<StreamGate::TestHook> gTestHook{nullptr};
std::atomic<void*> gTestHookContext{nullptr};

} // namespace

StreamGate::StreamGate() : mLock(IOLockAlloc())
{
    if (!mLock)
        IOLog("StreamGate: no lock, stream control and completions run unserialised\n");
}

StreamGate::~StreamGate()
{
    if (mLock)
        IOLockFree(mLock);
}

StreamGate* StreamGate::create()
{
    StreamGate* gate = new (std::nothrow) StreamGate;
    if (gate)
        gate->mOnHeap = true;
    return gate;
}

void StreamGate::retain() { mReferences.fetch_add(1, std::memory_order_relaxed); }

void StreamGate::release()
{
    if (mReferences.fetch_sub(1, std::memory_order_acq_rel) == 1 && mOnHeap)
        delete this;
}

void StreamGate::enter()
{
    const std::thread::id self = std::this_thread::get_id();
    // Relaxed is enough: a thread can read its own id here only if it stored it itself and has not
    // cleared it.
    if (mOwner.load(std::memory_order_relaxed) == self) {
        ++mDepth;
        return;
    }
    notify(Event::Entering);
    if (mLock)
        IOLockLock(mLock);
    mOwner.store(self, std::memory_order_relaxed);
    mDepth = 1;
}

void StreamGate::exit()
{
    if (--mDepth != 0)
        return;
    // Cleared before the unlock, as a later store could wipe the id of the next holder.
    mOwner.store(std::thread::id(), std::memory_order_relaxed);
    if (mLock)
        IOLockUnlock(mLock);
}

bool StreamGate::heldHere() const { return mOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

void StreamGate::sleep(uint32_t ms)
{
    Opened open(*this);
    IOSleep(ms);
}

void StreamGate::waitForCompletions()
{
    while (mCompletionsInDevice.load(std::memory_order_acquire) != 0)
        sleep(kCompletionPollMs);
}

void StreamGate::setTestHook(TestHook hook, void* context)
{
    // The context goes first, so a thread that acquires the new hook also sees its context.
    gTestHookContext.store(context, std::memory_order_relaxed);
    gTestHook.store(hook, std::memory_order_release);
}

void StreamGate::notify([[maybe_unused]] Event event)
{
#if TALVO_STREAM_GATE_TEST_HOOK
    if (TestHook hook = gTestHook.load(std::memory_order_acquire))
        hook(*this, event, gTestHookContext.load(std::memory_order_relaxed));
#endif
}

StreamGate::Opened::Opened(StreamGate& gate) : mGate(gate)
{
    if (!mGate.heldHere())
        return;
    mDepth = mGate.mDepth;
    // A holder at depth 3 saves 3 and drops to 1, so this single exit really unlocks.
    mGate.mDepth = 1;
    mGate.exit();
    mGate.notify(Event::Opened);
}

StreamGate::Opened::~Opened()
{
    if (mDepth == 0)
        return;
    mGate.enter();
    mGate.mDepth = mDepth;
}

StreamGate::Completion::Completion(StreamGate* gate) : mGate(gate)
{
    if (!mGate)
        return;
    mGate->retain();
    mGate->enter();
}

StreamGate::Completion::~Completion()
{
    if (!mGate)
        return;
    if (mCounted)
        mGate->mCompletionsInDevice.fetch_sub(1, std::memory_order_release);
    // Leaving precedes the release, which may delete the gate and its lock.
    mGate->exit();
    mGate->release();
}

void StreamGate::Completion::reachesDevice()
{
    if (!mGate || mCounted)
        return;
    mCounted = true;
    mGate->mCompletionsInDevice.fetch_add(1, std::memory_order_relaxed);
}

TALVO_KERNEL_END
