// The backup file through the whole stack: the device's RAM, ROM and multi
// banks read over the boot loader (factory ROM banks built from the
// repository instead), written back by a restore.
#include "controlcenter/device/tests/BackupRig.h"
#include "controlcenter/rombridge/SingleInitDump.h"
#include "plugin/model/MidiQueue.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace ccdevicetest;

TEST_F(BackupRig, ABackupHoldsEveryBankInItsPlace)
{
    Bus().SetCapture(true);
    Bus().ClearCapture();
    ASSERT_EQ(Backup("/Users/tester/a.tznbackup"), kTaskOK) << log.Text();
    const std::vector<uint8_t> file = ReadFile("/Users/tester/a.tznbackup");
    ASSERT_EQ(file.size(), 720992u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data())), "DS123456789");
    auto at = [&](size_t offset, size_t n) { return std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + n); };
    const size_t ram = 32, rom = ram + 4 * kBankImage, tail = rom + 4 * kBankImage;
    EXPECT_EQ(at(ram, kBank), Pattern(kBank, 1));
    EXPECT_EQ(at(ram + kBank, kBank), Pattern(kBank, 2));
    EXPECT_EQ(at(ram + kBankImage + kBank, kBank), std::vector<uint8_t>(kBank, 0xFF)) << "an erased half";
    // ROM bank A is a factory bank: built, not read (no request for flash
    // bank 192); ROM bank B is the user's and read.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()) + rom + 240, 10), " -Init-   ");
    EXPECT_EQ(at(rom + kBankImage, kBank), Pattern(kBank, 4));
    EXPECT_EQ(at(tail, 32), std::vector<uint8_t>(record.mFlashSignature, record.mFlashSignature + 32));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()) + tail + 32), "Studio");
    EXPECT_EQ(at(tail + 64, kBank), Pattern(kBank, 3)) << "multi bank 4";
    for (const auto& t : Bus().Captured()) {
        if (t.setup.bmRequestType == 0x41 && t.data.size() > 1 && t.data[0] == 'r') {
            ASSERT_NE(t.data[1], 192) << "factory ROM bank A cost no request";
        }
    }
}

TEST_F(BackupRig, ARestoreGivesTheDeviceTheFilesBanks)
{
    // A backup file with a fourth multi bank (RAM bank 7).
    const std::vector<uint8_t> file = MadeBackupFile("DT000000001", 4);
    const size_t ram = 32, rom = ram + 4 * kBankImage, tail = rom + 4 * kBankImage;
    ASSERT_TRUE(root.WriteFile("/Users/tester/b.tznbackup", std::string(file.begin(), file.end())));

    ASSERT_EQ(Restore("/Users/tester/b.tznbackup"), kTaskOK) << log.Text();
    auto half = [&](size_t offset) { return std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + kBank); };
    EXPECT_EQ(Memory(2), half(ram));
    EXPECT_EQ(Memory(9), half(ram + 3 * kBankImage + kBank));
    EXPECT_EQ(Memory(128 + 64), half(rom));
    EXPECT_EQ(Memory(128 + 71), half(rom + 3 * kBankImage + kBank));
    EXPECT_EQ(Memory(10), half(tail + 64)) << "multi bank 4";
    EXPECT_EQ(Memory(15), half(tail + 64 + 2 * kBankImage + kBank)) << "multi bank 6";
    EXPECT_EQ(Memory(17), half(tail + 64 + 3 * kBankImage + kBank)) << "multi bank 7";
    // The file's ROM bitfield replaced the bits the restored banks set.
    EXPECT_TRUE(device->ROMBitfieldIsUser(2));
    EXPECT_FALSE(device->ROMBitfieldIsUser(1));
    const std::vector<uint8_t> name = Memory(255, 0x7FA0, 5);
    EXPECT_EQ(std::string(name.begin(), name.end()), "Stage");
}

// The restore moves the device's picture on and tells its listener at each
// RAM and multi bank, before the bank is written. The device link reports
// banks of its own as it writes (every 16 KiB, in its own numbering): the
// restore's report is the first one after the bank's details line.
TEST_F(BackupRig, ARestoreShowsEachBankAsItGoes)
{
    // A file of the device's family, made rather than backed up (a backup
    // costs as much as the restore).
    const std::vector<uint8_t> file = MadeBackupFile("DS000000001", 3);
    ASSERT_TRUE(root.WriteFile("/Users/tester/c.tznbackup", std::string(file.begin(), file.end())));
    const int kLine = -1;
    listener.onDetails = [this, kLine](const std::string& line) {
        if (line.rfind("Restoring", 0) == 0 && line.find("ROM") == std::string::npos)
            listener.banksShown.push_back(kLine);
    };
    listener.banksShown.clear();
    ASSERT_EQ(Restore("/Users/tester/c.tznbackup"), kTaskOK) << log.Text();
    listener.onDetails = nullptr;
    std::vector<int> firstAfterLine;
    const std::vector<int>& shown = listener.banksShown;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i] == kLine)
            firstAfterLine.push_back(i + 1 < shown.size() ? shown[i + 1] : kLine);
    EXPECT_EQ(firstAfterLine, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(BackupRig, AFileOfAnotherFamilyIsRefusedBeforeAnyWrite)
{
    std::vector<uint8_t> file(720992, 0);
    std::memcpy(file.data(), "DR123456789", 11);
    ASSERT_TRUE(root.WriteFile("/Users/tester/zn.tznbackup", std::string(file.begin(), file.end())));
    Bus().SetCapture(true);
    Bus().ClearCapture();
    EXPECT_EQ(Restore("/Users/tester/zn.tznbackup"), kTaskWrongFamily);
    EXPECT_TRUE(CommandArguments('u').empty());
    EXPECT_TRUE(CommandArguments('w').empty());
    EXPECT_TRUE(log.Contains("ERROR: Cannot restore to device; family mismatch\n"));
}

// The synthesizer's progress LED, lit as a backup or a restore begins, is
// off again when it ends, however it ends (a whole one: ABackupHolds...,
// ARestoreGives...); before, a file refused after the LED was lit left it
// on until the next operation.
TEST_F(BackupRig, TheProgressLedIsOffWhenAnOperationEnds)
{
    std::vector<uint8_t> otherFamily(720992, 0);
    std::memcpy(otherFamily.data(), "DR123456789", 11);
    ASSERT_TRUE(root.WriteFile("/Users/tester/zn.tznbackup", std::string(otherFamily.begin(), otherFamily.end())));
    const std::vector<uint8_t> whole = MadeBackupFile("DS000000001", 3);
    ASSERT_TRUE(root.WriteFile("/Users/tester/cut.tznbackup", std::string(whole.begin(), whole.begin() + 5000)));
    struct Case {
        const char* what;
        std::function<int()> run;
        int result;
    } cases[] = {
        {"a file of another family", [&] { return Restore("/Users/tester/zn.tznbackup"); }, kTaskWrongFamily},
        {"a cut file", [&] { return Restore("/Users/tester/cut.tznbackup"); }, kTaskFileCorrupt},
        {"a backup without a file", [&] { return device->BackupDevice(nullptr, 4); }, kTaskFailed},
    };
    Bus().SetCapture(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bus().ClearCapture();
        EXPECT_EQ(c.run(), c.result) << log.Text();
        std::vector<uint8_t> leds;
        for (const auto& t : Bus().Captured())
            if (t.setup.bmRequestType == 0x41 && t.setup.wIndex == talvo::vendor::kBootCommand && t.data.size() == 1 &&
                (t.data[0] == talvo::vendor::kCmdProgressLedOn || t.data[0] == talvo::vendor::kCmdProgressLedOff ||
                 t.data[0] == talvo::vendor::kCmdClearLeds))
                leds.push_back(t.data[0]);
        ASSERT_FALSE(leds.empty());
        EXPECT_EQ(leds.front(), talvo::vendor::kCmdProgressLedOn);
        EXPECT_NE(leds.back(), talvo::vendor::kCmdProgressLedOn);
    }
}

// A backup cut anywhere (a full disk, a pulled cable while it was made) is
// found out before the first bank is written: the device keeps every bank.
TEST_F(BackupRig, ACutFileWritesNoBank)
{
    const std::vector<uint8_t> whole = MadeBackupFile("DS000000001", 3);
    const size_t ram = 32, rom = ram + 4 * kBankImage, tail = rom + 4 * kBankImage, multi = tail + 64;
    struct Case {
        const char* where;
        size_t size;
        int result;
    } cases[] = {
        {"in the serial block", 20, kTaskFailed},
        {"in RAM bank B", ram + kBankImage + 1000, kTaskFileCorrupt},
        {"after the RAM banks", rom, kTaskFileCorrupt},
        {"in ROM bank C", rom + 2 * kBankImage + 7, kTaskFileCorrupt},
        {"in the ROM bitfield block", tail + 16, kTaskFileCorrupt},
        {"in the name block", tail + 40, kTaskFileCorrupt},
        {"in multi bank 5", multi + kBankImage + 4096, kTaskFileCorrupt},
        {"at the end of multi bank 4", multi + kBankImage, kTaskFileCorrupt},
        {"at the end of multi bank 5", multi + 2 * kBankImage, kTaskFileCorrupt},
    };
    Bus().SetCapture(true);
    for (const Case& c : cases) {
        ASSERT_TRUE(root.WriteFile("/Users/tester/cut.tznbackup", std::string(whole.begin(), whole.begin() + long(c.size))));
        Bus().ClearCapture();
        EXPECT_EQ(Restore("/Users/tester/cut.tznbackup"), c.result) << c.where;
        EXPECT_TRUE(CommandArguments('u').empty()) << c.where;
        EXPECT_TRUE(CommandArguments('w').empty()) << c.where;
    }
}

// The repository's copy of a bank follows the synthesizer: a restore cut
// by an unplug in RAM bank A sends the repository no patch of it. Fails on
// the restore that copied each bank before writing it.
TEST_F(BackupRig, ARestoreCutInABankLeavesTheRepositoryAsTheSynthesizer)
{
    class Repository : public CMidiQueue {
    public:
        void SendMidiEvent(const unsigned char* bytes, unsigned long length, long, int) override
        {
            if (length > 8)
                banks.push_back(bytes[7]);
        }
        std::vector<int> banks;
    } repository;
    device->SetRepository(&repository);
    const std::vector<uint8_t> file = MadeBackupFile("DS000000001", 3);
    ASSERT_TRUE(root.WriteFile("/Users/tester/d.tznbackup", std::string(file.begin(), file.end())));
    listener.onDetails = [&](const std::string& line) {
        if (line == "Restoring patches to RAM 1/2")
            listener.faultAfter = int(listener.percents.size()) + 30;
    };
    listener.onReport = [&] { EXPECT_TRUE(rig.Unplug(synthId)); };
    EXPECT_EQ(Restore("/Users/tester/d.tznbackup"), kTaskLostCommunication) << log.Text();
    EXPECT_EQ(repository.banks, std::vector<int>{}) << "RAM bank A's patches (bank 1) reached the repository";
}

TEST_F(BackupRig, AFileThatCannotBeWrittenFailsTheBackup)
{
    Morvex::IO::File file("/no/such/folder/a.tznbackup", Morvex::IO::File::kModeWrite);
    EXPECT_EQ(device->BackupDevice(&file, 4), kTaskFailed);
    EXPECT_TRUE(log.Contains("backupDevice: outFile was not opened\n"));
}

} // namespace
