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

private:
    pid_t mPid = -1;
    std::string mDisplay;
};

} // namespace platform::x11::test
