#pragma once
// The Core Audio utility kit's named, non-recursive mutex. A thread that
// asks for a mutex it already holds is refused instead of deadlocking.
#include "platform/system/Mutex.h"

#include <pthread.h>

class CAMutex {
public:
    explicit CAMutex(const char* name);
    virtual ~CAMutex();
    CAMutex(const CAMutex&) = delete;
    CAMutex& operator=(const CAMutex&) = delete;

    // False when the calling thread already holds it.
    bool Lock();
    void Unlock();
    bool IsOwnedByCurrentThread() const;
    const char* GetName() const { return mName; }

    // Holds the mutex for a scope (unless the thread already held it).
    class Locker {
    public:
        explicit Locker(CAMutex& mutex) : mMutex(mutex), mNeedsRelease(mutex.Lock()) {}
        ~Locker()
        {
            if (mNeedsRelease)
                mMutex.Unlock();
        }
        Locker(const Locker&) = delete;
        Locker& operator=(const Locker&) = delete;

    private:
        CAMutex& mMutex;
        bool mNeedsRelease;
    };

private:
    const char* mName;
    platform::Mutex mMutex; // its waiters wait on the host clock
    pthread_t mOwner{};
    bool mOwned = false;
};
