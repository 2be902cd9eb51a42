#pragma once
// Counts the calls running inside an object so that the object's end can
// wait until none does.
//
// Rule: a call enters before its first touch of the object and leaves with
// its last; once the gate is closed nothing new enters, and close returns
// only when nothing is inside any more. A call that is inside may hand part
// of its work to another thread (extend): the gate counts that work as
// inside until it leaves too. The end must not be asked for from inside
// the object (it would wait for itself).
#include "platform/system/Condition.h"

#include <mutex>

class CallGate {
public:
    CallGate() = default;
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // False once the gate is closed: the caller must not touch the object.
    [[nodiscard]] bool enter();
    // Only from inside: one more stay, left by whoever takes the work over.
    void extend();
    // The caller's last touch of the object: the closer may free it at once.
    void leave();
    // Nothing enters from now on; returns when nothing is inside.
    void close();

    // One call's stay, left at the end of the scope.
    class Entry {
    public:
        explicit Entry(CallGate& gate) : mGate(gate), mInside(gate.enter()) {}
        ~Entry()
        {
            if (mInside)
                mGate.leave();
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        explicit operator bool() const { return mInside; }

    private:
        CallGate& mGate;
        const bool mInside;
    };

private:
    std::mutex mLock;
    platform::Condition mEmpty;
    int mInside = 0;
    bool mClosed = false;
};
