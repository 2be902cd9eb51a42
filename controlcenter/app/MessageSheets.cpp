// The application's message sheets (OK, yes/no, error) on the main window,
// the error alert before that window exists, and the about and service-mode
// windows.
#include "controlcenter/app/ControlCenterApp.h"

#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/app/Window.h"
#include "platform/carbon/Dialogs.h"
#include "platform/system/Sleep.h"
#include "plugin/util/DebugLog.h"

namespace {

using ccwindows::MessageRecord;
using ccwindows::NewString;

constexpr EventTypeSpec kMessageEvents[] = {
    {kEventClassCommand, kEventCommandProcess},
    {kEventClassWindow, kEventWindowClose},
};
constexpr uint64_t kPollMs = 50;

const char* const kSuperSecretText =
    "Super Secret Install Mode!\n In this mode, no sound banks will be flashed. You will find a new option "
    "'Install Flash Binfiles'.\n To use the mkpatchbanks function, create a folder 'flash' on the desktop\n 2) copy "
    "the source MIDI files to your patches folder\n 3) run TCC and enable super secret install mode\n and open any "
    "Talvo ZN device\n 4) go to 'burn rom banks'\n 5) select the first of the 26 banks from the repository\n    "
    "(like 'NEW STUFF\\ROM A.mid')\n 6) select 'ROM A' as target bank\n and press OK\n";

// A message window of one kind, made on first use and kept for the process.
struct MessageWindow {
    const char* name;
    OSType signature;
    size_t headlineLimit;
    size_t bodyLimit;
    SInt32 picture;
    WindowRef window = nullptr;

    WindowRef Get()
    {
        if (!window) {
            window = ccwindows::CreateWindow(name);
            ccwindows::SetEmblem(ccwindows::Control(window, signature, picture));
        }
        return window;
    }
};

MessageWindow gOkWindow{"OkWindow", 'OKWI', 256, 1024, 3};
MessageWindow gYesNoWindow{"YesNoWindow", 'YSNO', 64, 1024, 3};
MessageWindow gErrorWindow{"ErrorWindow", 'ERRO', 64, 256, 3};

void SetTexts(MessageWindow& kind, const char* headline, const char* body, bool multiline)
{
    ccwindows::SetText(ccwindows::Control(kind.window, kind.signature, 1), headline, kind.headlineLimit);
    ccwindows::SetText(ccwindows::Control(kind.window, kind.signature, 2), body, kind.bodyLimit, multiline);
}

void SetTitle(ControlRef button, const char* title)
{
    if (!button)
        return;
    CFStringRef string = NewString(title);
    SetControlTitleWithCFString(button, string);
    CFRelease(string);
}

// Shows the sheet with a handler over `record` and serves the event queue
// until a button closed it; false when polling the queue failed.
bool RunMessageSheet(WindowRef sheet, WindowRef parent, MessageRecord& record)
{
    record.window = sheet;
    EventHandlerRef handler = nullptr;
    if (sheet)
        InstallWindowEventHandler(sheet, ccwindows::MessageEventHandler, 2, kMessageEvents, &record, &handler);
    if (!sheet || ShowSheetWindow(sheet, parent) != noErr) {
        debug("Message sheet could not be shown\n");
        if (handler)
            RemoveEventHandler(handler);
        return false;
    }
    OSStatus status = noErr;
    while (!record.closed) {
        EventRef event = nullptr;
        status = ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event);
        if (status == noErr && event) {
            SendEventToEventTarget(event, GetEventDispatcherTarget());
            ReleaseEvent(event);
        }
        platform::SleepMs(kPollMs);
    }
    RemoveEventHandler(handler);
    return status == noErr || status == eventLoopTimedOutErr;
}

} // namespace

WindowRef ControlCenterApp::GetSystemWindow() const
{
    return mMainWindow ? mMainWindow->GetSystemWindow() : nullptr;
}

bool ControlCenterApp::DisplayOkMessage(const char* headline, const char* body)
{
    WindowRef sheet = gOkWindow.Get();
    SetTexts(gOkWindow, headline, body, false);
    if (mOkMessage.handler)
        RemoveEventHandler(mOkMessage.handler);
    mOkMessage.handler = nullptr;
    mOkMessage.record = {sheet, false, false};
    if (sheet) {
        InstallWindowEventHandler(sheet, ccwindows::MessageEventHandler, 2, kMessageEvents, &mOkMessage.record,
                                  &mOkMessage.handler);
        ShowSheetWindow(sheet, GetSystemWindow());
    }
    mOkMessage.shown = true;
    return mOkMessage.record.pressed;
}

void ControlCenterApp::CloseOkMessage()
{
    if (mOkMessage.shown && mOkMessage.record.window)
        HideSheetWindow(mOkMessage.record.window);
}

bool ControlCenterApp::DisplayYesNoMessage(const char* headline, const char* body, const char* yes, const char* no)
{
    WindowRef sheet = gYesNoWindow.Get();
    SetTexts(gYesNoWindow, headline, body, false);
    SetTitle(ccwindows::Control(sheet, gYesNoWindow.signature, 4), yes);
    SetTitle(ccwindows::Control(sheet, gYesNoWindow.signature, 5), no);
    MessageRecord record;
    ++mSheetsWaiting;
    RunMessageSheet(sheet, GetSystemWindow(), record);
    --mSheetsWaiting;
    return record.pressed;
}

bool ControlCenterApp::DisplayErrorMessage(const char* headline, const char* body, bool)
{
    WindowRef parent = GetSystemWindow();
    if (!parent) {
        // Before the main window exists: a standard stop alert.
        CFStringRef title = NewString(headline);
        CFStringRef text = NewString(body);
        DialogRef alert = nullptr;
        DialogItemIndex hit = 0;
        if (CreateStandardAlert(kAlertStopAlert, title, text, nullptr, &alert) == noErr)
            RunStandardAlert(alert, nullptr, &hit);
        CFRelease(title);
        CFRelease(text);
        return hit == kAlertStdAlertOKButton;
    }
    WindowRef sheet = gErrorWindow.Get();
    SetTexts(gErrorWindow, headline, body, true);
    MessageRecord record;
    ++mSheetsWaiting;
    const bool shown = RunMessageSheet(sheet, parent, record);
    --mSheetsWaiting;
    return shown;
}

bool ControlCenterApp::DisplayAbout(const char* headline, const char* body)
{
    WindowRef window = ccwindows::CreateWindow("AboutWindow");
    ccwindows::SetEmblem(ccwindows::Control(window, 'ABOT', 3));
    ccwindows::SetText(ccwindows::Control(window, 'ABOT', 1), headline, 64);
    ControlRef text = ccwindows::Control(window, 'ABOT', 2);
    ccwindows::SetText(text, body, 256, true);
    return ShowModeless(window) && text != nullptr;
}

bool ControlCenterApp::DisplaySuperSecretText()
{
    WindowRef window = ccwindows::CreateWindow("SuperSecretWindow");
    ControlRef text = ccwindows::Control(window, 'SSHI', 1);
    ccwindows::SetText(text, kSuperSecretText, 1024, true);
    return ShowModeless(window) && text != nullptr;
}

bool ControlCenterApp::ShowModeless(WindowRef window)
{
    if (!window)
        return false;
    SetWindowModality(window, kWindowModalityNone, nullptr);
    ShowWindow(window);
    mModelessWindows.push_back(window);
    return true;
}
