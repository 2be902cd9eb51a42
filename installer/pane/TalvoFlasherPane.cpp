#include "installer/pane/TalvoFlasherPane.h"

#include "platform/cocoa/NSApplication.h"
#include "platform/cocoa/NSThread.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <algorithm>
#include <cstdio>
#include <syslog.h>
#include <thread>

namespace installer {

std::atomic<CFirmwareUpdateManager*> UpdateManager{nullptr};
std::atomic<int> GUIIdleState{0};

namespace {

constexpr uint64_t kPollMs = 100;
constexpr double kIdleTimerSeconds = 1.0;
// How long a page deleted mid-installation waits for the cancelled manager
// to end (its update threads at their safe points, the restarts under way).
constexpr uint64_t kEndWaitSeconds = 120;

TalvoFlasherPane::ManagerFactory& Factory()
{
    static TalvoFlasherPane::ManagerFactory factory = [](bool askUser) {
        return new CFirmwareUpdateManager(askUser);
    };
    return factory;
}

// How a status changes the progress bar.
enum class Bar { Unchanged, Spinning, Indeterminate, Determinate };

struct StatusView {
    int32_t status;
    const char* headline; // null: the texts stay
    const char* details;
    Bar bar;
    int sheet; // the GUIIdleState request for a question asked with this status, 0 for none
};

// Status 7 picks its texts by the outcome; any status not listed shows
// "StatusError".
constexpr StatusView kStatusViews[] = {
    {CFirmwareUpdateManager::kStatusNone, "StatusNone", "StatusNoneDetails", Bar::Spinning, 0},
    {CFirmwareUpdateManager::kStatusScanning, "StatusScanning", "StatusScanningDetails", Bar::Spinning, 0},
    {CFirmwareUpdateManager::kStatusPreparing, "StatusPreparing", "StatusPreparingDetails", Bar::Spinning, 0},
    {CFirmwareUpdateManager::kStatusTalkingTo, "StatusTalkingTo", "StatusTalkingToDetails", Bar::Unchanged, 0},
    {CFirmwareUpdateManager::kStatusBeginningUpdate, "StatusBeginningUpdate", "StatusBeginningUpdateDetails",
     Bar::Indeterminate, 0},
    {CFirmwareUpdateManager::kStatusUpdating, "StatusUpdating", "StatusUpdatingDetails", Bar::Unchanged, 0},
    {CFirmwareUpdateManager::kStatusFinishing, "StatusFinishing", "StatusFinishingDetails", Bar::Spinning, 0},
    {CFirmwareUpdateManager::kStatusDeviceOccupied, "StatusDeviceOccupied", "StatusDeviceOccupiedDetails",
     Bar::Unchanged, 2},
    {CFirmwareUpdateManager::kStatusNoDevice, "StatusNoDevice", "StatusNoDeviceDetails", Bar::Spinning, 0},
    {CFirmwareUpdateManager::kStatusAskUser, nullptr, nullptr, Bar::Determinate, 1},
    {CFirmwareUpdateManager::kStatusCancelled, "StatusUserCancelled", "StatusUserCancelledDetails", Bar::Determinate,
     0},
};

// The sheet of a question asked with `status` (the GUIIdleState request), 0
// for none.
int SheetFor(int32_t status)
{
    const auto* view = std::find_if(std::begin(kStatusViews), std::end(kStatusViews),
                                    [&](const StatusView& v) { return v.status == status; });
    return view != std::end(kStatusViews) ? view->sheet : 0;
}

} // namespace

void TalvoFlasherPane::SetManagerFactory(ManagerFactory factory) { Factory() = std::move(factory); }

// The page's views, named by their outlets as in the page layout
// ("TalvoFlasherPane.layout" among the resources).
TalvoFlasherPane::TalvoFlasherPane(NSBundle* bundle, InstallerSection* section) : InstallerPane(bundle, section)
{
    const std::pair<NSView*, const char*> outlets[] = {
        {&uiIcon, "uiIcon"},           {&uiHeadlineText, "uiHeadlineText"}, {&uiDetailsText, "uiDetailsText"},
        {&uiPaneDesc, "uiPaneDesc"},   {&uiProgressBar, "uiProgressBar"},   {&uiTimeLeftText, "uiTimeLeftText"},
        {&uiDebugOutput, "uiDebugOutput"},
    };
    for (const auto& [view, name] : outlets) {
        view->setIdentifier(name);
        contentView()->addSubview(view);
    }
    uiProgressBar.setWindow(&uiWindow);
}

TalvoFlasherPane::~TalvoFlasherPane()
{
    // Runs on the main thread, as the Installer deletes its pages: no posted
    // change runs meanwhile, and one posted before finds the page gone. The
    // request wakes the polling thread from its wait between polls, so it
    // ends without the clock moving and without the main thread.
    {
        std::lock_guard<std::mutex> lock(mStopLock);
        mStopPolling = true;
    }
    mStopWake.notify_all();
    while (mPollThreadRunning.load(std::memory_order_acquire))
        platform::Yield();
    if (idleTimer)
        idleTimer->invalidate();
    EndManager();
}

// The page goes while its manager may still run (the Installer quits
// mid-installation): the installation is cancelled as the user's Cancel
// would, so its update threads stop at their safe points and the
// synthesizers it switched that are whole are started again, and the
// manager is deleted once it ended. A manager that does not end within the
// wait is left running (its thread uses it) and logged.
void TalvoFlasherPane::EndManager()
{
    CFirmwareUpdateManager* manager = mManager;
    if (!manager)
        return;
    if (!manager->IsTerminated())
        manager->UserWishesToCancel();
    const uint64_t until = platform::clock::Now() + kEndWaitSeconds * platform::clock::kNsPerSec;
    while (!manager->IsTerminated() && platform::clock::Now() < until)
        platform::SleepMs(kPollMs);
    if (!manager->IsTerminated()) {
        platform::log::Writef(platform::log::Channel::Console, LOG_ERR,
                              "TalvoFlasher: the firmware update did not end within %llu s of the page's end",
                              static_cast<unsigned long long>(kEndWaitSeconds));
        return;
    }
    platform::log::LogIfFailed(manager->Wait(), "Wait");
    delete manager;
    mManager = nullptr;
    CFirmwareUpdateManager* expected = manager;
    UpdateManager.compare_exchange_strong(expected, nullptr);
}

std::string TalvoFlasherPane::Localized(const std::string& key) const
{
    return bundle()->localizedStringForKey(key, "", "");
}

void TalvoFlasherPane::OnMain(std::function<void(TalvoFlasherPane&)> change)
{
    std::weak_ptr<int> alive = mAlive;
    platform::cocoa::PostEvent([alive, this, change = std::move(change)] {
        if (alive.lock())
            change(*this);
    });
}

std::string TalvoFlasherPane::title() { return Localized("PaneTitle"); }

void TalvoFlasherPane::LoadImages()
{
    auto load = [&](const char* name) { return NSImage::initWithContentsOfFile(bundle()->pathForImageResource(name)); };
    icn_arvik = load("icn_arvik");
    icn_desktop = load("icn_desktop");
    icn_error = load("icn_error");
    icn_mirel = load("icn_mirel");
    icn_keys = load("icn_keys");
    icn_scanning = load("icn_scanning");
    icn_updated = load("icn_updated");
    icn_DOupdate = load("icn_generic");
}

void TalvoFlasherPane::ReleaseImages()
{
    uiIcon.setImage(nullptr);
    for (auto* image : {&icn_arvik, &icn_desktop, &icn_error, &icn_mirel, &icn_keys, &icn_scanning, &icn_updated,
                        &icn_DOupdate})
        image->reset();
}

void TalvoFlasherPane::didEnterPane(InstallerSectionDirection direction)
{
    theAlert.reset();
    LoadImages();
    mRetriggerUpdateManager = false;
    setPreviousEnabled(false);
    uiProgressBar.setUsesThreadedAnimation(true);
    uiProgressBar.setIndeterminate(true);
    uiPaneDesc.setStringValue(Localized("PaneDesc"));

    if (direction == InstallerDirectionBackward) {
        setUIText("ErrorBackwards", "ErrorBackwardsDetails");
        setNextEnabled(true);
        uiIcon.setImage(icn_error.get());
        return;
    }
    // A request an earlier page left (its run ended before its timer came)
    // is none of this run's.
    GUIIdleState = 0;
    idleTimer = NSTimer::scheduledTimerWithTimeInterval(
        kIdleTimerSeconds, [this](NSTimer* timer) { UpdaterPaneGUIIdle(timer); }, true);
    CFirmwareUpdateManager* manager = Factory()(true);
    mManager = manager;
    UpdateManager = manager;
    platform::log::LogIfFailed(manager->Start(true), "Start");
    mPolling = true;
    mPollThreadRunning = true;
    if (!NSThread::detachNewThread([this] { RunUpdate(this); })) {
        mPolling = false;
        mPollThreadRunning = false;
    }
}

bool TalvoFlasherPane::shouldExitPane(InstallerSectionDirection)
{
    CFirmwareUpdateManager* manager = UpdateManager;
    if (!manager)
        return true;
    // The polling thread reads the manager to its end: both must be over.
    if (!manager->IsTerminated() || mPolling)
        return false;
    platform::log::LogIfFailed(manager->Wait(), "Wait");
    delete manager;
    mManager = nullptr;
    UpdateManager = nullptr;
    ReleaseImages();
    if (idleTimer) {
        idleTimer->invalidate();
        idleTimer.reset();
    }
    return true;
}

void TalvoFlasherPane::setUIText(const std::string& headlineKey, const std::string& detailsKey)
{
    uiHeadlineText.setStringValue(Localized(headlineKey));
    uiDetailsText.setStringValue(Localized(detailsKey));
}

void TalvoFlasherPane::setUIDetail(const std::string& text) { uiDetailsText.setStringValue(text); }

void TalvoFlasherPane::onRescan(NSObject*) {}

void TalvoFlasherPane::RunUpdate(TalvoFlasherPane* pane)
{
    pane->Poll();
    pane->mPollThreadRunning.store(false, std::memory_order_release);
}

void TalvoFlasherPane::SetIndeterminate(bool indeterminate, bool animate)
{
    OnMain([indeterminate, animate](TalvoFlasherPane& pane) {
        pane.uiProgressBar.setIndeterminate(indeterminate);
        if (animate)
            pane.uiProgressBar.startAnimation(static_cast<InstallerPane*>(&pane));
    });
}

void TalvoFlasherPane::Poll()
{
    CFirmwareUpdateManager& manager = *UpdateManager.load();
    OnMain([](TalvoFlasherPane& pane) {
        pane.setUIText("StatusScanning", "StatusScanningDetails");
        pane.uiIcon.setImage(pane.icn_DOupdate.get());
        pane.uiProgressBar.startAnimation(static_cast<InstallerPane*>(&pane));
        pane.setNextEnabled(false);
        pane.uiTimeLeftText.setStringValue(" ");
    });
    // The bar's kind as this thread last set it.
    bool indeterminate = true;
    int32_t lastStep = 0;
    int32_t lastStatus = -1;
    uint32_t lastQuestion = 0;
    while (!manager.IsTerminated() && !mStopPolling) {
        // One snapshot per poll: the status is shown with the texts and
        // counts the manager published with it.
        const CFirmwareUpdateManager::Progress progress = manager.GetProgress();
        const auto step = int32_t(progress.step);
        const auto total = int32_t(progress.total);
        // No steps at all shows nothing done rather than a division by zero.
        const double percent = total != 0 ? 100.0 * step / total : 0.0;
        // Every question asked, the first time or again, is shown: a new
        // question number asks for its sheet, whatever the status did.
        if (progress.question != lastQuestion) {
            lastQuestion = progress.question;
            AskForSheet(progress.status, progress.question);
        }
        if (step != lastStep) {
            if (step > 0 && progress.status == CFirmwareUpdateManager::kStatusUpdating && indeterminate) {
                indeterminate = false;
                SetIndeterminate(false, false);
            }
            lastStep = step;
        }
        if (!progress.action.IsEmpty()) {
            double value = percent;
            std::string text;
            if (indeterminate || manager.IsSuspended() || GUIIdleState != 0) {
                value = 0;
                text = " ";
            } else {
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, "%d%% complete", percent > 100 ? 100 : int(percent));
                text = buffer;
            }
            const std::string list = static_cast<const char*>(progress.devices);
            OnMain([value, text, list](TalvoFlasherPane& pane) {
                pane.uiProgressBar.setDoubleValue(value);
                pane.uiTimeLeftText.setStringValue(text);
                pane.uiDebugOutput.setStringValue(list);
            });
            const int32_t status = progress.status;
            if (status != lastStatus) {
                lastStatus = status;
                ShowStatus(status, manager);
                const auto* view = std::find_if(std::begin(kStatusViews), std::end(kStatusViews),
                                                [&](const StatusView& v) { return v.status == status; });
                if (view == std::end(kStatusViews) || view->bar == Bar::Determinate)
                    indeterminate = false;
                else if (view->bar != Bar::Unchanged)
                    indeterminate = true;
            }
        } else {
            OnMain([percent](TalvoFlasherPane& pane) { pane.uiProgressBar.setDoubleValue(percent); });
        }
        WaitForNextPoll();
    }
    // Stopped because the page goes: the manager may still run, and the
    // page ends it (EndManager); nothing is shown.
    if (manager.IsTerminated())
        ShowOutcome(manager);
    // Posted last: once it ran, every change of this thread is on the page.
    OnMain([](TalvoFlasherPane& pane) { pane.mPolling = false; });
}

void TalvoFlasherPane::WaitForNextPoll()
{
    std::unique_lock<std::mutex> lock(mStopLock);
    platform::WaitFor(mStopWake, lock, kPollMs * platform::clock::kNsPerMs, [this] { return mStopPolling.load(); });
}

void TalvoFlasherPane::ShowStatus(int32_t status, CFirmwareUpdateManager& manager)
{
    if (status == CFirmwareUpdateManager::kStatusFinished) {
        const bool okay = manager.AllUpdatesOkay();
        OnMain([okay](TalvoFlasherPane& pane) {
            pane.setUIText(okay ? "StatusFinished" : "StatusFinishedErr",
                           okay ? "StatusFinishedDetails" : "StatusFinishedErrDetails");
            pane.uiProgressBar.setIndeterminate(false);
        });
        return;
    }
    const auto* view = std::find_if(std::begin(kStatusViews), std::end(kStatusViews),
                                    [&](const StatusView& v) { return v.status == status; });
    if (view == std::end(kStatusViews)) {
        OnMain([](TalvoFlasherPane& pane) {
            pane.setUIText("StatusError", "StatusError");
            pane.uiProgressBar.setIndeterminate(false);
        });
        return;
    }
    const StatusView shown = *view;
    OnMain([shown](TalvoFlasherPane& pane) {
        if (shown.headline)
            pane.setUIText(shown.headline, shown.details);
        switch (shown.bar) {
        case Bar::Unchanged: break;
        case Bar::Spinning:
            pane.uiProgressBar.setIndeterminate(true);
            pane.uiProgressBar.startAnimation(static_cast<InstallerPane*>(&pane));
            break;
        case Bar::Indeterminate: pane.uiProgressBar.setIndeterminate(true); break;
        case Bar::Determinate: pane.uiProgressBar.setIndeterminate(false); break;
        }
    });
}

// The sheet's number is stored before the request: the timer that sees the
// request reads this number or a later one.
void TalvoFlasherPane::AskForSheet(int32_t status, uint32_t question)
{
    const int sheet = SheetFor(status);
    if (!sheet)
        return;
    mSheetQuestion = question;
    GUIIdleState = sheet;
}

void TalvoFlasherPane::ShowOutcome(CFirmwareUpdateManager& manager)
{
    manager.Terminate();
    const bool okay = manager.AllUpdatesOkay();
    const bool cancelled = manager.GetCurrentStatus() == CFirmwareUpdateManager::kStatusCancelled;
    OnMain([okay, cancelled](TalvoFlasherPane& pane) {
        pane.uiProgressBar.setIndeterminate(false);
        pane.uiTimeLeftText.setStringValue("Finished updating");
        pane.setNextEnabled(true);
        if (okay) {
            pane.setUIText("StatusFinished", "StatusFinishedDetails");
            pane.uiProgressBar.setDoubleValue(100);
        } else {
            pane.uiProgressBar.setDoubleValue(0);
            if (cancelled) {
                pane.setUIText("StatusUserCancelled", "StatusUserCancelledDetails");
                pane.uiTimeLeftText.setStringValue("Update cancelled");
            } else {
                pane.setUIText("StatusFinishedErr", "StatusFinishedErrDetails");
                pane.uiTimeLeftText.setStringValue("Update not successful.");
            }
        }
    });
}

// A sheet is shown only while its question is open: the manager may settle
// it on its own (the synthesizers came) between the poll's request and this
// timer, up to a second later, and then goes on; a sheet shown after that
// would stop a running update for a question nobody asks any more. So the
// question is taken from the manager first (TakeQuestion: still open, and
// the manager suspended with it, in one step against its own settling), and
// the sheet is the one of the status it was asked with. A request the manager
// does not know as open (settled, asked again since, or left by an earlier
// page's run) shows nothing.
void TalvoFlasherPane::UpdaterPaneGUIIdle(NSTimer*)
{
    CFirmwareUpdateManager* manager = UpdateManager;
    if (!manager || GUIIdleState.exchange(0) == 0)
        return;
    const uint32_t question = mSheetQuestion;
    const int sheet = SheetFor(manager->TakeQuestion(question));
    if (sheet == 1)
        ShowNoTalvoPanel(uiProgressBar.window(), manager);
    else if (sheet == 2)
        ShowTalvoInUsePanel(uiProgressBar.window(), manager);
    else
        platform::log::Writef(platform::log::Channel::Console, LOG_INFO,
                              "TalvoFlasher: question %u is settled; its sheet is not shown", unsigned(question));
}

void TalvoFlasherPane::ShowSheet(NSWindow* window, CFirmwareUpdateManager* manager, const char* message,
                                 const char* text)
{
    theAlert = std::make_unique<NSAlert>();
    theAlert->setAlertStyle(NSWarningAlertStyle);
    theAlert->addButtonWithTitle("Retry");
    theAlert->addButtonWithTitle("Cancel");
    theAlert->setMessageText(message);
    theAlert->setInformativeText(text);
    theAlert->beginSheetModalForWindow(window, this, manager);
}

void TalvoFlasherPane::ShowNoTalvoPanel(NSWindow* window, CFirmwareUpdateManager* manager)
{
    ShowSheet(window, manager, "Installer cannot connect to your Talvo ZN.",
              "Detach all cables from your Talvo ZN. Press and hold the EXIT button located left to the display "
              "while plugging in the power connector. Keep holding EXIT until the display shows \"- USB Update "
              "Mode -\". Connect your Talvo ZN to a USB port of this Mac and retry to update.");
}

void TalvoFlasherPane::ShowTalvoInUsePanel(NSWindow* window, CFirmwareUpdateManager* manager)
{
    ShowSheet(window, manager, "Talvo ZN in use?",
              "Talvo ZN is in use by the Talvo Control Plug-In or the Talvo Control Center. Please close all host "
              "applications and the Talvo Control Center.");
}

void TalvoFlasherPane::alertDidEnd(NSAlert* alert, NSInteger returnCode, void* contextInfo)
{
    sheetDidEnd(alert, returnCode, contextInfo);
}

void TalvoFlasherPane::sheetDidEnd(NSAlert*, NSInteger returnCode, void* contextInfo)
{
    auto* manager = static_cast<CFirmwareUpdateManager*>(contextInfo);
    if (returnCode == NSAlertFirstButtonReturn)
        manager->UserWishesToRetry();
    else if (returnCode == NSAlertSecondButtonReturn)
        manager->UserWishesToCancel();
    else
        manager->AskAgain(); // not answered: resumed, and the question comes back
}

} // namespace installer
