// The application's reactions to the window's parameter changes: the chosen
// backup file's name and size, the chooser's selection, nothing while busy.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/Interim.h"
#include "controlcenter/app/tests/BootedApp.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace apptest;

class Dispatch : public BootedApp {
protected:
    void SetUp() override
    {
        BootedApp::SetUp();
        AlertTitles();
    }
    void SetPath(const std::string& path) { SetText("ControlCenter/TalvoZN/BackupRestorePath", path); }
    std::string Path() { return Text("ControlCenter/TalvoZN/BackupRestorePath"); }
};

TEST_F(Dispatch, OnlyABackupExtensionIsTaken)
{
    const std::string folder = "/Users/test/Documents/";
    struct Case {
        const char* name;
        bool taken;
    } cases[] = {
        {"studio.tznbackup", true},  {"studio.v2.tznbackup", true}, {"studio.TZNBACKUP", false},
        {"studio", false},           {"studio.tznbackup.txt", false}, {"studio.tznbackupx", false},
    };
    Set("ControlCenter/TalvoZN/BackupRestore", 1);
    for (const Case& c : cases) {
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
    struct Case {
        int family;
        size_t size;
        bool warns;
    } cases[] = {
        {4, 2162784, false}, {4, 720992, true}, {5, 720992, false}, {5, 2162784, true}, {4, 0, false},
    };
    Set("ControlCenter/TalvoZN/BackupRestore", 2);
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = "/Users/test/restore" + std::to_string(n++) + ".tznbackup";
        ASSERT_TRUE(root.WriteFile(path, std::string(c.size, 'z')));
        Set("ControlCenter/TalvoZN/Family", c.family);
        SetPath(path);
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
    Set("ControlCenter/SelectTalvo/Family", 3);
    Set("ControlCenter/SelectTalvo/SelectedRow", 2); // past the (empty) list: the info box empties
    EXPECT_EQ(engine->GetParameter("ControlCenter/SelectTalvo/Family")->GetValue(0), 0);

    app.SetBusy(true);
    Set("ControlCenter/TalvoZN/ROMTarget", 9);
    Set("ControlCenter/SelectTalvo/Family", 3);
    Set("ControlCenter/SelectTalvo/SelectedRow", 1);
    SetPath("/Users/test/not-a-backup.txt");
    EXPECT_EQ(app.GetROMTargetPatches()->GetBank(), 7);
    EXPECT_EQ(engine->GetParameter("ControlCenter/SelectTalvo/Family")->GetValue(0), 3);
    EXPECT_EQ(Path(), "/Users/test/not-a-backup.txt");
    EXPECT_TRUE(AlertTitles().empty());
}

} // namespace
