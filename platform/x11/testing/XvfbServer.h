#pragma once
// Test support: a virtual X server (Xvfb) of this test's own, on a display
// number the server picks, stopped when the object goes.
#include <string>
#include <sys/types.h>

namespace platform::x11::test {

class XvfbServer {
public:
    // One screen of the given size, 24 bits deep.
    explicit XvfbServer(int width = 320, int height = 240);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // False when no server could be started (Xvfb missing).
    bool running() const { return !mDisplay.empty(); }
    // ":N", for XOpenDisplay and DISPLAY.
    const std::string& display() const { return mDisplay; }

    // The process's server, started at the first call (at that call's size)
    // and stopped when the process ends: for tests whose windows use the
    // connection kept for the process's life (SharedDisplay), which a
    // server of the test's own would leave tied to a server gone.
    static XvfbServer& ForProcess(int width, int height);

private:
    pid_t mPid = -1;
    std::string mDisplay;
};

} // namespace platform::x11::test
