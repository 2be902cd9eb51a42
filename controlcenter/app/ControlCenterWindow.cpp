#include "controlcenter/app/ControlCenterWindow.h"

#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/MessageWindows.h"
#include "platform/carbon/Nib.h"
#include "plugin/util/DebugLog.h"

#include <cstring>
#include <string>
#include "plugin/util/StepLog.h"

namespace {

constexpr double kServiceModeCheckDelay = 5.0;

const EventTypeSpec kModifiersChanged = {kEventClassKeyboard, kEventRawKeyModifiersChanged};

const EventTypeSpec kMainWindowEvents[] = {
    {kEventClassCommand, kEventCommandProcess},       {kEventClassCommand, kEventCommandUpdateStatus},
    {kEventClassWindow, kEventWindowClose},           kModifiersChanged,
    {kEventClassControl, kEventControlDragEnter},     {kEventClassControl, kEventControlDragLeave},
    {kEventClassControl, kEventControlDragReceive},
};

// The compatibility item's check state for the program run; the first
// status update reads it from the stored option.
bool gCompatibilityCheck = false;

void SetCompatibilityMark(bool on)
{
    debugIfRefused(SetMenuCommandMark(nullptr, ControlCenterWindow::kCommandCompatibility, on ? checkMark : 0), "SetMenuCommandMark");
}

// What the user chose from the menu; other commands are left alone.
void ProcessCommand(ControlCenterApp* app, MenuCommand command)
{
    switch (command) {
    case kHICommandAbout: app->DisplayAbout("Talvo Control Center", app->GetAppVersion()); break;
    case ControlCenterWindow::kCommandCompatibility:
        gCompatibilityCheck = !gCompatibilityCheck;
        SetCompatibilityMark(gCompatibilityCheck);
        ControlCenterApp::SetCompatibilityOption(gCompatibilityCheck);
        break;
    case ControlCenterWindow::kCommandBinfiles: app->DisplayFileReadMultipleDialog(); break;
    case ControlCenterWindow::kCommandChooser:
        app->TriggerReboot(false);
        app->RescanDevices();
        app->ShowChooserScreen();
        break;
    case ControlCenterWindow::kCommandFactoryRestore:
        // "Restore" answers for the synthesizer and the page it was asked on.
        if (app->AskYesNo("Restore to Factory Settings?",
                          "Are you sure you want to restore your Talvo ZN to the factory settings?\nAll user ROM "
                          "banks will be lost!",
                          "Restore", "Cancel") == CQuestion::kConfirmed)
            app->TriggerFactoryRestore();
        break;
    default: break;
    }
}

bool IsDeviceCommand(MenuCommand command)
{
    return command == ControlCenterWindow::kCommandBinfiles || command == ControlCenterWindow::kCommandChooser ||
           command == ControlCenterWindow::kCommandFactoryRestore || command == ControlCenterWindow::kCommandSetName;
}

// True (logged) when the application is busy, a question waits for its
// answer or (for a device command) no synthesizer is booted and in use, or
// the one in use went by what the device layer knows now (the window then
// goes to the chooser, MayActOnInUse): what `what` asks for is not done.
bool Refused(ControlCenterApp* app, const char* what, bool needsSynthesizer = false)
{
    const char* why = app->IsBusy()                                    ? "an operation is running"
                      : app->IsAsking()                                ? "a question waits for its answer"
                      : needsSynthesizer && !app->IsNotBusyAndBooted() ? "no synthesizer is in use"
                                                                       : nullptr;
    if (why)
        debug("%s refused: %s\n", what, why);
    return why != nullptr || (needsSynthesizer && !app->MayActOnInUse(what));
}

// A command for the log: its four characters, or its number.
std::string CommandName(MenuCommand command)
{
    const char code[] = {char(command >> 24), char(command >> 16), char(command >> 8), char(command), 0};
    for (int i = 0; i < 4; ++i)
        if (code[i] < 0x20 || code[i] > 0x7E)
            return std::to_string(command);
    return std::string("'") + code + "'";
}

} // namespace

ControlCenterWindow::ControlCenterWindow(ControlCenterApp* app, Morvex::LogicEngine::Core* engine)
    : Morvex::Window(app, engine)
{
}

ControlCenterWindow::~ControlCenterWindow()
{
    if (mMenuBarSet)
        ClearMenuBar(); // the menus go with the window that set them
    ReleaseNameSheet();
    if (mServiceModeCheck)
        debugIfRefused(RemoveEventLoopTimer(mServiceModeCheck), "RemoveEventLoopTimer");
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
        debugIfRefused(InstallWindowEventHandler(mWindow, ControlCenterWindowEventHandler,
                                  sizeof kMainWindowEvents / sizeof kMainWindowEvents[0], kMainWindowEvents, this,
                                  &mEventHandler), "InstallWindowEventHandler");
    for (AEEventID event : {kAEOpenDocuments, kAEOpenApplication, kAEShowPreferences})
        debugIfRefused(AEInstallEventHandler(kCoreEventClass, event, ControlCenterWindowAppleEventHandler, nullptr, false), "AEInstallEventHandler");
    // The menu bar from the interface description (the reference is kept
    // for the program's life, as the menus refer to it on the platform).
    CFStringRef nibName = CFStringCreateWithCString(nullptr, "MainWindow", kCFStringEncodingUTF8);
    IBNibRef nib = nullptr;
    if (CreateNibReference(nibName, &nib) == noErr) {
        CFStringRef menuBar = CFStringCreateWithCString(nullptr, "MainMenu", kCFStringEncodingUTF8);
        mMenuBarSet = SetMenuBarFromNib(nib, menuBar) == noErr;
        CFRelease(menuBar);
        DisposeNibReference(nib);
    }
    CFRelease(nibName);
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
            // Not while a question waits either: its wait would hold the
            // run's end until it is answered, and the answer would act on
            // the way out.
            if (!Refused(app, "The close box"))
                debugIfRefused(QuitAppModalLoopForWindow(window->GetWindowRef()), "QuitAppModalLoopForWindow");
            return noErr;
        }
        return eventNotHandledErr;
    case kEventClassKeyboard: {
        UInt32 modifiers = 0;
        debugIfRefused(GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers), "GetEventParameter");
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
                if (app->IsBusy() || app->IsAsking())
                    DisableMenuCommand(nullptr, kHICommandQuit);
                else
                    EnableMenuCommand(nullptr, kHICommandQuit);
            } else if (!Refused(app, "Menu command 'quit'")) {
                debugIfRefused(QuitAppModalLoopForWindow(window->GetWindowRef()), "QuitAppModalLoopForWindow");
            }
            return noErr;
        }
        if (IsDeviceCommand(command.commandID)) {
            // The device commands restart the synthesizer, start an operation
            // or ask a question: on only while a booted synthesizer is idle
            // and no question is on the window or waits for its turn (the
            // factory restore's own, the name sheet, a file dialog among
            // them). Every status update answers, so no earlier showing
            // leaves them on while an operation runs; one that arrives while
            // it would read disabled (an event queued before) is refused.
            if (update) {
                if (!app->IsBusy() && !app->IsAsking() && app->IsNotBusyAndBooted())
                    EnableMenuCommand(nullptr, command.commandID);
                else
                    DisableMenuCommand(nullptr, command.commandID);
                return noErr;
            }
            if (Refused(app, ("Menu command " + CommandName(command.commandID)).c_str(), true))
                return noErr;
        }
        if (!update && command.commandID == ControlCenterWindow::kCommandSetName)
            return window->OpenNameSheet() ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
        if (!update) {
            // The chosen commands are left to the base handler as well.
            ProcessCommand(app, command.commandID);
            return eventNotHandledErr;
        }
        if (command.commandID == kHICommandAbout) {
            EnableMenuCommand(nullptr, kHICommandAbout);
            return noErr;
        }
        if (command.commandID == ControlCenterWindow::kCommandCompatibility) {
            EnableMenuCommand(nullptr, command.commandID);
            gCompatibilityCheck = ControlCenterApp::GetCompatibilityOption();
            SetCompatibilityMark(gCompatibilityCheck);
            return noErr;
        }
        return eventNotHandledErr;
    }
    default:
        return eventNotHandledErr;
    }
}

OSErr ControlCenterWindowAppleEventHandler(const AppleEvent*, AppleEvent*, SRefCon) { return noErr; }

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
            debugIfRefused(ChangeMenuItemAttributes(menu, item, 0, kMenuItemAttrHidden), "ChangeMenuItemAttributes");
    } else if (found) {
        debugIfRefused(ChangeMenuItemAttributes(menu, item, kMenuItemAttrHidden, 0), "ChangeMenuItemAttributes");
    }
    if (window->GetEventHandler())
        debugIfRefused(RemoveEventTypesFromHandler(window->GetEventHandler(), 1, &kModifiersChanged), "RemoveEventTypesFromHandler");
}

namespace {

const EventTypeSpec kNameSheetEvents[] = {
    {kEventClassCommand, kEventCommandProcess},
    {kEventClassWindow, kEventWindowClose},
    {kEventClassTextField, kEventTextAccepted},
    {kEventClassTextInput, kEventTextInputFilterText},
};
constexpr OSType kNameSignature = 'SNAM';
// 32 characters and the terminator: the synthesizer's name block holds 32
// (a restore or the plug-in writes as many), and the sheet, which opens with
// the name the synthesizer holds, takes that name back unedited.
constexpr CFIndex kNameBytes = 33;

// 1 to 32 characters of 7-bit ASCII, none of them a control character.
[[nodiscard]] bool TakeName(CFStringRef text, char (&name)[kNameBytes])
{
    if (!text || !CFStringGetCString(text, name, kNameBytes, kCFStringEncodingASCII) || name[0] == 0)
        return false;
    for (const char* c = name; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            return false;
    return true;
}

} // namespace

bool ControlCenterWindow::OpenNameSheet()
{
    if (mNameSheet && mNameQuestion.IsAsked()) {
        debug("The name sheet is open already\n");
        return false;
    }
    ReleaseNameSheet();
    mNameSheet = ccwindows::CreateWindow("SetNameWindow");
    if (!mNameSheet)
        return false;
    debugIfRefused(InstallWindowEventHandler(mNameSheet, SetNameWindowEventHandler,
                              sizeof kNameSheetEvents / sizeof kNameSheetEvents[0], kNameSheetEvents, this, nullptr), "InstallWindowEventHandler");
    mNameField = ccwindows::Control(mNameSheet, kNameSignature, 1);
    if (CFStringRef name =
            CFStringCreateWithCString(nullptr, GetControlCenterApp()->GetDeviceName(), kCFStringEncodingUTF8)) {
        if (mNameField)
            debugIfRefused(SetControlData(mNameField, kControlEntireControl, kControlEditTextCFStringTag, sizeof name, &name), "SetControlData");
        CFRelease(name);
    }
    debugIfRefused(SetKeyboardFocus(mNameSheet, mNameField, kControlEntireControl), "SetKeyboardFocus");
    ControlRef label = ccwindows::Control(mNameSheet, kNameSignature, 2);
    if (label)
        debugIfRefused(ActivateControl(label), "ActivateControl");
    mNameQuestion.SetSheet(mNameSheet);
    debugIfFailed(GetControlCenterApp()->GetQuestions().Ask(mNameQuestion), "Ask");
    return label != nullptr;
}

void ControlCenterWindow::NameSheetCommand(UInt32 command)
{
    if (command != kHICommandOK && command != kHICommandCancel)
        return;
    CQuestions& questions = GetControlCenterApp()->GetQuestions();
    CFStringRef text = nullptr;
    if (command == kHICommandOK && mNameField)
        debugIfRefused(GetControlData(mNameField, kControlEntireControl, kControlEditTextCFStringTag, sizeof text, &text, nullptr), "GetControlData");
    char name[kNameBytes];
    const bool valid = TakeName(text, name);
    if (text)
        CFRelease(text);
    // One answer, which closes the sheet; a second press (OK pressed twice)
    // finds it closed.
    if (!questions.TakeOn(mNameSheet, command == kHICommandOK ? CQuestion::kConfirmed : CQuestion::kDeclined) ||
        command == kHICommandCancel)
        return;
    // The name is for the synthesizer and the page the sheet was opened on:
    // after either changed (an unplug, another boot, an operation started)
    // OK only closes the sheet.
    if (!questions.StillAsked(mNameQuestion))
        return;
    if (valid) {
        GetControlCenterApp()->TriggerSetTalvoName(name);
        return;
    }
    GetControlCenterApp()->DisplayErrorMessage(
        "Invalid Name",
        "The name you have chosen contains invalid characters.The device name may contain a space, upper or "
        "lowercase A-Z, or 0-9.",
        false);
    debugIfFailed(questions.AskAgain(mNameQuestion), "AskAgain"); // the same sheet and text again
}

void ControlCenterWindow::ReleaseNameSheet()
{
    // Its question is closed: answered, or with the others when the window
    // goes (the application closes its questions first).
    if (!mNameSheet)
        return;
    debugIfRefused(ReleaseWindow(mNameSheet), "ReleaseWindow");
    mNameSheet = nullptr;
    mNameField = nullptr;
    mNameQuestion.SetSheet(nullptr);
}

OSStatus SetNameWindowEventHandler(EventHandlerCallRef, EventRef event, void* userData)
{
    auto* window = static_cast<ControlCenterWindow*>(userData);
    if (GetEventClass(event) == kEventClassCommand && GetEventKind(event) == kEventCommandProcess) {
        HICommand command{};
        if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                              &command) == noErr)
            window->NameSheetCommand(command.commandID);
    }
    // The standard sheet behaviour stays: every event goes on.
    return eventNotHandledErr;
}
