#pragma once
// An X window showing a cairo image: a child of a host's window (a plug-in
// editor's frame) or a top-level window of its own (an application window,
// which asks before the window manager closes it). The owner draws into an
// image and presents it; input is read from the connection as X events.
#include <X11/Xlib.h>

#include <memory>

typedef struct _cairo_surface cairo_surface_t;

namespace platform::x11 {

class CSurfaceWindow {
public:
    // Input the window selects.
    static constexpr long kEventMask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask |
                                       KeyPressMask | KeyReleaseMask;

    // Null for an empty size or a parent the server does not know.
    [[nodiscard]] static std::unique_ptr<CSurfaceWindow> OpenChild(Display* display, ::Window parent, int width, int height);
    // Mapped at (x, y) of the default screen, with a title (UTF-8).
    [[nodiscard]] static std::unique_ptr<CSurfaceWindow> OpenTopLevel(Display* display, const char* title, int x, int y, int width,
                                                        int height);
    // Destroys the window and waits until the server has: it is gone for
    // every other client when this returns.
    ~CSurfaceWindow();
    CSurfaceWindow(const CSurfaceWindow&) = delete;
    CSurfaceWindow& operator=(const CSurfaceWindow&) = delete;

    ::Window id() const { return mWindow; }
    Display* display() const { return mDisplay; }

    // Copies the image (its top-left corner at the window's) into the window.
    void present(cairo_surface_t* image);
    void resize(int width, int height);
    // Moves a top-level window to (x, y) of the screen.
    void move(int x, int y);
    void setTitle(const char* title);
    // Marks the window as belonging to another (a sheet to its document).
    void setTransientFor(const CSurfaceWindow& owner);
    // The pointer in window coordinates and the X button and modifier mask;
    // false when the pointer is on another screen.
    [[nodiscard]] bool queryPointer(int& x, int& y, unsigned int& mask) const;
    // Takes this window's next queued input or expose event (the server's
    // pending events read first); false when none is queued.
    [[nodiscard]] bool nextEvent(XEvent& event);
    // True for the window manager's request to close this window.
    bool isCloseRequest(const XEvent& event) const;

private:
    CSurfaceWindow(Display* display, ::Window window, Visual* visual, int width, int height);

    Display* mDisplay;
    ::Window mWindow;
    cairo_surface_t* mSurface;
    Atom mDeleteWindow = 0;
};

} // namespace platform::x11
