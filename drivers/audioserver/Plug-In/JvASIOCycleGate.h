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
#include "platform/coreaudio/CAMutex.h"

#include <atomic>

class JvASIOCycleGate {
public:
    explicit JvASIOCycleGate(CAMutex& ioLock) : mIOLock(ioLock) {}
    JvASIOCycleGate(const JvASIOCycleGate&) = delete;
    JvASIOCycleGate& operator=(const JvASIOCycleGate&) = delete;

    // Held by an IO operation for its run.
    class Operation {
    public:
        explicit Operation(JvASIOCycleGate& gate) : mGate(gate), mEntered(gate.Enter())
        {
            if (!mEntered)
                mLocked = gate.mIOLock.Lock();
        }
        ~Operation()
        {
            if (mEntered)
                mGate.mInside.fetch_sub(1, std::memory_order_release);
            else if (mLocked)
                mGate.mIOLock.Unlock();
        }
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        JvASIOCycleGate& mGate;
        bool mEntered;
        bool mLocked = false;
    };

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
    bool Close();
    void Open(bool locked);

private:
    bool Enter()
    {
        mInside.fetch_add(1);
        if (mClosers.load() == 0)
            return true;
        mInside.fetch_sub(1);
        return false;
    }

    CAMutex& mIOLock;
    std::atomic<int> mInside{0};
    std::atomic<int> mClosers{0};
};
