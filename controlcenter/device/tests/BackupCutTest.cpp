// The cable pulled at any bank of a backup or of a restore: the operation
// reports the lost device, never success. A cut at bank n costs the banks
// before it (a bank read over the boot loader takes 14 s of rig time, one
// written 6 s): the optimised build walks every bank (TALVO_CUT_SWEEP_WHOLE),
// the sanitizer build the rows marked for it. The restore's file is made,
// not backed up first.
#include "controlcenter/device/tests/BackupRig.h"

#include <gtest/gtest.h>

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

// The cable is pulled 20 reports after the bank's details line.
class CutBackupRig : public BackupRig, public ::testing::WithParamInterface<BankCut> {
protected:
    void UnplugInto(const BankCut& cut)
    {
        int seen = 0;
        listener.onDetails = [this, cut, seen](const std::string& line) mutable {
            if (line.rfind(cut.verb, 0) == 0 && seen++ == cut.n) {
                listener.faultAfter = int(listener.percents.size()) + 20;
                listener.onReport = [this] { rig.Unplug(synthId); };
            }
        };
    }
};

class ABackupCut : public CutBackupRig {};
class ARestoreCut : public CutBackupRig {};

TEST_P(ABackupCut, AtAnyBankFails)
{
    UnplugInto(GetParam());
    EXPECT_EQ(Backup("/Users/tester/cut.tznbackup"), kTaskLostCommunication) << log.Text();
    EXPECT_FALSE(Bus().IsConnected(synthId)) << "the cable was pulled";
}

TEST_P(ARestoreCut, AtAnyBankFails)
{
    const std::vector<uint8_t> file = MadeBackupFile("DS000000001", 3);
    ASSERT_TRUE(root.WriteFile("/Users/tester/whole.tznbackup", std::string(file.begin(), file.end())));
    UnplugInto(GetParam());
    EXPECT_EQ(Restore("/Users/tester/whole.tznbackup"), kTaskLostCommunication) << log.Text();
    EXPECT_FALSE(Bus().IsConnected(synthId)) << "the cable was pulled";
}

INSTANTIATE_TEST_SUITE_P(EachBank, ABackupCut, ::testing::ValuesIn(Rows(kBackupCuts)), RowName);
INSTANTIATE_TEST_SUITE_P(EachBank, ARestoreCut, ::testing::ValuesIn(Rows(kRestoreCuts)), RowName);

} // namespace
