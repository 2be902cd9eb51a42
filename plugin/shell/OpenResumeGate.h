#pragma once
// Orders the end of the plug-in object's `open` against the host's
// `resume`: a resume that arrives before open has finished is remembered
// and carried out at the end of open, not lost. Both sides take the
// object's recursive mutex; the gate also keeps the sound-off request of the
// next process call, which changes under the same mutex.
#include "platform/system/Mutex.h"

#include <mutex>

class COpenResumeGate {
public:
    // Start of open: not done yet.
    void beginOpen();
    // End of open; true when a deferred resume must run now (the caller
    // runs it after this returns, outside the mutex).
    [[nodiscard]] bool finishOpen();
    // A resume from the host: true when it may proceed (open is done);
    // false when it was deferred. Clears a pending sound-off either way.
    [[nodiscard]] bool resume();

    void requestSoundOff();
    // True once per request (the next process call sends all-sound-off).
    [[nodiscard]] bool takeSoundOff();

    platform::RecursiveMutex& mutex() { return mMutex; }

private:
    platform::RecursiveMutex mMutex;
    bool mOpenDone = false;
    bool mResumeDeferred = false;
    bool mSoundOffPending = false;
};
