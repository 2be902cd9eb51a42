#pragma once
// An X connection as a source of a run loop: a watcher thread waits until
// the connection's socket has something to read and signals the source; the
// loop's thread then calls the reader, which takes the events with Xlib.
// Only the loop's thread calls Xlib; the watcher only polls the socket, and
// waits for the reader before it polls again.
#include "platform/corefoundation/CFRunLoop.h"

#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::x11 {

class CConnectionSource {
public:
    // `read` runs on `loop`'s thread, in its common modes; it checks lost()
    // before it calls Xlib.
    CConnectionSource(Display* display, CFRunLoopRef loop, std::function<void()> read);
    // Takes the source off its loop and ends the watcher.
    ~CConnectionSource();
    CConnectionSource(const CConnectionSource&) = delete;
    CConnectionSource& operator=(const CConnectionSource&) = delete;

    // Signals the source when Xlib already holds events read while the
    // loop's thread talked to the server (their bytes left the socket).
    void signalIfQueued();
    // True once the server closed the connection: no Xlib call may use it.
    bool lost() const { return mLost.load(); }

private:
    static void Perform(void* info);
    void watch();

    Display* mDisplay;
    CFRunLoopRef mLoop;
    CFRunLoopSourceRef mSource = nullptr;
    std::function<void()> mRead;
    int mWake[2] = {-1, -1};
    std::mutex mMutex;
    std::condition_variable mReadDone;
    bool mSignalled = false;
    bool mStop = false;
    std::atomic<bool> mLost{false};
    std::thread mWatcher;
};

} // namespace platform::x11
