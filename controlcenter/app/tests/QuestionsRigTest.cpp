// The application's questions and what they arm, on the full-stack rig
// through the main window: the application's idle ticks run from the window's
// timer wherever its events are served (the test's loop, a question's wait, a
// transfer's progress reports). A question (the factory restore's, the name
// sheet, a file dialog) answers for the synthesizer and the page it was asked
// on: answered after an unplug, after a replug and boot, or during an
// operation it does nothing and says so in the log; the flash and the pages
// are as without the answer. The chooser's question answers for its rows. A
// bin-file install armed for a synthesizer goes with it; an operation's
// success text follows the task that ran; the device commands are off from
// the confirmation of a chooser row and while a question waits; a
// confirmation that starts no boot leaves no selection; a synthesizer
// plugged in during a transfer is read after it.
#include "controlcenter/app/ControlCenterWindow.h"
#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/app/tests/AppOnRig.h"
#include "controlcenter/app/tests/WindowOnRig.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "drivers/common/DeviceIdentities.h"
#include "platform/carbon/Menus.h"
#include "platform/carbon/Navigation.h"
#include "platform/system/FileRoot.h"
#include "platform/system/ProcessExit.h"
#include "platform/system/WallClock.h"
#include "sim/talvo/VendorProtocol.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace apptest;

// The application as it runs: its idle on the main window's timer; a hook at
// every progress report of a device operation and at every idle tick (where
// the user acts while the application waits in a question of its own).
class ServedApp : public ControlCenterApp {
public:
    void DisplayProgress(double percent, double secondsLeft) override
    {
        if (onProgress)
            onProgress();
        ControlCenterApp::DisplayProgress(percent, secondsLeft);
    }
    void Idle() override
    {
        if (ticksHeld) // the next tick has not come yet
            return;
        if (onIdle)
            onIdle();
        if (beforeTick)
            beforeTick();
        ControlCenterApp::Idle();
    }
    std::function<void()> onProgress;
    std::function<void()> onIdle;
    std::function<void()> beforeTick; // the test's registry changes, before the tick sees the registry
    bool ticksHeld = false;
};

// A model the application does not support (the registry lists only the
// supported ones): the test gives a synthesizer's record this definition.
const TalvoDeviceDefinition kUnsupportedModel = [] {
    TalvoDeviceDefinition model = kTalvoDeviceDefinitions[0];
    model.mProduct = 7;
    model.mModelName = "Talvo ZN Future";
    return model;
}();
constexpr const char* kUnsupported = "Unsupported device";

const MenuCommand kDeviceCommands[] = {ControlCenterWindow::kCommandBinfiles, ControlCenterWindow::kCommandChooser,
                                       ControlCenterWindow::kCommandFactoryRestore,
                                       ControlCenterWindow::kCommandSetName};
// The flash's ROM bitfield block marks ROM bank A as the user's.
void WithUserBankA(sim::FactoryContent& content) { content.info.signature = sim::FlshSignature("20260307130500", 1); }

constexpr const char* kRestoreQuestion = "Restore to Factory Settings?";
constexpr const char* kCommunicationQuestion = "There is a problem communicating with your Talvo ZN";
constexpr const char* kInstalled = "Talvo ZN (Studio) successfully updated.  Hit OK to reboot device.";

// The application in the service mode (where the menu offers the firmware
// files) with its window open; the test plugs the synthesizer "Studio" and
// boots it through the chooser. Every sheet shown is recorded: the progress
// sheet passes, the name sheet stays for the test, a question or message
// with a hook in `onQuestion` goes to it (once), one whose headline is in
// `leftToTheTest` is not answered, every other question is answered by
// `answers` (else with its second button) and every message with OK.
class OnTheWindow : public AppOnRig<ServedApp> {
protected:
    void SetUp() override
    {
        AppOnRig<ServedApp>::SetUp();
        if (HasFatalFailure())
            return;
        app.SetSuperSecretInstallMode(true);
        AnswerSheets();
        platform::carbon::TakeShownNavDialogs();
    }
    void TearDown() override
    {
        app.onIdle = nullptr; // the test's hooks go with it
        app.onProgress = nullptr;
        app.beforeTick = nullptr;
        for (const auto& press : presses)
            if (!press->fired) {
                EXPECT_EQ(RemoveEventLoopTimer(press->timer), noErr);
            }
        if (otherId) {
            (void)rig.Unplug(otherId); // gone already or not: the case needs it gone
        }
        AppOnRig<ServedApp>::TearDown();
    }

    void AnswerSheets()
    {
        platform::carbon::QueueSheetInput([this](WindowRef sheet) {
            AnswerSheets(); // and the sheets after it
            if (ccwindows::Control(sheet, 'PROG', 1))
                return;
            questionSheets.push_back(sheet);
            if (ccwindows::Control(sheet, 'SNAM', 1)) {
                nameSheet = sheet;
                shown.push_back("the name sheet");
                return;
            }
            for (OSType kind : {OSType('YSNO'), OSType('ERRO'), OSType('OKWI')})
                if (ccwindows::Control(sheet, kind, 1)) {
                    const std::string headline = ControlText(sheet, kind, 1);
                    shown.push_back(headline);
                    if (auto hook = onQuestion.find(headline); hook != onQuestion.end()) {
                        auto question = std::move(hook->second);
                        onQuestion.erase(hook);
                        question(sheet);
                        return;
                    }
                    if (leftToTheTest.count(headline))
                        return;
                    UInt32 button = kind == 'YSNO' ? kHICommandCancel : kHICommandOK;
                    if (auto given = answers.find(headline); given != answers.end())
                        button = given->second;
                    EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, button), noErr);
                    return;
                }
        });
    }
    void Serve() { ServeQueuedEvents(); }
    // The rig runs (its time pumps the window's idle timer) and the events
    // are served, until `done` or `seconds` of the rig passed.
    bool ServeUntil(const std::function<bool()>& done, double seconds)
    {
        for (double t = 0; t < seconds; t += 0.05) {
            if (done())
                return true;
            devicetest::RigHarness::Run(50);
            Serve();
        }
        return done();
    }
    void ServeFor(double seconds)
    {
        ServeUntil([] { return false; }, seconds);
    }

    // The chooser lists the synthesizer; its row is confirmed and booted.
    void Boot()
    {
        ASSERT_TRUE(ServeUntil([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == 1; }, 5));
        Set("ControlCenter/SelectTalvo/SelectedRow", 0);
        Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
        ASSERT_TRUE(ServeUntil(
            [&] { return !app.IsBootRunning() && !app.IsBusy() && Value("ControlCenter/TalvoZN/DeviceOK") == 1; },
            10))
            << RigHarness::log.Text();
        ASSERT_EQ(app.GetBootState(), 6);
    }
    // The synthesizer pulled: the window is back at the chooser.
    void Unplug()
    {
        EXPECT_TRUE(rig.Unplug(rig.SynthId()));
        ASSERT_TRUE(ServeUntil([&] { return Value("ControlCenter/Tabs/ActiveTab") == 4; }, 5));
        ASSERT_TRUE(ServeUntil([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == 0; }, 5));
    }
    void ReplugAndBoot()
    {
        PlugSynthesizerAgain();
        Boot();
    }
    // A second synthesizer, "Stage" (DR000000008), plugged into port 2.
    void PlugAnother(const char* serial = "DR000000008", const char* name = "Stage")
    {
        other = std::make_shared<sim::Synthesizer>();
        sim::VendorOptions options;
        options.timings = sim::VendorTimings::Fast();
        otherVendor = sim::VendorProtocol::Install(*other, options);
        otherVendor->WithFlash([&](sim::FlashMemory& f) {
            sim::FactoryContent content;
            content.info.serial = serial;
            content.info.name = name;
            content.WriteTo(f);
            return true;
        });
        otherId = rig.Plug(other, kMorvexVendorID, kTalvoZNProductID, 2);
    }
    // A synthesizer whose information cannot be read (an erased flash), in
    // its update mode, plugged into port 2: the registry lists it without a
    // serial number, in need of service.
    void PlugUnreadable()
    {
        other = std::make_shared<sim::Synthesizer>();
        sim::VendorOptions options;
        options.timings = sim::VendorTimings::Fast();
        options.startInBootLoader = true;
        otherVendor = sim::VendorProtocol::Install(*other, options);
        otherId = rig.Plug(other, kMorvexVendorID, kTalvoZNProductID, 2);
    }
    // A synthesizer of a model the application does not support, "Future"
    // (DR000000009), plugged in beside: the registry's record of it gets
    // that model before each tick sees the registry (the tick's registry
    // idle then finds its list made).
    void PlugUnsupported()
    {
        BeforeEachTick("DR000000009", [](TalvoDeviceInstanceInfo& record) {
            record.mDefinition = &kUnsupportedModel;
            record.mModelName = kUnsupportedModel.mModelName;
        });
        PlugAnother("DR000000009", "Future");
    }
    // The registry's records of the synthesizer with `serial` are changed by
    // `change` before each tick sees the registry (the tick's registry idle
    // then finds its list made).
    void BeforeEachTick(std::string serial, std::function<void(TalvoDeviceInstanceInfo&)> change)
    {
        app.beforeTick = [serial = std::move(serial), change = std::move(change)] {
            gTalvoDeviceManager.Idle();
            gTalvoDeviceManager.Lock();
            for (unsigned long i = 0; i < gTalvoDeviceManager.GetNumDevices(); ++i) {
                TalvoDeviceInstanceInfo* record = gTalvoDeviceManager.GetInstance(i);
                if (record && std::string(record->mSerialNumber) == serial)
                    change(*record);
            }
            gTalvoDeviceManager.UnLock();
        };
    }
    // The user presses `command` on `sheet` `seconds` after now (of the rig's
    // time, wherever the application serves its events then).
    void PressLater(WindowRef sheet, double seconds, UInt32 command = kHICommandOK)
    {
        Later(seconds, [sheet, command] { EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, command), noErr); }, sheet);
    }
    // `action` `seconds` after now (of the rig's time, from the application's
    // loop wherever it serves its events then).
    void Later(double seconds, std::function<void()> action, WindowRef sheet = nullptr)
    {
        auto press = std::make_unique<Press>(Press{sheet, std::move(action)});
        EXPECT_EQ(InstallEventLoopTimer(
            GetCurrentEventLoop(), seconds, 0,
            [](EventLoopTimerRef, void* data) {
                auto* p = static_cast<Press*>(data);
                p->fired = true;
                EXPECT_EQ(RemoveEventLoopTimer(p->timer), noErr);
                p->action();
            },
            press.get(), &press->timer), noErr);
        presses.push_back(std::move(press));
    }

    std::vector<std::vector<uint8_t>> WholeMemory() { return WholeFlash(*vendor); }
    // What the pages show of the synthesizer in use and its operations, by
    // parameter.
    std::map<std::string, std::string> Pages()
    {
        std::map<std::string, std::string> pages;
        for (const char* path :
             {"ControlCenter/Tabs/ActiveTab", "ControlCenter/TalvoZN/Busy", "ControlCenter/SelectTalvo/TalvoSelected",
              "ControlCenter/TalvoZN/DeviceOK", "ControlCenter/TalvoZN/FactoryRestoreTrigger",
              "ControlCenter/TalvoZN/SetNameTrigger", "ControlCenter/TalvoZN/BinfileInstallTrigger",
              "ControlCenter/TalvoZN/ChoosePathOK", "ControlCenter/TalvoZN/BackupRestore"})
            pages[path] = std::to_string(Value(path));
        for (const char* path : {"ControlCenter/TalvoZN/SetNameString", "ControlCenter/TalvoZN/InstallText",
                                 "ControlCenter/TalvoZN/BackupRestorePath"})
            pages[path] = Text(path);
        return pages;
    }
    std::vector<std::string> TakeShown()
    {
        std::vector<std::string> taken;
        taken.swap(shown);
        return taken;
    }
    // The questions' sheets on the main window now.
    std::vector<WindowRef> VisibleQuestions()
    {
        std::vector<WindowRef> visible;
        for (WindowRef sheet : questionSheets)
            if (IsValidWindowPtr(sheet) && IsWindowVisible(sheet) && GetSheetWindowParent(sheet) == window &&
                std::find(visible.begin(), visible.end(), sheet) == visible.end())
                visible.push_back(sheet);
        return visible;
    }
    // From now on, at every idle tick: the application that waits for an
    // answer with none of its questions on the screen is recorded; after a
    // second of it the test presses OK on the hidden message sheets (so that
    // the application gets on and the test ends).
    void WatchTheWaits()
    {
        app.onIdle = [this] {
            if (!app.IsAsking() || !VisibleQuestions().empty()) {
                unseenTicks = 0;
                return;
            }
            waitedUnseen = true;
            if (++unseenTicks < 20)
                return;
            for (WindowRef sheet : questionSheets)
                if (IsValidWindowPtr(sheet) && !IsWindowVisible(sheet) && !ccwindows::Control(sheet, 'SNAM', 1)) {
                    EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
                }
        };
    }
    // The quit command ends the main window's run (within a second).
    bool QuitEndsTheRun()
    {
        struct Fallback {
            WindowRef window;
            bool fired = false;
        } fallback{window};
        EventLoopTimerRef timer = nullptr;
        EXPECT_EQ(InstallEventLoopTimer(
            GetCurrentEventLoop(), 1.0, 0,
            [](EventLoopTimerRef, void* data) {
                auto* f = static_cast<Fallback*>(data);
                f->fired = true;
                EXPECT_EQ(QuitAppModalLoopForWindow(f->window), noErr);
            },
            &fallback, &timer), noErr);
        EXPECT_EQ(platform::carbon::PostWindowCommand(window, kHICommandQuit), noErr);
        EXPECT_EQ(RunAppModalLoopForWindow(window), noErr);
        if (!fallback.fired) {
            EXPECT_EQ(RemoveEventLoopTimer(timer), noErr);
        }
        return !fallback.fired;
    }

    // Status updates of the device commands: which read enabled.
    std::vector<MenuCommand> EnabledDeviceCommands()
    {
        for (MenuCommand command : kDeviceCommands) {
            EXPECT_EQ(platform::carbon::PostWindowCommand(window, command, kEventCommandUpdateStatus), noErr);
        }
        Serve();
        std::vector<MenuCommand> enabled;
        for (MenuCommand command : kDeviceCommands)
            if (IsMenuCommandEnabled(nullptr, command))
                enabled.push_back(command);
        return enabled;
    }

    std::vector<std::string> shown;               // the sheets shown, by headline
    std::map<std::string, std::function<void(WindowRef)>> onQuestion; // a question's hook, by headline
    std::map<std::string, UInt32> answers;        // a question's button, by headline
    std::set<std::string> leftToTheTest;          // headlines the test answers itself
    WindowRef nameSheet = nullptr;
    std::vector<WindowRef> questionSheets; // every question's sheet shown, in order
    bool waitedUnseen = false;             // see WatchTheWaits
    int unseenTicks = 0;
    std::shared_ptr<sim::Synthesizer> other; // the second synthesizer, when plugged
    std::shared_ptr<sim::VendorProtocol> otherVendor;
    platform::usb::DeviceId otherId = 0;
    struct Press {
        WindowRef sheet;
        std::function<void()> action;
        EventLoopTimerRef timer = nullptr;
        bool fired = false;
    };
    std::vector<std::unique_ptr<Press>> presses; // see PressLater and Later
};

// --- A question answered after its synthesizer or its page changed ------------------

enum class Question { FactoryRestore, Name, InvalidName, Binfiles, BackupFile };
enum class When { AfterUnplug, AfterReplugAndBoot, DuringOperation };

struct Row {
    Question question;
    When when;
};

std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    const char* questions[] = {"FactoryRestore", "Name", "InvalidName", "Binfiles", "BackupFile"};
    const char* whens[] = {"AfterUnplug", "AfterReplugAndBoot", "DuringOperation"};
    return std::string(questions[int(info.param.question)]) + whens[int(info.param.when)];
}

class LateAnswers : public OnTheWindow, public ::testing::WithParamInterface<Row> {
protected:
    // The user confirms the question: "Restore", a name and OK, files or a
    // backup file chosen.
    void Confirm(WindowRef question)
    {
        answered = true;
        answerAt = shown.size();
        switch (GetParam().question) {
        case Question::FactoryRestore: EXPECT_EQ(platform::carbon::PostWindowCommand(question, kHICommandOK), noErr); break;
        case Question::Name:
        case Question::InvalidName:
            EXPECT_EQ(platform::carbon::TypeText(ccwindows::Control(nameSheet, 'SNAM', 1),
                                       GetParam().question == Question::Name ? "Stage" : "B\xC3\xBChne"), noErr);
            EXPECT_EQ(platform::carbon::PostWindowCommand(nameSheet, kHICommandOK), noErr);
            break;
        case Question::Binfiles:
            EXPECT_TRUE(platform::carbon::AnswerNavDialog({kNavUserActionOpen, {kBinfile}, ""}));
            break;
        case Question::BackupFile:
            EXPECT_TRUE(
                platform::carbon::AnswerNavDialog({kNavUserActionSaveAs, {"/Users/tester/Documents"}, "zn.tznbackup"}));
            break;
        }
    }

    // What goes on while the question waits; the answer comes at its end, or
    // in the middle of the operation.
    void Meanwhile(WindowRef question)
    {
        switch (GetParam().when) {
        case When::AfterUnplug: Unplug(); break;
        case When::AfterReplugAndBoot:
            Unplug();
            ReplugAndBoot();
            break;
        case When::DuringOperation: {
            // The installation the user started (a click queued before the
            // question), answered at its fifth progress report.
            int reports = 0;
            app.onProgress = [&] {
                if (++reports == 5) {
                    busyAtAnswer = app.IsBusy();
                    Confirm(question);
                }
            };
            Set("ControlCenter/TalvoZN/Install", 1);
            app.onProgress = nullptr;
            EXPECT_GE(reports, 5);
            EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"), kInstalled) << RigHarness::log.Text();
            flashBefore = WholeMemory(); // as the installation left it
            break;
        }
        }
        if (GetParam().when != When::DuringOperation)
            Confirm(question);
    }

    static inline const std::string kBinfile = "/Users/tester/Desktop/flash/flash064.bin";
    std::vector<std::vector<uint8_t>> flashBefore;
    std::map<std::string, std::string> pagesBefore;
    size_t answerAt = 0;
    bool answered = false;
    bool busyAtAnswer = true;
};

TEST_P(LateAnswers, DoNothing)
{
    const Row row = GetParam();
    ASSERT_TRUE(AppBundle::root.WriteFile(kBinfile, std::string(35840, '\x11')));
    Plug(389, true, WithUserBankA);
    Boot();
    flashBefore = WholeMemory();
    pagesBefore = Pages();
    // Without the answer, an installation leaves its own text on its page.
    if (row.when == When::DuringOperation)
        pagesBefore["ControlCenter/TalvoZN/InstallText"] = kInstalled;
    TakeShown();

    // Asked, and while the question waits the synthesizer goes, another
    // boots or an operation runs; then it is answered.
    switch (row.question) {
    case Question::FactoryRestore:
        onQuestion[kRestoreQuestion] = [&](WindowRef question) {
            Meanwhile(question);
            if (!answered) { // the story failed: the question must not wait for ever
                EXPECT_EQ(platform::carbon::PostWindowCommand(question, kHICommandCancel), noErr);
            }
        };
        EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandFactoryRestore), noErr);
        Serve();
        ASSERT_TRUE(onQuestion.empty()) << "not asked";
        break;
    case Question::Name:
    case Question::InvalidName:
        EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandSetName), noErr);
        Serve();
        ASSERT_NE(nameSheet, nullptr);
        Meanwhile(nullptr);
        break;
    case Question::Binfiles:
    case Question::BackupFile:
        if (row.question == Question::Binfiles) {
            EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandBinfiles), noErr);
        }
        else
            Set("ControlCenter/TalvoZN/TriggerBackup", 1);
        Serve();
        ASSERT_EQ(platform::carbon::TakeShownNavDialogs().size(), 1u);
        Meanwhile(nullptr);
        break;
    }
    ASSERT_TRUE(answered);
    Serve();
    if (row.when == When::AfterUnplug)
        ReplugAndBoot();
    ServeFor(1);

    // Nothing ran, nothing was shown after the answer, and the log says so.
    if (row.when == When::DuringOperation) {
        EXPECT_TRUE(busyAtAnswer);
    }
    const std::vector<std::string> all = TakeShown();
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(std::min(answerAt, all.size())), all.end()),
              std::vector<std::string>{});
    EXPECT_EQ(RigHarness::log.Count("answered after"), 1u) << RigHarness::log.Text();
    EXPECT_TRUE(WholeMemory() == flashBefore) << "the flash changed";
    EXPECT_EQ(Pages(), pagesBefore);
}

std::vector<Row> AllRows()
{
    std::vector<Row> rows;
    for (Question question : {Question::FactoryRestore, Question::Name, Question::InvalidName, Question::Binfiles,
                              Question::BackupFile})
        for (When when : {When::AfterUnplug, When::AfterReplugAndBoot, When::DuringOperation})
            // (The backup's file dialog open during an installation: the
            // installation's end resets the backup page, answer or not.)
            if (question != Question::BackupFile || when != When::DuringOperation)
                rows.push_back({question, when});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EachQuestion, LateAnswers, ::testing::ValuesIn(AllRows()), RowName);

// The chooser's question for a synthesizer that needs service answers for
// the rows it was asked on: "Ignore" after a synthesizer went or came starts
// no boot and leaves no selection, also when it is pressed after the pull
// and before the next idle tick (the registry has marked the record gone,
// the rows still show it); after the chooser's idle ticks alone it starts
// the boot.
enum class ChooserChange { None, Unplugged, AnotherPluggedIn, Replugged, UnpluggedBeforeATick };

class LateIgnore : public OnTheWindow, public ::testing::WithParamInterface<ChooserChange> {};

TEST_P(LateIgnore, StartsNoBootAfterTheChooserChanged)
{
    const ChooserChange change = GetParam();
    auto listed = [&](int count) {
        return ServeUntil([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == count; }, 5);
    };
    // A serial of no known model: the row needs service.
    Plug(389, true, [](sim::FactoryContent& content) { content.info.serial = "XX000000007"; });
    ASSERT_TRUE(listed(1));
    Set("ControlCenter/SelectTalvo/SelectedRow", 0);
    TakeShown();
    bool answered = false;
    onQuestion[kCommunicationQuestion] = [&](WindowRef question) {
        ServeFor(1); // the user reads
        switch (change) {
        case ChooserChange::None: break;
        case ChooserChange::Unplugged:
            EXPECT_TRUE(rig.Unplug(rig.SynthId()));
            EXPECT_TRUE(listed(0));
            break;
        case ChooserChange::AnotherPluggedIn:
            PlugAnother();
            EXPECT_TRUE(listed(2));
            break;
        case ChooserChange::Replugged:
            EXPECT_TRUE(rig.Unplug(rig.SynthId()));
            EXPECT_TRUE(listed(0));
            PlugSynthesizerAgain();
            EXPECT_TRUE(listed(1));
            break;
        case ChooserChange::UnpluggedBeforeATick: {
            app.ticksHeld = true;
            EXPECT_TRUE(rig.Unplug(rig.SynthId()));
            Settle();
            const std::vector<TalvoDeviceInstanceInfo> records = gTalvoDeviceManager.CopyDeviceList();
            EXPECT_TRUE(records.size() == 1 && records[0].mState == kDeviceGone) << "the registry knows of the pull";
            EXPECT_EQ(Value("ControlCenter/SelectTalvo/NumTalvoes"), 1) << "the rows do not yet";
            break;
        }
        }
        answered = true;
        EXPECT_EQ(platform::carbon::PostWindowCommand(question, kHICommandCancel), noErr); // "Ignore"
        app.ticksHeld = false; // the press is queued: served before the next tick
    };
    Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
    ASSERT_TRUE(answered);
    ServeFor(0.5);

    EXPECT_EQ(TakeShown(), std::vector<std::string>{kCommunicationQuestion});
    if (change == ChooserChange::None) {
        EXPECT_TRUE(app.IsBootRunning());
        EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoSelected"), 1);
        EXPECT_EQ(Value("ControlCenter/TalvoZN/Busy"), 1);
        EXPECT_EQ(RigHarness::log.Count("answered after"), 0u) << RigHarness::log.Text();
        return;
    }
    EXPECT_FALSE(app.IsBootRunning());
    EXPECT_FALSE(app.GetProgressWindow().IsRunning());
    for (const char* path : {"ControlCenter/SelectTalvo/TalvoSelected", "ControlCenter/SelectTalvo/SelectTalvoOK",
                             "ControlCenter/SelectTalvo/SelectedTalvoIndex", "ControlCenter/TalvoZN/Busy"})
        EXPECT_EQ(Value(path), 0) << path;
    EXPECT_EQ(RigHarness::log.Count("answered after"), 1u) << RigHarness::log.Text();
    EXPECT_EQ(vendor->Restarts(), 0u);
}

std::string ChangeName(const ::testing::TestParamInfo<ChooserChange>& info)
{
    const char* names[] = {"NothingChanged", "Unplugged", "AnotherPluggedIn", "Replugged", "UnpluggedBeforeATick"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EachChange, LateIgnore,
                         ::testing::Values(ChooserChange::None, ChooserChange::Unplugged,
                                           ChooserChange::AnotherPluggedIn, ChooserChange::Replugged,
                                           ChooserChange::UnpluggedBeforeATick),
                         ChangeName);

// Two synthesizers of one model, the confirmed one unreadable (no serial
// number): "Ignore" on the communication question starts a boot that claims
// only that synthesizer (by its USB location), never the other one (before,
// the claim matched by model alone and took "Studio", sent it into its update
// mode and made it the active device).
TEST_F(OnTheWindow, IgnoreForAnUnreadableSynthesizerBootsNoOtherOfItsModel)
{
    Plug(389, false);
    PlugUnreadable();
    ASSERT_TRUE(ServeUntil([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == 2; }, 5));
    ASSERT_EQ(Text("ControlCenter/SelectTalvo/Row0TalvoName"), "Studio");
    const std::vector<TalvoDeviceInstanceInfo> listed = gTalvoDeviceManager.CopyDeviceList();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_STREQ(listed[1].mSerialNumber, "");
    EXPECT_EQ(listed[1].mState, kDeviceNotUsable);
    Set("ControlCenter/SelectTalvo/SelectedRow", 1);
    TakeShown();
    Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1); // its question, answered "Ignore"
    EXPECT_EQ(TakeShown(), std::vector<std::string>{kCommunicationQuestion});
    ASSERT_TRUE(ServeUntil([&] { return app.IsBootRunning(); }, 1));
    ServeFor(3);
    EXPECT_TRUE(app.IsBootRunning()) << "the boot waits for the synthesizer it was confirmed for";
    EXPECT_LE(app.GetBootState(), 1);
    EXPECT_EQ(vendor->Restarts(), 0u) << "\"Studio\" was sent into its update mode";
    EXPECT_STRNE(app.GetChosenTalvo().mSerialNumber, "DR000000007");
    for (const TalvoDeviceInstanceInfo& record : gTalvoDeviceManager.CopyDeviceList())
        EXPECT_EQ(record.mOwner, nullptr) << record.mDeviceName;
}

// --- The device commands while a question waits, and from a confirmation ----------

TEST_F(OnTheWindow, TheDeviceCommandsAreOffWhileTheRestoreQuestionWaits)
{
    Plug(389, true);
    Boot();
    TakeShown();
    std::vector<MenuCommand> enabledInside;
    onQuestion[kRestoreQuestion] = [&](WindowRef question) {
        // The menu shown and "Restore Factory Settings" chosen again.
        enabledInside = EnabledDeviceCommands();
        EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandFactoryRestore), noErr);
        Serve();
        EXPECT_EQ(platform::carbon::PostWindowCommand(question, kHICommandCancel), noErr);
    };
    EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandFactoryRestore), noErr);
    Serve();
    EXPECT_EQ(enabledInside, std::vector<MenuCommand>{});
    EXPECT_EQ(TakeShown(), std::vector<std::string>{kRestoreQuestion});
    EXPECT_EQ(RigHarness::log.Count("refused: a question waits for its answer"), 1u) << RigHarness::log.Text();
    // Answered, they are on again.
    EXPECT_EQ(EnabledDeviceCommands().size(), std::size(kDeviceCommands));
}

TEST_F(OnTheWindow, TheDeviceCommandsAreOffFromTheConfirmation)
{
    Plug(389, false);
    ASSERT_TRUE(ServeUntil([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == 1; }, 5));
    Set("ControlCenter/SelectTalvo/SelectedRow", 0);
    Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
    // "Talking to Talvo ZN" shows; the boot's first step is a tick away.
    ASSERT_EQ(ControlText(app.GetProgressWindow().GetWindow(), 'PROG', 1), "Talking to Talvo ZN");
    EXPECT_EQ(EnabledDeviceCommands(), std::vector<MenuCommand>{});
    for (MenuCommand command : kDeviceCommands) {
        EXPECT_EQ(platform::carbon::PostWindowCommand(window, command), noErr);
    }
    Serve();
    EXPECT_EQ(RigHarness::log.Count("refused: an operation is running"), std::size(kDeviceCommands));
    EXPECT_EQ(TakeShown(), std::vector<std::string>{});
    EXPECT_TRUE(platform::carbon::TakeShownNavDialogs().empty());
    // The boot goes on to its end, where they are on.
    ASSERT_TRUE(ServeUntil([&] { return !app.IsBootRunning() && !app.IsBusy(); }, 25)) << RigHarness::log.Text();
    EXPECT_EQ(app.GetBootState(), 6);
    EXPECT_EQ(vendor->Restarts(), 1u);
    EXPECT_EQ(EnabledDeviceCommands().size(), std::size(kDeviceCommands));
}

// --- The name sheet: one question at a time, answered once, closing -----------------

// "Set Name..." chosen again while its sheet waits is refused: there is one
// sheet, and its Cancel closes it; the commands are on again.
TEST_F(OnTheWindow, SetNameChosenAgainWhileItsSheetWaitsIsRefused)
{
    Plug(389, true);
    Boot();
    TakeShown();
    EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandSetName), noErr);
    Serve();
    ASSERT_EQ(VisibleQuestions().size(), 1u);
    EXPECT_EQ(EnabledDeviceCommands(), std::vector<MenuCommand>{});
    EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandSetName), noErr);
    Serve();
    EXPECT_EQ(RigHarness::log.Count("refused: a question waits for its answer"), 1u) << RigHarness::log.Text();
    // The user cancels the name sheets on the screen, as long as one is left.
    for (int press = 0; press < 3 && !VisibleQuestions().empty(); ++press) {
        EXPECT_EQ(platform::carbon::PostWindowCommand(VisibleQuestions().front(), kHICommandCancel), noErr);
        Serve();
    }
    EXPECT_EQ(TakeShown(), std::vector<std::string>{"the name sheet"});
    EXPECT_EQ(VisibleQuestions(), std::vector<WindowRef>{}) << "a sheet that none of its buttons closes";
    EXPECT_EQ(EnabledDeviceCommands().size(), std::size(kDeviceCommands));
}

// A name the synthesizer cannot take, OK pressed twice: "Invalid Name" once,
// which the user answers once, then the sheet again, which the user cancels.
// Nothing waits after that (the test's watch presses OK on a hidden sheet
// the application would wait on for good, so that it ends): the commands are
// on and quit ends the run.
TEST_F(OnTheWindow, AnInvalidNameConfirmedTwiceIsAnsweredOnce)
{
    Plug(389, true);
    Boot();
    TakeShown();
    WatchTheWaits();
    // The user's part, as the sheets show: OK once on the error sheet,
    // Cancel on the name sheet when it shows again.
    bool errorAnswered = false, nameCancelled = false;
    leftToTheTest.insert("Invalid Name");
    app.onIdle = [&, watch = app.onIdle] {
        watch();
        for (WindowRef sheet : VisibleQuestions()) {
            if (ccwindows::Control(sheet, 'ERRO', 1) && !errorAnswered) {
                errorAnswered = true;
                EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
            } else if (sheet == nameSheet && std::count(shown.begin(), shown.end(), "the name sheet") > 1 &&
                       !nameCancelled) {
                nameCancelled = true;
                EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandCancel), noErr);
            }
        }
    };
    EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandSetName), noErr);
    Serve();
    ASSERT_EQ(VisibleQuestions(), std::vector<WindowRef>{nameSheet});
    EXPECT_EQ(platform::carbon::TypeText(ccwindows::Control(nameSheet, 'SNAM', 1), "B\xC3\xBChne"), noErr);
    EXPECT_EQ(platform::carbon::PostWindowCommand(nameSheet, kHICommandOK), noErr);
    EXPECT_EQ(platform::carbon::PostWindowCommand(nameSheet, kHICommandOK), noErr);
    Serve();
    ServeFor(2);
    EXPECT_EQ(TakeShown(), (std::vector<std::string>{"the name sheet", "Invalid Name", "the name sheet"}));
    EXPECT_TRUE(nameCancelled);
    EXPECT_FALSE(waitedUnseen) << "the application waited with none of its sheets on the screen";
    EXPECT_FALSE(app.IsAsking());
    EXPECT_EQ(VisibleQuestions(), std::vector<WindowRef>{});
    EXPECT_EQ(EnabledDeviceCommands().size(), std::size(kDeviceCommands));
    EXPECT_EQ(Text("ControlCenter/TalvoZN/SetNameString"), "Studio");
    EXPECT_EQ(RigHarness::log.Count("Task finished"), 0u) << RigHarness::log.Text();
    EXPECT_TRUE(QuitEndsTheRun());
}

// --- Device events while the user reads: recorded first, never waited in -----------

// The synthesizer in use is pulled while the name sheet is up, with a model
// the application does not support plugged in beside it (listed when the
// rows are filled again at the pull, so its warning waits behind the name
// sheet); the user's OK a second after the pull finds the synthesizer gone:
// no name is sent, no operation runs, and the warning shows after the sheet.
TEST_F(OnTheWindow, ANameConfirmedAfterTheSynthesizerWasPulledIsNotSent)
{
    Plug(389, true);
    Boot();
    PlugUnsupported();
    ServeFor(0.5);
    TakeShown();
    EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandSetName), noErr);
    Serve();
    ASSERT_EQ(VisibleQuestions(), std::vector<WindowRef>{nameSheet});
    EXPECT_EQ(platform::carbon::TypeText(ccwindows::Control(nameSheet, 'SNAM', 1), "Stage"), noErr);
    EXPECT_TRUE(rig.Unplug(rig.SynthId()));
    PressLater(nameSheet, 1);
    ServeFor(3);
    EXPECT_EQ(TakeShown(), (std::vector<std::string>{"the name sheet", kUnsupported}));
    EXPECT_EQ(RigHarness::log.Count("The name sheet answered after the synthesizer in use changed"), 1u)
        << RigHarness::log.Text();
    EXPECT_EQ(RigHarness::log.Count("Task finished"), 0u) << RigHarness::log.Text();
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 4);
    EXPECT_FALSE(app.IsAsking());
}

// "Invalid Name" is up when the synthesizer is pulled: after its OK the name
// sheet, asked again for the synthesizer that went, is not shown (logged);
// nothing waits, and the chooser is there.
TEST_F(OnTheWindow, TheNameSheetAskedAgainAfterItsSynthesizerWentIsNotShown)
{
    Plug(389, true);
    Boot();
    TakeShown();
    onQuestion["Invalid Name"] = [&](WindowRef error) {
        EXPECT_TRUE(rig.Unplug(rig.SynthId()));
        EXPECT_TRUE(ServeUntil([&] { return Value("ControlCenter/Tabs/ActiveTab") == 4; }, 5));
        EXPECT_EQ(platform::carbon::PostWindowCommand(error, kHICommandOK), noErr);
    };
    EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandSetName), noErr);
    Serve();
    ASSERT_NE(nameSheet, nullptr);
    EXPECT_EQ(platform::carbon::TypeText(ccwindows::Control(nameSheet, 'SNAM', 1), "B\xC3\xBChne"), noErr);
    EXPECT_EQ(platform::carbon::PostWindowCommand(nameSheet, kHICommandOK), noErr);
    Serve();
    ServeFor(1);
    EXPECT_EQ(TakeShown(), (std::vector<std::string>{"the name sheet", "Invalid Name"}));
    EXPECT_EQ(RigHarness::log.Count("The name sheet is not shown: the synthesizer in use changed"), 1u)
        << RigHarness::log.Text();
    EXPECT_EQ(VisibleQuestions(), std::vector<WindowRef>{});
    EXPECT_FALSE(app.IsAsking());
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 4);
}

// The synthesizer pulled and a sheet's OK pressed before the next idle tick
// (the ticks held while the device layer learns of the pull): the answer is
// judged, and the question after it shown, once the application learned
// that the synthesizer went. OK on the name sheet sends no name; OK on
// "Invalid Name" brings no name sheet back over the chooser. What was
// learned stays learned for the tick: the synthesizer plugged in again at
// its place before the tick (the device link would detect it there again)
// does not keep its page.
enum class PressedOn { NameSheet, InvalidName, NameSheetThenReplugged };

class APullBeforeAnyTick : public OnTheWindow, public ::testing::WithParamInterface<PressedOn> {};

TEST_P(APullBeforeAnyTick, IsLearnedBeforeTheAnswer)
{
    const bool invalid = GetParam() == PressedOn::InvalidName;
    const bool replugged = GetParam() == PressedOn::NameSheetThenReplugged;
    Plug(389, true);
    Boot();
    TakeShown();
    const auto pullAndPress = [&](WindowRef sheet) {
        app.ticksHeld = true;
        EXPECT_TRUE(rig.Unplug(rig.SynthId()));
        Settle();
        EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
        if (replugged) {
            Serve(); // the answer
            PlugSynthesizerAgain();
            Settle();
        }
        app.ticksHeld = false; // the press is queued: served before the next tick
    };
    if (invalid)
        onQuestion["Invalid Name"] = pullAndPress;
    EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandSetName), noErr);
    Serve();
    ASSERT_EQ(VisibleQuestions(), std::vector<WindowRef>{nameSheet});
    EXPECT_EQ(platform::carbon::TypeText(ccwindows::Control(nameSheet, 'SNAM', 1), invalid ? "B\xC3\xBChne" : "Stage"), noErr);
    if (invalid) {
        EXPECT_EQ(platform::carbon::PostWindowCommand(nameSheet, kHICommandOK), noErr);
    }
    else
        pullAndPress(nameSheet);
    Serve();
    // The next tick takes the window back to the chooser (where a synthesizer
    // plugged in again is a row).
    EXPECT_TRUE(ServeUntil([&] { return Value("ControlCenter/Tabs/ActiveTab") == 4; }, 1));
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoSelected"), 0);
    if (replugged) {
        EXPECT_TRUE(ServeUntil([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == 1; }, 2));
    }
    if (invalid) {
        EXPECT_EQ(TakeShown(), (std::vector<std::string>{"the name sheet", "Invalid Name"}));
        EXPECT_EQ(RigHarness::log.Count("The name sheet is not shown: the synthesizer in use changed"), 1u)
            << RigHarness::log.Text();
    } else {
        EXPECT_EQ(TakeShown(), std::vector<std::string>{"the name sheet"});
        EXPECT_EQ(RigHarness::log.Count("The name sheet answered after the synthesizer in use changed"), 1u)
            << RigHarness::log.Text();
    }
    EXPECT_EQ(RigHarness::log.Count("Task finished"), 0u) << RigHarness::log.Text();
    EXPECT_EQ(VisibleQuestions(), std::vector<WindowRef>{});
    EXPECT_FALSE(app.IsAsking());
}

std::string PressedOnName(const ::testing::TestParamInfo<PressedOn>& info)
{
    const char* names[] = {"NameSheet", "InvalidName", "NameSheetThenReplugged"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EachSheet, APullBeforeAnyTick,
                         ::testing::Values(PressedOn::NameSheet, PressedOn::InvalidName,
                                           PressedOn::NameSheetThenReplugged),
                         PressedOnName);

// A command that acts on a synthesizer, through each of its doors (the
// window's buttons: an operation's start, the backup's and the restore's file
// choice, the install's reboot, the chooser's confirmation of a row; the
// device commands of the menu), given after it was pulled and before the next
// idle tick (the registry has marked its record gone, the window still shows
// it): judged by what the device layer knows when it comes, it starts
// nothing (logged) and the window is at the chooser at once, before that
// tick, as a pull takes it there: no message, no progress sheet, no file
// dialog, no boot, nothing busy.
enum class Command {
    StartUpdate,
    Backup,
    Restore,
    BurnROM,
    ChooseBackupFile,
    ChooseRestoreFile,
    FactoryRestore,
    Rename,
    Binfiles,
    Reboot,
    ChooserMenu,
    ConfirmRow
};

struct CommandRow {
    Command command;
    const char* name;
    const char* logged; // what the log says of it
};

const CommandRow kCommandRows[] = {
    {Command::StartUpdate, "StartUpdate", "The update refused: the synthesizer in use went"},
    {Command::Backup, "Backup", "The backup refused: the synthesizer in use went"},
    {Command::Restore, "Restore", "The restore refused: the synthesizer in use went"},
    {Command::BurnROM, "BurnROM", "The ROM burn refused: the synthesizer in use went"},
    {Command::ChooseBackupFile, "ChooseBackupFile", "The backup's file choice refused: the synthesizer in use went"},
    {Command::ChooseRestoreFile, "ChooseRestoreFile",
     "The restore's file choice refused: the synthesizer in use went"},
    {Command::FactoryRestore, "FactoryRestore", "Menu command 301 refused: the synthesizer in use went"},
    {Command::Rename, "Rename", "Menu command 302 refused: the synthesizer in use went"},
    {Command::Binfiles, "Binfiles", "Menu command 'BINF' refused: the synthesizer in use went"},
    {Command::Reboot, "Reboot", "The reboot refused: the synthesizer in use went"},
    {Command::ChooserMenu, "ChooserMenu", "Menu command 300 refused: the synthesizer in use went"},
    {Command::ConfirmRow, "ConfirmRow", "The confirmation of row 0 refused: its synthesizer went"},
};

class ACommandAfterAPull : public OnTheWindow, public ::testing::WithParamInterface<CommandRow> {};

TEST_P(ACommandAfterAPull, StartsNothing)
{
    const Command command = GetParam().command;
    constexpr const char* kBackupFile = "/Users/tester/Documents/zn.tznbackup";
    Plug(389, true, WithUserBankA);
    if (command == Command::ConfirmRow) {
        ASSERT_TRUE(ServeUntil([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == 1; }, 5));
        Set("ControlCenter/SelectTalvo/SelectedRow", 0);
    } else {
        Boot();
    }
    // What the page chose before the pull.
    if (command == Command::Backup || command == Command::Restore) {
        Set("ControlCenter/TalvoZN/BackupRestore", command == Command::Backup ? 1 : 2);
        Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
        SetText("ControlCenter/TalvoZN/BackupRestorePath", kBackupFile);
    } else if (command == Command::BurnROM) {
        Set("ControlCenter/TalvoZN/ROMSource", 1);
        Set("ControlCenter/TalvoZN/ROMTarget", 2);
    }
    TakeShown();
    app.ticksHeld = true;
    EXPECT_TRUE(rig.Unplug(rig.SynthId()));
    Settle();
    switch (command) {
    case Command::StartUpdate: Set("ControlCenter/TalvoZN/Install", 1); break;
    case Command::Backup:
    case Command::Restore: Set("ControlCenter/TalvoZN/BackupRestoreOK", 1); break;
    case Command::BurnROM: Set("ControlCenter/TalvoZN/BurnROMOK", 1); break;
    case Command::FactoryRestore:
        EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandFactoryRestore), noErr);
        break;
    case Command::ChooseBackupFile: Set("ControlCenter/TalvoZN/TriggerBackup", 1); break;
    case Command::ChooseRestoreFile: Set("ControlCenter/TalvoZN/TriggerRestore", 1); break;
    case Command::Rename: EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandSetName), noErr); break;
    case Command::Binfiles: EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandBinfiles), noErr); break;
    case Command::Reboot: Set("ControlCenter/TalvoZN/InstallReboot", 1); break;
    case Command::ChooserMenu: EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandChooser), noErr); break;
    case Command::ConfirmRow: Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1); break;
    }
    Serve();
    // Told at once, before the next tick: the chooser, nothing in use.
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 4);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoSelected"), 0);
    EXPECT_EQ(Value("ControlCenter/TalvoZN/Busy"), 0);
    EXPECT_FALSE(app.GetProgressWindow().IsRunning());
    app.ticksHeld = false;
    ServeFor(1);

    EXPECT_EQ(RigHarness::log.Count(GetParam().logged), 1u) << RigHarness::log.Text();
    EXPECT_EQ(RigHarness::log.Count("Task finished"), 0u) << RigHarness::log.Text();
    EXPECT_EQ(TakeShown(), std::vector<std::string>{});
    EXPECT_TRUE(platform::carbon::TakeShownNavDialogs().empty());
    EXPECT_FALSE(app.IsBootRunning());
    EXPECT_FALSE(app.GetProgressWindow().IsRunning());
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 4);
    for (const char* path : {"ControlCenter/SelectTalvo/TalvoSelected", "ControlCenter/SelectTalvo/TalvoBooting",
                             "ControlCenter/TalvoZN/Busy", "ControlCenter/SelectTalvo/NumTalvoes"})
        EXPECT_EQ(Value(path), 0) << path;
    EXPECT_FALSE(app.IsAsking());
}

INSTANTIATE_TEST_SUITE_P(EachCommand, ACommandAfterAPull, ::testing::ValuesIn(kCommandRows),
                         [](const ::testing::TestParamInfo<CommandRow>& info) { return std::string(info.param.name); });

// A synthesizer whose serial names no known family is booted: "Cannot
// recognize Talvo ZN" comes once the boot has ended, asked, not waited for.
// Pulled a second after it shows, the window is back at the chooser while
// the user still reads it; OK at ten seconds closes it and nothing follows.
TEST_F(OnTheWindow, TheUnknownFamilyPulledWhileItsMessageIsReadIsSeenAtOnce)
{
    constexpr const char* kCannotRecognize = "Cannot recognize Talvo ZN";
    // The registry's record reads "QR000000007" (its first two characters
    // name no family), as a record the registry took for a supported model.
    BeforeEachTick("DR000000007", [](TalvoDeviceInstanceInfo& record) { record.mSerialNumber = "QR000000007"; });
    Plug(389, true);
    ASSERT_TRUE(ServeUntil([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == 1; }, 5));
    TakeShown();
    // The user's part, from the application's loop wherever it serves its
    // events: the synthesizer pulled a second after the message shows; what
    // the window shows at nine seconds; OK at ten.
    std::map<std::string, int> whileRead;
    std::vector<WindowRef> visibleWhileRead;
    onQuestion[kCannotRecognize] = [&](WindowRef message) {
        Later(1, [&] { EXPECT_TRUE(rig.Unplug(rig.SynthId())); });
        Later(9, [&] {
            visibleWhileRead = VisibleQuestions();
            for (const char* path : {"ControlCenter/Tabs/ActiveTab", "ControlCenter/SelectTalvo/TalvoSelected",
                                     "ControlCenter/SelectTalvo/NumTalvoes", "ControlCenter/TalvoZN/Busy"})
                whileRead[path] = Value(path);
            whileRead["boot running"] = app.IsBootRunning();
            whileRead["progress sheet"] = app.GetProgressWindow().IsRunning();
        });
        PressLater(message, 10);
    };
    Set("ControlCenter/SelectTalvo/SelectedRow", 0);
    Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
    ASSERT_TRUE(ServeUntil([&] { return presses.size() == 3 && presses[2]->fired; }, 20)) << RigHarness::log.Text();
    ServeFor(0.5);
    // While the user read, the application had seen the pull: the chooser,
    // nothing selected, nothing running.
    EXPECT_EQ(visibleWhileRead.size(), 1u);
    EXPECT_EQ(whileRead, (std::map<std::string, int>{{"ControlCenter/Tabs/ActiveTab", 4},
                                                     {"ControlCenter/SelectTalvo/TalvoSelected", 0},
                                                     {"ControlCenter/SelectTalvo/NumTalvoes", 0},
                                                     {"ControlCenter/TalvoZN/Busy", 0},
                                                     {"boot running", 0},
                                                     {"progress sheet", 0}}));
    EXPECT_EQ(TakeShown(), std::vector<std::string>{kCannotRecognize});
    EXPECT_EQ(VisibleQuestions(), std::vector<WindowRef>{});
    EXPECT_FALSE(app.IsAsking());
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 4);
}

// A boot while the user reads "Unsupported device" for a while: the boot's
// steps go on under the warning and end it; the time-out counts the
// synthesizer's silence, not the reading, so the program goes on. A model
// listed before the boot is warned of once, at the chooser, not again as
// the booting synthesizer restarts.
struct Reading {
    bool listedBefore; // else plugged in during the boot
    int seconds;
};

class ReadingDuringABoot : public OnTheWindow, public ::testing::WithParamInterface<Reading> {
protected:
    void SetUp() override
    {
        OnTheWindow::SetUp();
        platform::process::SetExitHook([this](int status) { exits.push_back(status); });
    }
    void TearDown() override
    {
        OnTheWindow::TearDown();
        platform::process::SetExitHook(nullptr);
    }
    int RowOf(const char* name)
    {
        for (int row = 0; row < 7; ++row)
            if (Text("ControlCenter/SelectTalvo/Row" + std::to_string(row) + "TalvoName") == name)
                return row;
        return -1;
    }
    // The wall clock, which the boot's time-out reads, moved on by `seconds`
    // at once.
    void PassWallTime(int seconds)
    {
        const std::time_t now = platform::wallclock::Now();
        date.reset();
        date.emplace(now + seconds, "UTC0");
    }

    std::vector<int> exits;
    // The wall clock follows the rig's time.
    std::optional<platform::wallclock::ScopedDate> date{std::in_place, 1772888700, "UTC0"};
};

TEST_P(ReadingDuringABoot, EndsTheBootNotTheProgram)
{
    const Reading reading = GetParam();
    Plug(389, false); // in normal operation: its boot restarts it
    if (reading.listedBefore) {
        PlugUnsupported();
        ASSERT_TRUE(ServeUntil([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == 2; }, 5));
        ServeFor(0.5);
        ASSERT_EQ(TakeShown(), std::vector<std::string>{kUnsupported}); // answered at once
    } else {
        ASSERT_TRUE(ServeUntil([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == 1; }, 5));
    }
    // The user reads the warning, then presses its OK: the press comes from
    // the application's loop after the reading's time, wherever the
    // application serves its events then.
    std::time_t shownAt = 0;
    int bootStateAtTheWarning = -1;
    onQuestion[kUnsupported] = [&](WindowRef warning) {
        shownAt = platform::wallclock::Now();
        bootStateAtTheWarning = app.IsBootRunning() ? app.GetBootState() : -1;
        PressLater(warning, reading.seconds);
    };
    Set("ControlCenter/SelectTalvo/SelectedRow", RowOf("Studio"));
    Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
    if (!reading.listedBefore) {
        // Plugged in once the boot's clock runs (its first step done).
        ASSERT_TRUE(ServeUntil([&] { return app.IsBootRunning() && app.GetBootState() >= 1; }, 2));
        PlugUnsupported();
    }
    // Once the boot has ended under the warning nothing is left to time out:
    // the rest of the reading passes at once on the wall clock (the rig's
    // time for it would cost minutes of the test), then the user's OK.
    bool endedUnderTheWarning = false;
    const auto ended = [&] { return (app.GetBootState() == 6 && !app.IsBootRunning()) || !exits.empty(); };
    ASSERT_TRUE(ServeUntil(
        [&] {
            if (ended() && !presses.empty() && !presses[0]->fired) {
                endedUnderTheWarning = true;
                EXPECT_EQ(RemoveEventLoopTimer(presses[0]->timer), noErr);
                presses[0]->fired = true;
                PassWallTime(int(shownAt + reading.seconds - platform::wallclock::Now()));
                EXPECT_EQ(platform::carbon::PostWindowCommand(presses[0]->sheet, kHICommandOK), noErr);
            }
            return ended() && !app.IsAsking() && (presses.empty() || presses[0]->fired);
        },
        reading.seconds + 10));
    ServeFor(0.5);
    EXPECT_EQ(exits, std::vector<int>{});
    EXPECT_EQ(RigHarness::log.Count("BOOTUP TIMEOUT REACHED"), 0u);
    EXPECT_EQ(app.GetBootState(), 6) << RigHarness::log.Text();
    EXPECT_EQ(Value("ControlCenter/TalvoZN/DeviceOK"), 1);
    EXPECT_FALSE(app.IsAsking());
    if (reading.listedBefore) {
        EXPECT_EQ(TakeShown(), std::vector<std::string>{});
    } else {
        EXPECT_EQ(TakeShown(), std::vector<std::string>{kUnsupported});
        // Warned in the middle of the boot; a reading longer than the
        // time-out outlasts the boot.
        EXPECT_GE(bootStateAtTheWarning, 1);
        EXPECT_LT(bootStateAtTheWarning, 6);
        EXPECT_TRUE(endedUnderTheWarning || reading.seconds < 30);
    }
}

INSTANTIATE_TEST_SUITE_P(EachReading, ReadingDuringABoot,
                         ::testing::Values(Reading{false, 5}, Reading{false, 31}, Reading{false, 120},
                                           Reading{true, 31}),
                         [](const ::testing::TestParamInfo<Reading>& info) {
                             return std::string(info.param.listedBefore ? "ListedBefore" : "PluggedInDuring") +
                                    "For" + std::to_string(info.param.seconds) + "s";
                         });

// --- A confirmation that starts no boot leaves no selection -------------------------

enum class Refusal { CannotRecognize, Rescan };

class RefusedConfirmations : public OnTheWindow, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedConfirmations, LeaveNoSelection)
{
    const bool rescan = GetParam() == Refusal::Rescan;
    const char* const message = rescan ? kCommunicationQuestion : "Cannot recognize Talvo ZN";
    if (rescan) {
        // A serial of no known model: the row needs service.
        Plug(389, true, [](sim::FactoryContent& content) { content.info.serial = "XX000000007"; });
        answers[message] = kHICommandOK; // "Rescan"
    } else {
        Plug(389, true);
    }
    ASSERT_TRUE(ServeUntil([&] { return Value("ControlCenter/SelectTalvo/NumTalvoes") == 1; }, 5));
    Set("ControlCenter/SelectTalvo/SelectedRow", rescan ? 0 : 1); // row 1 lists no synthesizer
    TakeShown();
    Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
    EXPECT_EQ(TakeShown(), std::vector<std::string>{message});
    for (const char* path : {"ControlCenter/SelectTalvo/TalvoSelected", "ControlCenter/SelectTalvo/SelectTalvoOK",
                             "ControlCenter/SelectTalvo/SelectedTalvoIndex", "ControlCenter/TalvoZN/Busy"})
        EXPECT_EQ(Value(path), 0) << path;
    EXPECT_EQ(EnabledDeviceCommands(), std::vector<MenuCommand>{});
    // The confirm button is free: a second confirmation asks again.
    Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
    EXPECT_EQ(TakeShown(), std::vector<std::string>{message});
    ServeFor(1);
    EXPECT_FALSE(app.IsBootRunning());
    EXPECT_EQ(vendor->Restarts(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachPath, RefusedConfirmations, ::testing::Values(Refusal::CannotRecognize, Refusal::Rescan),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param == Refusal::Rescan ? "Rescan" : "CannotRecognize");
                         });

// --- What an operation leaves for its synthesizer, and the synthesizers beside it ----

TEST_F(OnTheWindow, TheBinfileInstallArmedForASynthesizerGoesWithIt)
{
    const std::string file = "/Users/tester/Desktop/flash/flash064.bin";
    ASSERT_TRUE(AppBundle::root.WriteFile(file, std::string(35840, '\x11')));
    Plug(389, true);
    Boot();
    platform::carbon::QueueNavAnswer({kNavUserActionOpen, {file}, ""});
    EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandBinfiles), noErr);
    Serve();
    EXPECT_EQ(Value("ControlCenter/TalvoZN/BinfileInstallTrigger"), 1);
    EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"), "Binfile Install Triggered: 1 files, 35840 bytes");
    // It stays for this synthesizer, whatever page is shown, until an
    // installation ends.
    Set("ControlCenter/Tabs/ActiveTab", 0);
    Set("ControlCenter/Tabs/ActiveTab", 2);
    EXPECT_EQ(Value("ControlCenter/TalvoZN/BinfileInstallTrigger"), 1);
    // Pulled, and plugged and booted again: the next installation is its own.
    Unplug();
    EXPECT_EQ(Value("ControlCenter/TalvoZN/BinfileInstallTrigger"), 0);
    ReplugAndBoot();
    EXPECT_EQ(Value("ControlCenter/TalvoZN/BinfileInstallTrigger"), 0);
}

// An operation's success text follows the task that ran: the restore page
// is left chosen by a cancelled file dialog, and the name set through the
// menu then says nothing of a restore.
TEST_F(OnTheWindow, TheSuccessTextFollowsTheTaskThatRan)
{
    Plug(389, true, WithUserBankA);
    Boot();
    Set("ControlCenter/Tabs/ActiveTab", 0);
    Set("ControlCenter/TalvoZN/TriggerRestore", 1);
    Serve();
    ASSERT_EQ(platform::carbon::TakeShownNavDialogs().size(), 1u);
    EXPECT_TRUE(platform::carbon::AnswerNavDialog({kNavUserActionCancel, {}, ""}));
    ASSERT_EQ(Value("ControlCenter/TalvoZN/BackupRestore"), 2); // as it was left
    TakeShown();

    EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandSetName), noErr);
    Serve();
    ASSERT_NE(nameSheet, nullptr);
    EXPECT_EQ(platform::carbon::TypeText(ccwindows::Control(nameSheet, 'SNAM', 1), "Stage"), noErr);
    EXPECT_EQ(platform::carbon::PostWindowCommand(nameSheet, kHICommandOK), noErr);
    Serve();
    EXPECT_EQ(Text("ControlCenter/TalvoZN/SetNameString"), "Stage");
    EXPECT_EQ(RigHarness::log.Count("Task finished"), 1u) << RigHarness::log.Text();
    EXPECT_EQ(TakeShown(), std::vector<std::string>{"the name sheet"});
}

// What a page chose goes with the synthesizer it was chosen for: a backup
// file chosen on the restore page of "Studio", the menu takes the window back
// to the chooser (busy from the reboot, which kept the page's inputs before)
// and "Stage" is booted: its restore page has no file, and Start restores
// nothing onto it.
TEST_F(OnTheWindow, APageChoiceGoesWithTheSynthesizerItWasMadeFor)
{
    const std::string file = "/Users/tester/Documents/Studio.tznbackup";
    ASSERT_TRUE(AppBundle::root.WriteFile(file, "DR000000007" + std::string(21, '\0'))); // its serial block
    app.SetSuperSecretInstallMode(false); // a boot opens the backup and restore page
    Plug(389, true);
    Boot();
    ASSERT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 0);
    platform::carbon::QueueNavAnswer({kNavUserActionOpen, {file}, ""});
    Set("ControlCenter/TalvoZN/TriggerRestore", 1);
    Serve();
    ASSERT_EQ(Value("ControlCenter/TalvoZN/ChoosePathOK"), 1);
    ASSERT_EQ(Value("ControlCenter/TalvoZN/BackupRestore"), 2);

    EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandChooser), noErr);
    Serve();
    Unplug();
    PlugAnother();
    Boot();
    ASSERT_EQ(Text("ControlCenter/TalvoZN/SetNameString"), "Stage");
    EXPECT_EQ(Value("ControlCenter/TalvoZN/BackupRestore"), 0);
    EXPECT_EQ(Value("ControlCenter/TalvoZN/ChoosePathOK"), 0);
    EXPECT_EQ(Text("ControlCenter/TalvoZN/BackupRestorePath"), "No File Selected");
    ASSERT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 0); // the backup and restore page
    TakeShown();
    Set("ControlCenter/TalvoZN/BackupRestoreOK", 1); // Start
    Serve();
    EXPECT_EQ(RigHarness::log.Count("CCRestoreThread::Run"), 0u) << RigHarness::log.Text();
    EXPECT_EQ(TakeShown(), std::vector<std::string>{});
}

// A backup saved through the dialog into a folder path of 282 bytes runs
// to its end and succeeds, and a restore opened through it from one of 283
// reads the file: here the backup of a Talvo ZN Mirel, which the restore
// refuses for this Talvo ZN by the serial it read from the file, naming
// the model (the application reads the file again for that); nothing is
// written to the device. Every path the dialog gives is opened. Fails when
// the file layer converts paths into 255 bytes: "The operation failed" for
// both, the restore's file never opened.
TEST_F(OnTheWindow, ABackupAndARestoreTakeEveryPathTheDialogGives)
{
    const std::string documents = "/Users/tester/Documents/";
    const std::string saveFolder = documents + std::string(200, 'b') + "/" + std::string(57, 'c');
    const std::string openFolder = documents + std::string(200, 'r') + "/" + std::string(58, 'd');
    ASSERT_EQ(saveFolder.size(), 282u);
    ASSERT_EQ(openFolder.size(), 283u);
    ASSERT_TRUE(platform::fs::MakeFolders(saveFolder));
    ASSERT_TRUE(AppBundle::root.WriteFile(openFolder + "/mirel.tznbackup",
                                          "DS000000003" + std::string(2162784 - 11, '\0')));
    app.SetSuperSecretInstallMode(false); // a boot opens the backup and restore page
    Plug(389, true);
    Boot();
    TakeShown();

    platform::carbon::QueueNavAnswer({kNavUserActionSaveAs, {saveFolder}, "zn.tznbackup"});
    Set("ControlCenter/TalvoZN/TriggerBackup", 1);
    Serve();
    ASSERT_EQ(Text("ControlCenter/TalvoZN/BackupRestorePath"), saveFolder + "/zn.tznbackup");
    Set("ControlCenter/TalvoZN/BackupRestoreOK", 1); // Start
    ASSERT_TRUE(ServeUntil([&] { return !app.IsBusy(); }, 60));
    Serve();
    EXPECT_EQ(TakeShown(), std::vector<std::string>{"Talvo Control Center"}) << RigHarness::log.Text();
    EXPECT_EQ(AppBundle::root.ReadFile(saveFolder + "/zn.tznbackup").size(), 2162784u);

    std::string told;
    onQuestion["Operation Failed"] = [&](WindowRef sheet) {
        told = ControlText(sheet, 'ERRO', 2);
        EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
    };
    const std::vector<std::vector<uint8_t>> flash = WholeMemory();
    platform::carbon::QueueNavAnswer({kNavUserActionOpen, {openFolder + "/mirel.tznbackup"}, ""});
    Set("ControlCenter/TalvoZN/TriggerRestore", 1);
    Serve();
    ASSERT_EQ(Text("ControlCenter/TalvoZN/BackupRestorePath"), openFolder + "/mirel.tznbackup");
    Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
    ASSERT_TRUE(ServeUntil([&] { return !app.IsBusy(); }, 60));
    Serve();
    EXPECT_EQ(TakeShown(), std::vector<std::string>{"Operation Failed"});
    EXPECT_EQ(told, "This file was created from a Talvo ZN Mirel and cannot be used to restore your Talvo ZN.")
        << RigHarness::log.Text();
    EXPECT_EQ(RigHarness::log.Count("family mismatch"), 1u);
    EXPECT_TRUE(WholeMemory() == flash) << "the flash changed";
}

// The synthesizer in use is pulled during an installation and plugged in
// again at its place before the installation's end: after "Operation
// Failed" the window is at the chooser, the synthesizer a row of it to boot
// again, not in use (the device link finds a synthesizer at that place, but
// the registry knows it as a new record, which no boot has claimed).
TEST_F(OnTheWindow, ASynthesizerPluggedInAgainDuringAnOperationIsNotTheOneInUse)
{
    Plug(389, true, WithUserBankA);
    Boot();
    TakeShown();
    int reports = 0;
    app.onProgress = [&] {
        if (++reports == 5) {
            EXPECT_TRUE(rig.Unplug(rig.SynthId()));
            Settle();
            PlugSynthesizerAgain();
            Settle();
        }
    };
    Set("ControlCenter/TalvoZN/Install", 1);
    app.onProgress = nullptr;
    ServeFor(1);
    EXPECT_EQ(TakeShown(), std::vector<std::string>{"Operation Failed"});
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 4);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/TalvoSelected"), 0);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/NumTalvoes"), 1);
}

TEST_F(OnTheWindow, ASynthesizerPluggedInDuringATransferIsReadAfterIt)
{
    Plug(389, true, WithUserBankA);
    Boot();
    // A second synthesizer is plugged in at the installation's fifth
    // progress report.
    int reports = 0;
    app.onProgress = [&] {
        if (++reports == 5)
            PlugAnother();
    };
    Set("ControlCenter/TalvoZN/Install", 1);
    app.onProgress = nullptr;
    EXPECT_NE(otherId, 0u);
    EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"), kInstalled) << RigHarness::log.Text();
    // Not opened and read inside the transfer; after it, the registry lists it.
    EXPECT_EQ(gTalvoDeviceManager.CopyDeviceList().size(), 1u);
    EXPECT_TRUE(ServeUntil([&] { return gTalvoDeviceManager.CopyDeviceList().size() == 2; }, 5));
}

} // namespace
