/*
 * Keeps an event in a named POSIX semaphore that counts as set while its count is above zero. Set
 * posts when it reads zero, Reset drains the count, and a waiter takes one unit and posts it back,
 * so one Set lets waiters through in turn. TakeWithin is the bounded step that WaitUnless repeats
 * between its calls of giveUp.
 */
#include "framework/ipc/Signal.h"
#include "framework/ipc/IpcNames.h"
#include "platform/system/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace Morvex::Threading {
namespace {

// A semaphore planted by another user is not used.
bool OwnedByUser(const std::string& systemName)
{
    struct stat st {};
    std::string file = "/dev/shm/sem." + systemName.substr(1);
    return ::stat(file.c_str(), &st) != 0 || st.st_uid == ::geteuid();
}

} // namespace

Signal::Signal(const char* name)
{
    std::string systemName = IPC::SemaphoreName(name ? name : "");
    // The initial count 0 applies only when this call creates the semaphore; an existing one keeps
    // its state.
    sem_t* s = ::sem_open(systemName.c_str(), O_CREAT, 0600, 0);
    if (s == SEM_FAILED) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "Signal: cannot open %s: %s", systemName.c_str(),
                              std::strerror(errno));
        return;
    }
    if (!OwnedByUser(systemName)) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "Signal: %s belongs to another user",
                              systemName.c_str());
        ::sem_close(s);
        return;
    }
    mSemaphore = s;
    mOkay = true;
}

Signal::~Signal()
{
    if (mSemaphore)
        ::sem_close(mSemaphore);
}

bool Signal::Set()
{
    if (!mSemaphore)
        return false;
    int value = 0;
    ::sem_getvalue(mSemaphore, &value);
    // A waiter between its take and its post also reads as zero here, so the count can reach 2.
    bool ok = value > 0 || ::sem_post(mSemaphore) == 0;
    if (ok)
        mSet = true;
    return ok;
}

bool Signal::Reset()
{
    if (!mSemaphore)
        return false;
    // One take may not clear the signal, as the count can exceed 1; EAGAIN means it reached zero.
    while (::sem_trywait(mSemaphore) == 0) {
    }
    mSet = false;
    return errno == EAGAIN;
}

bool Signal::Wait()
{
    if (!mSemaphore)
        return false;
    int r;
    do {
        r = ::sem_wait(mSemaphore);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        return false;
    return ::sem_post(mSemaphore) == 0; // leave it set for the other waiters
}

Signal::Take Signal::TakeWithin(int milliseconds)
{
    if (!mSemaphore)
        return Take::Failed;
    int r;
    if (milliseconds <= 0) {
        r = ::sem_trywait(mSemaphore);
    } else {
        // The deadline is of the clock sem_timedwait takes; only the
        // interval's length matters.
        timespec deadline {};
        ::clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += long(milliseconds) * 1000000L;
        // sem_timedwait rejects nanoseconds of a full second or more, so they carry over:
        // 990000000 plus 20 ms gives 1010000000, which becomes one second more and 10000000.
        deadline.tv_sec += deadline.tv_nsec / 1000000000L;
        deadline.tv_nsec %= 1000000000L;
        // The deadline is absolute, so a retry after a signal handler does not lengthen the wait.
        do {
            r = ::sem_timedwait(mSemaphore, &deadline);
        } while (r != 0 && errno == EINTR);
    }
    if (r != 0)
        return errno == EAGAIN || errno == ETIMEDOUT ? Take::Clear : Take::Failed;
    return ::sem_post(mSemaphore) == 0 ? Take::Set : Take::Failed; // left set for the other waiters
}

} // namespace Morvex::Threading
