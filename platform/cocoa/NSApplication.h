#pragma once
// The application object and its main loop. The main loop is the main
// thread's run loop, waiting for posted events and the loop's timers;
// terminate: ends it (here NSApplicationMain returns
// instead of the process exiting, so a test can go on).
#include "platform/cocoa/NSObject.h"
#include "platform/cocoa/NSPanel.h"

#include <functional>
#include <memory>

class NSApplication : public NSObject {
public:
    static NSApplication* sharedApplication();
    // Runs the main loop until terminate: is sent.
    void run();
    void terminate(NSObject* sender);
    bool isRunning() const { return mRunning; }
    // Whether terminate: was sent (read by tests). A terminate: sent while
    // no loop runs stands for the process's end and stays; a test that sent
    // it forgets it with clearTerminated, so the next test finds the
    // application as the process started.
    bool terminated() const { return mTerminated; }
    void clearTerminated() { mTerminated = false; }

    // The window that sheets attach to; null when there is none (a sheet
    // then opens on its own).
    NSWindow* mainWindow() const { return mMainWindow; }
    void setMainWindow(NSWindow* window) { mMainWindow = window; }
    // Ends the sheet that `sheet` runs, handing returnCode to whoever began
    // it; nothing when the window runs no sheet.
    void endSheet(NSWindow* sheet, NSInteger returnCode);

private:
    NSWindow* mMainWindow = nullptr;
    bool mRunning = false;
    bool mTerminated = false;
};

extern NSApplication* NSApp;

// Loads the main interface, then runs the main loop; returns 0 after
// terminate:, 1 when there is no main interface.
int NSApplicationMain(int argc, const char* argv[]);

namespace platform::cocoa {
// The program's main interface file: a loader that makes its objects (the
// returned object owns them) and connects outlets and actions.
using InterfaceLoader = std::unique_ptr<NSObject> (*)();
void SetMainInterface(InterfaceLoader loader);

// The user's input to a running application: queued from any thread and
// handled in order on the main loop (clicks, key presses scripted by tests).
void PostEvent(std::function<void()> event);
// Serves posted events on the main run loop outside run (a host whose main
// loop is not the application's, such as the Installer hosting a pane).
void ServeEventsOnMainLoop(bool serve);
} // namespace platform::cocoa
