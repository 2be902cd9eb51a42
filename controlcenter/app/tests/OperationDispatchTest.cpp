// The application's reactions to the window's parameter changes: the chosen
// backup file's name and size, the chooser's selection, nothing while busy.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/rombridge/RepoParameter.h"
#include "controlcenter/app/tests/BootedApp.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Parameter.h"
#include "device/registry/TalvoDeviceDefinitions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace apptest;

// Changes engine parameters as the window would and reads back what the application made of them.
// A refused path is replaced in the parameter itself, so Path() tells whether it was taken.
class Dispatch : public BootedApp {
protected:
    void SetUp() override
    {
        BootedApp::SetUp();
        // Called for its side effect: it takes the alerts left from the boot, so that the first
        // check sees just its own.
        AlertTitles();
    }
    void SetPath(const std::string& path) { SetText("ControlCenter/TalvoZN/BackupRestorePath", path); }
    std::string Path() { return Text("ControlCenter/TalvoZN/BackupRestorePath"); }
};

TEST_F(Dispatch, OnlyABackupExtensionIsTaken)
{
    const std::string folder = "/Users/test/Documents/";
    struct Case {
        // The match is case-sensitive and looks at the very end of the name: "studio.v2.tznbackup"
        // passes, while "studio.tznbackup.txt" and "studio.TZNBACKUP" do not.
        const char* name;
        bool taken;
    } cases[] = {
        {"studio.tznbackup", true},  {"studio.v2.tznbackup", true}, {"studio.TZNBACKUP", false},
        {"studio", false},           {"studio.tznbackup.txt", false}, {"studio.tznbackupx", false},
    };
    // Page 1 is the backup. None of these files is created, so the decision rests on the name
    // alone.
    Set("ControlCenter/TalvoZN/BackupRestore", 1);
    for (const Case& c : cases) {
        // Set to 1 before each path, so that a refusal can be seen clearing it and an accepted
        // file leaving it alone.
        Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
        SetPath(folder + c.name);
        if (c.taken) {
            EXPECT_EQ(Path(), folder + c.name);
            EXPECT_TRUE(AlertTitles().empty()) << c.name;
            EXPECT_EQ(engine->GetParameter("ControlCenter/TalvoZN/ChoosePathOK")->GetValue(0), 1) << c.name;
        } else {
            EXPECT_EQ(Path(), "No File Selected") << c.name;
            EXPECT_EQ(AlertTitles(), std::vector<std::string>{"This file is not a Talvo ZN backup file."}) << c.name;
            EXPECT_EQ(engine->GetParameter("ControlCenter/TalvoZN/ChoosePathOK")->GetValue(0), 0) << c.name;
        }
    }
}

TEST_F(Dispatch, ARestoreFileOfAnotherModelsSizeWarnsAndStaysChosen)
{
    // Family 4 goes with 2162784 bytes and family 5 with 720992; swapping them warns in both
    // directions. An empty file gives no warning.
    struct Case {
        int family;
        size_t size;
        bool warns;
    } cases[] = {
        {4, 2162784, false}, {4, 720992, true}, {5, 720992, false}, {5, 2162784, true}, {4, 0, false},
    };
    // Page 2 is the restore, where the size is compared with the family.
    Set("ControlCenter/TalvoZN/BackupRestore", 2);
    int n = 0;
    for (const Case& c : cases) {
        // A fresh name for each case, restore0 to restore4, makes every SetPath a real change of
        // the parameter's value.
        const std::string path = "/Users/test/restore" + std::to_string(n++) + ".tznbackup";
        ASSERT_TRUE(root.WriteFile(path, std::string(c.size, 'z')));
        // The family is set before the path, because the check runs when the path changes.
        Set("ControlCenter/TalvoZN/Family", c.family);
        SetPath(path);
        // Holds for the warning cases too: the alert informs and does not undo the choice.
        EXPECT_EQ(Path(), path);
        EXPECT_EQ(AlertTitles(),
                  c.warns ? std::vector<std::string>{"Multi Patches will not be restored"} : std::vector<std::string>{})
            << c.family << " " << c.size;
    }
    // A backup (not a restore) does not look at the size.
    Set("ControlCenter/TalvoZN/BackupRestore", 1);
    ASSERT_TRUE(root.WriteFile("/Users/test/small.tznbackup", "x"));
    SetPath("/Users/test/small.tznbackup");
    EXPECT_TRUE(AlertTitles().empty());
}

TEST_F(Dispatch, SelectionTargetAndTabReactOnlyWhileNotBusy)
{
    Set("ControlCenter/TalvoZN/ROMTarget", 7);
    EXPECT_EQ(app.GetROMTargetPatches()->GetBank(), 7);
    // Given a value other than 0 first, so that the emptying of the info box can be seen.
    Set("ControlCenter/SelectTalvo/Family", 3);
    Set("ControlCenter/SelectTalvo/SelectedRow", 2); // past the (empty) list: the info box empties
    EXPECT_EQ(engine->GetParameter("ControlCenter/SelectTalvo/Family")->GetValue(0), 0);

    // From here the same kinds of change are made as above, and each has to leave the
    // application's state as it was: bank 7, family 3.
    app.SetBusy(true);
    Set("ControlCenter/TalvoZN/ROMTarget", 9);
    Set("ControlCenter/SelectTalvo/Family", 3);
    Set("ControlCenter/SelectTalvo/SelectedRow", 1);
    SetPath("/Users/test/not-a-backup.txt");
    EXPECT_EQ(app.GetROMTargetPatches()->GetBank(), 7);
    EXPECT_EQ(engine->GetParameter("ControlCenter/SelectTalvo/Family")->GetValue(0), 3);
    // The wrong extension is neither replaced nor reported, because the path is not examined while
    // busy.
    EXPECT_EQ(Path(), "/Users/test/not-a-backup.txt");
    EXPECT_TRUE(AlertTitles().empty());
}

} // namespace

namespace {

using namespace apptest;

// Hands result codes to PostTask, or starts tasks through their triggers, and checks the alerts,
// parameters and log that follow.
class Outcome : public BootedApp {
protected:
    // Taking the alerts also empties the list, so a call with its result unused serves to discard
    // earlier ones.
    std::vector<platform::carbon::ShownAlert> Alerts() { return platform::carbon::TakeShownAlerts(); }
};

TEST_F(Outcome, EachResultShowsOneMessage)
{
    // The general text: it is expected for -1 and also for codes without a text of their own, such
    // as 3 and -9.
    const char* failed = "The operation failed. Please try the operation again, and contact Morvex support should "
                         "the problem persist.";
    const std::pair<int, const char*> cases[] = {
        {-1, failed},
        {-2, "The Talvo ZN has lost communication with Talvo Control Center. Please try the operation again."},
        {-3, "Flash burn error. Please contact Morvex support immediately."},
        {-5, "The operation was interrupted. Please perform the operation again.\nIf your Talvo ZN has been left in "
             "an unbootable state, hold down the EXIT key while you unplug and plug in the Talvo ZN."},
        {-6, "The target file is corrupt and cannot be used."},
        {-7, "The target file was not found or could not be opened."},
        {-8, "This file is not a Talvo ZN backup file."},
        {3, failed},
        {-9, failed},
    };
    Alerts();
    for (const auto& [code, text] : cases) {
        // Busy and a progress of 40 are set up so that PostTask can be seen to clear both,
        // whatever the code.
        app.SetBusy(true);
        Set("ControlCenter/TalvoZN/Progress", 40);
        app.PostTask(code);
        const auto alerts = Alerts();
        ASSERT_EQ(alerts.size(), 1u) << code;
        EXPECT_EQ(alerts[0].title, "Operation Failed") << code;
        EXPECT_EQ(alerts[0].text, text) << code;
        EXPECT_FALSE(app.IsBusy()) << code;
        EXPECT_EQ(Value("ControlCenter/TalvoZN/Progress"), 0) << code;
    }
}

TEST_F(Outcome, AWrongFamilyNamesTheFilesModelWhenItsSerialIsKnown)
{
    TalvoDeviceInstanceInfo selected;
    // Only the model name is filled in; it supplies the end of the message, "your Talvo ZN2".
    selected.mModelName = "Talvo ZN2";
    app.SetSelectedTalvo(selected);
    const std::string path = "/Users/test/other.tznbackup";
    // The file's model is read from a serial at its start. "DS" with 30 zeros makes 32 bytes and
    // names the Mirel; one byte less, or the unknown prefix "XX", counts as a corrupt file.
    const std::pair<std::string, const char*> cases[] = {
        {"DS" + std::string(30, '0'), "This file was created from a Talvo ZN Mirel and cannot be used to restore your "
                                      "Talvo ZN2."},
        {"XX" + std::string(30, '0'), "The target file is corrupt and cannot be used."},
        {"DS" + std::string(29, '0'), "The target file is corrupt and cannot be used."},
    };
    Alerts();
    for (const auto& [bytes, text] : cases) {
        ASSERT_TRUE(root.WriteFile(path, bytes));
        SetText("ControlCenter/TalvoZN/BackupRestorePath", path);
        // Choosing the path may raise alerts of its own; they are dropped so that the one counted
        // below comes from PostTask.
        Alerts();
        app.PostTask(kTaskWrongFamily);
        const auto alerts = Alerts();
        ASSERT_EQ(alerts.size(), 1u) << bytes;
        EXPECT_EQ(alerts[0].text, text) << bytes;
    }
}

TEST_F(Outcome, SuccessIsShownOnlyAfterABackupOrARestoreInTheModelsWords)
{
    using App = ControlCenterApp;
    // The task that ran tells; the backup or restore page may still be
    // chosen while another operation ran.
    struct Case {
        App::Should ran;
        int page; // BackupRestore
        // Index into the device definitions, or -1 for a device without one. Product 1 has the
        // wording without remote templates; products 0 and 2 and the missing definition have the
        // longer one.
        int product;
        const char* text;
    } cases[] = {
        {App::kShouldBackup, 1, 1,
         "All RAM and ROM sounds along with the Multi Patches have been backed up successfully."},
        {App::kShouldBackup, 1, 0,
         "All RAM and ROM sounds along with the Multi Patches and remote templates have been backed up successfully."},
        {App::kShouldRestore, 2, 1,
         "All RAM and ROM sounds along with the Multi Patches have been restored successfully."},
        {App::kShouldRestore, 2, 2,
         "All RAM and ROM sounds along with the Multi Patches and remote templates have been restored successfully."},
        {App::kShouldRestore, 2, -1,
         "All RAM and ROM sounds along with the Multi Patches and remote templates have been restored successfully."},
        {App::kNumShould, 0, 0, nullptr},
        {App::kNumShould, 1, 0, nullptr},
        {App::kShouldInstall, 1, 0, nullptr},
        {App::kShouldSetName, 2, 1, nullptr},
    };
    for (const Case& c : cases) {
        TalvoDeviceInstanceInfo chosen;
        chosen.mDefinition = c.product >= 0 ? &kTalvoDeviceDefinitions[c.product] : nullptr;
        app.SetChosenTalvo(chosen);
        Set("ControlCenter/TalvoZN/BackupRestore", c.page);
        Alerts();
        app.PostTask(kTaskOK, c.ran);
        const auto alerts = Alerts();
        // A null text stands for "no message". An installation that ends while page 1 is chosen
        // stays silent, because the task that ran decides and not the page.
        if (!c.text) {
            EXPECT_TRUE(alerts.empty()) << c.ran << " " << c.page;
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u) << c.ran << c.product;
        EXPECT_EQ(alerts[0].title, "Talvo Control Center");
        EXPECT_EQ(alerts[0].text, c.text) << c.ran << c.product;
    }
}

TEST_F(Outcome, TheTriggersStartTheirOperationsThroughTheEngine)
{
    Set("ControlCenter/TalvoZN/DeviceOK", 1);
    // Emptied so that the entries found below can only come from the two triggers.
    log.Clear();
    app.TriggerSetTalvoName("Studio");
    EXPECT_STREQ(app.GetDeviceName(), "Studio");
    // The log is read straight after the call, so the operation must have been started by the time
    // the trigger returns.
    EXPECT_NE(log.Text().find("CCSetNameThread::Run"), std::string::npos);
    app.TriggerFactoryRestore();
    EXPECT_NE(log.Text().find("CCFactoryRestoreThread::Run"), std::string::npos);
    // Neither operation works on a file, so the destination still shows the placeholder text.
    EXPECT_STREQ(app.GetDestFilename(), "No File Selected");
}

} // namespace

namespace {

using namespace apptest;

// Counts overlapping matches as well, since the search goes on one character after the last hit:
// "aa" occurs twice in "aaa". The text searched for should not be empty, as it would match at
// every position.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(Outcome, EachShouldExpressionRunsItsTaskOnceAndEndsTheFrame)
{
    // The inputs are set in the order written and the last one completes the condition. In the
    // binfile row the trigger therefore precedes Install; the other way round, Install alone would
    // start the ordinary installation.
    struct Case {
        std::vector<std::pair<const char*, int>> inputs;
        const char* task;
    } cases[] = {
        {{{"ControlCenter/TalvoZN/BackupRestore", 1}, {"ControlCenter/TalvoZN/ChoosePathOK", 1},
          {"ControlCenter/TalvoZN/BackupRestoreOK", 1}},
         "CCBackupThread::Run"},
        {{{"ControlCenter/TalvoZN/BackupRestore", 2}, {"ControlCenter/TalvoZN/ChoosePathOK", 1},
          {"ControlCenter/TalvoZN/BackupRestoreOK", 1}},
         "CCRestoreThread::Run"},
        {{{"ControlCenter/TalvoZN/Install", 1}}, "CCInstallThread::Run"},
        {{{"ControlCenter/TalvoZN/BinfileInstallTrigger", 1}, {"ControlCenter/TalvoZN/Install", 1}},
         "CCInstallFromBinfilesTask::Run"},
        {{{"ControlCenter/TalvoZN/ROMSource", 1}, {"ControlCenter/TalvoZN/ROMTarget", 1},
          {"ControlCenter/TalvoZN/BurnROMOK", 1}},
         "CCBurnROMThread::Run"},
        {{{"ControlCenter/TalvoZN/FactoryRestoreTrigger", 1}}, "CCFactoryRestoreThread::Run"},
        {{{"ControlCenter/TalvoZN/SetNameTrigger", 1}}, "CCSetNameThread::Run"},
    };
    // Set once for all rows and left out of the reset at the end of each.
    Set("ControlCenter/TalvoZN/DeviceOK", 1);
    for (const Case& c : cases) {
        log.Clear();
        Alerts();
        for (const auto& [path, value] : c.inputs)
            Set(path, value);
        const std::string text = log.Text();
        EXPECT_EQ(Count(text, c.task), 1u) << c.task;
        // With the count of the task's own entry, this shows that one change started one task and
        // that it did not start again when it ended.
        EXPECT_EQ(Count(text, "Task finished"), 1u) << c.task;
        EXPECT_FALSE(app.IsBusy()) << c.task;
        // The failure without a device; the factory restore first says that
        // it cannot recognise the (absent) device's model.
        const size_t alerts = std::string(c.task) == "CCFactoryRestoreThread::Run" ? 2u : 1u;
        EXPECT_EQ(Alerts().size(), alerts) << c.task;
        // The application clears this trigger itself; the check comes before the loop below, which
        // would hide a trigger left set.
        EXPECT_EQ(Value("ControlCenter/TalvoZN/BinfileInstallTrigger"), 0) << c.task;
        // Every input goes back to 0, or a condition such as BackupRestoreOK would still hold when
        // the next row sets its first value.
        for (const auto& [path, value] : c.inputs)
            Set(path, 0);
        Set("ControlCenter/TalvoZN/InstallFinished", 0);
    }

    // Nothing starts while busy.
    log.Clear();
    app.SetBusy(true);
    Set("ControlCenter/TalvoZN/Install", 1);
    // The line break after "::Run" matches the start entry of any task, so no task name is needed.
    EXPECT_EQ(Count(log.Text(), "::Run\n"), 0u);
    // Install is taken back before busy is lifted; if it were still 1, its condition would hold as
    // soon as the application was free. The second count shows that the request made while busy is
    // not caught up on.
    Set("ControlCenter/TalvoZN/Install", 0);
    app.SetBusy(false);
    EXPECT_EQ(Count(log.Text(), "::Run\n"), 0u);
}

} // namespace

namespace {

using namespace apptest;

TEST_F(Outcome, TheBinfileInstallNamesItsFilesAndRunsWithTheNextInstallation)
{
    ASSERT_TRUE(root.WriteFile("/Users/test/a.bin", std::string(1000, 'a')));
    ASSERT_TRUE(root.WriteFile("/Users/test/b.bin", std::string(24, 'b')));
    // The missing file counts among the 3 files but adds no bytes: 1000 + 24 + 0 = 1024.
    app.SetBinfiles({"/Users/test/a.bin", "/Users/test/b.bin", "/Users/test/missing.bin"});
    app.TriggerSuperSecretBinfileInstall();
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 2);
    // The call only prepares the installation: it turns to tab 2 and sets the trigger, and the
    // task waits for Install.
    EXPECT_EQ(Value("ControlCenter/TalvoZN/BinfileInstallTrigger"), 1);
    EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"), "Binfile Install Triggered: 3 files, 1024 bytes");

    log.Clear();
    Set("ControlCenter/TalvoZN/DeviceOK", 1);
    // Set last, as the change that starts the task; device and trigger are ready by then.
    Set("ControlCenter/TalvoZN/Install", 1);
    EXPECT_NE(log.Text().find("CCInstallFromBinfilesTask::Run"), std::string::npos);
    // Used up by this run, so a later Install is an ordinary installation again.
    EXPECT_EQ(Value("ControlCenter/TalvoZN/BinfileInstallTrigger"), 0);
}

} // namespace
