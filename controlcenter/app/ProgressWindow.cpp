/*
 * Shows the progress sheet and keeps its bar current. Start builds the window, finds its controls
 * and installs a timer, whose callback runs Idle to copy the application's progress level to the
 * bar. The bar therefore moves only while the event loop runs. Stop removes the timer and releases
 * the window; Start and the destructor call it first if either is left.
 */
#include "controlcenter/app/ProgressWindow.h"

#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/MessageWindows.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/StepLog.h"

namespace {

constexpr OSType kSignature = 'PROG';
constexpr size_t kTextLimit = 48;
constexpr EventTimerInterval kRefresh = 0.1;

} // namespace

CCProgressWindow::CCProgressWindow(ControlCenterApp* app) : mApp(app) {}

CCProgressWindow::~CCProgressWindow()
{
    if (mWindow || mTimer)
        Stop();
}

void CCProgressWindow::Start(bool keepBar, const char* headline)
{
    // A sheet of an earlier Start that was never stopped goes first.
    if (mWindow || mTimer)
        Stop();
    // Set after the Stop above, which leaves both flags the other way round.
    mStopped = false;
    mRunning = true;
    WindowRef parent = mApp->GetSystemWindow();
    mWindow = ccwindows::CreateWindow("ProgressWindow");
    // A null window gives null controls, which the text, emblem and bar steps skip.
    mHeadline = ccwindows::Control(mWindow, kSignature, 1);
    mDetails = ccwindows::Control(mWindow, kSignature, 2);
    mBar = ccwindows::Control(mWindow, kSignature, 3);
    mPicture = ccwindows::Control(mWindow, kSignature, 4);
    if (!keepBar && mBar) {
        const Boolean off = false, on = true;
        debugIfRefused(SetControlData(mBar, kControlEntireControl, kControlProgressBarIndeterminateTag, sizeof off, &off), "SetControlData");
        debugIfRefused(SetControlData(mBar, kControlEntireControl, kControlProgressBarAnimatingTag, sizeof on, &on), "SetControlData");
    }
    if (headline)
        ccwindows::SetText(mHeadline, headline, kTextLimit);
    ccwindows::SetEmblem(mPicture);
    // The first firing is due at once, the next ones every 0.1 s. The timer holds a plain pointer
    // to this object, so it must be removed before the object goes.
    const OSStatus timer =
        InstallEventLoopTimer(GetCurrentEventLoop(), 0, kRefresh, CCProgressWindowIdleTimerProc, this, &mTimer);
    if (timer != noErr)
        debug("InstallEventLoopTimer returned error code %d\n", int(timer));
    // Without a window the timer still runs, and Idle updates only the shown value.
    if (mWindow)
        debugIfRefused(ShowSheetWindow(mWindow, parent), "ShowSheetWindow");
    // A question shown on the window stays in front of it: the user reads
    // and answers it while the progress goes on behind.
    if (CQuestion* shown = mApp->GetQuestions().Shown(); shown && shown->Sheet())
        BringToFront(shown->Sheet());
}

void CCProgressWindow::Stop()
{
    mStopped = true;
    mRunning = false;
    // The timer goes before the window, because Idle writes to a bar that the window owns.
    if (mTimer)
        debugIfRefused(RemoveEventLoopTimer(mTimer), "RemoveEventLoopTimer");
    mTimer = nullptr;
    if (mWindow) {
        debugIfRefused(HideSheetWindow(mWindow), "HideSheetWindow");
        debugIfRefused(ReleaseWindow(mWindow), "ReleaseWindow");
    }
    mWindow = nullptr;
    // The controls went with their window; cleared, they turn a later SetHeadline or SetDetails
    // into a no-op.
    mHeadline = mDetails = mBar = mPicture = nullptr;
}

void CCProgressWindow::SetHeadline(const char* text) { ccwindows::SetText(mHeadline, text, kTextLimit); }

void CCProgressWindow::SetDetails(const char* text) { ccwindows::SetText(mDetails, text, kTextLimit); }

void CCProgressWindow::Idle()
{
    mShownValue = mApp->GetProgressLevel();
    if (mBar)
        SetControl32BitValue(mBar, SInt16(mShownValue));
}

void CCProgressWindowIdleTimerProc(EventLoopTimerRef, void* window)
{
    static_cast<CCProgressWindow*>(window)->Idle();
}
