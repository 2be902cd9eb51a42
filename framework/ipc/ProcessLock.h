#pragma once
// A lock over the processes (and threads) of this user: an exclusive lock on
// a file of the user's lock folder (IpcNames.h). Whoever holds it holds it
// until it lets go or its process ends: the system lets go of a dead
// process's locks, so a wait for the lock never outlasts its holder. The
// holder removes the file as it lets go; a waiter that then gets the lock of
// the removed file takes the next one at the path.
//
//   the lock file                           | Acquire                              | test (ProcessLockTest)
//   free (none, or a killed holder's left)  | takes it                             | EachTakesItsTurn
//   held by another thread or program       | waits until the holder lets go, then | EachTakesItsTurn
//                                           | takes the next file at the path      |
//   held by a program that ends (killed)    | takes it at once                     | EachTakesItsTurn
//   a link, not a file of this user's, or   | false, logged; nothing followed      | WhatIsNoFileOfThisUsersIsRefused
//   no name / no lock folder                |                                      |
#include <string>

namespace Morvex::Threading::IPC {

class ProcessLock {
public:
    // The lock of `name`; not yet taken.
    explicit ProcessLock(const char* name);
    // Lets go.
    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    // Waits while another process or thread holds the lock; false (logged)
    // when the lock file cannot be had.
    [[nodiscard]] bool Acquire();
    void Release();
    bool IsHeld() const { return mDescriptor >= 0; }

    // Whether a live process holds the lock of the lock file at `path` now.
    // A look takes a shared lock for an instant: whoever tries the file's
    // exclusive lock without waiting in that instant is refused, so a look
    // is made only where nobody can be doing that (the caller holds the
    // lock that orders them).
    [[nodiscard]] static bool IsHeldAt(const char* path);

private:
    std::string mPath;
    int mDescriptor = -1;
};

} // namespace Morvex::Threading::IPC
