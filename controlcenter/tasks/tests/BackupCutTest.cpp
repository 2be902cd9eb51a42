// The cable pulled at any bank of a backup or of a restore. The backup runs
// as the application runs it (its task, started through the engine): it
// fails, the user is told the device was lost, never success, and an older
// backup under the chosen name stays byte for byte as it was, with no
// half-written file left beside it. The restore (the device object's)
// reports the lost device, never success.
//
// A cut at bank n costs the banks before it (a bank read over the boot
// loader takes 14 s of rig time, one written 6 s): the optimised build walks
// every bank (TALVO_CUT_SWEEP_WHOLE), the sanitizer build the rows marked for
// it. The restore's file is made, not backed up first.
#include "controlcenter/device/tests/BackupRig.h"
#include "controlcenter/tasks/tests/AppOnRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// The application's device-link hooks are empty.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

using namespace ccdevicetest;

// The n-th details line that starts with `verb` names the bank.
struct BankCut {
    const char* name;
    const char* verb;
    int n;
    bool sanitizer; // runs in the sanitizer build too
};

// Backup: RAM banks A to D, ROM banks A to D (A, C and D are factory banks,
// built without a transfer: the cut lands in the next bank read), the three
// multi banks.
const BankCut kBackupCuts[] = {
    {"RAMA", "Backing up", 0, true},       {"RAMB", "Backing up", 1, false},
    {"RAMC", "Backing up", 2, false},      {"RAMD", "Backing up", 3, false},
    {"ROMA", "Backing up", 4, false},      {"ROMB", "Backing up", 5, true},
    {"ROMC", "Backing up", 6, false},      {"ROMD", "Backing up", 7, false},
    {"Multi4", "Backing up", 8, false},    {"Multi5", "Backing up", 9, false},
    {"Multi6", "Backing up", 10, false},
};
// Restore: RAM banks A to D, ROM banks A to D, the three multi banks.
const BankCut kRestoreCuts[] = {
    {"RAMA", "Restoring patches to", 0, true},  {"RAMB", "Restoring patches to", 1, false},
    {"RAMC", "Restoring patches to", 2, false}, {"RAMD", "Restoring patches to", 3, false},
    {"ROMA", "Restoring patches to", 4, true},  {"ROMB", "Restoring patches to", 5, false},
    {"ROMC", "Restoring patches to", 6, false}, {"ROMD", "Restoring patches to", 7, false},
    {"Multi4", "Restoring Multi", 0, false},    {"Multi5", "Restoring Multi", 1, false},
    {"Multi6", "Restoring Multi", 2, false},
};

template <size_t N>
std::vector<BankCut> Rows(const BankCut (&cuts)[N])
{
    std::vector<BankCut> rows;
    for (const BankCut& cut : cuts) {
#ifndef TALVO_CUT_SWEEP_WHOLE
        if (!cut.sanitizer)
            continue;
#endif
        rows.push_back(cut);
    }
    return rows;
}

std::string RowName(const ::testing::TestParamInfo<BankCut>& info) { return info.param.name; }

// Where the cable is pulled: 20 progress reports after the details line
// that names the cut's bank (`Details` gets each details line with the
// count of reports so far; `at` is the report at which the pull is due).
class BankCutter {
public:
    explicit BankCutter(const BankCut& cut) : mCut(cut) {}
    void Details(const std::string& line, int reports)
    {
        if (line.rfind(mCut.verb, 0) == 0 && mSeen++ == mCut.n)
            at = reports + 20;
    }
    int at = -1;

private:
    BankCut mCut;
    int mSeen = 0;
};

// The backup task as the application runs it: a Mirel (4 ROM banks) with
// patterns in RAM bank A, multi bank 4 and the user's ROM bank B.
class ABackupCut : public apptest::AppOnRig, public ::testing::WithParamInterface<BankCut> {
protected:
    ABackupCut()
    {
        Describe("DS123456789", kProductMirel, "Talvo ZN Mirel");
        SetUserBank(1);
        mFlash = [](sim::FlashMemory& f) {
            EXPECT_TRUE(f.Load(5, 0, std::vector<uint8_t>(kBank, 0xFF)));
            EXPECT_TRUE(f.Load(10, 0, Pattern(kBank, 3)));
            EXPECT_TRUE(f.Load(128 + 66, 0, Pattern(kBank, 4)));
            EXPECT_TRUE(f.Load(128 + 67, 0, Pattern(kBank, 5)));
        };
    }
};

TEST_P(ABackupCut, AtAnyBankFailsAndKeepsTheOlderFile)
{
    const std::string path = "/Users/tester/Documents/zn.tznbackup";
    // An older backup of this device's size: a cut that wrote over it in
    // place would show in any of its banks.
    const std::vector<uint8_t> made = MadeBackupFile("DS123456789", 3);
    const std::string older(made.begin(), made.end());
    ASSERT_TRUE(root.WriteFile(path, older));

    BankCutter cutter(GetParam());
    bool pulled = false;
    mApp->onDetails = [&](const std::string& line) {
        if (!pulled)
            cutter.Details(line, mApp->reports);
    };
    mApp->faultAt = -1;
    mApp->onProgress = [&] {
        if (!pulled && mApp->reports == cutter.at)
            pulled = rig.Unplug(rig.SynthId());
    };
    BackUpTo(path);
    mApp->onProgress = nullptr;
    mApp->onDetails = nullptr;
    ASSERT_TRUE(pulled) << "the cable was not pulled\n" << log.Text();

    const auto alerts = platform::carbon::TakeShownAlerts();
    ASSERT_FALSE(alerts.empty()) << log.Text();
    for (const auto& alert : alerts)
        EXPECT_EQ(alert.text.find("successfully"), std::string::npos) << alert.text;
    EXPECT_EQ(alerts.back().text,
              "The Talvo ZN has lost communication with Talvo Control Center. Please try the operation again.");
    EXPECT_FALSE(mApp->IsBusy());
    EXPECT_TRUE(root.ReadFile(path) == older) << "the older backup changed";
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(root.Host("/Users/tester/Documents")))
        if (entry.path().filename().string().rfind("zn.tznbackup", 0) == 0)
            beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"zn.tznbackup"}) << "a half-written file is left";
}

// The restore through the device object, its file made.
class ARestoreCut : public BackupRig, public ::testing::WithParamInterface<BankCut> {};

TEST_P(ARestoreCut, AtAnyBankFails)
{
    const std::vector<uint8_t> file = MadeBackupFile("DS000000001", 3);
    ASSERT_TRUE(root.WriteFile("/Users/tester/whole.tznbackup", std::string(file.begin(), file.end())));
    BankCutter cutter(GetParam());
    listener.onDetails = [&](const std::string& line) { cutter.Details(line, int(listener.percents.size())); };
    listener.reportHook = [&] {
        if (int(listener.percents.size()) == cutter.at) {
            EXPECT_TRUE(rig.Unplug(synthId));
        }
    };
    EXPECT_EQ(Restore("/Users/tester/whole.tznbackup"), kTaskLostCommunication) << log.Text();
    EXPECT_FALSE(Bus().IsConnected(synthId)) << "the cable was pulled";
}

INSTANTIATE_TEST_SUITE_P(EachBank, ABackupCut, ::testing::ValuesIn(Rows(kBackupCuts)), RowName);
INSTANTIATE_TEST_SUITE_P(EachBank, ARestoreCut, ::testing::ValuesIn(Rows(kRestoreCuts)), RowName);

} // namespace
