#pragma once
// Test support: the user at an X server, on a connection of the test's own:
// finds windows by title, reads the screen and sends input to windows, as a
// window manager and the server would.
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::x11::test {

class XUser {
public:
    explicit XUser(const std::string& display);
    ~XUser();
    XUser(const XUser&) = delete;
    XUser& operator=(const XUser&) = delete;

    bool connected() const { return mDisplay != nullptr; }
    Display* display() const { return mDisplay; }

    // The top-level window with this title, or 0.
    ::Window find(const std::string& title) const;
    // True while a window is shown over `window` as its sheet (transient
    // for it).
    bool sheetOver(::Window window) const;
    // The window's pixels on the screen, row by row, as 0xRRGGBB; empty when
    // the server could not read them.
    std::vector<uint32_t> pixels(::Window window, int x, int y, int width, int height) const;

    // Events sent to the window; each returns once the server has handled it.
    void button(::Window target, int type, int x, int y, unsigned int state);
    // A press and a release of the first button.
    void click(::Window target, int x, int y);
    void motion(::Window target, int x, int y, unsigned int state);
    void key(::Window target, KeySym symbol, unsigned int state);
    // What a window manager sends when the user clicks the close box.
    void close(::Window target);

private:
    std::vector<::Window> topLevel() const;
    void send(::Window target, long mask, XEvent& event);

    Display* mDisplay;
};

} // namespace platform::x11::test
