#pragma once
// The Installer page that updates the firmware of every connected
// synthesizer. It owns one firmware update manager while the page is shown,
// follows it from a polling thread every 100 ms with localized texts, a
// progress bar and the device list, asks the user through sheets when the
// manager needs an answer (a 1 s timer on the main thread shows them), and
// lets the Installer go on only when the manager has ended.
//
// Threads: the Installer's main thread (entry points, timer, sheets,
// deletion), the polling thread, and the manager's own. The polling thread
// reads the manager's progress as one snapshot per poll and hands every
// change of the page's controls to the main thread as a posted event.
#include "installer/manager/CFirmwareUpdateManager.h"
#include "platform/cocoa/NSAlert.h"
#include "platform/cocoa/NSImageView.h"
#include "platform/cocoa/NSProgressIndicator.h"
#include "platform/cocoa/NSTextField.h"
#include "platform/cocoa/NSTimer.h"
#include "platform/installer/InstallerPane.h"

#include <atomic>
#include "platform/system/Condition.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace installer {

// The one manager while the page runs; null when there is none.
extern std::atomic<CFirmwareUpdateManager*> UpdateManager;
// The polling thread's request to the main thread: 0 nothing, 1 the connect
// sheet, 2 the in-use sheet. Cleared when a page is entered; the question it
// asks for is the page's (mSheetQuestion), shown only while it is open.
extern std::atomic<int> GUIIdleState;

class TalvoFlasherPane : public InstallerPane, public NSAlertDelegate {
public:
    // Makes the manager the page runs (tests put a scripted one in).
    using ManagerFactory = std::function<CFirmwareUpdateManager*(bool askUser)>;
    static void SetManagerFactory(ManagerFactory factory);

    TalvoFlasherPane(NSBundle* bundle, InstallerSection* section);
    ~TalvoFlasherPane() override;

    std::string title() override;
    void didEnterPane(InstallerSectionDirection direction) override;
    bool shouldExitPane(InstallerSectionDirection direction) override;

    // The polling thread's body.
    static void RunUpdate(TalvoFlasherPane* pane);
    void UpdaterPaneGUIIdle(NSTimer* timer);
    void ShowNoTalvoPanel(NSWindow* window, CFirmwareUpdateManager* manager);
    void ShowTalvoInUsePanel(NSWindow* window, CFirmwareUpdateManager* manager);
    void sheetDidEnd(NSAlert* alert, NSInteger returnCode, void* contextInfo);
    void alertDidEnd(NSAlert* alert, NSInteger returnCode, void* contextInfo) override;
    void setUIText(const std::string& headlineKey, const std::string& detailsKey);
    void setUIDetail(const std::string& text);
    void onRescan(NSObject* sender);

    // Outlets.
    NSTextField uiHeadlineText;
    NSTextField uiDetailsText;
    NSTextField uiTimeLeftText;
    NSTextField uiPaneDesc;
    NSTextField uiDebugOutput;
    NSImageView uiIcon;
    NSProgressIndicator uiProgressBar;
    NSWindow uiWindow; // the Installer's window the page is in (sheets attach to it)

    // Whether the polling thread has ended (tests wait for it).
    bool PollingEnded() const { return !mPolling.load(); }

private:
    std::string Localized(const std::string& key) const;
    // Runs `change` on the main thread, unless the page is gone by then.
    void OnMain(std::function<void(TalvoFlasherPane&)> change);
    void LoadImages();
    void ReleaseImages();
    void Poll();
    // Waits one poll period, or less when the page is being deleted.
    void WaitForNextPoll();
    void ShowStatus(int32_t status, CFirmwareUpdateManager& manager);
    void ShowOutcome(CFirmwareUpdateManager& manager);
    // Asks the main thread for the sheet of question `question`, asked with
    // `status`.
    void AskForSheet(int32_t status, uint32_t question);
    // Cancels the page's manager, waits for its end and deletes it.
    void EndManager();
    void SetIndeterminate(bool indeterminate, bool animate);
    void ShowSheet(NSWindow* window, CFirmwareUpdateManager* manager, const char* message, const char* text);

    [[maybe_unused]] char mVersion[24] = {};
    bool mRetriggerUpdateManager = false;
    std::unique_ptr<NSImage> icn_arvik, icn_desktop, icn_error, icn_keys, icn_mirel, icn_scanning, icn_updated,
        icn_DOupdate;
    std::unique_ptr<NSTimer> idleTimer;
    std::unique_ptr<NSAlert> theAlert;
    CFirmwareUpdateManager* mManager = nullptr; // the manager this page made, until it is deleted
    std::atomic<bool> mPolling{false};
    std::atomic<uint32_t> mSheetQuestion{0}; // the question the last sheet request is for
    // The polling thread's own life: set before it starts, cleared by it as
    // the last thing it does with the page; the destructor (on the main
    // thread) asks it to stop, wakes it and waits for it, so a page deleted
    // mid-update is never touched again.
    std::atomic<bool> mPollThreadRunning{false};
    std::atomic<bool> mStopPolling{false};
    std::mutex mStopLock; // orders the stop request against the wait between polls
    platform::Condition mStopWake;
    std::shared_ptr<int> mAlive = std::make_shared<int>(0); // posted changes hold a weak reference
};

} // namespace installer
