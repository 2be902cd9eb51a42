#pragma once
// The application's main window: the framework window plus the answers to
// the menu commands and the close box that need the application, and the
// check, five seconds after opening, that switches the service mode on when
// the user held its modifier keys.
#include "controlcenter/app/Questions.h"
#include "controlcenter/app/Window.h"
#include "platform/carbon/AppleEvents.h"
#include "platform/carbon/Controls.h"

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

    [[nodiscard]] bool Open() override;
    ControlCenterApp* GetControlCenterApp() const;
    EventHandlerRef GetEventHandler() const { return mEventHandler; }
    bool WasKeyComboPressed() const { return (mKeyState & kServiceModeKeys) == kServiceModeKeys; }
    void AddKeys(UInt32 modifiers) { mKeyState |= modifiers & kServiceModeKeys; }

    // The sheet in which the user types the device's new name, with the
    // current name in its field, asked as a question of the window; true
    // when its label control was found. False while it is asked already.
    [[nodiscard]] bool OpenNameSheet();
    // The sheet's buttons, one answer: OK takes a name of 1 to 32 printable
    // ASCII characters (the name goes to the synthesizer's flash) and starts
    // the set-name operation, else "Invalid Name" and the sheet again;
    // Cancel closes it. OK after the synthesizer in use or the page changed
    // since the sheet opened closes it and does nothing else.
    void NameSheetCommand(UInt32 command);
    WindowRef GetNameSheet() const { return mNameSheet; }
    ControlRef GetNameField() const { return mNameField; }

private:
    // A closed sheet is released at the next opening or with the window,
    // not inside its own handler.
    void ReleaseNameSheet();

    UInt32 mKeyState = 0;
    WindowRef mNameSheet = nullptr;
    ControlRef mNameField = nullptr;
    CQuestion mNameQuestion{"The name sheet"};
    bool mMenuBarSet = false;
    EventHandlerRef mEventHandler = nullptr;
    EventLoopTimerRef mServiceModeCheck = nullptr; // fires once
};

[[nodiscard]] OSStatus ControlCenterWindowEventHandler(EventHandlerCallRef next, EventRef event, void* userData);
void ControlCenterWindowPostBootup(EventLoopTimerRef timer, void* userData);
[[nodiscard]] OSStatus SetNameWindowEventHandler(EventHandlerCallRef next, EventRef event, void* userData);
// "odoc", "oapp" and "sope": accepted, nothing to do.
[[nodiscard]] OSErr ControlCenterWindowAppleEventHandler(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
