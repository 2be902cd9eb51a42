// Generated sequences of what a user does at the main window, and of what
// happens to the synthesizers meanwhile, on the application's real start-up,
// window, sheets and dialogs: menu commands chosen once or twice, the
// window's buttons clicked once or twice, the question on the window answered
// at once, later or not at all, quit, the user reading for seconds to
// minutes (on the virtual clock, inside the application's waits too); and at
// any step a synthesizer pulled, plugged in again (in normal operation or in
// its update mode), another one plugged in (a model the application does not
// support among them, beside the others from the start in some sequences,
// and one whose serial names no known family, booted first in some; two of
// one model whose serial numbers cannot be read, beside the others from the
// start in some sequences, one of them confirmed there), one
// swapped for another between two passes of the registry, or one pulled and
// plugged in again in one pass (mostly the unsupported one, whose warning may
// be up), the question on the window answered just before it or just after
// it, before the application's next idle tick; and the question on the
// window answered just after the synthesizer it asks about was pulled (the
// one in use, or the one confirmed on the chooser), before that tick too, and
// a button clicked or a menu command chosen just after the synthesizer the
// window shows was pulled (the one in use, or the one in the chooser's
// selected row), before that tick.
// The synthesizers are stand-ins behind the registry's records and the
// device object: on the full-stack rig a boot costs about a second of CPU
// under the sanitizers, far too much for hundreds of sequences in CI (the
// rig tests in QuestionsRigTest drive the same questions with the real one).
//
// Checked against a reference of what the user confirmed for which
// synthesizer (the one booted and in use when the user confirmed):
// - no operation runs that the user did not confirm for the synthesizer in
//   use;
// - every question sheet the user presses a button of closes;
// - the application never waits for an answer with none of its questions on
//   the screen, nor inside its own idle tick (whose boot and device changes
//   would stop while the user reads: a device event's warnings are asked,
//   not waited for), except for the boot time-out's question, which ends
//   the run: its ticks run while any other sheet is up (the README's table
//   of what the application shows and where it waits has that question as
//   the one place that waits inside the tick);
// - a boot starts only for a synthesizer the registry lists when it starts
//   (an answer pressed or a confirmation clicked after a pull, before the
//   tick saw it, starts none);
// - a boot takes only the synthesizer it was confirmed for: it sends no
//   other one into its update mode and ends with no other one in use (the
//   synthesizers are told apart by the USB location they were read at, as
//   the ones without a serial number are);
// - a device command of the menu that the window takes, given just after
//   the synthesizer in use was pulled, has the window at the chooser before
//   the application's next tick, as a pull shows;
// - settled (every question answered with one of its buttons, nothing
//   running), it is not busy, no progress sheet is left while a synthesizer
//   is there, its device commands read enabled exactly when a synthesizer is
//   booted and in use, and quit ends its run.
// A failure names its seed and the shortest sequence found that still fails
// on a fresh application.
//
// TALVO_QUESTION_SEQUENCES sets how many sequences run (default below; more
// for a soak outside CI), TALVO_QUESTION_SEED the first seed.
#include "controlcenter/app/ControlCenterWindow.h"
#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/app/tests/BootedApp.h"
#include "controlcenter/gui/ControlEx.h"
#include "controlcenter/gui/Manager.h"
#include "controlcenter/gui/RadioButton.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "platform/carbon/Menus.h"
#include "platform/carbon/Navigation.h"
#include "platform/system/HostClock.h"
#include "platform/system/ProcessExit.h"
#include "platform/system/Sleep.h"
#include "platform/system/WallClock.h"
#include "platform/system/testing/GeneratedSequences.h"
#include "platform/vstgui/CFrame.h"

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace generatedquestions {
namespace {

using namespace apptest;
using namespace platform::clock;

constexpr int kDefaultSequences = 200;
constexpr int kLongestSequence = 14;
constexpr int kSynths = 7;
constexpr uint64_t kTickMs = 50;

// What the user does, or what happens to a synthesizer, at one step.
struct Step {
    enum Kind {
        kMenu,    // a menu command: `what` indexes kMenuCommands (`mode` 1: just after the synthesizer the
                  // window shows was pulled, before the application's next idle tick)
        kClick,   // a button of the window: `what` indexes kButtons (`mode` 1: just after the synthesizer the
                  // window shows was pulled, before the application's next idle tick)
        kAnswer,  // a button of the question on the window: `what` picks it (`mode` 1: just after the
                  // synthesizer it asks about was pulled, before the application's next idle tick)
        kPull,    // synthesizer `what` pulled
        kPlug,    // synthesizer `what` plugged in (`mode` 1: in its update mode)
        kSwap,    // synthesizer `what` pulled and `mode` plugged in, in one pass
        kReplug,  // synthesizer `what` pulled and plugged in again, in one pass (a new record)
        kWait,    // the user reads (`what` seconds of it, else a tick's)
    } kind = kWait;
    int what = 0;
    int mode = 0;
    bool twice = false; // pressed twice quickly
    int ticks = 1;      // ticks before the next step
    int around = 0;     // a synthesizer's step: the question on the window answered just before (1) or after (2)
                        // it (after: before the application's next idle tick)
    int choice = 0;     // ... with this choice
};

const MenuCommand kMenuCommands[] = {ControlCenterWindow::kCommandChooser, ControlCenterWindow::kCommandFactoryRestore,
                                     ControlCenterWindow::kCommandSetName, ControlCenterWindow::kCommandBinfiles,
                                     kHICommandQuit};
const char* const kMenuNames[] = {"\"Chooser\"", "\"Restore to Factory Settings\"", "\"Set Name...\"",
                                  "\"Install Flash Binfiles\"", "Quit"};
// The commands that act on the synthesizer in use: all but quit.
bool IsDeviceCommand(MenuCommand command) { return command != kHICommandQuit; }

// A button of the window: its parameter and, for a radio button, its value.
struct Button {
    const char* name;
    const char* parameter;
    int value;
};
const Button kButtons[] = {
    {"the chooser's row 1", "ControlCenter/SelectTalvo/SelectedRow", 0},
    {"the chooser's row 2", "ControlCenter/SelectTalvo/SelectedRow", 1},
    {"the chooser's row 3", "ControlCenter/SelectTalvo/SelectedRow", 2},
    {"the chooser's confirm", "ControlCenter/SelectTalvo/SelectTalvoOK", -1},
    {"the Backup tab", "ControlCenter/Tabs/ActiveTab", 0},
    {"the Install tab", "ControlCenter/Tabs/ActiveTab", 2},
    {"Backup...", "ControlCenter/TalvoZN/TriggerBackup", -1},
    {"Restore...", "ControlCenter/TalvoZN/TriggerRestore", -1},
    {"Start", "ControlCenter/TalvoZN/BackupRestoreOK", -1},
    {"Start Update", "ControlCenter/TalvoZN/Install", -1},
};
enum { kRow1, kRow2, kRow3, kConfirm, kBackupTab, kInstallTab, kBackupButton, kRestoreButton, kStart, kStartUpdate };

// "Three" needs service (its row asks the communication question); "Four"
// is a model the application does not support (its rows and its boot warn);
// the serial of "Five" names no known family (its boot's end says so).
// "Six" and "Seven" are of "One"'s model and their information cannot be read
// in normal operation (no serial number, "Old Firmware" for a name, as the
// registry lists such a one): "Six" cannot be read in its update mode either
// (it needs service: "Unsupported Device"), "Seven" is read there.
const char* const kSerials[kSynths] = {"DR000000001", "DR000000002", "DR000000003", "DR000000004", "QR000000005",
                                       "", "DR000000007"}; // "Six"'s is never read
const char* const kNames[kSynths] = {"One", "Two", "Three", "Four", "Five", "Six", "Seven"};
constexpr int kNeedsService = 2, kUnsupported = 3, kNoFamily = 4, kUnreadable = 5, kReadInUpdateMode = 6;
// Whether the registry reads synthesizer k's information in that mode.
bool Readable(int k, bool updateMode)
{
    return k != kUnreadable && (k != kReadInUpdateMode || updateMode);
}
// The USB location synthesizer k is plugged into.
unsigned long LocationOf(int k)
{
    return 0x14100000u + unsigned(k) * 0x10000u;
}
const TalvoDeviceDefinition kUnsupportedModel = [] {
    TalvoDeviceDefinition model = kTalvoDeviceDefinitions[0];
    model.mProduct = 7;
    return model;
}();

// One sequence in three starts with "Four" listed beside "One"; one in four
// with "Five" beside and booted first (one in two boots a synthesizer
// first); one in five with "Three" beside (listed after them), confirmed
// where nothing is booted first (its question on the window); one in seven
// with "Six" in its update mode and "Seven" beside (listed last), "Six"
// confirmed where nothing is booted first (its question on the window, in
// place of "Three"'s).
bool UnsupportedBeside(uint64_t seed) { return seed % 3 == 1; }
bool NoFamilyBootedFirst(uint64_t seed) { return seed % 4 == 2; }
bool NeedsServiceBeside(uint64_t seed) { return seed % 5 == 4; }
bool UnreadableBeside(uint64_t seed) { return seed % 7 == 3; }

// What the operations are, on the stand-in device.
enum class Operation { kFactoryRestore, kInstall, kName, kBackup, kRestore, kBurn };
const char* const kOperationNames[] = {"the factory restore", "an installation", "the name", "a backup",
                                       "a restore", "a ROM burn"};

std::string DescribeEvent(const Step& step);

std::string Describe(const Step& step)
{
    const std::string event = DescribeEvent(step);
    if (step.around == 1)
        return "the user answers the question on the window (choice " + std::to_string(step.choice) + "), then " + event;
    if (step.around == 2)
        return event + ", then the user answers the question on the window (choice " + std::to_string(step.choice) + ")";
    return event;
}

std::string DescribeEvent(const Step& step)
{
    const std::string twice = step.twice ? " twice" : "";
    switch (step.kind) {
    case Step::kMenu:
        return std::string(step.mode ? "the synthesizer the window shows is pulled, then " : "") +
               "the user chooses " + kMenuNames[step.what] + twice;
    case Step::kClick:
        return std::string(step.mode ? "the synthesizer the window shows is pulled, then " : "") +
               "the user clicks a button the window shows (choice " + std::to_string(step.what) + ")" + twice;
    case Step::kAnswer:
        return std::string(step.mode ? "the synthesizer the question on the window asks about is pulled, then " : "") +
               "the user answers the question on the window (choice " + std::to_string(step.what) + ")" + twice;
    case Step::kPull: return std::string("\"") + kNames[step.what] + "\" is pulled";
    case Step::kPlug:
        return std::string("\"") + kNames[step.what] + "\" is plugged in" + (step.mode ? " in its update mode" : "");
    case Step::kSwap:
        return std::string("\"") + kNames[step.what] + "\" is swapped for \"" + kNames[step.mode] + "\"";
    case Step::kReplug: return std::string("\"") + kNames[step.what] + "\" is pulled and plugged in again";
    case Step::kWait: return step.what ? "the user reads for " + std::to_string(step.what) + " s" : "the user waits";
    }
    return "";
}

// The steps, each with what it came to when played (`played`, when given).
std::string Describe(const std::vector<Step>& steps, const std::vector<std::string>& played = {})
{
    std::ostringstream text;
    for (size_t n = 0; n < steps.size(); ++n) {
        text << "\n  " << n + 1 << ". " << Describe(steps[n]);
        if (n < played.size() && !played[n].empty())
            text << ": " << played[n];
        text << " (then " << steps[n].ticks << " ticks)";
    }
    return text.str();
}

std::vector<Step> Generate(uint64_t seed)
{
    platform::test::SeededRandom random(seed);
    std::vector<Step> steps(size_t(3 + random.below(kLongestSequence - 2)));
    for (Step& step : steps) {
        const int roll = random.below(21);
        step.kind = roll < 4    ? Step::kMenu
                    : roll < 10 ? Step::kClick
                    : roll < 15 ? Step::kAnswer
                    : roll < 16 ? Step::kPull
                    : roll < 17 ? Step::kPlug
                    : roll < 18 ? Step::kSwap
                    : roll < 19 ? Step::kReplug
                                : Step::kWait;
        switch (step.kind) {
        case Step::kMenu: step.what = random.below(int(std::size(kMenuCommands))); break;
        case Step::kClick: step.what = random.below(int(std::size(kButtons))); break;
        case Step::kAnswer:
            step.what = random.below(6);
            step.mode = random.below(4) == 0;
            break;
        case Step::kPull: step.what = random.below(kSynths); break;
        case Step::kPlug:
            step.what = random.below(kSynths);
            step.mode = random.below(2);
            break;
        case Step::kSwap:
            step.what = random.below(kSynths);
            step.mode = (step.what + 1 + random.below(kSynths - 1)) % kSynths;
            break;
        case Step::kReplug: step.what = random.below(2) == 0 ? kUnsupported : random.below(kSynths); break;
        case Step::kWait:
            // Seconds to minutes of reading, in one of two waits.
            if (random.below(2) == 0)
                step.what = random.below(3) == 0 ? 30 + random.below(150) : 2 + random.below(28);
            break;
        }
        step.twice = random.below(4) == 0;
        step.ticks = random.below(8) == 0 ? 4 + random.below(20) : 1 + random.below(3);
        if (step.kind == Step::kPull || step.kind == Step::kPlug || step.kind == Step::kSwap ||
            step.kind == Step::kReplug) {
            step.around = random.below(3);
            step.choice = random.below(6);
        }
    }
    // One click in four comes just after a pull (drawn from a stream of its
    // own, beside the sequence's other draws).
    platform::test::SeededRandom pulls(seed ^ 0xC11C);
    for (Step& step : steps)
        if (step.kind == Step::kClick)
            step.mode = pulls.below(4) == 0;
    // And one menu command in four (a stream of its own again).
    platform::test::SeededRandom menus(seed ^ 0x3E4D);
    for (Step& step : steps)
        if (step.kind == Step::kMenu)
            step.mode = menus.below(4) == 0;
    return steps;
}

// The synthesizers behind the registry's records: plugged in, pulled,
// restarted by the device object (gone, and back a moment later in the other
// mode). Each time one goes its epoch rises: what was in use of it ends.
class CSynthesizers : public ListedRecords {
public:
    struct Synth {
        bool updateMode = false;
        int epoch = 0;
        uint64_t backAtMs = 0; // a restart's return, 0 when none
        bool backInUpdateMode = false;
        TalvoDeviceInstanceInfo* record = nullptr; // while listed
    };

    // (One that restarts is plugged in already: it comes back by itself.)
    void Plug(int k, bool updateMode)
    {
        Synth& synth = mSynths[k];
        if (synth.record || synth.backAtMs)
            return;
        synth.updateMode = updateMode;
        const bool readable = Readable(k, updateMode);
        const char* name = readable ? kNames[k] : updateMode ? "Unsupported Device" : "Old Firmware";
        const int state = k == kNeedsService || (!readable && updateMode) ? 0 : !readable ? 3 : updateMode ? 4 : 5;
        synth.record = &List(k == kUnsupported ? &kUnsupportedModel : &kTalvoDeviceDefinitions[0], name,
                             readable ? kSerials[k] : "", readable ? 389 : 0, state);
        synth.record->mInBIOS = updateMode;
        synth.record->mLocationID = LocationOf(k);
    }
    void Pull(int k)
    {
        Synth& synth = mSynths[k];
        synth.backAtMs = 0;
        if (!synth.record)
            return;
        Unlist(*synth.record);
        synth.record = nullptr;
        ++synth.epoch;
    }
    // Gone at once, back in the other mode a few ticks later.
    void Restart(int k, bool intoUpdateMode, uint64_t nowMs)
    {
        if (k < 0 || !mSynths[k].record)
            return;
        Pull(k);
        mSynths[k].backAtMs = nowMs + 150 + uint64_t(k) * 100;
        mSynths[k].backInUpdateMode = intoUpdateMode;
        CountChange();
    }
    // The restarts due by now are back; true when something changed.
    bool Step(uint64_t nowMs)
    {
        bool changed = false;
        for (int k = 0; k < kSynths; ++k)
            if (mSynths[k].backAtMs && mSynths[k].backAtMs <= nowMs) {
                mSynths[k].backAtMs = 0;
                Plug(k, mSynths[k].backInUpdateMode);
                changed = true;
            }
        if (changed)
            CountChange();
        return changed;
    }
    void PullAll()
    {
        for (int k = 0; k < kSynths; ++k)
            Pull(k);
        CountChange();
    }

    // The synthesizer a record was read from (by its location), or -1.
    static int Index(const TalvoDeviceInstanceInfo& record)
    {
        for (int k = 0; k < kSynths; ++k)
            if (record.mLocationID == LocationOf(k))
                return k;
        return -1;
    }
    const Synth* Find(int k) const { return k < 0 ? nullptr : &mSynths[k]; }
    bool Present(int k) const
    {
        const Synth* synth = Find(k);
        return synth && synth->record;
    }
    bool Restarting() const
    {
        return std::any_of(std::begin(mSynths), std::end(mSynths), [](const Synth& s) { return s.backAtMs != 0; });
    }
    bool AnyPresent() const
    {
        return std::any_of(std::begin(mSynths), std::end(mSynths), [](const Synth& s) { return s.record; });
    }
    const Synth& operator[](int k) const { return mSynths[k]; }

private:
    Synth mSynths[kSynths];
};

// The device object over the stand-in synthesizers: it finds them in the
// registry's records, restarts them by mode, and runs each operation as
// three progress reports (which serve the application's events) on the one
// in use, telling the test which ran.
class CStandInDevice : public TalvoZNDevice {
public:
    CSynthesizers* synths = nullptr;
    std::function<void(Operation, int synth)> ran;
    std::function<void(int synth)> restarted; // into its update mode

    bool DetectDevice() override
    {
        const int k = Synth();
        // The synthesizer of the record it was given, not one plugged in
        // again since.
        mConnected = mInstanceInfo && synths->Present(k) && synths->Find(k)->record->mID == mInstanceInfo->mID;
        mReady = mConnected && synths->Find(k)->updateMode;
        if (mConnected) {
            (void)AnalyzeSerial(); // a serial of no known family is one of the cases
        }
        return mConnected;
    }
    bool InitializeHardware() override
    {
        if (!DetectDevice())
            return false;
        if (!mReady) {
            if (restarted)
                restarted(Synth());
            synths->Restart(Synth(), true, Now() / kNsPerMs);
        }
        mConnected = mReady = false;
        mBootPending = true;
        return true;
    }
    void Reboot() override
    {
        if (mReady)
            synths->Restart(Synth(), false, Now() / kNsPerMs);
        mConnected = mReady = false;
    }
    // The stand-in needs no new device link after a restart.
    void RebuildTDO() override {}
    int InstallFirmware(const uint8_t*, int, int, bool*, bool factoryDefaults) override
    {
        return Run(factoryDefaults ? Operation::kFactoryRestore : Operation::kInstall);
    }
    int BackupDevice(Morvex::IO::File*, int) override { return Run(Operation::kBackup); }
    int RestoreDevice(Morvex::IO::File*, int, bool) override { return Run(Operation::kRestore); }
    int BurnROMBank(const uint8_t*, int) override { return Run(Operation::kBurn); }
    bool SetDeviceName(const char*) override { return Run(Operation::kName) == kTaskOK; }

private:
    int Synth() const { return mInstanceInfo ? CSynthesizers::Index(*mInstanceInfo) : -1; }
    int Run(Operation operation)
    {
        const int k = Synth();
        ran(operation, k);
        for (int report = 0; report < 3; ++report) {
            platform::SleepMs(kTickMs);
            if (mListener)
                mListener->DisplayProgress(33.0 * report, 1);
        }
        return synths->Present(k) ? kTaskOK : kTaskLostCommunication;
    }
};

class GeneratedApp : public ControlCenterApp {
public:
    GeneratedApp() : ControlCenterApp(std::make_unique<CStandInDevice>()) {}
    CStandInDevice& StandIn() { return static_cast<CStandInDevice&>(GetDevice()); }
    // The registry keeps the stand-ins' records at every tick. While held,
    // the tick has not come yet (the test's user acts between two ticks).
    void Idle() override
    {
        if (ticksHeld)
            return;
        ListedRecords::KeepListed();
        mWaitsAtTick = GetQuestions().Waits();
        mInTick = true;
        ControlCenterApp::Idle();
        mInTick = false;
    }
    // What holds the application's idle tick while its loop runs inside it
    // (its test's timer fires there, and the window's guard holds every
    // later tick): the question it waits for there, or its own events
    // served with none; empty when it is not inside its tick.
    std::string HoldingItsTick()
    {
        if (!mInTick)
            return "";
        return GetQuestions().Waits() > mWaitsAtTick ? GetQuestions().Waited()->What() : "events served with no question";
    }
    bool ticksHeld = false;

private:
    bool mInTick = false;
    int mWaitsAtTick = 0;
};

// One sequence played on the application, from the test's timer on the
// application's own loop (which also runs inside its questions' waits and
// its operations' progress reports).
class CPlay {
public:
    CPlay(GeneratedApp& app, CSynthesizers& synths, const std::vector<Step>& steps, uint64_t seed)
        : mApp(app), mSynths(synths), mSteps(steps), mRandom(seed ^ 0x5EED), mWindow(app.GetSystemWindow()),
          mBootFirst(seed % 2 == 0), mUnsupportedBeside(UnsupportedBeside(seed)),
          mNoFamilyFirst(NoFamilyBootedFirst(seed)), mNeedsServiceBeside(NeedsServiceBeside(seed)),
          mUnreadableBeside(UnreadableBeside(seed))
    {
        mApp.StandIn().ran = [this](Operation operation, int k) { Ran(operation, k); };
        mApp.StandIn().restarted = [this](int k) { Restarted(k); };
        // Every sheet shown is counted, with the use it was shown in: a press
        // tells its sheet closed (or showing another question) from its
        // sheet still there, and what its answer confirms.
        platform::carbon::ClearSheetInput();
        mWatch = [this](WindowRef sheet) {
            ++mShows[sheet];
            mShownIn[sheet] = CurrentUse();
            if (ProgressHeadline(sheet) == "Talking to Talvo ZN")
                BootStarts();
            platform::carbon::QueueSheetInput(mWatch);
        };
        platform::carbon::QueueSheetInput(mWatch);
        platform::carbon::TakeShownNavDialogs();
        mBootsSeen = BootsEnded();
        const EventTypeSpec press = {kEventClassMouse, kEventMouseDown};
        EXPECT_EQ(InstallWindowEventHandler(mWindow, SeePress, 1, &press, this, &mPressHandler), noErr);
    }
    ~CPlay()
    {
        EXPECT_EQ(RemoveEventHandler(mPressHandler), noErr);
        if (mNavAnswerTimer) {
            EXPECT_EQ(RemoveEventLoopTimer(mNavAnswerTimer), noErr);
        }
        mApp.StandIn().ran = nullptr;
        mApp.StandIn().restarted = nullptr;
        platform::carbon::ClearSheetInput();
    }

    // Plays the steps, then settles: the first fault found, or empty.
    std::string Play()
    {
        EventLoopTimerRef timer = nullptr;
        EXPECT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0, double(kTickMs) / 1000, Timer, this, &timer), noErr);
        EXPECT_EQ(RunAppModalLoopForWindow(mWindow), noErr);
        EXPECT_EQ(RemoveEventLoopTimer(timer), noErr);
        return mFault;
    }
    // The boot's time-out ended the program.
    bool Exited() const { return mExited; }
    // What each step came to.
    const std::vector<std::string>& Played() const { return mPlayed; }
    void OnExit() { mExited = true; }

private:
    static void Timer(EventLoopTimerRef, void* self) { static_cast<CPlay*>(self)->Tick(); }

    uint64_t NowMs() const { return Now() / kNsPerMs; }
    int Value(const char* path) const { return mApp.GetEngine()->GetParameter(path)->GetValue(0); }
    std::string Text(const char* path) const { return mApp.GetEngine()->GetParameter(path)->GetValueText(0); }

    void Tick()
    {
        if (mEnded) {
            // A question asked after the end (inside a wait the end's
            // withdrawal returned to) is withdrawn too, and the loop's end
            // asked again (a wait inside the application's tick took the
            // first), so that the run ends.
            mApp.GetQuestions().CloseAll();
            EXPECT_EQ(QuitAppModalLoopForWindow(mWindow), noErr);
            return;
        }
        if (mInTick)
            return;
        mInTick = true;
        const bool held = mApp.ticksHeld;
        ReleaseHeldTicks();
        if (mSynths.Step(NowMs()))
            ListedRecords::KeepListed();
        ObserveBoots();
        CheckTheScreen();
        if (mExited) {
            End("");
        } else if (!held) {
            // (The user's next step comes after the application's tick that
            // follows an answer given before it.)
            if (!mStarted)
                Start();
            else if (NowMs() < mReadUntilMs)
                Read();
            else if (mNext < mSteps.size())
                PlaySteps();
            else
                Settle();
        }
        mInTick = false;
    }

    // What the application shows, for a fault's text.
    std::string State() const
    {
        std::ostringstream text;
        text << "page " << Value("ControlCenter/Tabs/ActiveTab") << ", rows "
             << Value("ControlCenter/SelectTalvo/NumTalvoes") << ", busy " << mApp.IsBusy() << ", boot state "
             << mApp.GetBootState() << (mApp.IsBootRunning() ? " running" : "") << ", asking "
             << (mApp.GetQuestions().Shown() ? mApp.GetQuestions().Shown()->What() : std::to_string(mApp.IsAsking()))
             << ", progress sheet " << mApp.GetProgressWindow().IsRunning();
        return text.str();
    }

    // Every sequence starts from the chooser listing "One" (and "Four" in
    // one in three, "Five" in one in four, "Three" in one in five, "Six" and
    // "Seven" in one in seven), nothing asked, nothing running;
    // one in two with "One" booted from there, or "Five" where it is listed
    // (its boot's end says it cannot tell its family: the sequence starts
    // with that on the window); else "Six" or "Three" confirmed where it is
    // listed (the sequence starts with its question on the window).
    void Start()
    {
        if (mBooting) {
            if (InUse() && !mApp.IsBusy() && (!mApp.IsAsking() || mNoFamilyFirst)) {
                mStarted = true;
                mSettleTicks = 0;
            } else if (++mSettleTicks > 400) {
                End("\"One\" did not boot (" + State() + ")");
            }
            return;
        }
        if (++mSettleTicks > 200)
            return End("the application did not come to its chooser (" + State() + ")");
        if (mApp.IsAsking()) {
            mApp.GetQuestions().CloseAll();
            return;
        }
        // (The rows are the registry's after the application's first tick.)
        if (mSettleTicks > 2 && !mApp.IsBusy() && !mApp.IsBootRunning() && Value("ControlCenter/Tabs/ActiveTab") == 4 &&
            Value("ControlCenter/SelectTalvo/NumTalvoes") ==
                1 + mUnsupportedBeside + mNoFamilyFirst + mNeedsServiceBeside + 2 * mUnreadableBeside &&
            Text("ControlCenter/SelectTalvo/Row0TalvoName") == "One" &&
            !mApp.GetProgressWindow().IsRunning()) {
            mSettleTicks = 0;
            if (mBootFirst) {
                mBooting = true;
                const int row = mNoFamilyFirst ? 1 + mUnsupportedBeside : 0; // "Five" is listed after "Four"
                ClickAt(Middle(FindButton(kButtons[kRow1 + row])), false);
                ClickAt(Middle(FindButton(kButtons[kConfirm])), false);
            } else {
                mStarted = true;
                if (mUnreadableBeside) {
                    // "Six" confirmed (listed after "Three"): its question is on the window.
                    ClickAt(Middle(FindButton(RowButton(1 + mUnsupportedBeside + mNeedsServiceBeside))), false);
                    ClickAt(Middle(FindButton(kButtons[kConfirm])), false);
                } else if (mNeedsServiceBeside) {
                    // "Three" confirmed: its question is on the window.
                    ClickAt(Middle(FindButton(kButtons[kRow1 + 1 + mUnsupportedBeside])), false);
                    ClickAt(Middle(FindButton(kButtons[kConfirm])), false);
                }
            }
        } else if (Value("ControlCenter/SelectTalvo/TalvoBooting") != 0) {
            // A reboot the last sequence started (quit before its synthesizer
            // was seen to go) waits its 30 s.
            AdvanceTo(Now() + 950 * kNsPerMs);
        }
    }

    void Fail(const std::string& fault)
    {
        if (mFault.empty())
            mFault = fault;
    }
    // Ends the run (the application's questions withdrawn first, so that
    // every wait in it returns).
    void End(const std::string& fault)
    {
        Fail(fault);
        mEnded = true;
        mApp.GetQuestions().CloseAll();
        EXPECT_EQ(QuitAppModalLoopForWindow(mWindow), noErr);
    }

    size_t BootsEnded() const
    {
        return size_t(std::count(mApp.GetBootupLog().begin(), mApp.GetBootupLog().end(), "Talvo is ready"));
    }
    // A boot's end is a new use of the synthesizer it booted: of the record
    // it found (one pulled and plugged in again between the boot's search
    // and its end, seen here after both, is not in use). It is the one the
    // boot was confirmed for.
    void ObserveBoots()
    {
        const size_t ends = BootsEnded();
        if (ends == mBootsSeen)
            return;
        mBootsSeen = ends;
        const TalvoDeviceInstanceInfo& chosen = mApp.GetChosenTalvo();
        const int k = CSynthesizers::Index(chosen);
        const CSynthesizers::Synth* synth = mSynths.Find(k);
        const bool found = synth && synth->record && synth->record->mID == chosen.mID;
        mInUse = {k, found ? synth->epoch : -1, ++mUses};
        if (k != mBootFor)
            Fail(std::string("a boot confirmed for ") + Named(mBootFor) + " ended with " + Named(k) + " in use");
    }
    // A boot starts ("Talking to Talvo ZN" shows): for the synthesizer of the
    // record its row was filled from, which the registry still lists.
    void BootStarts()
    {
        const TalvoDeviceInstanceInfo& selected = mApp.GetSelectedTalvo();
        mBootFor = CSynthesizers::Index(selected);
        const CSynthesizers::Synth* synth = mSynths.Find(mBootFor);
        if (!synth || !synth->record || !(synth->record->mID == selected.mID))
            Fail(std::string("a boot started for \"") + static_cast<const char*>(selected.mDeviceName) +
                 "\", which the registry no longer lists (" + State() + ")");
    }
    // The device object sends a synthesizer into its update mode: during a
    // boot, only the one it was confirmed for.
    void Restarted(int k)
    {
        if (mApp.IsBootRunning() && k != mBootFor)
            Fail(std::string("a boot confirmed for ") + Named(mBootFor) + " sent " + Named(k) +
                 " into its update mode");
    }
    static std::string Named(int k) { return k < 0 ? "no synthesizer" : std::string("\"") + kNames[k] + "\""; }
    std::string ProgressHeadline(WindowRef sheet) const
    {
        platform::carbon::ControlState state{};
        return platform::carbon::GetControlState(ccwindows::Control(sheet, 'PROG', 1), &state) ? state.text : "";
    }
    // The synthesizer booted and in use: it has not gone since its boot.
    bool InUse() const
    {
        const CSynthesizers::Synth* synth = mSynths.Find(mInUse.synth);
        return synth && synth->record && synth->epoch == mInUse.epoch;
    }
    // The use now, or -1 with no synthesizer in use.
    int CurrentUse() const { return InUse() ? mInUse.use : -1; }
    // True when `use` is the one now (a question shown then answers for it).
    bool StillInUse(int use) const { return use >= 0 && use == CurrentUse(); }

    // The question on the window and its sheet, when it is shown there.
    WindowRef QuestionSheet() const
    {
        CQuestion* shown = mApp.GetQuestions().Shown();
        WindowRef sheet = shown ? shown->Sheet() : nullptr;
        return sheet && IsWindowVisible(sheet) && GetSheetWindowParent(sheet) == mWindow ? sheet : nullptr;
    }

    void CheckTheScreen()
    {
        if (const auto shown = platform::carbon::TakeShownNavDialogs(); !shown.empty()) {
            mNavShown = shown.back();
            mNavShownIn = CurrentUse();
        }
        if (mApp.GetQuestions().IsAsking() && !QuestionSheet())
            return End("the application waits for an answer with none of its questions on the screen");
        // The ticks run while any sheet is up but the boot time-out's
        // question, after which the run ends: only that one is waited for
        // inside the tick (this timer firing inside the tick is the loop run
        // there).
        if (const std::string held = mApp.HoldingItsTick();
            !held.empty() && held != "\"A communication error occurred\"")
            return End("the application's idle tick holds (its ticks stop) while it waits for " + held + " (" +
                       State() + ")");
        if (mPressed && QuestionSheet() == mPressed && Shows(mPressed) == mPressedShows) {
            if (++mPressedTicks > 8)
                return End("a question's sheet did not close with its own button");
        } else {
            mPressed = nullptr;
        }
    }
    int Shows(WindowRef sheet) const
    {
        auto shown = mShows.find(sheet);
        return shown == mShows.end() ? 0 : shown->second;
    }

    // The user reads: the virtual clock moves on at each tick by most of a
    // second while a boot, a reboot's wait or a restart is under way (whose
    // ticks count), else by ten seconds (the application's ticks go on
    // meanwhile, or its wait does when it waits inside one).
    void Read()
    {
        const bool timed = mApp.IsBootRunning() || mSynths.Restarting() ||
                           Value("ControlCenter/SelectTalvo/TalvoBooting") != 0;
        AdvanceTo(std::min(Now() + (timed ? 950 : 10'000) * kNsPerMs, mReadUntilMs * kNsPerMs));
    }

    void PlaySteps()
    {
        if (mWaitTicks > 0) {
            --mWaitTicks;
            return;
        }
        const Step& step = mSteps[mNext++];
        mWaitTicks = step.ticks - 1;
        mPlaying = &mPlayed.emplace_back();
        if (step.around == 1)
            Answer(step.choice, false);
        // An answer or a click after a synthesizer's step comes before the
        // application's next tick: the ticks are held until it was served.
        mApp.ticksHeld = step.around == 2 ||
                         ((step.kind == Step::kAnswer || step.kind == Step::kClick || step.kind == Step::kMenu) &&
                          step.mode);
        PlayEvent(step);
        if (step.around == 2 && !Answer(step.choice, false))
            mApp.ticksHeld = false;
        mPlaying = nullptr;
    }
    // The synthesizer the question on the window asks about: the one in
    // use, else the one confirmed last (the chooser's question); -1 for none.
    int AskedAbout() const
    {
        return InUse() ? mInUse.synth : CSynthesizers::Index(mApp.GetSelectedTalvo());
    }
    // The synthesizer the window shows: the one in use, else the one in the
    // chooser's selected row; -1 for none.
    int ShownSynth() const
    {
        if (InUse())
            return mInUse.synth;
        const TalvoDeviceInstanceInfo* row = mApp.RowRecord(Value("ControlCenter/SelectTalvo/SelectedRow"));
        return row ? CSynthesizers::Index(*row) : -1;
    }
    // The synthesizer `k` (when there is one) is pulled.
    void PullBefore(int k)
    {
        if (k < 0)
            return;
        mSynths.Pull(k);
        ListedRecords::CountChange();
        Note(std::string("\"") + kNames[k] + "\" pulled");
    }
    // The ticks held for an answer go on once the answer was served (its
    // sheet closed or showing another question, its dialog answered), or
    // after a few of the test's ticks.
    void ReleaseHeldTicks()
    {
        if (!mApp.ticksHeld)
            return;
        // (Nothing given yet in this run: nothing to wait for.)
        if (!mAnswerServed || mAnswerServed() || ++mHeldTicks > 8) {
            if (mChooserBeforeTick && (Value("ControlCenter/Tabs/ActiveTab") != 4 ||
                                       Value("ControlCenter/SelectTalvo/TalvoSelected") != 0))
                End("a device command given after the synthesizer in use was pulled left its page up until the "
                    "next tick (" +
                    State() + ")");
            mChooserBeforeTick = false;
            mApp.ticksHeld = false;
            mHeldTicks = 0;
        }
    }
    void PlayEvent(const Step& step)
    {
        switch (step.kind) {
        case Step::kMenu:
            if (step.mode) {
                // A device command that the window takes (nothing running,
                // no question, a synthesizer booted and in use) reaches the
                // gate after the pull: the window is at the chooser before
                // the next tick, as a pull shows.
                mChooserBeforeTick = InUse() && IsDeviceCommand(kMenuCommands[step.what]) && !mApp.IsBusy() &&
                                     !mApp.IsAsking() && mApp.IsNotBusyAndBooted();
                PullBefore(ShownSynth());
                mAnswerServed = [] { return true; }; // queued: served before the test's next tick
            }
            for (int n = 0; n < (step.twice ? 2 : 1); ++n) {
                EXPECT_EQ(platform::carbon::PostWindowCommand(mWindow, kMenuCommands[step.what]), noErr);
            }
            break;
        case Step::kClick:
            if (step.mode)
                PullBefore(ShownSynth());
            Click(step);
            mAnswerServed = [] { return true; }; // the click is queued: served before the test's next tick
            break;
        case Step::kAnswer:
            if (step.mode)
                PullBefore(AskedAbout());
            if (!Answer(step.what, step.twice))
                mApp.ticksHeld = false;
            break;
        case Step::kPull:
            mSynths.Pull(step.what);
            ListedRecords::CountChange();
            break;
        case Step::kPlug:
            mSynths.Plug(step.what, step.mode == 1);
            ListedRecords::CountChange();
            break;
        case Step::kSwap:
            mSynths.Pull(step.what);
            mSynths.Plug(step.mode, false);
            ListedRecords::CountChange();
            break;
        case Step::kReplug: {
            const bool updateMode = mSynths[step.what].updateMode;
            mSynths.Pull(step.what);
            mSynths.Plug(step.what, updateMode);
            ListedRecords::CountChange();
            break;
        }
        case Step::kWait:
            if (step.what)
                mReadUntilMs = NowMs() + uint64_t(step.what) * 1000;
            break;
        }
    }
    void Note(const std::string& what)
    {
        if (mPlaying)
            *mPlaying += (mPlaying->empty() ? "" : "; ") + what;
    }

    // A click at the middle of one of the buttons the window shows now
    // (`what` picks it; with none shown, at the middle of where button
    // `what` would be: the click lands on what is there).
    void Click(const Step& step)
    {
        std::vector<CPoint> shown;
        for (const Button& button : kButtons)
            if (CView* view = FindButton(button); view && HitView(Middle(view)) == view)
                shown.push_back(Middle(view));
        CView* fallback = FindButton(kButtons[step.what % int(std::size(kButtons))]);
        if (shown.empty() && !fallback)
            return;
        const CPoint at = shown.empty() ? Middle(fallback) : shown[size_t(step.what) % shown.size()];
        ClickAt(at, step.twice);
        const CView* hit = HitView(at);
        const auto button = std::find_if(std::begin(kButtons), std::end(kButtons),
                                         [&](const Button& b) { return hit && FindButton(b) == hit; });
        Note(button != std::end(kButtons) ? button->name : "where nothing takes it");
    }
    void ClickAt(CPoint at, bool twice)
    {
        for (int n = 0; n < (twice ? 2 : 1); ++n) {
            EXPECT_EQ(platform::carbon::PostMouseEvent(mWindow, kEventMouseDown, at.x, at.y), noErr);
            EXPECT_EQ(platform::carbon::PostMouseEvent(mWindow, kEventMouseUp, at.x, at.y), noErr);
        }
    }
    // The middle of a view, in the window.
    static CPoint Middle(CView* view)
    {
        const CRect& size = view->getViewSize();
        CPoint at(size.left + size.width() / 2, size.top + size.height() / 2);
        for (CViewContainer* container = view->getParentView(); container; container = container->getParentView())
            at.offset(container->getViewSize().left, container->getViewSize().top);
        return at;
    }
    // The view a press at the point (in the window) lands on, as the
    // window's frame finds it.
    CView* HitView(CPoint where) const
    {
        CView* view = mApp.GetMainWindow()->GetManager()->GetRootContainer()->getFrame();
        while (auto* container = dynamic_cast<CViewContainer*>(view)) {
            where.offset(-container->getViewSize().left, -container->getViewSize().top);
            if (!(view = container->getViewAt(where)))
                return nullptr;
        }
        return view;
    }
    // A press on the window, seen before the window's content takes it:
    // what it lands on is what the user pressed, unless a sheet is up.
    static OSStatus SeePress(EventHandlerCallRef, EventRef event, void* self)
    {
        auto* play = static_cast<CPlay*>(self);
        HIPoint at{};
        EXPECT_EQ(GetEventParameter(event, kEventParamMouseLocation, typeHIPoint, nullptr, sizeof at, nullptr, &at), noErr);
        if (!HIWindowIsDocumentModalTarget(play->mWindow, nullptr))
            play->Pressed(play->HitView(CPoint(at.x, at.y)));
        return eventNotHandledErr;
    }
    // What the press on `view` confirms for the synthesizer in use.
    void Pressed(CView* view)
    {
        auto* control = dynamic_cast<Morvex::GUI::ControlEx*>(view);
        Morvex::LogicEngine::Core* engine = mApp.GetEngine();
        if (!control || !InUse())
            return;
        if (control->GetParameter() == engine->GetParameter("ControlCenter/TalvoZN/Install"))
            Confirm(Operation::kInstall);
        else if (control->GetParameter() == engine->GetParameter("ControlCenter/TalvoZN/BackupRestoreOK") &&
                 mChosenFile.use == mInUse.use)
            Confirm(mChosenFile.operation);
    }
    static Button RowButton(int row) { return Button{"a chooser's row", "ControlCenter/SelectTalvo/SelectedRow", row}; }
    CView* FindButton(const Button& button) const
    {
        Morvex::LogicEngine::Parameter* parameter = mApp.GetEngine()->GetParameter(button.parameter);
        std::vector<CViewContainer*> containers{mApp.GetMainWindow()->GetManager()->GetRootContainer()};
        while (!containers.empty()) {
            CViewContainer* container = containers.back();
            containers.pop_back();
            for (int i = 0; i < container->getNbViews(); ++i) {
                CView* view = container->getView(i);
                if (auto* inner = dynamic_cast<CViewContainer*>(view))
                    containers.push_back(inner);
                auto* control = dynamic_cast<Morvex::GUI::ControlEx*>(view);
                auto* radio = dynamic_cast<Morvex::GUI::RadioButton*>(view);
                if (control && control->GetParameter() == parameter &&
                    (button.value < 0 || (radio && radio->GetRadioValue() == button.value)))
                    return view;
            }
        }
        return nullptr;
    }

    // The user answers the question on the window with one of its own
    // buttons (`choice` picks which; pressed once or twice): false with none
    // there.
    bool Answer(int choice, bool twice)
    {
        const WindowRef sheet = QuestionSheet();
        if (!sheet)
            return false;
        const int presses = twice ? 2 : 1;
        if (ccwindows::Control(sheet, 'SNAM', 1)) {
            const char* const names[] = {"Stage", "B\xC3\xBChne", ""};
            const bool ok = choice % 4 != 3;
            if (ok) {
                EXPECT_EQ(platform::carbon::TypeText(ccwindows::Control(sheet, 'SNAM', 1), names[choice % 3]), noErr);
            }
            for (int n = 0; n < presses; ++n) {
                EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, ok ? kHICommandOK : kHICommandCancel), noErr);
            }
            if (ok && choice % 3 == 0 && StillInUse(mShownIn[sheet]))
                Confirm(Operation::kName);
            Note(ok ? std::string("the name sheet, \"") + names[choice % 3] + "\" and OK" : "the name sheet, Cancel");
            WatchClosing(sheet);
            return true;
        }
        for (OSType kind : {OSType('YSNO'), OSType('ERRO'), OSType('OKWI')})
            if (ccwindows::Control(sheet, kind, 1)) {
                const bool ok = kind != 'YSNO' || choice % 2 == 0;
                for (int n = 0; n < presses; ++n) {
                    EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, ok ? kHICommandOK : kHICommandCancel), noErr);
                }
                if (ok && kind == 'YSNO' && StillInUse(mShownIn[sheet]) &&
                    ControlText(sheet, 1) == "Restore to Factory Settings?")
                    Confirm(Operation::kFactoryRestore);
                Note("\"" + ControlText(sheet, 1) + "\", " + (ok ? "its first button" : "its second button"));
                WatchClosing(sheet);
                return true;
            }
        AnswerFileDialog(choice);
        mAnswerServed = [this] { return mNavAnswerTimer == nullptr; };
        return true;
    }
    void AnswerFileDialog(int choice)
    {
        using platform::carbon::NavAnswer;
        NavAnswer answer{kNavUserActionCancel, {}, ""};
        const bool backupFile = choice % 3 == 1;
        const bool firmwareFiles = !mNavShown.putFile && (mNavShown.optionFlags & kNavAllowMultipleFiles);
        if (choice % 3 != 0) {
            if (mNavShown.putFile)
                answer = {kNavUserActionSaveAs, {"/Users/tester/Documents"}, backupFile ? "New.tznbackup" : "New.txt"};
            else if (firmwareFiles)
                answer = {kNavUserActionOpen, {"/Users/tester/Desktop/flash/flash064.bin"}, ""};
            else
                answer = {kNavUserActionOpen,
                          {backupFile ? "/Users/tester/Documents/Saved.tznbackup" : "/Users/tester/notes.txt"}, ""};
        }
        // A backup file chosen for the backup or restore page of the
        // synthesizer in use: Start on that page confirms its operation.
        if (backupFile && !firmwareFiles && StillInUse(mNavShownIn))
            mChosenFile = {mNavShown.putFile ? Operation::kBackup : Operation::kRestore, mNavShownIn};
        Note(std::string("the file dialog, ") +
             (answer.action == kNavUserActionCancel ? "cancelled"
                                                    : (answer.saveName.empty() ? answer.paths[0] : answer.saveName)));
        // The answer reaches the dialog from the application's loop, as the
        // user's input does (what it asks in turn is answered at later ticks).
        mNavAnswer = answer;
        if (!mNavAnswerTimer) {
            EXPECT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0, 0, AnswerNow, this, &mNavAnswerTimer), noErr);
        }
    }
    static void AnswerNow(EventLoopTimerRef timer, void* self)
    {
        auto* play = static_cast<CPlay*>(self);
        EXPECT_EQ(RemoveEventLoopTimer(timer), noErr);
        play->mNavAnswerTimer = nullptr;
        EXPECT_TRUE(platform::carbon::AnswerNavDialog(play->mNavAnswer));
    }
    std::string ControlText(WindowRef sheet, int id) const
    {
        platform::carbon::ControlState state{};
        for (OSType kind : {OSType('YSNO'), OSType('ERRO'), OSType('OKWI')})
            if (platform::carbon::GetControlState(ccwindows::Control(sheet, kind, id), &state))
                return state.text;
        return "";
    }
    // The sheet whose button was pressed: it must close (or show another
    // question) within a few ticks.
    void WatchClosing(WindowRef sheet)
    {
        mPressed = sheet;
        mPressedShows = Shows(sheet);
        mPressedTicks = 0;
        mAnswerServed = [this, sheet, shows = mPressedShows] {
            return QuestionSheet() != sheet || Shows(sheet) != shows;
        };
    }

    // The user's confirmation of an operation for the synthesizer in use.
    void Confirm(Operation operation) { mConfirmed.push_back({operation, mInUse.use}); }
    // An operation runs: on the synthesizer in use, confirmed for it.
    void Ran(Operation operation, int k)
    {
        const std::string what = std::string(kOperationNames[int(operation)]) + " ran on " + Named(k);
        if (!InUse() || mInUse.synth != k)
            return Fail(what + ", which is not the synthesizer in use");
        auto confirmed = std::find(mConfirmed.begin(), mConfirmed.end(), Confirmation{operation, mInUse.use});
        if (confirmed == mConfirmed.end())
            return Fail(what + " without the user's confirmation for it");
        mConfirmed.erase(confirmed);
    }

    // After the last step: the user answers what is asked, then, once the
    // application is quiet, the checks, and quit.
    void Settle()
    {
        if (mQuitAt) {
            if (++mQuitTicks > 3)
                End("quit did not end the run");
            return;
        }
        if (++mSettleTicks > 2400)
            return End("the application did not settle");
        if (QuestionSheet()) {
            if (!mPressed)
                Answer(mRandom.below(6), false);
            mQuietTicks = 0;
            return;
        }
        const bool quiet = !mApp.IsBusy() && !mApp.IsAsking() && !mApp.IsBootRunning() && !mSynths.Restarting() &&
                           Value("ControlCenter/SelectTalvo/TalvoBooting") == 0;
        if (!quiet) {
            mQuietTicks = 0;
            AdvanceTo(Now() + 950 * kNsPerMs); // the waits of the boot and the reboot take seconds
            return;
        }
        if (++mQuietTicks < 3)
            return;
        CheckSettled();
        if (!mFault.empty())
            return End("");
        mQuitAt = NowMs();
        EXPECT_EQ(platform::carbon::PostWindowCommand(mWindow, kHICommandQuit), noErr);
    }
    void CheckSettled()
    {
        if (mApp.GetProgressWindow().IsRunning() && mSynths.AnyPresent())
            return Fail("a progress sheet is left with nothing running");
        const MenuCommand device[] = {ControlCenterWindow::kCommandBinfiles, ControlCenterWindow::kCommandChooser,
                                      ControlCenterWindow::kCommandFactoryRestore,
                                      ControlCenterWindow::kCommandSetName};
        for (MenuCommand command : device) {
            EventRef update = nullptr;
            EXPECT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus, 0, 0, &update), noErr);
            HICommand hi{};
            hi.commandID = command;
            EXPECT_EQ(SetEventParameter(update, kEventParamDirectObject, typeHICommand, sizeof hi, &hi), noErr);
            EXPECT_EQ(platform::carbon::SendWindowEvent(mWindow, update), noErr);
            ReleaseEvent(update);
            if (IsMenuCommandEnabled(nullptr, command) != InUse())
                return Fail(std::string("settled, the device commands read ") +
                            (InUse() ? "disabled with a synthesizer booted and in use"
                                     : "enabled with no synthesizer booted and in use"));
        }
    }

    struct InUseRecord {
        int synth = -1;
        int epoch = -1;
        int use = 0;
    };
    struct Confirmation {
        Operation operation;
        int use;
        bool operator==(const Confirmation&) const = default;
    };
    struct ChosenFile {
        Operation operation = Operation::kBackup;
        int use = -1;
    };

    GeneratedApp& mApp;
    CSynthesizers& mSynths;
    const std::vector<Step>& mSteps;
    platform::test::SeededRandom mRandom;
    WindowRef mWindow;
    const bool mBootFirst;
    const bool mUnsupportedBeside;
    const bool mNoFamilyFirst;
    const bool mNeedsServiceBeside;
    const bool mUnreadableBeside;
    int mBootFor = -1; // the synthesizer the last boot was confirmed for
    size_t mNext = 0;
    int mWaitTicks = 0;
    bool mInTick = false, mStarted = false, mEnded = false, mExited = false;
    bool mBooting = false;
    std::string mFault;
    size_t mBootsSeen = 0;
    int mUses = 0;
    InUseRecord mInUse;
    std::vector<Confirmation> mConfirmed;
    ChosenFile mChosenFile;
    platform::carbon::ShownNavDialog mNavShown{}; // the file dialog shown last
    platform::carbon::NavAnswer mNavAnswer;
    EventLoopTimerRef mNavAnswerTimer = nullptr; // until the answer is given
    EventHandlerRef mPressHandler = nullptr;
    int mNavShownIn = -1;
    WindowRef mPressed = nullptr; // the sheet whose button the user pressed, until it closes
    std::function<bool()> mAnswerServed; // the last answer given has been served
    bool mChooserBeforeTick = false;     // the held ticks end at the chooser (a device command after a pull)
    int mHeldTicks = 0;                  // the test's ticks while the application's are held
    int mPressedShows = 0, mPressedTicks = 0;
    int mSettleTicks = 0, mQuietTicks = 0, mQuitTicks = 0;
    uint64_t mQuitAt = 0;
    uint64_t mReadUntilMs = 0; // while the user reads
    std::vector<std::string> mPlayed; // what each step came to
    std::string* mPlaying = nullptr;  // while a step plays
    std::map<WindowRef, int> mShows;   // each sheet's showings
    std::map<WindowRef, int> mShownIn; // the use each sheet was last shown in
    std::function<void(WindowRef)> mWatch;
};

class GeneratedQuestions : public AppBundle {
protected:
    void SetUp() override
    {
        AppBundle::SetUp();
        ASSERT_TRUE(root.WriteFile(kPayload, GoodPackage()));
        ASSERT_TRUE(root.WriteFile("/Users/tester/Documents/Saved.tznbackup", std::string(720992, '\0')));
        ASSERT_TRUE(root.WriteFile("/Users/tester/notes.txt", "notes"));
        ASSERT_TRUE(root.WriteFile("/Users/tester/Desktop/flash/flash064.bin", std::string(35840, '\x11')));
        platform::process::SetExitHook([this](int) {
            if (mPlay)
                mPlay->OnExit();
        });
    }
    void TearDown() override
    {
        EndApp();
        platform::process::SetExitHook(nullptr);
    }

    bool StartApp()
    {
        EndApp();
        mApp = std::make_unique<GeneratedApp>();
        mApp->StandIn().synths = &mSynths;
        if (!mApp->Bootup(true) || !mApp->GetMainWindow()->Open())
            return false;
        mWindow = mApp->GetSystemWindow();
        return true;
    }
    void EndApp()
    {
        if (!mApp)
            return;
        mSynths.PullAll();
        mApp->GetQuestions().CloseAll();
        mApp->GetMainWindow()->Close();
        EXPECT_EQ(ReleaseWindow(mWindow), noErr);
        EXPECT_TRUE(mApp->Shutdown());
        mApp.reset();
        mSynths.UnlistAll();
    }

    // One sequence on the application as the last one left it (every
    // synthesizer pulled first); the first fault, or empty.
    std::string Play(const std::vector<Step>& steps, uint64_t seed)
    {
        if (!mApp && !StartApp())
            return "the application did not start";
        mSynths.PullAll();
        mSynths.Plug(0, false);
        if (UnsupportedBeside(seed))
            mSynths.Plug(kUnsupported, false);
        if (NoFamilyBootedFirst(seed))
            mSynths.Plug(kNoFamily, false);
        if (NeedsServiceBeside(seed))
            mSynths.Plug(kNeedsService, false);
        if (UnreadableBeside(seed)) {
            mSynths.Plug(kUnreadable, true);
            mSynths.Plug(kReadInUpdateMode, false);
        }
        mApp->SetSuperSecretInstallMode(seed % 3 == 0); // the install page after a boot, "BINF" shown
        std::string fault;
        bool exited = false;
        {
            CPlay play(*mApp, mSynths, steps, seed);
            mPlay = &play;
            fault = play.Play();
            exited = play.Exited();
            mPlayed = play.Played();
            mPlay = nullptr;
        }
        if (exited || !fault.empty())
            EndApp(); // the next one starts afresh
        return fault;
    }
    std::string Replay(const std::vector<Step>& steps, uint64_t seed)
    {
        EndApp();
        return Play(steps, seed);
    }

    ScopedVirtual clock{1'000'000'000, /*sleepAdvances=*/true};
    // The boot's and the reboot's waits count the wall clock's seconds.
    platform::wallclock::ScopedDate date{1772888700, "UTC0"};
    CSynthesizers mSynths;
    std::unique_ptr<GeneratedApp> mApp;
    WindowRef mWindow = nullptr;
    CPlay* mPlay = nullptr;
    std::vector<std::string> mPlayed; // what the last sequence's steps came to
};

TEST_F(GeneratedQuestions, OneQuestionAtATimeAnsweredOnceForTheSynthesizerInUse)
{
    const int sequences = platform::test::EnvironmentNumber("TALVO_QUESTION_SEQUENCES", kDefaultSequences);
    const uint64_t firstSeed = uint64_t(platform::test::EnvironmentNumber("TALVO_QUESTION_SEED", 1));
    for (int n = 0; n < sequences; ++n) {
        const uint64_t seed = firstSeed + uint64_t(n);
        const std::vector<Step> steps = Generate(seed);
        const std::string fault = Play(steps, seed);
        if (fault.empty())
            continue;
        const std::vector<std::string> played = mPlayed;
        const std::vector<Step> shortest = platform::test::Shrink<Step>(
            steps, [&](const std::vector<Step>& fewer) { return !Replay(fewer, seed).empty(); });
        const std::string alone = Replay(shortest, seed);
        ADD_FAILURE() << "seed " << seed << ": " << fault << "\nthe sequence:" << Describe(steps, played)
                      << (alone.empty() ? std::string("\n(it fails only after the sequences before it)")
                                        : "\nthe shortest that fails on a fresh application (" + alone + "):" +
                                              Describe(shortest, mPlayed));
        return;
    }
}

} // namespace
} // namespace generatedquestions
