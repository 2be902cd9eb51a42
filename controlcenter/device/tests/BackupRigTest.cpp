// The backup file through the whole stack: the device's RAM, ROM and multi
// banks read over the boot loader (factory ROM banks built from the
// repository instead), written back by a restore.
#include "controlcenter/device/tests/DeviceRig.h"
#include "controlcenter/rombridge/RepositoryROMBridge.h"
#include "controlcenter/rombridge/SingleInitDump.h"
#include "framework/io/File.h"

#include <gtest/gtest.h>

namespace {

using namespace ccdevicetest;

constexpr size_t kBankImage = 65536;

class BackupRig : public ::testing::Test, public DeviceRig {
protected:
    // A Mirel (4 ROM banks) with RAM bank A, multi bank 4's first half and
    // user ROM bank B holding patterns; RAM bank B's second half erased.
    void SetUp() override
    {
        Describe("DS123456789", kProductMirel);
        SetUserBank(1);
        Plug(true, [&](sim::FlashMemory& f) {
            f.Load(2, 0, Pattern(kBank, 1));
            f.Load(3, 0, Pattern(kBank, 2));
            f.Load(5, 0, std::vector<uint8_t>(kBank, 0xFF));
            f.Load(10, 0, Pattern(kBank, 3));
            f.Load(128 + 66, 0, Pattern(kBank, 4));
            f.Load(128 + 67, 0, Pattern(kBank, 5));
        });
        ASSERT_TRUE(Connect());
        bridge.initialize("DS123456789", 4, 4, "Y", nullptr, -1, "Talvo ZN Mirel (Studio)");
        device->SetROMBridge(&bridge);
    }

    int Backup(const std::string& path)
    {
        Morvex::IO::File file(path.c_str(), Morvex::IO::File::kModeWrite);
        const int result = device->BackupDevice(&file, 4);
        file.Close();
        return result;
    }
    int Restore(const std::string& path)
    {
        Morvex::IO::File file(path.c_str(), Morvex::IO::File::kModeRead);
        return device->RestoreDevice(&file, 4, Morvex::IO::File::GetSize(path.c_str()) != 720992);
    }

    RepositoryROMBridgeTZN bridge;
};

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
    for (const auto& t : Bus().Captured())
        if (t.setup.bmRequestType == 0x41 && t.data.size() > 1 && t.data[0] == 'r')
            ASSERT_NE(t.data[1], 192) << "factory ROM bank A cost no request";
}

TEST_F(BackupRig, ARestoreGivesTheDeviceTheFilesBanks)
{
    // A backup file as BackupDevice writes it, with a fourth multi bank,
    // which the device has no room for.
    std::vector<uint8_t> file(720992 + kBankImage, 0);
    std::memcpy(file.data(), "DT000000001", 11);
    const size_t ram = 32, rom = ram + 4 * kBankImage, tail = rom + 4 * kBankImage;
    for (int b = 0; b < 4; ++b) {
        const std::vector<uint8_t> bank = Pattern(kBankImage, uint8_t(20 + b));
        std::copy(bank.begin(), bank.end(), file.begin() + ram + b * kBankImage);
        const std::vector<uint8_t> romBank = Pattern(kBankImage, uint8_t(40 + b));
        std::copy(romBank.begin(), romBank.end(), file.begin() + rom + b * kBankImage);
    }
    uint8_t block[32] = {'F', 'L', 'S', 'H'};
    block[18] = 0x20; // ROM bank C is the user's
    std::copy(block, block + 32, file.begin() + tail);
    std::memcpy(file.data() + tail + 32, "Stage", 5);
    for (int k = 0; k < 4; ++k) {
        const std::vector<uint8_t> bank = Pattern(kBankImage, uint8_t(60 + k));
        std::copy(bank.begin(), bank.end(), file.begin() + tail + 64 + k * kBankImage);
    }
    ASSERT_TRUE(root.WriteFile("/Users/tester/b.tznbackup", std::string(file.begin(), file.end())));

    ASSERT_EQ(Restore("/Users/tester/b.tznbackup"), kTaskOK) << log.Text();
    auto half = [&](size_t offset) { return std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + kBank); };
    EXPECT_EQ(Memory(2), half(ram));
    EXPECT_EQ(Memory(9), half(ram + 3 * kBankImage + kBank));
    EXPECT_EQ(Memory(128 + 64), half(rom));
    EXPECT_EQ(Memory(128 + 71), half(rom + 3 * kBankImage + kBank));
    EXPECT_EQ(Memory(10), half(tail + 64)) << "multi bank 4";
    EXPECT_EQ(Memory(15), half(tail + 64 + 2 * kBankImage + kBank)) << "multi bank 6";
    EXPECT_TRUE(log.Contains("Multi bank 7 has no place in the device's static RAM -- skipped\n"));
    // The file's ROM bitfield replaced the bits the restored banks set.
    EXPECT_TRUE(device->ROMBitfieldIsUser(2));
    EXPECT_FALSE(device->ROMBitfieldIsUser(1));
    const std::vector<uint8_t> name = Memory(255, 0x7FA0, 5);
    EXPECT_EQ(std::string(name.begin(), name.end()), "Stage");
}

// The cable is pulled a few transfers into the bank whose details line is
// the n-th of the operation: the operation reports the lost device, never
// success.
class CutBackupRig : public BackupRig {
protected:
    void UnplugInto(const std::string& verb, int n)
    {
        int seen = 0;
        listener.onDetails = [this, verb, n, seen](const std::string& line) mutable {
            if (line.rfind(verb, 0) == 0 && seen++ == n) {
                listener.faultAfter = int(listener.percents.size()) + 20;
                listener.onReport = [this] { rig.Unplug(synthId); };
            }
        };
    }
};

TEST_F(CutBackupRig, ABackupCutAtAnyBankFails)
{
    // RAM A, RAM D, user ROM bank B (the second ROM line), the last multi
    // bank.
    for (const int n : {0, 3, 5, 10}) {
        SCOPED_TRACE(n);
        if (n > 0) {
            PlugSynthesizerAgain();
            record.mLocationID = Bus().Info(synthId)->locationID;
            ASSERT_TRUE(Connect());
            device->SetROMBridge(&bridge);
        }
        UnplugInto("Backing up", n);
        EXPECT_EQ(Backup("/Users/tester/cut.tznbackup"), kTaskLostCommunication) << log.Text();
        listener.onDetails = nullptr;
        listener.onReport = nullptr;
        Settle();
    }
}

TEST_F(CutBackupRig, ARestoreCutAtAnyBankFails)
{
    ASSERT_EQ(Backup("/Users/tester/whole.tznbackup"), kTaskOK) << log.Text();
    // RAM A, RAM D, ROM bank A, the last ROM bank, the last multi bank.
    struct Cut {
        const char* verb;
        int n;
    } cuts[] = {{"Restoring patches to", 0}, {"Restoring patches to", 3}, {"Restoring patches to", 4},
                {"Restoring patches to", 7}, {"Restoring Multi", 2}};
    bool first = true;
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(std::string(cut.verb) + " " + std::to_string(cut.n));
        if (!first) {
            PlugSynthesizerAgain();
            record.mLocationID = Bus().Info(synthId)->locationID;
            ASSERT_TRUE(Connect());
        }
        first = false;
        UnplugInto(cut.verb, cut.n);
        EXPECT_EQ(Restore("/Users/tester/whole.tznbackup"), kTaskLostCommunication) << log.Text();
        listener.onDetails = nullptr;
        listener.onReport = nullptr;
        Settle();
    }
}

// The restore moves the device's picture on and tells its listener at each
// RAM and multi bank, before the bank is written. The device link reports
// banks of its own as it writes (every 16 KiB, in its own numbering): the
// restore's report is the first one after the bank's details line.
TEST_F(BackupRig, ARestoreShowsEachBankAsItGoes)
{
    ASSERT_EQ(Backup("/Users/tester/c.tznbackup"), kTaskOK) << log.Text();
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

TEST_F(BackupRig, AFileThatCannotBeWrittenFailsTheBackup)
{
    Morvex::IO::File file("/no/such/folder/a.tznbackup", Morvex::IO::File::kModeWrite);
    EXPECT_EQ(device->BackupDevice(&file, 4), kTaskFailed);
    EXPECT_TRUE(log.Contains("backupDevice: outFile was not opened\n"));
}

} // namespace
