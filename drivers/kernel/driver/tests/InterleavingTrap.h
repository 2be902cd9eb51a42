#pragma once
// Builds an interleaving at a chosen point of a call: when the thread that
// set the trap reaches the point (a driver test point, its entry into a
// stream gate, or any seam that calls Spring on that thread), `action` starts on a thread of its own, and
// the trap goes on once the action has ended or waits itself (a close
// waiting for the call under way, a detach waiting for a wake-up under
// way, or anyone waiting for the dispatch lock, a kernel mutex or a stream
// gate the call holds, for the service pass it keeps off, or for bus frames
// the call's thread is processing).
// The action's thread is joined when the trap goes. One trap at a time (it
// holds the driver's test hook, the mutexes' wait hook, the stream gates'
// test hook and the bus's step-wait hook). `NoticeSeam` springs a trap at one of the service's
// state-change notices, `AllocationSeam` at a kernel allocation.
#include "drivers/kernel/driver/DriverTestPoints.h"
#include "drivers/kernel/driver/StreamGate.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"
#include "drivers/kernel/support/KeSync.h"
#include "platform/iokit/testing/IOKitTesting.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kerneldrivertest {

class InterleavingTrap {
public:
    // Springs at the `nth` (from 0) time the setting thread reaches `point`;
    // `nth` -1: only when Spring is called.
    InterleavingTrap(DriverTestPoint point, int nth, std::function<void()> action)
        : mPoint(point), mNth(nth), mAction(std::move(action)), mOwner(std::this_thread::get_id())
    {
        setDriverTestHook(&Hook, this);
        Mutex::setWaitHook(&MutexWait, this);
        StreamGate::setTestHook(&GateEvent, this);
        platform::usb::Bus::SetStepWaitHook(&BusWait, this);
    }
    explicit InterleavingTrap(std::function<void()> action)
        : InterleavingTrap(DriverTestPoint::DispatchLockWanted, -1, std::move(action))
    {
    }
    // Springs at the `nth` (from 0) time the setting thread is about to
    // enter a stream gate (a transfer completion's entry among them).
    struct GateEntry {
        int nth;
    };
    InterleavingTrap(GateEntry entry, std::function<void()> action)
        : InterleavingTrap(DriverTestPoint::DispatchLockWanted, -1, std::move(action))
    {
        mGateNth = entry.nth;
    }
    ~InterleavingTrap()
    {
        if (mThread.joinable())
            mThread.join();
        setDriverTestHook(nullptr, nullptr);
        Mutex::setWaitHook(nullptr, nullptr);
        StreamGate::setTestHook(nullptr, nullptr);
        platform::usb::Bus::SetStepWaitHook(nullptr, nullptr);
    }
    InterleavingTrap(const InterleavingTrap&) = delete;
    InterleavingTrap& operator=(const InterleavingTrap&) = delete;

    // Runs the action (once), from the setting thread.
    void Spring()
    {
        if (std::this_thread::get_id() != mOwner || mFired)
            return;
        mFired = true;
        mThread = std::thread([this] {
            {
                std::lock_guard lock(mMutex);
                mActionThread = std::this_thread::get_id();
            }
            mAction();
            std::lock_guard lock(mMutex);
            mEnded = true;
            mChanged.notify_all();
        });
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [this] { return mEnded || mWaited; });
    }
    bool Fired() const { return mFired; }
    // The action waited for the call the trap was sprung in (valid once the
    // trap's thread went on).
    bool ActionWaited()
    {
        std::lock_guard lock(mMutex);
        return mWaited;
    }

private:
    static void Hook(DriverTestPoint point, void* context)
    {
        auto* self = static_cast<InterleavingTrap*>(context);
        if (point == DriverTestPoint::CloseWaitsForCalls || point == DriverTestPoint::DispatchLockBusy ||
            point == DriverTestPoint::MidiDetachWaitsForWake || point == DriverTestPoint::CloseWaitsForTransfers ||
            point == DriverTestPoint::ServicePassBusy) {
            self->ActionWaits();
            return;
        }
        if (point == self->mPoint && std::this_thread::get_id() == self->mOwner && self->mNth >= 0 &&
            self->mSeen++ == self->mNth)
            self->Spring();
    }
    static void MutexWait(void* context) { static_cast<InterleavingTrap*>(context)->ActionWaits(); }
    static void BusWait(void* context) { static_cast<InterleavingTrap*>(context)->ActionWaits(); }
    static void GateEvent(StreamGate& gate, StreamGate::Event event, void* context)
    {
        auto* self = static_cast<InterleavingTrap*>(context);
        if (event != StreamGate::Event::Entering)
            return;
        if (gate.heldElsewhere())
            self->ActionWaits();
        if (std::this_thread::get_id() == self->mOwner && self->mGateNth >= 0 && self->mGateSeen++ == self->mGateNth)
            self->Spring();
    }
    // Called by a thread about to wait: the trap goes on when it is the
    // action's.
    void ActionWaits()
    {
        std::lock_guard lock(mMutex);
        if (std::this_thread::get_id() == mActionThread) {
            mWaited = true;
            mChanged.notify_all();
        }
    }

    DriverTestPoint mPoint;
    int mNth;
    std::function<void()> mAction;
    std::thread::id mOwner;
    int mSeen = 0; // the setting thread's only
    int mGateNth = -1;
    int mGateSeen = 0;
    bool mFired = false;
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::thread::id mActionThread;
    bool mEnded = false;
    bool mWaited = false;
};

// Springs a trap when the service tells its interest clients of the state
// change `code`, on the thread that tells it: "device configured" comes when
// a configuration has everything open and has not yet marked the device
// configured; "system sleep" when a sleep has set the sleep flag and not yet
// taken the device down. Without a service it watches nothing.
class NoticeSeam {
public:
    NoticeSeam(IOService* service, uint32_t code, InterleavingTrap& trap)
        : mTrap(trap), mCode(code), mNotifier(service ? ListenToService(service, &Handler, this) : nullptr)
    {
    }
    ~NoticeSeam()
    {
        if (mNotifier)
            mNotifier->remove();
    }
    NoticeSeam(const NoticeSeam&) = delete;
    NoticeSeam& operator=(const NoticeSeam&) = delete;

private:
    static IOReturn Handler(void* target, void*, UInt32 type, IOService*, void* argument, vm_size_t size)
    {
        auto* self = static_cast<NoticeSeam*>(target);
        const JV_StateChange* change = StateChangeOf(type, argument, size);
        if (change && change->code == self->mCode)
            self->mTrap.Spring();
        return kIOReturnSuccess;
    }
    InterleavingTrap& mTrap;
    uint32_t mCode;
    IONotifier* mNotifier;
};

// Springs a trap at the setting thread's next kernel allocation (the
// stand-in's allocation hook), before the allocation is made.
class AllocationSeam {
public:
    explicit AllocationSeam(InterleavingTrap& trap)
    {
        platform::iokit::test::OnKernelAllocation([](void* t) { static_cast<InterleavingTrap*>(t)->Spring(); },
                                                  &trap);
    }
    ~AllocationSeam() { platform::iokit::test::OnKernelAllocation(nullptr, nullptr); }
    AllocationSeam(const AllocationSeam&) = delete;
    AllocationSeam& operator=(const AllocationSeam&) = delete;
};

} // namespace kerneldrivertest
