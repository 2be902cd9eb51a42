// The main window's device commands while an operation runs. A backup, a
// restore or an installation serves the window's events at each progress
// report; a device command of the menu ("BINF", back to the chooser, factory
// restore, device name) delivered there, its status update first, reads
// disabled and is refused: the synthesizer and the window are left alone and
// the operation ends as it does without it.
#include "controlcenter/app/ControlCenterWindow.h"
#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/device/tests/BackupRig.h"
#include "controlcenter/tasks/tests/AppOnRig.h"
#include "platform/carbon/Menus.h"
#include "platform/carbon/Navigation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <iterator>
#include <vector>

namespace {

using namespace apptest;
using ccdevicetest::Bytes;
using ccdevicetest::kBank;
using ccdevicetest::kBankImage;
using ccdevicetest::Pattern;
using ccdevicetest::ReadFile;

enum class Operation { Backup, Restore, Install };

std::string RowName(const ::testing::TestParamInfo<Operation>& info)
{
    const char* operations[] = {"Backup", "Restore", "Install"};
    return operations[int(info.param)];
}

// The device commands the menu offers, each delivered in turn.
const MenuCommand kCommands[] = {ControlCenterWindow::kCommandBinfiles, ControlCenterWindow::kCommandChooser,
                                 ControlCenterWindow::kCommandFactoryRestore, ControlCenterWindow::kCommandSetName};
const char* const kCommandNames[] = {"BINF", "chooser", "factory restore", "set name"};

const std::string kPath = "/Users/tester/Documents/zn.tznbackup";

// The synthesizer in use (TalvoSelected, as the boot's end leaves it); the
// restore runs on a Mirel, whose whole restore is the cheapest. Every
// message sheet is recorded and answered with its confirming button (a
// question too), the name sheet is cancelled; the progress sheet passes.
class BusyCommands : public AppWindowOnRig, public ::testing::WithParamInterface<Operation> {
protected:
    BusyCommands()
    {
        if (GetParam() == Operation::Restore)
            Describe("DS123456789", kProductMirel, "Talvo ZN Mirel");
    }
    void SetUp() override
    {
        AppWindowOnRig::SetUp();
        if (HasFatalFailure())
            return;
        Set("ControlCenter/SelectTalvo/TalvoSelected", 1);
        AnswerSheets();
        platform::carbon::TakeShownNavDialogs();
    }

    void AnswerSheets()
    {
        platform::carbon::QueueSheetInput([this](WindowRef sheet) {
            AnswerSheets(); // and the ones after it
            for (OSType kind : {OSType('ERRO'), OSType('YSNO'), OSType('OKWI')})
                if (ccwindows::Control(sheet, kind, 1)) {
                    sheets.push_back(ControlText(sheet, kind, 1) + ": " + ControlText(sheet, kind, 2));
                    EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
                    return;
                }
            if (ccwindows::Control(sheet, 'SNAM', 1)) {
                sheets.push_back("the name sheet");
                EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandCancel), noErr);
            }
        });
    }

    std::vector<std::vector<uint8_t>> WholeMemory() { return WholeFlash(*vendor); }

    // The restore's file: patterns in the RAM and multi banks, its ROM banks
    // erased (they cost no transfer).
    std::vector<uint8_t> RestoreFile()
    {
        std::vector<uint8_t> file = ccdevicetest::MadeBackupFile("DS000000001", 3);
        const size_t rom = 32 + 4 * kBankImage;
        std::fill(file.begin() + long(rom), file.begin() + long(rom + 4 * kBankImage), 0xFF);
        return file;
    }
    // The two halves of the file's bank image at `offset`.
    std::vector<uint8_t> Image(const std::vector<uint8_t>& file, size_t offset)
    {
        return std::vector<uint8_t>(file.begin() + long(offset), file.begin() + long(offset + kBankImage));
    }
    std::vector<uint8_t> Banks(int first)
    {
        std::vector<uint8_t> both = Memory(first);
        const std::vector<uint8_t> second = Memory(first + 1);
        both.insert(both.end(), second.begin(), second.end());
        return both;
    }

    void Start(Operation operation)
    {
        if (operation == Operation::Install) {
            Set("ControlCenter/TalvoZN/Install", 1);
            return;
        }
        Set("ControlCenter/TalvoZN/BackupRestore", operation == Operation::Backup ? 1 : 2);
        Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
        P("ControlCenter/TalvoZN/BackupRestorePath")->SetValue(0, kPath.c_str(), 0);
        Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
    }

    // What the operation leaves without any command.
    void ExpectItsOutcome(Operation operation, const std::vector<std::vector<uint8_t>>& before)
    {
        switch (operation) {
        case Operation::Backup: {
            EXPECT_EQ(sheets, std::vector<std::string>{"Talvo Control Center: All RAM and ROM sounds along with the "
                                                       "Multi Patches and remote templates have been backed up "
                                                       "successfully."});
            const std::vector<uint8_t> file = ReadFile(kPath);
            ASSERT_EQ(file.size(), 2162784u);
            EXPECT_EQ(std::vector<uint8_t>(file.begin() + 32, file.begin() + 32 + kBank), Pattern(kBank, 1));
            EXPECT_TRUE(WholeMemory() == before) << "a backup changes nothing on the synthesizer";
            break;
        }
        case Operation::Restore: {
            EXPECT_EQ(sheets, std::vector<std::string>{"Talvo Control Center: All RAM and ROM sounds along with the "
                                                       "Multi Patches have been restored successfully."});
            const std::vector<uint8_t> file = RestoreFile();
            const size_t ram = 32, multi = 32 + 8 * kBankImage + 64;
            for (int b = 0; b < 4; ++b)
                EXPECT_TRUE(Banks(2 + 2 * b) == Image(file, ram + b * kBankImage)) << "RAM bank " << b;
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(Banks(10 + 2 * k) == Image(file, multi + k * kBankImage)) << "multi bank " << k;
            break;
        }
        case Operation::Install:
            EXPECT_TRUE(sheets.empty()) << ::testing::PrintToString(sheets);
            EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"),
                      "Talvo ZN (Studio) successfully updated.  Hit OK to reboot device.");
            EXPECT_EQ(Memory(128), Bytes(ReleasePackage::ReleaseBank(0, 128)));
            EXPECT_EQ(Memory(192), Bytes(ReleasePackage::ReleaseBank(0, 192)));
            EXPECT_EQ(Memory(128 + 63, 0, 1), std::vector<uint8_t>{0}) << "the completion mark";
            break;
        }
    }

    std::vector<std::string> sheets;
};

TEST_P(BusyCommands, ReadDisabledAndAreRefused)
{
    const Operation operation = GetParam();
    if (operation == Operation::Restore) {
        const std::vector<uint8_t> file = RestoreFile();
        ASSERT_TRUE(root.WriteFile(kPath, std::string(file.begin(), file.end())));
    }
    // The operation's page; an earlier showing of the menu, the synthesizer
    // idle, enabled the commands.
    Set("ControlCenter/Tabs/ActiveTab", operation == Operation::Install ? 2 : 0);
    for (MenuCommand command : kCommands) {
        EXPECT_EQ(platform::carbon::PostWindowCommand(window, command, kEventCommandUpdateStatus), noErr);
    }
    Serve();
    for (MenuCommand command : kCommands)
        ASSERT_TRUE(IsMenuCommandEnabled(nullptr, command));
    const std::vector<std::vector<uint8_t>> before = WholeMemory();
    const uint32_t restarts = vendor->Restarts();
    const int tab = P("ControlCenter/Tabs/ActiveTab")->GetValue(0);

    // Mid-transfer, at every other report, the menu is about to show and one
    // command is chosen; the report serves both, the next one looks.
    struct Seen {
        bool enabled, busy;
        int tab, selected, factoryRestore;
        size_t sheets;
        bool operator==(const Seen&) const = default;
    };
    constexpr size_t kCount = std::size(kCommands);
    std::optional<Seen> seen[kCount];
    bool delivered[kCount] = {};
    const int at = mApp->reports + 10;
    mApp->faultAt = -1;
    mApp->onProgress = [&] {
        const int step = mApp->reports - at;
        if (step < 0 || step >= int(2 * kCount))
            return;
        const MenuCommand command = kCommands[step / 2];
        if (step % 2 == 0) {
            delivered[step / 2] = mApp->IsBusy();
            EXPECT_EQ(platform::carbon::PostWindowCommand(window, command, kEventCommandUpdateStatus), noErr);
            EXPECT_EQ(platform::carbon::PostWindowCommand(window, command), noErr);
        } else {
            seen[step / 2] = Seen{bool(IsMenuCommandEnabled(nullptr, command)), mApp->IsBusy(),
                                  P("ControlCenter/Tabs/ActiveTab")->GetValue(0),
                                  P("ControlCenter/SelectTalvo/TalvoSelected")->GetValue(0),
                                  P("ControlCenter/TalvoZN/FactoryRestoreTrigger")->GetValue(0), sheets.size()};
        }
    };
    Start(operation);
    mApp->onProgress = nullptr;

    // Each disabled, and nothing of it happened: the window's page,
    // selection and sheets as they were, no trigger, no dialog, no restart.
    for (size_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(kCommandNames[i]);
        ASSERT_TRUE(delivered[i] && seen[i]) << "not delivered mid-transfer\n" << log.Text();
        EXPECT_TRUE(*seen[i] == (Seen{false, true, tab, 1, 0, 0}))
            << "enabled " << seen[i]->enabled << ", busy " << seen[i]->busy << ", tab " << seen[i]->tab
            << ", selected " << seen[i]->selected << ", factory restore " << seen[i]->factoryRestore << ", sheets "
            << seen[i]->sheets;
    }
    EXPECT_EQ(log.Count("refused: an operation is running"), kCount) << log.Text();
    EXPECT_TRUE(platform::carbon::TakeShownNavDialogs().empty());
    EXPECT_EQ(vendor->Restarts(), restarts);
    // The operation ended as it does without the commands.
    EXPECT_FALSE(mApp->IsBusy());
    EXPECT_EQ(P("ControlCenter/Tabs/ActiveTab")->GetValue(0), tab);
    ExpectItsOutcome(operation, before);
}

INSTANTIATE_TEST_SUITE_P(EachOperation, BusyCommands,
                         ::testing::Values(Operation::Backup, Operation::Restore, Operation::Install), RowName);

} // namespace
