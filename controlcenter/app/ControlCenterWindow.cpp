#include "controlcenter/app/ControlCenterWindow.h"

#include "controlcenter/app/ControlCenterApp.h"
#include "plugin/util/DebugLog.h"

namespace {

constexpr double kServiceModeCheckDelay = 5.0;

const EventTypeSpec kModifiersChanged = {kEventClassKeyboard, kEventRawKeyModifiersChanged};

const EventTypeSpec kMainWindowEvents[] = {
    {kEventClassCommand, kEventCommandProcess},       {kEventClassCommand, kEventCommandUpdateStatus},
    {kEventClassWindow, kEventWindowClose},           kModifiersChanged,
    {kEventClassControl, kEventControlDragEnter},     {kEventClassControl, kEventControlDragLeave},
    {kEventClassControl, kEventControlDragReceive},
};

bool IsDeviceCommand(MenuCommand command)
{
    return command == ControlCenterWindow::kCommandBinfiles || command == ControlCenterWindow::kCommandChooser ||
           command == ControlCenterWindow::kCommandFactoryRestore || command == ControlCenterWindow::kCommandSetName;
}

} // namespace

ControlCenterWindow::ControlCenterWindow(ControlCenterApp* app, Morvex::LogicEngine::Core* engine)
    : Morvex::Window(app, engine)
{
}

ControlCenterWindow::~ControlCenterWindow()
{
    if (mServiceModeCheck)
        RemoveEventLoopTimer(mServiceModeCheck);
}

ControlCenterApp* ControlCenterWindow::GetControlCenterApp() const
{
    return static_cast<ControlCenterApp*>(GetApp());
}

bool ControlCenterWindow::Open()
{
    const bool opened = Morvex::Window::Open();
    mKeyState = 0;
    if (mWindow)
        InstallWindowEventHandler(mWindow, ControlCenterWindowEventHandler,
                                  sizeof kMainWindowEvents / sizeof kMainWindowEvents[0], kMainWindowEvents, this,
                                  &mEventHandler);
    const bool timer = InstallEventLoopTimer(GetCurrentEventLoop(), kServiceModeCheckDelay, 0,
                                             ControlCenterWindowPostBootup, this, &mServiceModeCheck) == noErr;
    return opened && timer;
}

OSStatus ControlCenterWindowEventHandler(EventHandlerCallRef, EventRef event, void* userData)
{
    auto* window = static_cast<ControlCenterWindow*>(userData);
    ControlCenterApp* app = window->GetControlCenterApp();
    switch (GetEventClass(event)) {
    case kEventClassWindow:
        if (GetEventKind(event) == kEventWindowClose) {
            if (!app->IsBusy())
                QuitAppModalLoopForWindow(window->GetWindowRef());
            return noErr;
        }
        return eventNotHandledErr;
    case kEventClassKeyboard: {
        UInt32 modifiers = 0;
        GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers);
        window->AddKeys(modifiers);
        return eventNotHandledErr;
    }
    case kEventClassCommand: {
        HICommand command{};
        OSStatus status = GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                                            nullptr, &command);
        if (status != noErr) {
            debug("GetEventParameter returned error code %d\n", int(status));
            return status;
        }
        const bool update = GetEventKind(event) == kEventCommandUpdateStatus;
        if (command.commandID == kHICommandQuit) {
            if (update) {
                if (app->IsBusy())
                    DisableMenuCommand(nullptr, kHICommandQuit);
                else
                    EnableMenuCommand(nullptr, kHICommandQuit);
            } else if (!app->IsBusy()) {
                QuitAppModalLoopForWindow(window->GetWindowRef());
            }
            return noErr;
        }
        if (update && command.commandID == kHICommandAbout) {
            EnableMenuCommand(nullptr, kHICommandAbout);
            return noErr;
        }
        if (update && IsDeviceCommand(command.commandID) && app->IsNotBusyAndBooted()) {
            EnableMenuCommand(nullptr, command.commandID);
            return noErr;
        }
        return eventNotHandledErr;
    }
    default:
        return eventNotHandledErr;
    }
}

void ControlCenterWindowPostBootup(EventLoopTimerRef, void* userData)
{
    auto* window = static_cast<ControlCenterWindow*>(userData);
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    const bool found = GetIndMenuItemWithCommandID(nullptr, ControlCenterWindow::kCommandBinfiles, 1, &menu,
                                                   &item) == noErr;
    if (window->WasKeyComboPressed()) {
        debug("Super-secret install mode triggered\n");
        window->GetControlCenterApp()->TriggerSuperSecretInstallMode();
        if (found)
            ChangeMenuItemAttributes(menu, item, 0, kMenuItemAttrHidden);
    } else if (found) {
        ChangeMenuItemAttributes(menu, item, kMenuItemAttrHidden, 0);
    }
    if (window->GetEventHandler())
        RemoveEventTypesFromHandler(window->GetEventHandler(), 1, &kModifiersChanged);
}
