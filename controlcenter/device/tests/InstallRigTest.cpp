// Installation and ROM burn through the whole stack: the device object,
// the device link, the device library, the kernel driver and the simulated
// synthesizer's boot loader with its flash model, on virtual time.
#include "controlcenter/device/tests/InstallRig.h"
#include "drivers/common/SynthesizerVendorCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

using namespace ccdevicetest;

TEST_F(InstallRig, WritesTheImageInItsOrderAndKeepsTheUsersROMBank)
{
    const std::vector<uint8_t> userBank(kBank, 0x5A);
    Plug(true, [&](sim::FlashMemory& f) {
        EXPECT_TRUE(f.Load(Flash(66), 0, userBank));
        EXPECT_TRUE(f.Load(Flash(67), 0, userBank));
        MarkComplete(f);
    });
    SetUserBank(1); // ROM bank B: flash banks 66 and 67
    ASSERT_TRUE(Connect(&mFirmwares));
    uint8_t block[32] = {};
    std::memcpy(block, record.mFlashSignature, 32);
    ASSERT_TRUE(device->GetTalvoDeviceObject()->applyDeviceSettings()); // the device holds the block
    Unpack();
    EXPECT_EQ(mLow, 6);
    EXPECT_EQ(mHigh, 2);
    Bus().ClearCapture();
    Bus().SetCapture(true);

    ASSERT_EQ(Install(), kTaskOK) << log.Text();

    // The mark cleared first (pair 62/63 erased and written back around
    // it: the image does not hold it), then the pairs ascending, the user's
    // pair left out, the completion mark (pair 62 again) last.
    const std::vector<int> erases = CommandArguments(talvo::vendor::kCmdErase);
    ASSERT_GE(erases.size(), 4u);
    EXPECT_EQ(erases.front(), 62);
    EXPECT_EQ(erases.back(), 62);
    EXPECT_EQ(std::count(erases.begin(), erases.end(), 66), 0);
    const auto os = std::find(erases.begin(), erases.end(), 0);
    const auto rom = std::find(erases.begin(), erases.end(), 64);
    ASSERT_NE(os, erases.end());
    ASSERT_NE(rom, erases.end());
    EXPECT_LT(os, rom);
    EXPECT_TRUE(MarkSet());

    // Flash and static RAM equal the image bank by bank; the identification
    // block at the end of bank 1 is the device's own.
    EXPECT_EQ(Memory(Flash(0)), Packaged(128));
    std::vector<uint8_t> second = Packaged(129);
    EXPECT_TRUE(std::equal(second.begin(), second.end() - 32, Memory(Flash(1)).begin()));
    EXPECT_EQ(Memory(Flash(64)), Packaged(192));
    EXPECT_EQ(Memory(Flash(65)), Packaged(193));
    EXPECT_EQ(Memory(Flash(66)), userBank);
    EXPECT_EQ(Memory(Flash(67)), userBank);
    // Static RAM bank 0 holds the display memory from 0x7300 (four rows 256
    // bytes apart), which the task's pictures change.
    const std::vector<uint8_t> sram0 = Memory(0), packaged0 = Packaged(0);
    EXPECT_TRUE(std::equal(sram0.begin(), sram0.begin() + 0x7300, packaged0.begin()));
    EXPECT_TRUE(std::equal(sram0.begin() + 0x7700, sram0.end(), packaged0.begin() + 0x7700));
    EXPECT_EQ(Memory(1), Packaged(1));
    // Pair 126 of the image is never written: copy B of the information
    // keeps the ROM bitfield block.
    EXPECT_EQ(Memory(Flash(127), 0x7FC0, 32), std::vector<uint8_t>(block, block + 32));

    EXPECT_TRUE(listener.Said("Updating Talvo OS"));
    EXPECT_TRUE(listener.Said("Writing OS Bank 1/1"));
    EXPECT_TRUE(listener.Said("Writing patches to ROM A"));
    EXPECT_FALSE(listener.Said("Writing patches to ROM B"));
    ASSERT_FALSE(listener.percents.empty());
    EXPECT_TRUE(std::is_sorted(listener.percents.begin() + 1, listener.percents.end()) ||
                listener.percents.back() >= 99.0);
    EXPECT_GE(listener.percents.back(), 99.0);
    EXPECT_LE(*std::max_element(listener.percents.begin(), listener.percents.end()), 100.0);

    // The task's pictures reached the display.
    const auto shown = vendor->Display();
    const std::vector<uint8_t> display(shown.begin(), shown.end());
    EXPECT_TRUE(display == Bytes(talvo::test::Frame(0x30 + 2 * ('u' - 'a'))) ||
                display == Bytes(talvo::test::Frame(0x31 + 2 * ('u' - 'a'))));
}

TEST_F(InstallRig, AFailedPairGivesABurnErrorAndNoMark)
{
    // An image whose only bank is static RAM bank 16, whose programming
    // fails: the boot loader refuses the pair.
    Plug(true, [](sim::FlashMemory& f) {
        MarkComplete(f);
        f.FailPrograms(16);
    });
    ASSERT_TRUE(Connect());
    mImage.assign(TalvoZNDevice::kImageBytes, 0);
    std::fill(mImage.begin() + 144 * kBank, mImage.begin() + 145 * kBank, 0x11);
    mPresent[144] = true;
    mHigh = 1;
    EXPECT_EQ(Install(), kTaskFlashBurnError) << log.Text();
    EXPECT_TRUE(log.Contains("FAILED writing bank pairs 144, 145\n"));
    EXPECT_FALSE(MarkSet());
}

TEST_F(InstallRig, ASettingsCopyNotWrittenGivesABurnErrorAndNoMark)
{
    // An image of two flash pairs (a system: it holds bank 0), each written
    // whole; the settings copy every write of it finalises with (bank 255)
    // is refused.
    Plug(true, [](sim::FlashMemory& f) { f.FailPrograms(255); });
    ASSERT_TRUE(Connect());
    mImage.assign(TalvoZNDevice::kImageBytes, 0);
    std::fill(mImage.begin(), mImage.begin() + 2 * kBank, 0x11);
    std::fill(mImage.begin() + 2 * kBank, mImage.begin() + 4 * kBank, 0x22);
    mPresent[0] = mPresent[1] = mPresent[2] = mPresent[3] = true;
    mLow = 4;
    EXPECT_EQ(Install(), kTaskFlashBurnError) << log.Text();
    EXPECT_EQ(Memory(Flash(2)), std::vector<uint8_t>(kBank, 0x22));
    EXPECT_TRUE(log.Contains("ERROR: the settings copy (bank 255) was not written in 10 tries\n"));
    EXPECT_TRUE(log.Contains("FAILED writing bank pairs 2, 3\n"));
    EXPECT_FALSE(MarkSet());
}

TEST_F(InstallRig, ARestartWhosePendingSettingsAreRefusedSaysSoAndLeavesTheSynthesizerInItsBootLoader)
{
    // The firmware's first pair refuses the settings write.
    Plug(true, [](sim::FlashMemory& f) { f.FailPrograms(128); });
    ASSERT_TRUE(Connect());
    device->ROMBitfieldSetUser(1, true); // pending until the restart
    device->Reboot();
    EXPECT_TRUE(log.Contains("Couldn't reboot Talvo!\n")) << log.Text();
    devicetest::RigHarness::Run(2000);
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::BootLoader);
    EXPECT_EQ(vendor->Restarts(), 0u);
}

TEST_F(InstallRig, PowerLossMidInstallIsLostCommunicationAndASecondInstallationSucceeds)
{
    Plug(true);
    ASSERT_TRUE(Connect());
    Unpack();
    listener.faultAfter = 40;
    listener.onReport = [&] { rig.PowerLoss(synthId); };
    EXPECT_EQ(Install(), kTaskLostCommunication) << log.Text();
    EXPECT_FALSE(MarkSet());

    // Plugged in again (EXIT held: the boot loader starts): it answers, and
    // a second installation completes.
    listener.onReport = nullptr;
    Settle();
    PlugSynthesizerAgain();
    record.mLocationID = Bus().Info(synthId)->locationID;
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(device->GetTalvoDeviceObject()->isInBIOSMode());
    Unpack();
    ASSERT_EQ(Install(), kTaskOK) << log.Text();
    EXPECT_TRUE(MarkSet());
    EXPECT_EQ(Memory(Flash(0)), Packaged(128));
    EXPECT_EQ(Memory(Flash(64)), Packaged(192));
}

TEST_F(InstallRig, ADeviceThatStopsAnsweringIsLostCommunicationBeforeItsRemovalIsKnown)
{
    // The device loses its power and the removal notice is held back (as on
    // a loaded host, where it comes after the installation stops waiting).
    Plug(true);
    ASSERT_TRUE(Connect());
    Unpack();
    listener.faultAfter = 40;
    listener.onReport = [&] {
        rig.PowerLoss(synthId);
        listener.serveRunLoop = false;
    };
    EXPECT_EQ(Install(), kTaskLostCommunication) << log.Text();
    EXPECT_FALSE(MarkSet());
}

// The device lost the ROM bitfield block (its copy was erased), while the
// device record still holds it: the user's ROM bank is kept by the record's
// copy, not overwritten on a guess.
TEST_F(InstallRig, AnUnreadableROMBitfieldFallsBackToTheRecordsCopy)
{
    const std::vector<uint8_t> userBank(kBank, 0x5A);
    Plug(true, [&](sim::FlashMemory& f) {
        EXPECT_TRUE(f.Load(Flash(66), 0, userBank));
        EXPECT_TRUE(f.Load(Flash(67), 0, userBank));
    });
    SetUserBank(1);
    ASSERT_TRUE(Connect());
    Unpack();
    ASSERT_EQ(Install(), kTaskOK) << log.Text();
    EXPECT_TRUE(log.Contains("The device's ROM bitfield could not be read; the device record's copy is used\n"));
    EXPECT_EQ(Memory(Flash(66)), userBank);
    EXPECT_EQ(Memory(Flash(67)), userBank);
    EXPECT_EQ(Memory(Flash(64)), Packaged(192));
}

TEST_F(InstallRig, ABurnWritesTheBankAndMarksItTheUsersOnlyWhenWritten)
{
    Plug(true);
    ASSERT_TRUE(Connect());
    std::vector<uint8_t> bank(TalvoZNDevice::kBankImageBytes);
    for (size_t i = 0; i < bank.size(); ++i)
        bank[i] = uint8_t(i * 13 + 7);
    ASSERT_EQ(device->BurnROMBank(bank.data(), 2), kTaskOK) << log.Text();
    EXPECT_TRUE(device->ROMBitfieldIsUser(2));
    EXPECT_EQ(Memory(Flash(68)), std::vector<uint8_t>(bank.begin(), bank.begin() + kBank));
    EXPECT_EQ(Memory(Flash(69)), std::vector<uint8_t>(bank.begin() + kBank, bank.end()));
    EXPECT_EQ(listener.romBanks, std::vector<int>{2});

    // A burn whose write fails (the device lost) leaves the bank's user bit
    // clear.
    listener.faultAfter = int(listener.percents.size()) + 40;
    listener.onReport = [&] { rig.PowerLoss(synthId); };
    EXPECT_EQ(device->BurnROMBank(bank.data(), 3), kTaskFailed);
    EXPECT_FALSE(device->ROMBitfieldIsUser(3));
}

// A Mirel has four ROM banks: a burn into a fifth (its flash there holds no
// ROM bank of it) writes nothing. Fails on the burn that wrote any bank.
TEST_F(InstallRig, ABurnBeyondTheModelsROMBanksWritesNothing)
{
    Describe("DS123456789", kProductMirel);
    Plug(true);
    ASSERT_TRUE(Connect());
    const std::vector<uint8_t> before = Memory(Flash(72));
    Bus().ClearCapture();
    Bus().SetCapture(true);
    const std::vector<uint8_t> bank(TalvoZNDevice::kBankImageBytes, 0x21);
    EXPECT_EQ(device->BurnROMBank(bank.data(), 4), kTaskFailed);
    EXPECT_TRUE(CommandArguments(talvo::vendor::kCmdErase).empty());
    EXPECT_TRUE(CommandArguments(talvo::vendor::kCmdWriteFlash).empty());
    EXPECT_EQ(Memory(Flash(72)), before);
    EXPECT_FALSE(device->ROMBitfieldIsUser(4));
}

} // namespace
