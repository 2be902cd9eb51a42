#pragma once
// The application skeleton: boot-up creates the logic engine and the main
// window, Run drives the window's modal loop, shut-down deletes both. The
// concrete application derives from it and creates its own engine and
// window before the base boot-up runs.
#include "controlcenter/engine/Notification.h"

namespace Morvex::LogicEngine {
class Core;
}

namespace Morvex {

class Window;

class Application : public LogicEngine::Notification::Sink {
public:
    Application() = default;
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Boot-up, the main window's loop, shut-down: 0 after a normal run, 1
    // when boot-up failed (the loop never starts, nothing is shut down).
    [[nodiscard]] virtual int Run(int argc, char** argv);
    // Waits until Run has finished; at once when it has.
    virtual void Terminate();
    virtual void Idle() {}
    [[nodiscard]] virtual bool Bootup(bool createWindow);
    [[nodiscard]] virtual bool Shutdown();

    int GetExitCode() const { return mExitCode; }
    Window* GetMainWindow() const { return mMainWindow; }
    LogicEngine::Core* GetEngine() const { return mEngine; }
    bool IsTerminateRequested() const { return mTerminateRequested; }
    bool IsRunFinished() const { return mRunFinished; }

protected:
    int mExitCode = 0;
    Window* mMainWindow = nullptr; // owned; deleted by Shutdown, else by the destructor
    LogicEngine::Core* mEngine = nullptr; // owned; deleted by Shutdown, else by the destructor
    bool mTerminateRequested = false;
    bool mRunFinished = false;
};

} // namespace Morvex
