// The pane on the fake Installer with a scripted manager: what the page
// shows for each status, the sheets and their answers, the progress text and
// when the page may be left.
#include "cmake/BuildPaths.h"
#include "installer/pane/tests/PaneHarness.h"

#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

using namespace installer;
using namespace installer::test;
namespace script = platform::cocoa::script;

namespace {

// A manager whose status, progress and texts the test sets; it ends when
// told to or when cancelled.
class ScriptedManager : public CFirmwareUpdateManager {
public:
    ScriptedManager() : CFirmwareUpdateManager(true) {}
    ~ScriptedManager() override
    {
        (void)Wait(); /* false when never started or waited for already */
        ++sDeleted;
    }
    // How many were deleted, and how many ended on a cancel.
    static inline std::atomic<int> sDeleted{0};
    static inline std::atomic<int> sCancelled{0};

    int Run() override
    {
        while (!ShallTerminate() && !mEnd) {
            if (mState == 10) {
                SetStatus(kStatusCancelled);
                ++sCancelled;
                break;
            }
            platform::SleepMs(50);
        }
        return 0;
    }
    void Set(int32_t status, uint64_t step = 0, uint64_t total = 100, const char* action = "Working",
             const char* devices = "Talvo ZN (ZNOS 1.0.5)\n")
    {
        const bool question = status == kStatusDeviceOccupied || status == kStatusAskUser;
        Publish([&](Progress& p) {
            if (!question)
                p.status = status;
            p.step = step;
            p.total = total;
            p.action = action;
            p.devices = devices;
        });
        // A question is asked as the manager asks it: its status with a new
        // question number, open until answered or settled.
        if (question)
            Ask(status, action);
    }
    // The manager settles its open question itself (what it waited for
    // came): false when its sheet is shown.
    bool Settle() { return SettleQuestion(); }
    void SetState(int32_t state) { mState = state; }
    // Runs `change` right after the n-th read of the progress from now on.
    void AfterReads(int n, std::function<void()> change)
    {
        std::lock_guard<std::mutex> lock(mHookLock);
        mReadsLeft = n;
        mAfterRead = std::move(change);
    }
    Progress GetProgress() const override
    {
        const Progress progress = CFirmwareUpdateManager::GetProgress();
        std::function<void()> change;
        {
            std::lock_guard<std::mutex> lock(mHookLock);
            if (mAfterRead && --mReadsLeft == 0)
                change = std::exchange(mAfterRead, nullptr);
        }
        if (change)
            change();
        return progress;
    }
    void End(bool okay)
    {
        mAllUpdatesOkay = okay;
        mEnd = true;
    }

private:
    std::atomic<bool> mEnd{false};
    mutable std::mutex mHookLock;
    mutable int mReadsLeft = 0;
    mutable std::function<void()> mAfterRead;
};

// The virtual clock, first in and last out: the drive moves it only while the
// manager and the polling thread both wait on it, so what a poll shows does
// not depend on how busy the machine is.
struct PaneClock {
    platform::clock::ScopedVirtual clock;
};

class TalvoFlasherPaneTest : public ::testing::Test, public PaneClock, public PaneHarness {
protected:
    void SetUp() override
    {
        PlaceBundle(TALVO_PANE_RESOURCES_DIR, "/Contents/Resources");
        TalvoFlasherPane::SetManagerFactory([this](bool askUser) {
            EXPECT_TRUE(askUser);
            ++made;
            manager = new ScriptedManager();
            return manager;
        });
        ASSERT_TRUE(installer.LoadWith(kBundlePath, [](NSBundle* bundle, InstallerSection* section) -> InstallerPane* {
            return new TalvoFlasherPane(bundle, section);
        })) << installer.Error();
        Pane()->uiProgressBar.setWindow(&window);
    }
    void TearDown() override
    {
        if (manager) {
            manager->End(false);
            Drive([&] { return Pane()->PollingEnded(); });
        }
        installer.Continue();
        TalvoFlasherPane::SetManagerFactory([](bool askUser) { return new CFirmwareUpdateManager(askUser); });
    }

    void Enter()
    {
        installer.Enter(InstallerDirectionForward);
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(Drive([&] { return Pane()->uiHeadlineText.stringValue() == Text("StatusScanning"); }));
    }
    // Sets a status and waits until the pane polled it.
    void Show(int32_t status, uint64_t step = 0, uint64_t total = 100)
    {
        manager->Set(status, step, total);
        DriveFor(250);
    }
    std::string Headline() const { return Pane()->uiHeadlineText.stringValue(); }
    std::string Progress() const { return Pane()->uiTimeLeftText.stringValue(); }
    void EndAndLeave(bool okay)
    {
        manager->End(okay);
        ASSERT_TRUE(Drive([&] { return Pane()->PollingEnded(); }));
        EXPECT_TRUE(installer.NextEnabled());
        EXPECT_TRUE(installer.Continue());
        EXPECT_EQ(UpdateManager.load(), nullptr);
        manager = nullptr;
    }

    NSWindow window;
    ScriptedManager* manager = nullptr;
    int made = 0;
};

TEST_F(TalvoFlasherPaneTest, EnteredBackwardsShowsTheErrorAndLetsTheUserGoOn)
{
    EXPECT_EQ(Pane()->title(), "Firmware Update");
    installer.Enter(InstallerDirectionBackward);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(Headline(), Text("ErrorBackwards"));
    EXPECT_EQ(Pane()->uiDetailsText.stringValue(), Text("ErrorBackwardsDetails"));
    EXPECT_EQ(Pane()->uiPaneDesc.stringValue(), Text("PaneDesc"));
    ASSERT_NE(Pane()->uiIcon.image(), nullptr);
    EXPECT_EQ(Pane()->uiIcon.image()->path(), kBundlePath + "/Contents/Resources/icn_error.png");
    EXPECT_FALSE(installer.PreviousEnabled());
    EXPECT_TRUE(installer.NextEnabled());
    EXPECT_TRUE(installer.Continue());
}

TEST_F(TalvoFlasherPaneTest, LeavingIsRefusedWhileTheUpdateRuns)
{
    Enter();
    EXPECT_FALSE(installer.PreviousEnabled());
    EXPECT_FALSE(installer.NextEnabled());
    EXPECT_FALSE(Pane()->shouldExitPane(InstallerDirectionForward));
    EXPECT_EQ(Pane()->uiIcon.image()->path(), kBundlePath + "/Contents/Resources/icn_generic.png");
    EndAndLeave(true);
    EXPECT_EQ(Headline(), Text("StatusFinished"));
    EXPECT_EQ(Progress(), "Finished updating");
    EXPECT_EQ(Pane()->uiProgressBar.doubleValue(), 100);
}

// The Installer may delete the page while the update runs (it quits), on its
// main thread: the polling thread is woken from its wait and stopped, the
// changes it posted find the page gone (AddressSanitizer sees every late
// access), and the page's manager is cancelled as the user's Cancel would,
// waited for and deleted: nothing of the installation runs on after its
// page. The page waits for nothing else: the clock moves only for the
// manager to see the cancel (its 50 ms step) and the page to see it end (its
// 100 ms look).
TEST_F(TalvoFlasherPaneTest, APageDeletedMidUpdateIsNotTouchedAgain)
{
    auto* page = new TalvoFlasherPane(Pane()->bundle(), &installer);
    page->uiProgressBar.setWindow(&window);
    page->didEnterPane(InstallerDirectionForward);
    ASSERT_NE(manager, nullptr);
    manager->Set(CFirmwareUpdateManager::kStatusUpdating, 10, 100);
    DriveFor(250);
    const int deleted = ScriptedManager::sDeleted, cancelled = ScriptedManager::sCancelled;
    const uint64_t before = platform::clock::Now();
    WhileTheClockRuns([&] { delete page; });
    EXPECT_LE(platform::clock::Now() - before, 100 * platform::clock::kNsPerMs);
    EXPECT_EQ(ScriptedManager::sCancelled, cancelled + 1);
    EXPECT_EQ(ScriptedManager::sDeleted, deleted + 1);
    EXPECT_EQ(UpdateManager.load(), nullptr);
    manager = nullptr;
    DriveFor(250); // the changes posted meanwhile run now and do nothing
}

// Every question the manager asks is shown, each time it is asked: asked
// again after Retry with the same status as before, and asked again after
// its sheet closed without an answer (the manager's AskAgain), the sheet
// comes back.
TEST_F(TalvoFlasherPaneTest, EveryQuestionAskedIsShownAgain)
{
    Enter();
    manager->SetState(5);
    Show(3);
    struct Case {
        int32_t status; // asked with
        const char* message;
        NSInteger answer;
        bool askedAgainByTheManager; // else the test asks it again, as the manager's Retry leaves it
    } cases[] = {
        {13, "Installer cannot connect to your Talvo ZN.", NSAlertFirstButtonReturn, false},
        {13, "Installer cannot connect to your Talvo ZN.", 1002, true},
        {13, "Installer cannot connect to your Talvo ZN.", NSAlertFirstButtonReturn, false},
        {11, "Talvo ZN in use?", 1002, true},
        {11, "Talvo ZN in use?", NSAlertFirstButtonReturn, false},
    };
    bool asked = false; // the manager asks the next one itself
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message) + " " + std::to_string(c.answer));
        const size_t shown = script::ShownAlerts().size();
        if (!asked)
            manager->Set(c.status);
        DriveFor(2000);
        ASSERT_EQ(script::ShownAlerts().size(), shown + 1) << "the question was not shown";
        EXPECT_EQ(script::ShownAlerts().back().messageText, c.message);
        EXPECT_TRUE(manager->IsSuspended());
        ASSERT_TRUE(script::AnswerOpenSheet(script::AlertAnswer(c.answer)));
        EXPECT_FALSE(manager->IsSuspended());
        asked = c.askedAgainByTheManager;
    }
    DriveFor(2000);
    EXPECT_EQ(script::ShownAlerts().size(), std::size(cases)) << "a sheet shown without a question";
}

// A sheet is shown only while its question is open. The manager asks, the
// poll asks the main thread for the sheet, and before the 1 s timer shows it
// the manager settles the question itself (the synthesizers came back; the
// main thread held meanwhile, as on a loaded machine): no sheet comes and
// the manager runs on. The other way round, a question whose sheet is shown
// is the user's: the manager cannot settle it. (Before, the sheet came
// whatever the manager did meanwhile, and suspended it.)
TEST_F(TalvoFlasherPaneTest, ASheetIsShownOnlyWhileItsQuestionIsOpen)
{
    Enter();
    manager->SetState(5);
    Show(3);
    mainLoopHeld = true;
    manager->Set(13);
    DriveFor(300);
    ASSERT_NE(GUIIdleState.load(), 0) << "the poll did not ask for the sheet";
    EXPECT_TRUE(manager->Settle());
    manager->Set(4);
    mainLoopHeld = false;
    DriveFor(2000);
    EXPECT_TRUE(script::ShownAlerts().empty()) << "a sheet shown for a settled question";
    EXPECT_FALSE(manager->IsSuspended());

    manager->Set(13);
    ASSERT_TRUE(Drive([] { return !script::ShownAlerts().empty(); }));
    EXPECT_TRUE(manager->IsSuspended());
    EXPECT_FALSE(manager->Settle()) << "settled while its sheet is shown";
    ASSERT_TRUE(script::AnswerOpenSheet(script::AlertAnswer(NSAlertFirstButtonReturn)));
    EXPECT_FALSE(manager->IsSuspended());
    EXPECT_TRUE(manager->Settle()); // answered: nothing is open
}

// The request for a sheet is the process's (GUIIdleState): a page whose run
// ended (the Installer quit) after its poll asked for a sheet and before its
// timer showed it left the request behind, and the next page's timer showed
// that sheet to a run that asked nothing, and suspended it. A page's timer
// now shows only a question its own manager has open.
TEST_F(TalvoFlasherPaneTest, ASheetRequestAnEarlierRunLeftIsNotShown)
{
    auto* earlier = new TalvoFlasherPane(Pane()->bundle(), &installer);
    earlier->uiProgressBar.setWindow(&window);
    earlier->didEnterPane(InstallerDirectionForward);
    ASSERT_NE(manager, nullptr);
    mainLoopHeld = true;
    manager->SetState(3);
    manager->Set(13);
    DriveFor(300);
    ASSERT_NE(GUIIdleState.load(), 0) << "the poll did not ask for the sheet";
    WhileTheClockRuns([&] { delete earlier; });
    mainLoopHeld = false;

    Enter();
    manager->Set(3);
    DriveFor(3000);
    EXPECT_TRUE(script::ShownAlerts().empty()) << "a sheet this run never asked for";
    EXPECT_FALSE(manager->IsSuspended());
}

TEST_F(TalvoFlasherPaneTest, StatusTexts)
{
    Enter();
    struct Case {
        int32_t status;
        const char* headline;
        const char* details;
        bool indeterminate;
    } cases[] = {
        {0, "StatusNone", "StatusNoneDetails", true},
        {1, "StatusScanning", "StatusScanningDetails", true},
        {2, "StatusPreparing", "StatusPreparingDetails", true},
        {3, "StatusTalkingTo", "StatusTalkingToDetails", true},
        {4, "StatusBeginningUpdate", "StatusBeginningUpdateDetails", true},
        {7, "StatusFinishedErr", "StatusFinishedErrDetails", false},
        {6, "StatusFinishing", "StatusFinishingDetails", true},
        {12, "StatusNoDevice", "StatusNoDeviceDetails", true},
        {8, "StatusError", "StatusError", false},
        {14, "StatusUserCancelled", "StatusUserCancelledDetails", false},
        {10, "StatusError", "StatusError", false},
    };
    for (const Case& c : cases) {
        Show(c.status);
        EXPECT_EQ(Headline(), Text(c.headline)) << c.status;
        EXPECT_EQ(Pane()->uiDetailsText.stringValue(), Text(c.details)) << c.status;
        EXPECT_EQ(Pane()->uiProgressBar.isIndeterminate(), c.indeterminate) << c.status;
    }
    EXPECT_EQ(Pane()->uiDebugOutput.stringValue(), "Talvo ZN (ZNOS 1.0.5)\n");
}

TEST_F(TalvoFlasherPaneTest, ProgressTextCappedAndEmptyWhileIndeterminate)
{
    Enter();
    Show(5, 0, 100);
    EXPECT_EQ(Progress(), " "); // still indeterminate
    Show(5, 40, 100);          // the first step: determinate
    EXPECT_FALSE(Pane()->uiProgressBar.isIndeterminate());
    EXPECT_EQ(Progress(), "40% complete");
    EXPECT_EQ(Pane()->uiProgressBar.doubleValue(), 40);
    Show(5, 150, 100);
    EXPECT_EQ(Progress(), "100% complete");
    Show(5, 7, 0); // no steps at all
    EXPECT_EQ(Progress(), "0% complete");
    manager->Suspend(); // as while a sheet is shown
    DriveFor(250);
    EXPECT_EQ(Progress(), " ");
}

TEST_F(TalvoFlasherPaneTest, StatusBetweenTwoPollsIsNeverShown)
{
    Enter();
    Show(3);
    ASSERT_TRUE(UntilEveryThreadSleeps()); // the poller between two polls
    manager->Set(4);
    manager->Set(3); // gone before the next poll
    DriveFor(500);
    EXPECT_FALSE(Shown("StatusBeginningUpdate"));
    EXPECT_TRUE(Shown("StatusTalkingTo"));
}

// Each poll reads the manager's progress as one snapshot: a status is shown
// with the device list published with it, and nothing of a snapshot whose
// action text is empty reaches the page.
TEST_F(TalvoFlasherPaneTest, AStatusIsShownWithTheTextsPublishedWithIt)
{
    Enter();
    Show(3);
    manager->Set(12, 0, 100, "", "not shown\n");
    DriveFor(250);
    EXPECT_EQ(Headline(), Text("StatusTalkingTo"));
    EXPECT_EQ(Pane()->uiDebugOutput.stringValue(), "Talvo ZN (ZNOS 1.0.5)\n");
    manager->Set(4, 0, 100, "Updating 1 Talvo ZN", "Talvo ZN (ZNOS 1.0.5), starting\n");
    DriveFor(250);
    EXPECT_FALSE(Shown("StatusNoDevice"));
    EXPECT_EQ(Headline(), Text("StatusBeginningUpdate"));
    EXPECT_EQ(Pane()->uiDebugOutput.stringValue(), "Talvo ZN (ZNOS 1.0.5), starting\n");
}

// The interleaving one snapshot per poll closes: the manager publishes a new
// status with an empty action text right after the n-th read of its progress,
// whichever read of a poll that is. Nothing of it reaches the page.
TEST_F(TalvoFlasherPaneTest, AChangeRightAfterAReadIsNotMixedIntoThatPoll)
{
    Enter();
    Show(3);
    for (int n = 1; n <= 5; ++n) { // a poll made of single reads took five
        SCOPED_TRACE(n);
        ScriptedManager* m = manager;
        manager->AfterReads(n, [m] { m->Set(12, 0, 100, "", "not shown\n"); });
        DriveFor(100 * n + 250);
        EXPECT_EQ(Headline(), Text("StatusTalkingTo"));
        EXPECT_EQ(Pane()->uiDebugOutput.stringValue(), "Talvo ZN (ZNOS 1.0.5)\n");
        manager->Set(3);
        DriveFor(250);
    }
    EXPECT_FALSE(Shown("StatusNoDevice"));
}

TEST_F(TalvoFlasherPaneTest, ConnectSheetKeepsTheTextsAndCancelEnds)
{
    Enter();
    Show(12);
    manager->SetState(3);
    Show(13);
    EXPECT_EQ(Headline(), Text("StatusNoDevice")); // unchanged
    ASSERT_TRUE(Drive([] { return !script::ShownAlerts().empty(); }));
    const script::ShownAlert& shown = script::ShownAlerts().back();
    EXPECT_EQ(shown.messageText, "Installer cannot connect to your Talvo ZN.");
    EXPECT_NE(shown.informativeText.find("\"- USB Update Mode -\""), std::string::npos);
    EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Retry", "Cancel"}));
    EXPECT_TRUE(shown.sheet);
    EXPECT_TRUE(manager->IsSuspended());
    DriveFor(250);
    EXPECT_EQ(Progress(), " ");

    ASSERT_TRUE(script::AnswerOpenSheet(script::AlertAnswer(NSAlertSecondButtonReturn)));
    EXPECT_FALSE(manager->IsSuspended());
    ASSERT_TRUE(Drive([&] { return Pane()->PollingEnded(); }));
    EXPECT_EQ(Headline(), Text("StatusUserCancelled"));
    EXPECT_EQ(Progress(), "Update cancelled");
    EXPECT_EQ(Pane()->uiProgressBar.doubleValue(), 0);
    EXPECT_TRUE(installer.Continue());
    manager = nullptr;
}

TEST_F(TalvoFlasherPaneTest, InUseSheetRetryClaimsAgain)
{
    Enter();
    Show(11);
    EXPECT_EQ(Headline(), Text("StatusDeviceOccupied"));
    ASSERT_TRUE(Drive([] { return !script::ShownAlerts().empty(); }));
    EXPECT_EQ(script::ShownAlerts().back().messageText, "Talvo ZN in use?");
    ASSERT_TRUE(script::AnswerOpenSheet(script::AlertAnswer(NSAlertFirstButtonReturn)));
    EXPECT_EQ(manager->GetState(), 1);
    EXPECT_EQ(manager->GetCurrentStatus(), CFirmwareUpdateManager::kStatusNone);
    EXPECT_FALSE(manager->IsSuspended());
    EndAndLeave(false);
    EXPECT_EQ(Headline(), Text("StatusFinishedErr"));
    EXPECT_EQ(Progress(), "Update not successful.");
}

TEST_F(TalvoFlasherPaneTest, SheetReturnCodes)
{
    Enter();
    manager->SetState(3);
    manager->Set(12);
    struct Case {
        NSInteger code;
        int32_t state;
    } cases[] = {{1002, 3}, {NSAlertFirstButtonReturn, 2}, {NSAlertSecondButtonReturn, 10}};
    for (const Case& c : cases) {
        manager->Suspend();
        Pane()->sheetDidEnd(nullptr, c.code, manager);
        EXPECT_FALSE(manager->IsSuspended()) << c.code;
        EXPECT_EQ(manager->GetState(), c.state) << c.code;
    }
}

} // namespace
