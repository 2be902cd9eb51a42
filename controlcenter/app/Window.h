#pragma once
// A Carbon document window whose whole content is the GUI built from the
// editor description. Open makes the window, its event handler, a 0.05 s
// idle timer and the root frame; Run opens it and runs its application-
// modal loop, the application's main loop, until something quits it.
#include "platform/carbon/MacWindows.h"
#include "platform/carbon/Menus.h"
#include "platform/vstgui/PluginGUIEditor.h"

namespace Morvex::IO {
class Resource;
}
namespace Morvex::LogicEngine {
class Core;
}
namespace Morvex::GUI {
class Manager;
}

namespace Morvex {

class Application;

class Window : public PluginGUIEditor {
public:
    Window(Application* app, LogicEngine::Core* engine);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Application* GetApp() const { return static_cast<Application*>(getEffect()); }
    GUI::Manager* GetManager() const { return mManager; }
    WindowRef GetWindowRef() const { return mWindow; }
    // The toolkit window, parent of every sheet (null before Open).
    WindowRef GetSystemWindow() const { return mWindow; }

    // Opens, runs the modal loop, then removes the idle timer and releases
    // the window; true.
    [[nodiscard]] virtual bool Run(bool unused);
    virtual void Terminate() {}
    // Carbon failures are logged and end Open early; the answer is true.
    [[nodiscard]] virtual bool Open();
    // Before Open: the GUI manager's frame size decides the window's size.
    [[nodiscard]] virtual bool LoadFromXML(const char* resourceName);
    [[nodiscard]] virtual bool LoadFromXML(Morvex::IO::Resource& resource);
    // Deletes the root frame and forgets the Carbon window.
    virtual void Close();
    // Called by the idle timer: the application's Idle and the editor's
    // idle, skipped while an earlier tick's work still runs.
    virtual void Idle();

protected:
    GUI::Manager* mManager;
    WindowRef mWindow = nullptr;
    int mIdleGuard = 0;
    EventLoopTimerRef mIdleTimer = nullptr;
};

void WindowIdleTimerProc(EventLoopTimerRef timer, void* userData);
[[nodiscard]] OSStatus WindowEventHandler(EventHandlerCallRef next, EventRef event, void* userData);

} // namespace Morvex
