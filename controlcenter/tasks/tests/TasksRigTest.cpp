// The tasks as the application runs them, started through the engine's
// expressions, on the full-stack rig: the installation, the device name and
// a ROM burn from a RAM bank reach the simulated synthesizer's memory.
#include "controlcenter/tasks/tests/AppOnRig.h"
#include "controlcenter/device/tests/BackupRig.h"
#include "controlcenter/app/ControlCenterWindow.h"
#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/app/Window.h"
#include "platform/system/HostClock.h"
#include "controlcenter/rombridge/RepoParameter.h"
#include "framework/io/File.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// The application's device-link hooks are empty.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

using namespace apptest;
using ccdevicetest::Bytes;
using ccdevicetest::kBank;
using ccdevicetest::Pattern;
using ccdevicetest::ReadFile;

// A Talvo ZN with patterns in RAM bank A.
using TasksRig = AppOnRig;

TEST_F(TasksRig, InstallNameAndBurnRunThroughTheEngine)
{
    EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"), "Press 'Start Update' to proceed.");

    // The installation of the device's image.
    Set("ControlCenter/TalvoZN/Install", 1);
    EXPECT_EQ(P("ControlCenter/TalvoZN/InstallFinished")->GetValue(0), 1);
    EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"),
              "Talvo ZN (Studio) successfully updated.  Hit OK to reboot device.");
    EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallTextTCCVersion"), "");
    EXPECT_TRUE(platform::carbon::TakeShownAlerts().empty()) << log.Text();
    EXPECT_EQ(Memory(128), Bytes(ReleasePackage::ReleaseBank(0, 128)));
    EXPECT_EQ(Memory(192), Bytes(ReleasePackage::ReleaseBank(0, 192)));
    EXPECT_EQ(Memory(128 + 63, 0, 1), std::vector<uint8_t>{0});
    // The task's progress sheet was shown and ended with it (the texts on it
    // are the device object's, checked by the installation's own rig test).
    EXPECT_TRUE(mApp->GetProgressWindow().IsStopped());
    EXPECT_FALSE(mApp->GetProgressWindow().IsRunning());

    // The device name through the engine's trigger.
    mApp->TriggerSetTalvoName("Stage");
    const std::vector<uint8_t> name = Memory(255, 0x7FA0, 5);
    EXPECT_EQ(std::string(name.begin(), name.end()), "Stage");

    // RAM bank A burnt into ROM bank B.
    Set("ControlCenter/TalvoZN/ROMSource", 1);
    Set("ControlCenter/TalvoZN/ROMTarget", 2);
    Set("ControlCenter/TalvoZN/BurnROMOK", 1);
    EXPECT_TRUE(platform::carbon::TakeShownAlerts().empty()) << log.Text();
    EXPECT_EQ(Memory(128 + 66), Pattern(kBank, 1));
    EXPECT_EQ(Memory(128 + 67), Pattern(kBank, 2));
    EXPECT_TRUE(mApp->GetDevice().ROMBitfieldIsUser(1));
    EXPECT_FALSE(mApp->IsBusy());
}

// A Talvo ZN marked complete by an earlier installation (its system: the
// firmware header in bank 0); flash-bank files without a system are
// installed only on a synthesizer that holds a whole one.
class AMarkedRig : public AppOnRig {
protected:
    AMarkedRig()
    {
        mFlash = [](sim::FlashMemory& f) {
            std::vector<uint8_t> mark(32, 0xFF);
            mark[0] = 0;
            EXPECT_TRUE(f.Load(128 + 63, 0, mark));
        };
    }
};

TEST_F(AMarkedRig, TheServiceModesExportIsInstalledBackFromItsFiles)
{
    const std::string folder = "/Users/tester/Desktop/flash/";
    ASSERT_TRUE(root.WriteFile(folder + "keep", ""));
    mApp->SetSuperSecretInstallMode(true);
    // ROM bank A as the first of 26 source banks, exported instead of burnt.
    Set("ControlCenter/TalvoZN/ROMSource", 5);
    Set("ControlCenter/TalvoZN/ROMTarget", 1);
    Set("ControlCenter/TalvoZN/BurnROMOK", 1);
    EXPECT_TRUE(platform::carbon::TakeShownAlerts().empty()) << log.Text();
    for (int bank = 64; bank <= 115; ++bank) {
        char name[32];
        std::snprintf(name, sizeof name, "flash%03d.bin", bank);
        ASSERT_EQ(Morvex::IO::File::GetSize((folder + name).c_str()), 35840u) << name;
    }
    const std::vector<uint8_t> exported = ReadFile(folder + "flash065.bin");
    EXPECT_EQ(exported[300 * 35 + 0], 1);
    EXPECT_EQ(exported[300 * 35 + 1], 1);
    EXPECT_EQ(exported[300 * 35 + 2], 44);

    // Two of the files, and three names the task skips.
    ASSERT_TRUE(root.WriteFile(folder + "FLASH064.BIN", std::string(exported.begin(), exported.end())));
    ASSERT_TRUE(root.WriteFile(folder + "flash64.bin", std::string(exported.begin(), exported.end())));
    ASSERT_TRUE(root.WriteFile(folder + "a.bin", std::string(exported.begin(), exported.end())));
    mApp->SetBinfiles({folder + "FLASH064.BIN", folder + "flash064.bin", folder + "flash64.bin", folder + "a.bin",
                       folder + "flash065.bin"});
    mApp->TriggerSuperSecretBinfileInstall();
    const std::vector<uint8_t> system = Memory(128); // the firmware header only
    Bus().SetCapture(true);
    Bus().ClearCapture();
    Set("ControlCenter/TalvoZN/Install", 1);
    EXPECT_TRUE(platform::carbon::TakeShownAlerts().empty()) << log.Text();
    EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"),
              "Talvo ZN (Studio) successfully updated.  Hit OK to reboot device.");
    EXPECT_TRUE(mApp->GetBinfiles().empty());
    // Exactly the pair of the two files: flash banks 192 and 193 hold their
    // records' bytes (ROM bank A as the repository holds it: the package's;
    // INIT patches before the bridge's bank watch had a client), the
    // operating system's banks stay as they were, and the system is marked
    // complete again.
    for (const auto& [bank, file] : {std::pair{192, "flash064.bin"}, std::pair{193, "flash065.bin"}}) {
        const std::vector<uint8_t> records = ReadFile(folder + file);
        std::vector<uint8_t> payload;
        for (size_t k = 0; k < 1024; ++k)
            payload.insert(payload.end(), records.begin() + long(35 * k + 3), records.begin() + long(35 * k + 35));
        EXPECT_EQ(Memory(bank), payload) << file;
    }
    EXPECT_EQ(Memory(128), system);
    EXPECT_EQ(Memory(128 + 63, 0, 1), std::vector<uint8_t>{0});
}

// The export succeeds only when it wrote every flash file: without a
// "flash" folder on the desktop (the task makes none) no file is written,
// and with a folder in a file's place that one is not; the task then fails
// and the user is told which files were not written (before: kTaskOK, the
// failures in the debug log only, after the sheet had told the user where
// to find the files).
TEST_F(TasksRig, AnExportThatDoesNotWriteEveryFileFailsAndNamesTheFilesNotWritten)
{
    const std::string folder = "/Users/tester/Desktop/flash/";
    struct Case {
        const char* what;
        bool folderThere;
        int source;         // the ROM source list's entry, 5 for ROM A; 0 for the list's last
        const char* told;   // the list of files not written
        const char* named;  // one file named, and one that is not (null: every file named)
        const char* unnamed;
        int written;
    } cases[] = {
        {"no flash folder", false, 5, "52 of 52 flash files were not written", "flash070.bin", nullptr, 0},
        {"a folder in flash070.bin's place", true, 5, "1 of 52 flash files were not written", "flash070.bin",
         "flash071.bin", 51},
        // From the list's last entry on, 25 of the 26 banks are past the
        // list: their files are not built (before: files of INIT patches,
        // and the export succeeded).
        {"a source whose banks run past the list", true, 0, "50 of 52 flash files were not written",
         "flash066.bin", "flash065.bin", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root.Host(folder)); // each case from no folder
        if (c.folderThere) {
            ASSERT_TRUE(root.WriteFile(folder + (c.source == 5 ? "flash070.bin/keep" : "keep"), ""));
        }
        mApp->SetSuperSecretInstallMode(true);
        Set("ControlCenter/TalvoZN/ROMSource", c.source ? c.source : P("ControlCenter/TalvoZN/ROMSource")->GetMaximum());
        Set("ControlCenter/TalvoZN/ROMTarget", 1);
        Set("ControlCenter/TalvoZN/BurnROMOK", 1);
        const std::vector<platform::carbon::ShownAlert> alerts = platform::carbon::TakeShownAlerts();
        ASSERT_EQ(alerts.size(), 2u) << log.Text();
        EXPECT_EQ(alerts[0].title, "Exporting Library Failed");
        EXPECT_NE(alerts[0].text.find(c.told), std::string::npos) << alerts[0].text;
        EXPECT_NE(alerts[0].text.find(c.named), std::string::npos) << alerts[0].text;
        if (c.unnamed)
            EXPECT_EQ(alerts[0].text.find(c.unnamed), std::string::npos) << alerts[0].text;
        EXPECT_EQ(alerts[1].title, "Operation Failed") << "the task failed";
        int written = 0;
        for (int bank = 64; bank <= 115; ++bank) {
            char name[32];
            std::snprintf(name, sizeof name, "flash%03d.bin", bank);
            written += Morvex::IO::File::GetSize((folder + name).c_str()) == 35840u ? 1 : 0;
        }
        EXPECT_EQ(written, c.written);
        EXPECT_FALSE(mApp->IsBusy());
    }
}

TEST_F(TasksRig, APackageAmongTheFilesInstallsTheSystemWithoutSoundBanks)
{
    const std::string folder = "/Users/tester/Desktop/";
    ASSERT_TRUE(root.WriteFile(folder + "flash070.bin", std::string(35840, '\x11')));
    ASSERT_TRUE(root.WriteFile(folder + "firmware.bin", ReleasePackage::Bytes(2, 2, 0)));
    mApp->SetSuperSecretInstallMode(true);
    mApp->SetBinfiles({folder + "flash070.bin", folder + "firmware.bin", folder + "flash071.bin"});
    mApp->TriggerSuperSecretBinfileInstall();
    Set("ControlCenter/TalvoZN/Install", 1);
    EXPECT_TRUE(platform::carbon::TakeShownAlerts().empty()) << log.Text();
    EXPECT_EQ(Memory(128), Bytes(ReleasePackage::ReleaseBank(0, 128)));
    EXPECT_EQ(Memory(192), std::vector<uint8_t>(kBank, 0xFF)) << "no sound banks";
    EXPECT_EQ(Memory(128 + 70), std::vector<uint8_t>(kBank, 0xFF)) << "the file before the package";
}

// ROM banks A and C are the user's, by the synthesizer's ROM bitfield block.
class AUserBanksRig : public AppOnRig {
protected:
    AUserBanksRig()
    {
        SetUserBank(0);
        SetUserBank(2);
    }
};

TEST_F(AUserBanksRig, TheRepositoryHoldsTheSelectedDeviceAndTheSourceList)
{
    EXPECT_TRUE(mApp->InitializeRepository());
    EXPECT_STREQ(mApp->GetRepositoryBridge().getURL(), "talvo://DR123456789/4/26/CA");
    Morvex::LogicEngine::Parameter* source = P("ControlCenter/TalvoZN/ROMSource");
    EXPECT_EQ(source->GetValue(0), 0);
    EXPECT_STREQ(source->GetValueText(0), "Select Source Bank");
    ASSERT_GE(source->GetMaximum(), 30);
    source->SetValue(0, 1, 0);
    EXPECT_STRNE(source->GetValueText(0), "");
    EXPECT_EQ(mApp->GetROMTargetPatches()->GetValueText(0, 0), nullptr);
    mApp->GetROMTargetPatches()->SetBank(0);
    EXPECT_NE(mApp->GetROMTargetPatches()->GetValueText(0, 0), nullptr);
}

// The backup replaces an older one of the name through the safe save: the
// older one's mode and tags stay, and a file of the user's named as the
// scratch file once was ("<chosen>.partial", here a link) is neither
// written through nor removed: the scratch file has a temporary name of
// the save's own, and nothing of it is left. Fails when the scratch file is
// opened as it is ("wb" through the link), and when "<chosen>.partial" is
// removed first.
TEST_F(TasksRig, ABackupOfTheSynthesizerHasTheSizeOfItsModel)
{
    const std::string path = "/Users/tester/Documents/zn.tznbackup";
    ASSERT_TRUE(root.WriteFile(path, "an older backup"));
    ASSERT_EQ(::chmod(root.Host(path).c_str(), 0640), 0);
    const bool tagged = ::setxattr(root.Host(path).c_str(), "user.tags", "Studio", 6, 0) == 0;
    ASSERT_TRUE(root.WriteFile("/Users/tester/victim.txt", "victim"));
    ASSERT_EQ(::symlink(root.Host("/Users/tester/victim.txt").c_str(), root.Host(path + ".partial").c_str()), 0);
    Set("ControlCenter/TalvoZN/BackupRestore", 1);
    Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
    P("ControlCenter/TalvoZN/BackupRestorePath")->SetValue(0, path.c_str(), 0);
    Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
    const auto alerts = platform::carbon::TakeShownAlerts();
    ASSERT_EQ(alerts.size(), 1u) << log.Text();
    EXPECT_NE(alerts[0].text.find("backed up successfully"), std::string::npos) << alerts[0].text;
    EXPECT_TRUE(root.ReadFile("/Users/tester/victim.txt") == "victim") << "written through the planted link";
    struct ::stat st {};
    ASSERT_EQ(::lstat(root.Host(path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::lstat(root.Host(path + ".partial").c_str(), &st), 0) << "the user's file was removed";
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(root.Host("/Users/tester/Documents")))
        if (entry.path().filename().string().rfind("zn.tznbackup", 0) == 0)
            beside.push_back(entry.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"zn.tznbackup", "zn.tznbackup.partial"}));
    if (tagged) {
        char tags[16] = {};
        EXPECT_EQ(::getxattr(root.Host(path).c_str(), "user.tags", tags, sizeof tags), 6);
    }
    const std::vector<uint8_t> file = ReadFile(path);
    ASSERT_EQ(file.size(), 2162784u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 32, file.begin() + 32 + kBank), Pattern(kBank, 1));

    // A restore from a file that is not there touches nothing.
    Bus().SetCapture(true);
    Bus().ClearCapture();
    Set("ControlCenter/TalvoZN/BackupRestore", 2);
    Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
    P("ControlCenter/TalvoZN/BackupRestorePath")->SetValue(0, "/Users/tester/Documents/gone.tznbackup", 0);
    Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
    const auto failed = platform::carbon::TakeShownAlerts();
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back().text, "The target file is corrupt and cannot be used.");
    for (const auto& t : Bus().Captured())
        EXPECT_FALSE(t.setup.bmRequestType == 0x41 && !t.data.empty() && (t.data[0] == 'u' || t.data[0] == 'w'));
}

class AZN2Rig : public AppOnRig {
protected:
    AZN2Rig() { Describe("ER123456789", kProductZN2, "Talvo ZN2"); }
};

TEST_F(AZN2Rig, AFactoryRestoreOfATalvoZN2WritesTheZN2Image)
{
    ASSERT_NE(ReleasePackage::ReleaseBank(2, 128), ReleasePackage::ReleaseBank(0, 128));

    Set("ControlCenter/TalvoZN/FactoryRestoreTrigger", 1);
    EXPECT_TRUE(platform::carbon::TakeShownAlerts().empty()) << log.Text();
    EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"),
              "Talvo ZN successfully restored to factory defaults.  Hit OK to reboot device.");
    EXPECT_EQ(Memory(128), Bytes(ReleasePackage::ReleaseBank(2, 128)));
    EXPECT_EQ(Memory(192), Bytes(ReleasePackage::ReleaseBank(2, 192)));
    EXPECT_EQ(Memory(128 + 63, 0, 1), std::vector<uint8_t>{0});
}

TEST_F(TasksRig, TheServiceModesInstallationLeavesTheSoundBanks)
{
    vendor->WithFlash([](sim::FlashMemory& f) {
        EXPECT_TRUE(f.Load(192, 0, Pattern(kBank, 7)));
        EXPECT_TRUE(f.Load(193, 0, Pattern(kBank, 8)));
        return true;
    });
    mApp->SetSuperSecretInstallMode(true);
    mApp->SetInstallText(false);
    EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"), "SUPER SECRET INSTALL MODE! No sound banks will be installed.");

    Set("ControlCenter/TalvoZN/Install", 1);
    EXPECT_TRUE(platform::carbon::TakeShownAlerts().empty()) << log.Text();
    EXPECT_EQ(Memory(128), Bytes(ReleasePackage::ReleaseBank(0, 128)));
    EXPECT_EQ(Memory(192), Pattern(kBank, 7));
    EXPECT_EQ(Memory(193), Pattern(kBank, 8));
    EXPECT_EQ(Memory(128 + 63, 0, 1), std::vector<uint8_t>{0});
}

TEST_F(TasksRig, AnUnplugMidRestoreIsReportedAsAFailure)
{
    const std::string path = "/Users/tester/Documents/zn.tznbackup";
    Set("ControlCenter/TalvoZN/BackupRestore", 1);
    Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
    P("ControlCenter/TalvoZN/BackupRestorePath")->SetValue(0, path.c_str(), 0);
    Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
    ASSERT_EQ(platform::carbon::TakeShownAlerts().size(), 1u) << log.Text();

    mApp->faultAt = mApp->reports + 40;
    mApp->onProgress = [&] { EXPECT_TRUE(rig.Unplug(rig.SynthId())); };
    Set("ControlCenter/TalvoZN/BackupRestore", 2);
    Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
    P("ControlCenter/TalvoZN/BackupRestorePath")->SetValue(0, path.c_str(), 0);
    Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
    mApp->onProgress = nullptr;
    const auto alerts = platform::carbon::TakeShownAlerts();
    ASSERT_FALSE(alerts.empty()) << log.Text();
    for (const auto& alert : alerts)
        EXPECT_EQ(alert.text.find("successfully"), std::string::npos) << alert.text;
    EXPECT_FALSE(mApp->IsBusy());
}

// A Mirel (4 ROM banks: the cheapest whole restore).
class AMirelRig : public AppOnRig {
protected:
    AMirelRig() { Describe("DS123456789", kProductMirel, "Talvo ZN Mirel"); }
    // The restore from a file as the user starts it: its page, the file
    // chosen, Start.
    void RestoreFrom(const std::string& path)
    {
        Set("ControlCenter/TalvoZN/BackupRestore", 2);
        Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
        P("ControlCenter/TalvoZN/BackupRestorePath")->SetValue(0, path.c_str(), 0);
        Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
    }
};

// A backup file with a fourth multi bank restores RAM bank 7 too (static RAM
// banks 16 and 17).
TEST_F(AMirelRig, ARestoreOfFourMultiBanksRestoresRAMBankSeven)
{
    const std::string path = "/Users/tester/Documents/four.tznbackup";
    std::vector<uint8_t> file = ccdevicetest::MadeBackupFile("DS000000001", 4);
    // Erased ROM banks: their blocks cost no transfer.
    const size_t rom = 32 + 4 * ccdevicetest::kBankImage;
    std::fill(file.begin() + long(rom), file.begin() + long(rom + 4 * ccdevicetest::kBankImage), 0xFF);
    ASSERT_TRUE(root.WriteFile(path, std::string(file.begin(), file.end())));
    RestoreFrom(path);
    const auto alerts = platform::carbon::TakeShownAlerts();
    ASSERT_FALSE(alerts.empty()) << log.Text();
    EXPECT_NE(alerts.back().text.find("successfully"), std::string::npos) << alerts.back().text;
    // Its choice announced nothing: every multi bank is restored.
    for (const auto& alert : alerts)
        EXPECT_NE(alert.title, "Multi Patches will not be restored");
    const size_t bank7 = file.size() - ccdevicetest::kBankImage;
    auto half = [&](size_t offset) {
        return std::vector<uint8_t>(file.begin() + long(offset), file.begin() + long(offset + kBank));
    };
    EXPECT_EQ(Memory(16), half(bank7));
    EXPECT_EQ(Memory(17), half(bank7 + kBank));
}

// A backup file cut short (here inside ROM bank C) restores nothing: the
// application says the file is corrupt and the device's banks stay as they
// were, those before the cut too.
TEST_F(AMirelRig, ACutBackupFileRestoresNothing)
{
    const std::string path = "/Users/tester/Documents/cut.tznbackup";
    const std::vector<uint8_t> whole = ccdevicetest::MadeBackupFile("DS000000001", 3);
    const size_t cut = 32 + 6 * ccdevicetest::kBankImage + 5000;
    ASSERT_TRUE(root.WriteFile(path, std::string(whole.begin(), whole.begin() + long(cut))));
    const std::vector<uint8_t> ramA = Memory(2), romA = Memory(128 + 64);
    RestoreFrom(path);
    const auto alerts = platform::carbon::TakeShownAlerts();
    ASSERT_FALSE(alerts.empty()) << log.Text();
    EXPECT_EQ(alerts.back().text, "The target file is corrupt and cannot be used.");
    EXPECT_EQ(Memory(2), ramA);
    EXPECT_EQ(Memory(128 + 64), romA);
    EXPECT_FALSE(mApp->IsBusy());
}

// A backup cut by a pulled cable (in the last multi bank) reports failure
// and leaves the older backup of the same name as it was.
TEST_F(TasksRig, ABackupCutByAnUnplugFailsAndKeepsTheOlderFile)
{
    const std::string path = "/Users/tester/Documents/zn.tznbackup";
    ASSERT_TRUE(root.WriteFile(path, "an older backup"));
    // The last multi bank (static RAM banks 14 and 15) holds patches.
    vendor->WithFlash([](sim::FlashMemory& f) { return f.Load(14, 0, Pattern(kBank, 7)) && f.Load(15, 0, Pattern(kBank, 8)); });
    int multi = 0;
    std::function<void()> pull = [&] { EXPECT_TRUE(rig.Unplug(rig.SynthId())); };
    mApp->faultAt = -1;
    mApp->onProgress = [&] {
        // The progress sheet's details name the bank; the third multi bank
        // is the backup's last.
        if (mApp->details == "Backing up Multi Patches" && ++multi == 40 && pull) {
            pull();
            pull = nullptr;
        }
    };
    Set("ControlCenter/TalvoZN/BackupRestore", 1);
    Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
    P("ControlCenter/TalvoZN/BackupRestorePath")->SetValue(0, path.c_str(), 0);
    Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
    mApp->onProgress = nullptr;
    ASSERT_FALSE(pull) << "the cable was not pulled\n" << log.Text();
    const auto alerts = platform::carbon::TakeShownAlerts();
    ASSERT_FALSE(alerts.empty()) << log.Text();
    for (const auto& alert : alerts)
        EXPECT_EQ(alert.text.find("successfully"), std::string::npos) << alert.text;
    EXPECT_EQ(root.ReadFile(path), "an older backup");
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(root.Host("/Users/tester/Documents")))
        if (entry.path().filename().string().rfind("zn.tznbackup", 0) == 0)
            beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"zn.tznbackup"}) << "the scratch file is left";
}

// The user at the main window: the name through the name sheet, the
// installation watched on the progress sheet, a restore file of the older
// size answered with the warning.
using TasksThroughTheWindow = AppWindowOnRig;

TEST_F(TasksThroughTheWindow, TheNameSheetRenamesTheSynthesizer)
{
    P("ControlCenter/TalvoZN/SetNameString")->SetValue(0, "Studio", 0); // as the boot's end sets it
    std::string shown;
    platform::carbon::QueueSheetInput([&](WindowRef sheet) {
        shown = ControlText(sheet, 'SNAM', 1);
        EXPECT_EQ(platform::carbon::TypeText(ccwindows::Control(sheet, 'SNAM', 1), "Stage"), noErr);
        EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
    });
    EXPECT_EQ(platform::carbon::PostWindowCommand(window, ControlCenterWindow::kCommandSetName), noErr);
    Serve();
    Serve();
    EXPECT_EQ(shown, "Studio");
    const std::vector<uint8_t> name = Memory(255, 0x7FA0, 5);
    EXPECT_EQ(std::string(name.begin(), name.end()), "Stage") << log.Text();
}

TEST_F(TasksThroughTheWindow, TheProgressSheetFollowsTheInstallationToItsEnd)
{
    std::vector<int> bar;
    std::vector<std::string> headlines, details;
    std::string during;
    uint64_t lastSample = 0;
    mApp->faultAt = -1;
    mApp->onProgress = [&] {
        const uint64_t now = platform::clock::Now();
        if (now - lastSample < platform::clock::kNsPerSec / 10)
            return;
        lastSample = now;
        bar.push_back(mApp->GetProgressWindow().GetShownValue());
        if (headlines.empty() || headlines.back() != SheetText('PROG', 1))
            headlines.push_back(SheetText('PROG', 1));
        if (details.empty() || details.back() != SheetText('PROG', 2))
            details.push_back(SheetText('PROG', 2));
        if (during.empty() && bar.back() >= 50) {
            during = "/Users/tester/during.png";
            EXPECT_TRUE(platform::carbon::WriteWindowPNG(window, during.c_str()));
        }
    };
    Set("ControlCenter/TalvoZN/Install", 1);
    mApp->onProgress = nullptr;
    EXPECT_TRUE(platform::carbon::TakeShownAlerts().empty()) << log.Text();

    ASSERT_GT(bar.size(), 5u);
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << ::testing::PrintToString(bar);
    EXPECT_EQ(bar.back(), 100) << ::testing::PrintToString(bar);
    EXPECT_LE(*std::max_element(bar.begin(), bar.end()), 100);
    EXPECT_NE(std::find(headlines.begin(), headlines.end(), "Updating Talvo OS"), headlines.end())
        << ::testing::PrintToString(headlines);
    EXPECT_NE(std::find(details.begin(), details.end(), "Writing OS Bank 1/1"), details.end())
        << ::testing::PrintToString(details);
    // The window's picture showed the sheet, which is gone afterwards.
    ASSERT_FALSE(during.empty());
    ASSERT_TRUE(platform::carbon::WriteWindowPNG(window, "/Users/tester/after.png"));
    EXPECT_NE(ReadFile(during), ReadFile("/Users/tester/after.png"));
}

TEST_F(TasksThroughTheWindow, ARestoreFileOfTheOlderSizeIsWarnedOf)
{
    const std::string path = "/Users/tester/Documents/old.tznbackup";
    ASSERT_TRUE(root.WriteFile(path, std::string(0x70060 + 23 * 0x10000, '\0')));
    std::vector<std::string> warnings;
    platform::carbon::QueueSheetInput([&](WindowRef sheet) {
        warnings.push_back(ControlText(sheet, 'ERRO', 1));
        EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
    });
    Set("ControlCenter/TalvoZN/BackupRestore", 2);
    Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
    P("ControlCenter/TalvoZN/BackupRestorePath")->SetValue(0, path.c_str(), 0);
    EXPECT_EQ(warnings, std::vector<std::string>{"Multi Patches will not be restored"});
    EXPECT_EQ(Text("ControlCenter/TalvoZN/BackupRestorePath"), path);
}

} // namespace
