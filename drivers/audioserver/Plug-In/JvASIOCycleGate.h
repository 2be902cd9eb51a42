#pragma once
// Lets the device's IO operations (zero time stamp, read, write) run without
// its IO lock while nothing changes what they use. An operation enters with
// one atomic add and one load. A thread that changes the rings or the
// settings the operations read (stop, configuration, deactivation, the frame
// size) takes the IO lock and closes the gate, and waits on the clock, outside
// the real-time path, until the operations inside have left. An operation
// that finds the gate closed gives its place back and takes the IO lock as
// every operation once did, so it runs after the change.
//
// The enter (add, then load of the closers) and the close (add, then load of
// the operations inside) are sequentially consistent, so either the
// operation sees the close or the closer sees the operation and waits for it.
// An operation must not close the gate (it would wait for itself).
//
// An IO entry that holds the device's published slot (JvASIODeviceSlots.h)
// is already counted there: the gate is told the slot's reader count
// (SetHeldReaders) and a closer waits for it too, as long as the slot counts
// for this gate: a slot withdrawn and published again for another device
// counts that device's entries, which this gate's closers do not wait for
// (the slot is reused only once no entry holds it for this device). Such an entry asks
// AdmitsHeld (one load) and, when admitted, runs its call under a Held
// scope, inside which the operations enter without counting; when the gate
// is closed it gives the slot back before it waits for the IO lock, so a
// closer never waits for an entry that waits for the closer.
#include "platform/coreaudio/CAMutex.h"

#include <atomic>

class JvASIOCycleGate;

// A published slot's count of the IO entries holding it, and the gate of the
// device it is published for, whose closers wait for them.
struct JvASIOSlotReaders {
    std::atomic<int> count{0};
    std::atomic<const JvASIOCycleGate*> gate{nullptr};
};

class JvASIOCycleGate {
public:
    explicit JvASIOCycleGate(CAMutex& ioLock) : mIOLock(ioLock) {}
    JvASIOCycleGate(const JvASIOCycleGate&) = delete;
    JvASIOCycleGate& operator=(const JvASIOCycleGate&) = delete;

    // Held by an IO operation for its run. The operations it calls run
    // inside it (this thread is admitted until it ends): an inner one that
    // entered again could find the gate closed meanwhile and wait for the IO
    // lock, whose closer waits for the outer one.
    class Operation {
    public:
        explicit Operation(JvASIOCycleGate& gate)
            : mGate(gate), mOuter(tAdmitted), mAdmitted(mOuter == &gate), mEntered(mAdmitted || gate.Enter())
        {
            if (!mEntered)
                mLocked = gate.mIOLock.Lock();
            tAdmitted = &gate;
        }
        ~Operation()
        {
            tAdmitted = mOuter;
            if (mAdmitted)
                return;
            if (mEntered)
                mGate.mInside.fetch_sub(1, std::memory_order_release);
            else if (mLocked)
                mGate.mIOLock.Unlock();
        }
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        JvASIOCycleGate& mGate;
        const JvASIOCycleGate* mOuter;
        bool mAdmitted;
        bool mEntered;
        bool mLocked = false;
    };

    // For an entry holding the device's slot: whether the gate is open, read
    // after the slot's reader count was raised.
    bool AdmitsHeld() const { return mClosers.load() == 0; }
    // The scope of an admitted entry's call on this thread.
    class Held {
    public:
        explicit Held(JvASIOCycleGate& gate) : mOuter(tAdmitted) { tAdmitted = &gate; }
        ~Held() { tAdmitted = mOuter; }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        const JvASIOCycleGate* mOuter;
    };
    // The readers of the slot the device is published in (null when it is
    // not), counted while the slot's gate is this one.
    void SetHeldReaders(JvASIOSlotReaders* readers) { mHeldReaders.store(readers); }

    // Held by a thread that changes what the operations use: the IO lock and
    // the closed gate.
    class Change {
    public:
        explicit Change(JvASIOCycleGate& gate) : mGate(gate), mLocked(gate.Close()) {}
        ~Change() { mGate.Open(mLocked); }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        JvASIOCycleGate& mGate;
        bool mLocked;
    };

    // The same as a pair of calls: Close answers whether the lock was taken
    // (false when this thread already held it), which Open is given back.
    [[nodiscard]] bool Close();
    void Open(bool locked);

private:
    [[nodiscard]] bool Enter()
    {
        mInside.fetch_add(1);
        if (mClosers.load() == 0)
            return true;
        mInside.fetch_sub(1);
        return false;
    }

    bool Drained() const
    {
        const JvASIOSlotReaders* held = mHeldReaders.load();
        return mInside.load() == 0 && (!held || held->gate.load() != this || held->count.load() == 0);
    }

    static thread_local const JvASIOCycleGate* tAdmitted;

    CAMutex& mIOLock;
    std::atomic<JvASIOSlotReaders*> mHeldReaders{nullptr};
    std::atomic<int> mInside{0};
    std::atomic<int> mClosers{0};
};
