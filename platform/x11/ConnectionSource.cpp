// The log first: the X headers define names (None) it uses.
#include "platform/system/Log.h"

#include "platform/x11/ConnectionSource.h"


#include <fcntl.h>
#include <poll.h>
#include <syslog.h>
#include <unistd.h>

namespace platform::x11 {

CConnectionSource::CConnectionSource(Display* display, CFRunLoopRef loop, std::function<void()> read)
    : mDisplay(display), mLoop(loop), mRead(std::move(read))
{
    // The source keeps a bare pointer to this object, so the object must outlive it; the
    // destructor therefore invalidates the source.
    CFRunLoopSourceContext context{};
    context.info = this;
    context.perform = Perform;
    mSource = CFRunLoopSourceCreate(nullptr, 0, &context);
    CFRunLoopAddSource(mLoop, mSource, kCFRunLoopCommonModes);
    // The watcher polls with no timeout, so only this pipe can interrupt it. Without a pipe no
    // thread starts, and the source is signalled only through signalIfQueued().
    if (pipe2(mWake, O_CLOEXEC) != 0) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "X11: no wake pipe for the connection's watcher\n");
        mWake[0] = mWake[1] = -1;
        return;
    }
    mWatcher = std::thread([this] { watch(); });
}

CConnectionSource::~CConnectionSource()
{
    {
        std::lock_guard lock(mMutex);
        // The watcher sleeps either in poll() or on mReadDone; the notify ends the wait and the
        // byte ends the poll.
        mStop = true;
    }
    mReadDone.notify_all();
    if (mWake[1] >= 0) {
        const char byte = 1;
        (void)!write(mWake[1], &byte, 1);
    }
    if (mWatcher.joinable())
        mWatcher.join();
    // Closed only after the join, as the watcher may still be polling mWake[0].
    for (int fd : mWake)
        if (fd >= 0)
            close(fd);
    CFRunLoopSourceInvalidate(mSource);
    CFRelease(mSource);
}

void CConnectionSource::signalIfQueued()
{
    if (!lost() && XQLength(mDisplay) > 0) {
        CFRunLoopSourceSignal(mSource);
        CFRunLoopWakeUp(mLoop);
    }
}

void CConnectionSource::Perform(void* info)
{
    auto* self = static_cast<CConnectionSource*>(info);
    {
        std::lock_guard lock(self->mMutex);
        self->mSignalled = false;
    }
    self->mRead();
    // The reader emptied the socket: the watcher may poll again.
    self->mReadDone.notify_all();
}

void CConnectionSource::watch()
{
    pollfd fds[2] = {{ConnectionNumber(mDisplay), POLLIN, 0}, {mWake[0], POLLIN, 0}};
    for (;;) {
        fds[0].revents = fds[1].revents = 0;
        if (poll(fds, 2, -1) < 0)
            continue; // interrupted
        if (fds[1].revents)
            return;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "X11: the server closed the connection\n");
            // Set before the signal below, so the reader's last run sees lost() as true.
            mLost = true;
        }
        // Held from setting mSignalled until the wait releases it. Perform needs the same mutex to
        // clear the flag, so a reader that runs at once cannot have its notification missed.
        std::unique_lock lock(mMutex);
        if (mStop)
            return;
        mSignalled = true;
        CFRunLoopSourceSignal(mSource);
        CFRunLoopWakeUp(mLoop);
        if (mLost)
            return;
        mReadDone.wait(lock, [this] { return mStop || !mSignalled; });
        if (mStop)
            return;
    }
}

} // namespace platform::x11
