// The device object's flash, ROM bitfield and boot-loader requests on the
// full-stack rig: the device library reaches the simulated synthesizer's boot
// loader through the real kernel driver, under virtual time.
#include "device/vendor/TalvoCRC.h"
#include "device/vendor/testing/RigHarness.h"
#include "drivers/common/SynthesizerVendorCodes.h"
#include "drivers/common/TalvoSerialField.h"
#include "plugin/devicelink/TalvoDeviceObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

using talvo::vendor::kBootCommand;

constexpr uint32_t kBank = 32768;

// Answers the device object's progress; says stop after `stopAfter` texts.
class Listener : public TalvoDeviceObjectProgressListener {
public:
    bool showProgress(const char* text, int, long, long) override
    {
        texts.emplace_back(text);
        return long(texts.size()) < stopAfter;
    }
    void showBankNumber(int) override {}
    bool Said(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
    std::vector<std::string> texts;
    long stopAfter = 1L << 30;
};

// Stand-in for a device whose bank CRCs disagree `failures` times.
class CrcMismatchDeviceObject : public TalvoDeviceObject {
public:
    int failures = 0;
    uint16_t readCRCfromBank(int bank) override
    {
        const uint16_t crc = TalvoDeviceObject::readCRCfromBank(bank);
        if (failures > 0 && bank % 2) {
            --failures;
            return uint16_t(crc ^ 1);
        }
        return crc;
    }
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(seed + i * 7 + i / 251);
    return bytes;
}

class DeviceObjectFlashTest : public ::testing::Test, public devicetest::RigHarness {
protected:
    void TearDown() override
    {
        mLink.closeDevice();
        mLink.terminate();
    }

    void Plug(bool bootLoader, uint16_t revision = 530)
    {
        sim::VendorOptions options;
        options.timings = sim::VendorTimings::Fast();
        options.startInBootLoader = bootLoader;
        options.bootLoaderRevision = revision;
        mLocation = Bus().Info(PlugSynthesizer(options))->locationID;
    }

    void Open()
    {
        mRecord.mLocationID = mLocation;
        mRecord.mSerialNumber = "TZN00042";
        ASSERT_TRUE(mLink.initialize());
        Settle();
        ASSERT_TRUE(mLink.openDevice(&mRecord));
        mLink.SetListener(&mListener);
        Bus().SetCapture(true);
        Bus().ClearCapture();
    }

    std::vector<uint8_t> Commands()
    {
        std::vector<uint8_t> codes;
        for (const auto& t : Bus().Captured())
            if (t.setup.bmRequestType == 0x41 && t.setup.wIndex == kBootCommand && !t.data.empty())
                codes.push_back(t.data[0]);
        return codes;
    }
    size_t Count(uint8_t command)
    {
        auto codes = Commands();
        return size_t(std::count(codes.begin(), codes.end(), command));
    }
    void Load(int bank, uint32_t offset, const std::vector<uint8_t>& bytes)
    {
        vendor->WithFlash([&](sim::FlashMemory& f) { return f.Load(bank, offset, bytes); });
    }
    std::vector<uint8_t> Flash(int bank, uint32_t offset, size_t n)
    {
        std::vector<uint8_t> out(n);
        vendor->WithFlash([&](sim::FlashMemory& f) { return f.Read(bank, offset, out); });
        return out;
    }

    uint32_t mLocation = 0;
    TalvoDeviceInstanceInfo mRecord;
    CrcMismatchDeviceObject mLink;
    Listener mListener;
};

TEST_F(DeviceObjectFlashTest, ProbeAtOpenReadsTheBootLoaderRevision)
{
    struct Case {
        bool bootLoader;
        uint16_t revision;
        bool inBIOS;
        uint32_t expected;
        bool old;
    };
    for (const Case& c : {Case{false, 530, false, 0, false}, Case{true, 530, true, 530, false},
                          Case{true, 0, true, 90, true}}) {
        SCOPED_TRACE(c.revision);
        Plug(c.bootLoader, c.revision);
        Open();
        EXPECT_EQ(mLink.wasInBIOSAtOpen(), c.inBIOS);
        EXPECT_EQ(mLink.getBootLoaderRevision(), c.expected);
        EXPECT_EQ(mLink.isOldBootLoader(), c.old);
        // Resumed by its owner (a plug-in): the stream runs only to a
        // synthesizer running its firmware (before, also to one in update
        // mode).
        mLink.resume();
        EXPECT_EQ(mLink.getHardwareStatus(TalvoDeviceObject::kStatusAudio), c.inBIOS) << "no stream in update mode";
        mLink.suspend();
        mLink.closeDevice();
        mLink.terminate();
    }
}

TEST_F(DeviceObjectFlashTest, BootToUpdateModeAndBackRestartsTheSynthesizerEachWay)
{
    Plug(false);
    Open();
    ASSERT_EQ(mLink.getBootLoaderRevision(), 0u);
    ASSERT_TRUE(mLink.bootToBIOSMode());
    mLink.closeDevice();
    RigHarness::Run(2000);
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::BootLoader);
    EXPECT_EQ(vendor->Restarts(), 1u);

    // The restarted synthesizer is a new device; the link opens it in update mode.
    ASSERT_TRUE(Bus().Info(synthId).has_value());
    mRecord.mLocationID = Bus().Info(synthId)->locationID;
    ASSERT_TRUE(mLink.openDevice(&mRecord));
    EXPECT_TRUE(mLink.wasInBIOSAtOpen());
    EXPECT_EQ(mLink.getBootLoaderRevision(), 530u);
    ASSERT_TRUE(mLink.executeFlashRom());
    mLink.closeDevice();
    RigHarness::Run(2000);
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::Normal);
    EXPECT_EQ(vendor->Restarts(), 2u);

    ASSERT_TRUE(Bus().Info(synthId).has_value());
    mRecord.mLocationID = Bus().Info(synthId)->locationID;
    ASSERT_TRUE(mLink.openDevice(&mRecord));
    EXPECT_FALSE(mLink.wasInBIOSAtOpen());
    EXPECT_EQ(mLink.getBootLoaderRevision(), 0u) << "running its firmware again";
}

TEST_F(DeviceObjectFlashTest, OddBankEraseSendsNothing)
{
    Plug(true);
    Open();
    EXPECT_FALSE(mLink.eraseFlashBank(3));
    EXPECT_TRUE(Commands().empty());
}

TEST_F(DeviceObjectFlashTest, ErasedUnitWritesNothingButChecksBothCrcs)
{
    Plug(true);
    Open();
    const std::vector<uint8_t> erased(2 * kBank, 0xFF);
    ASSERT_TRUE(mLink.writeToFlashBank(0x20000, erased.data(), erased.size(), true, false));
    EXPECT_EQ(Count(talvo::vendor::kCmdWriteFlash), 3u); // only the finalising step's settings blocks
    EXPECT_EQ(Count(talvo::vendor::kCmdBankCrc), 2u);
    EXPECT_TRUE(mListener.Said("0 blocks completed without errors, 2048 empty blocks skipped"));
}

TEST_F(DeviceObjectFlashTest, WriteKeepsTheUnitAroundTheData)
{
    Plug(true);
    Open();
    const std::vector<uint8_t> around = Pattern(2 * kBank, 3);
    Load(130, 0, std::vector<uint8_t>(around.begin(), around.begin() + kBank));
    Load(131, 0, std::vector<uint8_t>(around.begin() + kBank, around.end()));
    const std::vector<uint8_t> data = Pattern(16, 99);
    ASSERT_TRUE(mLink.writeToFlashBank(0x12340, data.data(), data.size(), true, false));
    std::vector<uint8_t> expected = around;
    std::copy(data.begin(), data.end(), expected.begin() + 0x2340);
    std::vector<uint8_t> unit = Flash(130, 0, kBank);
    const std::vector<uint8_t> second = Flash(131, 0, kBank);
    unit.insert(unit.end(), second.begin(), second.end());
    EXPECT_EQ(unit, expected);

}

TEST_F(DeviceObjectFlashTest, CrcMismatchRewritesTheUnitAndTenEndTheWrite)
{
    Plug(true);
    Open();
    // A whole erased unit: nothing to read or write, only erases and checks.
    const std::vector<uint8_t> data(2 * kBank, 0xFF);
    mLink.failures = 1;
    ASSERT_TRUE(mLink.writeToFlashBank(0x40000, data.data(), data.size(), true, false));
    EXPECT_EQ(Count(talvo::vendor::kCmdErase), 2u + 1u); // the unit twice, then the finalising erase
    EXPECT_EQ(Count(talvo::vendor::kCmdBankCrc), 4u);

    mListener.texts.clear();
    mLink.failures = 1000;
    EXPECT_FALSE(mLink.writeToFlashBank(0x40000, data.data(), data.size(), true, false));
    EXPECT_TRUE(mListener.Said("completed with errors (retries: 10)"));
}

TEST_F(DeviceObjectFlashTest, ListenerStopsTheWrite)
{
    Plug(true);
    Open();
    const std::vector<uint8_t> data = Pattern(2 * kBank, 5);
    mListener.stopAfter = 2;
    EXPECT_FALSE(mLink.writeToFlashBank(0x40000, data.data(), data.size(), true, false));
    EXPECT_TRUE(mListener.Said("aborted by user"));
    EXPECT_EQ(Count(talvo::vendor::kCmdWriteFlash), 0u);
}

// A transfer the listener stops (the application's listener does when the
// device is gone) is not whole: each form answers false.
TEST_F(DeviceObjectFlashTest, AStoppedTransferIsNotWhole)
{
    Plug(true);
    Open();
    const std::vector<uint8_t> data = Pattern(2 * kBank, 9);
    std::vector<uint8_t> read(kBank);
    struct Case {
        const char* form;
        std::function<bool()> transfer;
    } cases[] = {
        {"read", [&] { return mLink.readFromFlashBank(66, read.data(), kBank, true, false); }},
        {"write by bank", [&] { return mLink.writeToFlashBank(2, data.data(), kBank, false, true); }},
        {"write by address", [&] { return mLink.writeToFlashBank(0x40000, data.data(), data.size(), true, false); }},
    };
    for (const Case& c : cases) {
        mListener.texts.clear();
        mListener.stopAfter = 3;
        EXPECT_FALSE(c.transfer()) << c.form;
    }
    mListener.stopAfter = 1L << 30;
    mListener.texts.clear();
    EXPECT_TRUE(mLink.readFromFlashBank(66, read.data(), kBank, true, false));
}

// Each installation asks for one more flash; the count rises once per
// request, not with every write.
TEST_F(DeviceObjectFlashTest, IncrementFlashCountRaisesTheNextWriteOnce)
{
    Plug(true);
    Open();
    std::vector<uint8_t> identification(32, 0xFF);
    identification[15] = 0;
    identification[16] = 7;
    Load(129, 0x7FE0, identification);
    Load(255, 0x7FE0, identification);
    const std::vector<uint8_t> data(2 * kBank, 0xFF);
    auto counted = [&] { return Flash(255, 0x7FE0 + 15, 2); };
    ASSERT_TRUE(mLink.writeToFlashBank(0x60000, data.data(), data.size(), true, false)); // opened in update mode
    EXPECT_EQ(counted(), (std::vector<uint8_t>{0, 8}));
    ASSERT_TRUE(mLink.writeToFlashBank(0x60000, data.data(), data.size(), true, false));
    EXPECT_EQ(counted(), (std::vector<uint8_t>{0, 8}));
    mLink.IncrementFlashCount();
    ASSERT_TRUE(mLink.writeToFlashBank(0x60000, data.data(), data.size(), true, false));
    ASSERT_TRUE(mLink.writeToFlashBank(0x60000, data.data(), data.size(), true, false));
    EXPECT_EQ(counted(), (std::vector<uint8_t>{0, 9}));
    EXPECT_EQ(mLink.getFlashCounter(), 9);
}

// The settings write rewrites the firmware's first pair. A device marked
// complete loses its mark for that time, so a power cut there, or a first
// pair the chip does not take, leaves it in its boot loader; uncut, the mark
// and the rest of its pair are as before.
enum class SettingsWriteEnd { Whole, Cut, FirstPairRefused };
class SettingsWriteOnAMarkedDevice : public DeviceObjectFlashTest,
                                     public ::testing::WithParamInterface<SettingsWriteEnd> {};

TEST_P(SettingsWriteOnAMarkedDevice, ClearsTheCompletionMarkWhileTheFirstPairIsRewritten)
{
    const SettingsWriteEnd end = GetParam();
    Plug(true);
    const std::vector<uint8_t> first = Pattern(2 * kBank, 3), markPair = Pattern(2 * kBank, 4);
    Load(128, 0, std::vector<uint8_t>(first.begin(), first.begin() + kBank));
    Load(129, 0, std::vector<uint8_t>(first.begin() + kBank, first.begin() + kBank + 0x7FA0));
    Load(190, 0, std::vector<uint8_t>(markPair.begin(), markPair.begin() + kBank));
    std::vector<uint8_t> markBank(markPair.begin() + kBank, markPair.end());
    markBank[0] = 0; // marked complete
    Load(191, 0, markBank);
    Open();
    mLink.setDeviceName("Studio");
    if (end == SettingsWriteEnd::Cut)
        vendor->CutWhen(
            [](std::span<const uint8_t> c) { return c.size() == 2 && c[0] == talvo::vendor::kCmdErase && c[1] == 0; },
            true);
    if (end == SettingsWriteEnd::FirstPairRefused)
        vendor->WithFlash([](sim::FlashMemory& f) { f.FailPrograms(128); });
    EXPECT_EQ(mLink.applyDeviceSettings(), end == SettingsWriteEnd::Whole);
    if (end == SettingsWriteEnd::Cut) {
        EXPECT_TRUE(vendor->CutTripped());
        vendor->PowerUp(rig.Synth());
        EXPECT_EQ(vendor->Mode(), sim::DeviceMode::BootLoader);
        return;
    }
    if (end == SettingsWriteEnd::FirstPairRefused) {
        // The mark stays clear over a first pair that was not written.
        EXPECT_EQ(Flash(191, 0, 1), std::vector<uint8_t>{0xFF});
        EXPECT_TRUE(log.Contains("the completion mark is left clear"));
        return;
    }
    EXPECT_EQ(Flash(191, 0, kBank), markBank);
    EXPECT_EQ(Flash(190, 0, kBank), std::vector<uint8_t>(markPair.begin(), markPair.begin() + kBank));
    EXPECT_EQ(Flash(128, 0, kBank), std::vector<uint8_t>(first.begin(), first.begin() + kBank));
    const std::vector<uint8_t> name = Flash(129, 0x7FA0, 6);
    EXPECT_EQ(std::string(name.begin(), name.end()), "Studio");
}

INSTANTIATE_TEST_SUITE_P(Ends, SettingsWriteOnAMarkedDevice,
                         ::testing::Values(SettingsWriteEnd::Whole, SettingsWriteEnd::Cut,
                                           SettingsWriteEnd::FirstPairRefused));

TEST_F(DeviceObjectFlashTest, FinalisedWriteAndAppliedSettingsStoreTheThreeBlocks)
{
    Plug(true);
    Open();
    std::vector<uint8_t> identification(32, 0xFF);
    identification[15] = 0;
    identification[16] = 7; // the flash counter
    Load(129, 0x7FE0, identification);
    Load(255, 0x7FE0, identification);
    mLink.setDeviceName("Studio");
    const uint8_t valid[32] = {'F', 'L', 'S', 'H'};
    mLink.writeROMBitfield(valid, false);
    mLink.writeROMBitfield(9, true);
    const std::vector<uint8_t> data(2 * kBank, 0xFF);
    ASSERT_TRUE(mLink.writeToFlashBank(0x60000, data.data(), data.size(), true, false));
    EXPECT_FALSE(mLink.wasInBIOSAtOpen());
    EXPECT_EQ(mLink.getFlashCounter(), 8);
    EXPECT_EQ(Flash(255, 0x7FE0 + 15, 2), (std::vector<uint8_t>{0, 8}));

    ASSERT_TRUE(mLink.applyDeviceSettings());
    EXPECT_FALSE(mLink.settingsChanged());
    for (int bank : {129, 255}) {
        SCOPED_TRACE(bank);
        const std::vector<uint8_t> name = Flash(bank, 0x7FA0, 32);
        EXPECT_STREQ(reinterpret_cast<const char*>(name.data()), "Studio");
        const std::vector<uint8_t> bitfield = Flash(bank, 0x7FC0, 32);
        EXPECT_TRUE(mLink.getROMType(9, bitfield.data()));
        const std::vector<uint8_t> id = Flash(bank, 0x7FE0, 32);
        char serial[kTalvoSerialTextLength + 1];
        ASSERT_TRUE(talvoDecodeSerial(id.data(), serial));
        EXPECT_STREQ(serial, "TZN00042");
        EXPECT_EQ(id[15] << 8 | id[16], 9);
        EXPECT_TRUE(std::all_of(id.begin() + 17, id.end(), [](uint8_t b) { return b == 0xFF; }));
    }
}

TEST_F(DeviceObjectFlashTest, BitmapSendsChangedChunksThenShowsThem)
{
    Plug(true);
    Open();
    std::vector<uint8_t> bitmap = Pattern(640, 9);
    mLink.setLCDBitmap(bitmap.data());
    mLink.transferBitmap(true);
    Settle();
    EXPECT_EQ(Count(talvo::vendor::kCmdWriteRam), 20u);
    EXPECT_EQ(Commands().back(), talvo::vendor::kCmdShowDisplay);
    EXPECT_TRUE(std::equal(bitmap.begin(), bitmap.end(), vendor->Display().begin()));

    Bus().ClearCapture();
    bitmap[160 + 40] ^= 0xFF; // row 1, chunk at 32
    mLink.setLCDBitmap(bitmap.data());
    mLink.transferBitmap(true);
    const std::vector<uint8_t> expected{talvo::vendor::kCmdWriteRam, talvo::vendor::kCmdShowDisplay};
    EXPECT_EQ(Commands(), expected);
}

// The finalising step's settings copy (bank 255) the boot loader refuses:
// the write is not whole and says so, and the next write tries it again.
TEST_F(DeviceObjectFlashTest, AWriteWhoseSettingsCopyIsRefusedFailsAndTheNextWriteTriesItAgain)
{
    Plug(true);
    Open();
    vendor->WithFlash([](sim::FlashMemory& f) { f.FailPrograms(255); });
    const std::vector<uint8_t> data(2 * kBank, 0xFF);
    for (int write = 0; write < 2; ++write) {
        SCOPED_TRACE(write);
        mListener.texts.clear();
        Bus().ClearCapture();
        EXPECT_FALSE(mLink.writeToFlashBank(0x60000, data.data(), data.size(), true, false));
        EXPECT_TRUE(mListener.Said("finalizing..."));
        EXPECT_TRUE(mListener.Said("completed with errors (retries: 0)"));
        EXPECT_FALSE(mListener.Said("0 blocks completed without errors, 2048 empty blocks skipped"));
        EXPECT_TRUE(mLink.wasInBIOSAtOpen());
        EXPECT_EQ(Count(talvo::vendor::kCmdErase), 1u + 10u); // the unit, then ten finalising tries
    }
    EXPECT_TRUE(log.Contains("ERROR: the settings copy (bank 255) was not written in 10 tries\n"));
}

// A finalising that erased the settings copy and could not write it again
// leaves bank 255 without a serial: the next write takes the identification
// from bank 129 (its counter too), so the copy it finalises keeps the serial
// and the counter goes on rather than wrapping to 0.
TEST_F(DeviceObjectFlashTest, ACopyLeftErasedTakesTheIdentificationFromBank129)
{
    Plug(true);
    Open();
    std::vector<uint8_t> identification(32, 0xFF);
    ASSERT_TRUE(talvoEncodeSerial("TZN00042", identification.data()));
    identification[15] = 0;
    identification[16] = 7; // the flash counter
    Load(129, 0x7FE0, identification);
    Load(255, 0x7FE0, identification);
    vendor->WithFlash([](sim::FlashMemory& f) { f.FailPrograms(255); });
    const std::vector<uint8_t> data(2 * kBank, 0xFF);
    EXPECT_FALSE(mLink.writeToFlashBank(0x60000, data.data(), data.size(), true, false));
    EXPECT_EQ(Flash(255, 0x7FE0, 32), std::vector<uint8_t>(32, 0xFF)) << "the finalising erased the copy";

    vendor->WithFlash([](sim::FlashMemory& f) { f.MendPrograms(255); });
    EXPECT_TRUE(mLink.writeToFlashBank(0x60000, data.data(), data.size(), true, false));
    const std::vector<uint8_t> id = Flash(255, 0x7FE0, 32);
    char serial[kTalvoSerialTextLength + 1];
    ASSERT_TRUE(talvoDecodeSerial(id.data(), serial));
    EXPECT_STREQ(serial, "TZN00042");
    EXPECT_GE(id[15] << 8 | id[16], 8);
}

// A restart whose changed settings the device did not take (the firmware's
// first pair refuses its writes) starts no firmware and answers false; the
// settings stay pending.
TEST_F(DeviceObjectFlashTest, ARestartWhoseSettingsWereNotWrittenLeavesTheSynthesizerInItsBootLoader)
{
    Plug(true);
    Open();
    vendor->WithFlash([](sim::FlashMemory& f) { f.FailPrograms(128); });
    mLink.setDeviceName("Studio");
    EXPECT_FALSE(mLink.executeFlashRom());
    EXPECT_EQ(Count(talvo::vendor::kCmdRunFirmware), 0u);
    EXPECT_TRUE(mLink.settingsChanged());
    EXPECT_TRUE(log.Contains("the device settings were not applied; the firmware is not started\n"));
    RigHarness::Run(2000);
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::BootLoader);
    EXPECT_EQ(vendor->Restarts(), 0u);
}

// Display blocks the device refused (their requests failed) are not
// taken for sent: the next transfer of the changed blocks sends them, and
// the display is shown only when a block went.
TEST_F(DeviceObjectFlashTest, RefusedDisplayBlocksAreSentByTheNextTransfer)
{
    struct Case {
        uint32_t refused; // of the first transfer's 20 blocks
        bool shownFirst;
    };
    for (const Case& c : {Case{1, true}, Case{20, false}}) {
        SCOPED_TRACE(c.refused);
        Plug(true);
        Open();
        const std::vector<uint8_t> bitmap = Pattern(640, uint8_t(c.refused));
        mLink.setLCDBitmap(bitmap.data());
        rig.InjectFault(synthId, 0, platform::usb::Fault::FailThenSucceed(c.refused));
        mLink.transferBitmap(true);
        Settle();
        EXPECT_EQ(Count(talvo::vendor::kCmdShowDisplay), c.shownFirst ? 1u : 0u);

        Bus().ClearCapture();
        mLink.transferBitmap(true);
        Settle();
        EXPECT_EQ(Count(talvo::vendor::kCmdWriteRam), c.refused);
        ASSERT_FALSE(Commands().empty());
        EXPECT_EQ(Commands().back(), talvo::vendor::kCmdShowDisplay);
        EXPECT_TRUE(std::equal(bitmap.begin(), bitmap.end(), vendor->Display().begin()));
        mLink.closeDevice();
        mLink.terminate();
    }
}

TEST(DeviceObjectROMBitfieldTest, BankBitsAreMostSignificantFirst)
{
    TalvoDeviceObject link;
    uint8_t block[32] = {'F', 'L', 'S', 'H'};
    block[19] = 0xFF;
    block[18] = 0x01;
    link.writeROMBitfield(block, false);
    EXPECT_TRUE(link.getROMType(9, link.romBitfieldBlock().data()));
    link.writeROMBitfield(9, false);
    const auto& stored = link.romBitfieldBlock();
    EXPECT_EQ(stored[19], 0xBF); // bit 6 of byte 19 only
    EXPECT_EQ(stored[18], 0x01);
    EXPECT_FALSE(link.getROMType(9, stored.data()));
    EXPECT_EQ(std::string(stored.begin() + 4, stored.begin() + 6), "20");

    uint8_t invalid[32] = {};
    EXPECT_FALSE(link.getROMType(9, invalid));
    link.writeROMBitfield(invalid, false);
    EXPECT_EQ(std::string(link.romBitfieldBlock().begin(), link.romBitfieldBlock().begin() + 4), "FLSH");
}

} // namespace
