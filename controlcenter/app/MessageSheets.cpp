// The application's message sheets (OK, yes/no, error) on the main window,
// each a question of its own, the error alert before that window exists, and
// the about and service-mode windows.
#include "controlcenter/app/ControlCenterApp.h"

#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/app/RegistryRecords.h"
#include "controlcenter/app/Window.h"
#include "platform/carbon/Dialogs.h"
#include "plugin/util/DebugLog.h"

#include <functional>
#include <string>
#include "plugin/util/StepLog.h"

namespace {

using ccwindows::NewString;

constexpr EventTypeSpec kMessageEvents[] = {
    {kEventClassCommand, kEventCommandProcess},
    {kEventClassWindow, kEventWindowClose},
};

const char* const kSuperSecretText =
    "Super Secret Install Mode!\n In this mode, no sound banks will be flashed. You will find a new option "
    "'Install Flash Binfiles'.\n To use the mkpatchbanks function, create a folder 'flash' on the desktop\n 2) copy "
    "the source MIDI files to your patches folder\n 3) run TCC and enable super secret install mode\n and open any "
    "Talvo ZN device\n 4) go to 'burn rom banks'\n 5) select the first of the 26 banks from the repository\n    "
    "(like 'NEW STUFF\\ROM A.mid')\n 6) select 'ROM A' as target bank\n and press OK\n";

[[nodiscard]] OSStatus MessageButtons(EventHandlerCallRef, EventRef event, void* userData);

// A message window of one kind, made on first use and kept for the process.
// Its buttons answer the question shown in it; a press while none is (a
// second press queued behind the first) is dropped.
struct MessageWindow {
    const char* name;
    OSType signature;
    size_t headlineLimit;
    size_t bodyLimit;
    bool multiline;
    WindowRef window = nullptr;
    CQuestions* shownBy = nullptr; // while a question is shown in it

    WindowRef Get()
    {
        if (!window) {
            window = ccwindows::CreateWindow(name);
            ccwindows::SetEmblem(ccwindows::Control(window, signature, 3));
            if (window)
                debugIfRefused(InstallWindowEventHandler(window, MessageButtons, 2, kMessageEvents, this, nullptr), "InstallWindowEventHandler");
        }
        return window;
    }
};

MessageWindow gOkWindow{"OkWindow", 'OKWI', 256, 1024, false};
MessageWindow gYesNoWindow{"YesNoWindow", 'YSNO', 64, 1024, false};
MessageWindow gErrorWindow{"ErrorWindow", 'ERRO', 64, 256, true};

// 'ok  ' confirms, 'not!' declines; every other command and the close box
// are left to others.
OSStatus MessageButtons(EventHandlerCallRef, EventRef event, void* userData)
{
    auto* kind = static_cast<MessageWindow*>(userData);
    if (GetEventClass(event) != kEventClassCommand || GetEventKind(event) != kEventCommandProcess)
        return eventNotHandledErr;
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                          &command) != noErr ||
        (command.commandID != kHICommandOK && command.commandID != kHICommandCancel))
        return eventNotHandledErr;
    const auto answer = command.commandID == kHICommandOK ? CQuestion::kConfirmed : CQuestion::kDeclined;
    if (kind->shownBy)
        debugIfFailed(kind->shownBy->TakeOn(kind->window, answer), "TakeOn");
    else
        debug("%s: a press after its question closed is dropped\n", kind->name);
    return noErr;
}

void SetTitle(ControlRef button, const char* title)
{
    if (!button)
        return;
    CFStringRef string = NewString(title);
    debugIfRefused(SetControlTitleWithCFString(button, string), "SetControlTitleWithCFString");
    CFRelease(string);
}

// A message as a question: its texts (and the yes/no sheet's button titles)
// go into the window of its kind when it comes to be shown. A warning asks
// about what it warns of (`stillThere`) instead of the synthesizer and page.
class CMessage : public CQuestion {
public:
    CMessage(MessageWindow& kind, CQuestions& questions, const char* headline, const char* body,
             const char* yes = nullptr, const char* no = nullptr, std::function<bool()> stillThere = {})
        : CQuestion(std::string("\"") + (headline ? headline : "") + "\"", kind.Get()), mKind(kind),
          mQuestions(questions), mHeadline(headline ? headline : ""), mBody(body ? body : ""),
          mYes(yes ? yes : ""), mNo(no ? no : ""), mStillThere(std::move(stillThere))
    {
    }

protected:
    const char* Changed(const Occasion& occasion) const override
    {
        if (!mStillThere)
            return CQuestion::Changed(occasion);
        return mStillThere() ? nullptr : "what it warns of";
    }
    [[nodiscard]] bool Show(WindowRef parent) override
    {
        ccwindows::SetText(ccwindows::Control(Sheet(), mKind.signature, 1), mHeadline.c_str(), mKind.headlineLimit);
        ccwindows::SetText(ccwindows::Control(Sheet(), mKind.signature, 2), mBody.c_str(), mKind.bodyLimit,
                           mKind.multiline);
        if (&mKind == &gYesNoWindow) {
            SetTitle(ccwindows::Control(Sheet(), mKind.signature, 4), mYes.c_str());
            SetTitle(ccwindows::Control(Sheet(), mKind.signature, 5), mNo.c_str());
        }
        mKind.shownBy = &mQuestions;
        if (CQuestion::Show(parent))
            return true;
        mKind.shownBy = nullptr;
        return false;
    }
    void Hide() override
    {
        mKind.shownBy = nullptr;
        CQuestion::Hide();
    }

private:
    MessageWindow& mKind;
    CQuestions& mQuestions;
    std::string mHeadline, mBody, mYes, mNo;
    std::function<bool()> mStillThere;
};

} // namespace

WindowRef ControlCenterApp::GetSystemWindow() const
{
    return mMainWindow ? mMainWindow->GetSystemWindow() : nullptr;
}

bool ControlCenterApp::DisplayOkMessage(const char* headline, const char* body)
{
    if (mOkMessage)
        mQuestions.Close(*mOkMessage);
    mOkMessage = std::make_unique<CMessage>(gOkWindow, mQuestions, headline, body);
    mOkPressTaken = false;
    debugIfFailed(mQuestions.Ask(*mOkMessage), "Ask");
    return false;
}

void ControlCenterApp::CloseOkMessage()
{
    if (mOkMessage)
        mQuestions.Close(*mOkMessage);
}

ControlCenterApp::OkMessageState ControlCenterApp::GetOkMessage() const
{
    if (!mOkMessage)
        return {};
    return {mOkMessage->Sheet(), OkMessagePressed(), !mOkMessage->IsAsked()};
}

bool ControlCenterApp::OkMessagePressed() const
{
    return mOkMessage && !mOkPressTaken && mOkMessage->GetAnswer() == CQuestion::kConfirmed;
}

bool ControlCenterApp::DisplayYesNoMessage(const char* headline, const char* body, const char* yes, const char* no)
{
    CMessage question(gYesNoWindow, mQuestions, headline, body, yes, no);
    return mQuestions.AskAndWait(question) == CQuestion::kConfirmed;
}

CQuestion::Answer ControlCenterApp::AskYesNo(const char* headline, const char* body, const char* yes, const char* no)
{
    CMessage question(gYesNoWindow, mQuestions, headline, body, yes, no);
    const CQuestion::Answer answer = mQuestions.AskAndWait(question);
    return answer != CQuestion::kNoAnswer && mQuestions.StillAsked(question) ? answer : CQuestion::kNoAnswer;
}

namespace {

// Before the main window exists: a standard stop alert; true when its OK
// button was hit.
[[nodiscard]] bool StopAlert(const char* headline, const char* body)
{
    CFStringRef title = NewString(headline);
    CFStringRef text = NewString(body);
    DialogRef alert = nullptr;
    DialogItemIndex hit = 0;
    if (CreateStandardAlert(kAlertStopAlert, title, text, nullptr, &alert) == noErr)
        debugIfRefused(RunStandardAlert(alert, nullptr, &hit), "RunStandardAlert");
    CFRelease(title);
    CFRelease(text);
    return hit == kAlertStdAlertOKButton;
}

} // namespace

bool ControlCenterApp::DisplayErrorMessage(const char* headline, const char* body, bool)
{
    if (!GetSystemWindow())
        return StopAlert(headline, body);
    CMessage question(gErrorWindow, mQuestions, headline, body);
    return mQuestions.AskAndWait(question) != CQuestion::kNoAnswer;
}

void ControlCenterApp::Warn(const char* headline, const char* body, const TalvoDeviceInstanceInfo& synthesizer)
{
    if (!GetSystemWindow()) {
        debugIfFailed(StopAlert(headline, body), "StopAlert");
        return;
    }
    std::erase_if(mWarnings, [](const Warning& warning) { return !warning.question->IsAsked(); });
    // A warning follows its synthesizer, not the registry's record of it: one
    // that is asked already stands for a new record of it (plugged in again
    // while the user reads), and is shown while a record of it is listed.
    for (const Warning& asked : mWarnings)
        if (asked.headline == headline && registryrecords::SameSynthesizer(asked.synthesizer, synthesizer)) {
            debug("\"%s\" is asked already for this synthesizer\n", headline);
            return;
        }
    mWarnings.push_back({headline, synthesizer,
                         std::make_unique<CMessage>(gErrorWindow, mQuestions, headline, body, nullptr, nullptr,
                                                    [synthesizer] {
                                                        return registryrecords::SynthesizerListed(synthesizer);
                                                    })});
    debugIfFailed(mQuestions.Ask(*mWarnings.back().question), "Ask");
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
    debugIfRefused(SetWindowModality(window, kWindowModalityNone, nullptr), "SetWindowModality");
    ShowWindow(window);
    mModelessWindows.push_back(window);
    return true;
}
