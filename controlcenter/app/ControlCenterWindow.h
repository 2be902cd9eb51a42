#pragma once
// The application's main window: the framework window plus the answers to
// the menu commands and the close box that need the application, and the
// check, five seconds after opening, that switches the service mode on when
// the user held its modifier keys.
#include "controlcenter/app/Window.h"

class ControlCenterApp;

class ControlCenterWindow : public Morvex::Window {
public:
    // Control + Option + Shift, held during the first five seconds.
    static constexpr UInt32 kServiceModeKeys = controlKey | optionKey | shiftKey;
    static constexpr MenuCommand kCommandBinfiles = 0x42494E46; // 'BINF'
    static constexpr MenuCommand kCommandChooser = 300;
    static constexpr MenuCommand kCommandFactoryRestore = 301;
    static constexpr MenuCommand kCommandSetName = 302;
    static constexpr MenuCommand kCommandCompatibility = 0x5750434D; // 'WPCM'


    ControlCenterWindow(ControlCenterApp* app, Morvex::LogicEngine::Core* engine);
    ~ControlCenterWindow() override;

    bool Open() override;
    ControlCenterApp* GetControlCenterApp() const;
    EventHandlerRef GetEventHandler() const { return mEventHandler; }
    bool WasKeyComboPressed() const { return (mKeyState & kServiceModeKeys) == kServiceModeKeys; }
    void AddKeys(UInt32 modifiers) { mKeyState |= modifiers & kServiceModeKeys; }

private:
    UInt32 mKeyState = 0;
    EventHandlerRef mEventHandler = nullptr;
    EventLoopTimerRef mServiceModeCheck = nullptr; // fires once
};

OSStatus ControlCenterWindowEventHandler(EventHandlerCallRef next, EventRef event, void* userData);
void ControlCenterWindowPostBootup(EventLoopTimerRef timer, void* userData);
