#include "plugin/model/ModelGate.h"

#include <cstdio>
#include <cstdlib>

void CModelGate::own(bool hold, bool insideHostCall)
{
    mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    mDepth = 1;
    mOuterHold = hold;
    mOuterInsideHostCall = insideHostCall;
    mWrote = false;
    drain();
}

bool CModelGate::tryEnter()
{
    if (heldHere()) {
        ++mDepth;
        return true;
    }
    int free = 0;
    if (!mBusy.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    own(false, false);
    return true;
}

void CModelGate::enter(bool insideHostCall)
{
    if (heldHere()) {
        ++mDepth;
        return;
    }
    mHolders.lock();
    bool told = false;
    for (int free = 0; !mBusy.compare_exchange_weak(free, 1, std::memory_order_acquire, std::memory_order_relaxed);
         free = 0) {
        if (!told) {
            told = true;
            pass(Point::kHolderWaits);
        }
        // The thread inside is a visit (holders queue on mHolders): it
        // leaves without waiting for anything.
        mBusy.wait(1, std::memory_order_relaxed);
    }
    own(true, insideHostCall);
}

void CModelGate::leave()
{
    // What was deferred while a hold rewrote the model is done before the
    // hold lets go, not left for a block that may not come; a visit that
    // changed the model drains too (the drainer publishes what it changed).
    if (mDepth == 1 && (mOuterHold || mWrote))
        drain();
    if (--mDepth > 0)
        return;
    const bool hold = mOuterHold;
    mOwner.store(std::thread::id(), std::memory_order_relaxed);
    mBusy.store(0, std::memory_order_release);
    mBusy.notify_all();
    if (hold)
        mHolders.unlock();
}

void CModelGate::drain()
{
    if (mDraining || !mDrainer)
        return;
    mDraining = true;
    // Entries the drainer makes are nested: they neither drain again nor
    // release the gate.
    ++mDepth;
    mDrainer(mDrainerContext);
    --mDepth;
    mDraining = false;
}

namespace {
std::atomic<CModelGate::UnorderedReport> gUnorderedReport {nullptr};
} // namespace

void CModelGate::setUnorderedReport(UnorderedReport report)
{
    gUnorderedReport.store(report, std::memory_order_release);
}

void CModelGate::reportUnordered(const char* what)
{
    if (UnorderedReport report = gUnorderedReport.load(std::memory_order_acquire)) {
        report(what);
        return;
    }
    std::fprintf(stderr, "ERROR: %s changed outside any change or refresh of its model\n", what);
    std::abort();
}

bool CModelGate::checksOrders()
{
#ifdef TALVO_ORDER_CHECKS
    return true;
#else
    return false;
#endif
}
