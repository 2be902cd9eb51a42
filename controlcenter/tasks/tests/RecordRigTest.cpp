// What the application writes to the synthesizer, and decides about it, is
// what the synthesizer holds, and its record follows every change: booted
// as the user boots it on the full-stack rig, the tasks started through the
// engine.
#include "controlcenter/tasks/tests/AppOnRig.h"
#include "controlcenter/device/tests/BackupRig.h"
#include "controlcenter/engine/Expression.h"
#include "sim/talvo/FlashContent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace recordrig {

using namespace apptest;
using ccdevicetest::Bytes;
using ccdevicetest::kBank;
using ccdevicetest::Pattern;
using ccdevicetest::ReadFile;

// The registry cannot read the user banks: copy B of the information block
// (the copy it reads first) lost its serial number field, so it describes
// the synthesizer by copy A, which holds no ROM bitfield block. Copy B, which
// the device link reads and writes, still holds the block.
void RegistryMissesTheMarks(sim::FlashMemory& f)
{
    namespace layout = sim::flashlayout;
    EXPECT_TRUE(f.Load(layout::kInfoBankA, layout::kInfoBlockOffset + 32, std::vector<uint8_t>(32, 0xFF)));
    EXPECT_TRUE(f.Load(layout::kInfoBankB, layout::kInfoBlockOffset + 64, std::vector<uint8_t>(11, 0xFF)));
}

// A Talvo ZN whose ROM bank B holds the user's patches, marked so on the
// synthesizer; the registry's record does not know it. The package holds
// the system's first bank and ROM banks A and B.
class ARecordWithoutTheMarks : public AppOnRig {
protected:
    ARecordWithoutTheMarks()
    {
        SetUserBank(1);
        mPackage = ReleasePackage::Bytes(1, 4, 0);
        mBootAsTheUser = true;
        mFlash = [](sim::FlashMemory& f) {
            EXPECT_TRUE(f.Load(128 + 66, 0, Pattern(kBank, 11)));
            EXPECT_TRUE(f.Load(128 + 67, 0, Pattern(kBank, 12)));
            RegistryMissesTheMarks(f);
        };
    }
    // The ROM bitfield block the synthesizer holds marks these banks (and
    // no others) as the user's.
    bool Marked(uint8_t bits)
    {
        const std::vector<uint8_t> block = Memory(sim::flashlayout::kInfoBankB, 0x7FC0, 32);
        return std::memcmp(block.data(), "FLSH", 4) == 0 && block[18] == bits && !block[19] && !block[20] && !block[21];
    }
    std::vector<std::string> Alerts()
    {
        std::vector<std::string> texts;
        for (const auto& alert : platform::carbon::TakeShownAlerts())
            texts.push_back(alert.text);
        return texts;
    }
};

// Fails on the installation that reset every mark when the record held no
// copy of them: bank B's mark cleared, and the next installation (after the
// restart and the next boot) overwrote the user's patches.
TEST_F(ARecordWithoutTheMarks, TheUsersROMBankAndItsMarkOutliveTwoInstallations)
{
    const std::vector<uint8_t> userBank = Memory(128 + 66);
    // The boot's end read the marks into the record and the settings page.
    EXPECT_EQ(mApp->GetChosenTalvo().mFlashSignature[18], 0x40);
    EXPECT_EQ(P("ControlCenter/TalvoZN/ROMUserBank1")->GetValue(0), 1);
    for (int round = 1; round <= 2; ++round) {
        if (round == 2) {
            // "Hit OK to reboot device", then the chooser's row again.
            Set("ControlCenter/TalvoZN/InstallReboot", 1);
            BootAsTheUser();
            ASSERT_FALSE(HasFatalFailure());
        }
        Set("ControlCenter/TalvoZN/Install", 1);
        EXPECT_EQ(Alerts(), std::vector<std::string>{}) << log.Text();
        EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"),
                  "Talvo ZN (Studio) successfully updated.  Hit OK to reboot device.");
        EXPECT_EQ(Memory(128 + 64), Bytes(ReleasePackage::ReleaseBank(0, 192))) << "factory ROM bank A, round " << round;
        EXPECT_EQ(Memory(128 + 66), userBank) << "the user's ROM bank B, round " << round;
        EXPECT_TRUE(Marked(0x40)) << "round " << round;
    }
}

// Fails on settings writes that carried the record's empty copy of the
// block: the rename cleared bank B's mark, the burn kept only its own.
TEST_F(ARecordWithoutTheMarks, ARenameAndABurnWriteTheMarksTheSynthesizerHolds)
{
    mApp->TriggerSetTalvoName("Stage");
    EXPECT_EQ(Alerts(), std::vector<std::string>{}) << log.Text();
    const std::vector<uint8_t> name = Memory(sim::flashlayout::kInfoBankB, 0x7FA0, 6);
    EXPECT_EQ(std::string(name.begin(), name.end()), std::string("Stage", 6));
    EXPECT_TRUE(Marked(0x40)) << "after the rename";

    // RAM bank B (erased) burnt into ROM bank D.
    Set("ControlCenter/TalvoZN/ROMSource", 2);
    Set("ControlCenter/TalvoZN/ROMTarget", 4);
    Set("ControlCenter/TalvoZN/BurnROMOK", 1);
    EXPECT_EQ(Alerts(), std::vector<std::string>{}) << log.Text();
    EXPECT_TRUE(Marked(0x40 | 0x10)) << "after the burn";
    EXPECT_STREQ(mApp->GetChosenTalvo().mDeviceName, "Stage");
    EXPECT_EQ(mApp->GetChosenTalvo().mFlashSignature[18], 0x50);
}

// The same synthesizer without a name: the boot's end brings the device
// link's copy of the block to the synthesizer's, which leaves the settings
// pending for the restart. Fails on the restart that wrote the link's copy
// of the record's name (none: an empty name stored where none was).
class AnUnnamedRecordWithoutTheMarks : public ARecordWithoutTheMarks {
protected:
    AnUnnamedRecordWithoutTheMarks()
    {
        mFlash = [](sim::FlashMemory& f) {
            RegistryMissesTheMarks(f);
            for (int bank : {sim::flashlayout::kInfoBankA, sim::flashlayout::kInfoBankB}) {
                EXPECT_TRUE(f.Load(bank, sim::flashlayout::kInfoBlockOffset, std::vector<uint8_t>(32, 0xFF)));
            }
        };
    }
};

TEST_F(AnUnnamedRecordWithoutTheMarks, TheRestartKeepsItUnnamed)
{
    EXPECT_FALSE(mApp->GetChosenTalvo().mHasName);
    Set("ControlCenter/TalvoZN/InstallReboot", 1);
    devicetest::RigHarness::Run(2000);
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::Normal);
    EXPECT_EQ(Memory(sim::flashlayout::kInfoBankB, 0x7FA0, 1), std::vector<uint8_t>{0xFF}) << log.Text();
    EXPECT_TRUE(Marked(0x40));
}

// A Mirel renamed: the application's record takes the name, so the install
// texts and the backup carry it (and a restore of that backup names the
// synthesizer as it is named now). Fails on the record that kept "Studio".
class ARenamedMirel : public AppOnRig {
protected:
    ARenamedMirel()
    {
        Describe("DS123456789", kProductMirel, "Talvo ZN Mirel");
        mPackage = ReleasePackage::Bytes(1, 0, 0); // the system's first bank, static RAM
        mBootAsTheUser = true;
        // RAM bank A erased: the backup reads nothing of it.
        mFlash = [](sim::FlashMemory& f) {
            EXPECT_TRUE(f.Load(2, 0, std::vector<uint8_t>(kBank, 0xFF)));
            EXPECT_TRUE(f.Load(3, 0, std::vector<uint8_t>(kBank, 0xFF)));
        };
    }
};

TEST_F(ARenamedMirel, TheInstallTextsAndTheBackupCarryTheNewName)
{
    mApp->TriggerSetTalvoName("Stage");
    EXPECT_STREQ(mApp->GetChosenTalvo().mDeviceName, "Stage");

    Set("ControlCenter/TalvoZN/Install", 1);
    EXPECT_TRUE(platform::carbon::TakeShownAlerts().empty()) << log.Text();
    EXPECT_EQ(Text("ControlCenter/TalvoZN/InstallText"),
              "Talvo ZN (Stage) successfully updated.  Hit OK to reboot device.");
    // The record's system version is the installed one.
    EXPECT_STREQ(mApp->GetChosenTalvo().mFirmwareVersion, ReleasePackage::kVersion[kProductMirel]);

    const std::string path = "/Users/tester/Documents/stage.tznbackup";
    BackUpTo(path);
    const auto alerts = platform::carbon::TakeShownAlerts();
    ASSERT_EQ(alerts.size(), 1u) << log.Text();
    EXPECT_NE(alerts[0].text.find("backed up successfully"), std::string::npos) << alerts[0].text;
    const std::vector<uint8_t> file = ReadFile(path);
    ASSERT_EQ(file.size(), TalvoZNDevice::BackupFileSize(4));
    const size_t nameBlock = 32 + 8 * ccdevicetest::kBankImage + 32;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + nameBlock)), "Stage");
}

// The Mirel's ROM banks as the burn offers them, and the source banks by
// name (the application's record put in use directly: no boot needed).
class AMirel : public AppOnRig {
protected:
    AMirel() { Describe("DS123456789", kProductMirel, "Talvo ZN Mirel"); }
};

// Fails on the target list of 26 banks: "ROM E" on a Mirel wrote flash that
// holds no ROM bank of it.
TEST_F(AMirel, OffersItsFourROMBanksAsBurnTargets)
{
    Morvex::LogicEngine::Parameter* target = P("ControlCenter/TalvoZN/ROMTarget");
    EXPECT_EQ(target->GetMaximum(), 4);
    EXPECT_STREQ(target->GetValueText(0, 4), "ROM D");
    Set("ControlCenter/TalvoZN/ROMTarget", 5);
    EXPECT_EQ(target->GetValue(0), 4);
}

// The ROM source parameter set up again with the device's banks (as each
// boot does) announces its new value: the Burn button's expression follows
// and the button hides (before, the parameter changed to 0 silently and the
// button stayed shown for a source no longer chosen).
TEST_F(AMirel, TheBurnButtonFollowsTheROMSourceSetUpAgain)
{
    Set("ControlCenter/TalvoZN/DeviceOK", 1);
    Set("ControlCenter/TalvoZN/ROMSource", 2);
    Set("ControlCenter/TalvoZN/ROMTarget", 3);
    Morvex::LogicEngine::Expression* shown = mApp->GetEngine()->GetExpression("ControlCenter/BurnShown");
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->GetLastResult(0), 1) << log.Text();
    EXPECT_TRUE(mApp->InitializeRepository());
    EXPECT_EQ(P("ControlCenter/TalvoZN/ROMSource")->GetValue(0), 0);
    EXPECT_EQ(shown->GetLastResult(0), 0);
}

// Fails on the lookup that stopped before the list's last entry: the last
// source bank could not be chosen by its name.
TEST_F(AMirel, EverySourceBankIsFoundByItsName)
{
    Morvex::LogicEngine::Parameter* source = P("ControlCenter/TalvoZN/ROMSource");
    ASSERT_GT(source->GetMaximum(), 8);
    for (int bank : {1, 5, source->GetMaximum()}) {
        const std::string name = source->GetValueText(0, bank);
        source->SetValue(0, 0, 0);
        source->SetValue(0, name.c_str(), 0);
        EXPECT_EQ(source->GetValue(0), bank) << name;
    }
}

} // namespace recordrig
