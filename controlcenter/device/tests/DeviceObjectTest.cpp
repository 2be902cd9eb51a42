// The device object's own logic on a device link that has no device.
#include "controlcenter/device/TalvoZNDevice.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/model/MidiQueue.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks what the device object works out without hardware: family names, picture lists, details
// lines, user-bank bits and the dumps made from a bank image. Apart from the name lookup, each
// test builds its own device and feeds it directly, through a record, pictures, a bitfield block
// or a bank image. Results come back through getters, return values and captured log lines, or
// through the recording listener and the dump queue that the device calls. The device reads the
// record when it needs it, so tests change its fields after SetActiveDevice.
class RecordingListener : public TalvoZNDeviceObjectProgressListener {
public:
    void DisplayProgress(double percent, double seconds) override { progress.push_back({percent, seconds}); }
    void DisplayProgressText(const char* headline, const char* details) override
    {
        // A null text means that part is absent. It is stored as "(null)" because a std::string
        // cannot be built from a null pointer, and so that it stays distinct from an empty text.
        headlines.push_back(headline ? headline : "(null)");
        this->details.push_back(details ? details : "(null)");
    }
    void DisplayROMBank(int) override {}
    void showBankNumber(int bank) override { banks.push_back(bank); }
    std::vector<std::pair<double, double>> progress;
    std::vector<std::string> headlines, details;
    std::vector<int> banks;
};

TEST(DeviceObject, FamilyNamesFromTheSerialsFirstTwoCharacters)
{
    // Both characters must match an entry, and case counts. S and T share one name after D, but S
    // after E has none, so callers must be ready for null.
    struct Case {
        char family, model;
        const char* name;
    } cases[] = {
        {'D', 'D', "Talvo ZN Desktop"}, {'D', 'K', "Talvo ZN Keyboard"}, {'D', 'P', "Talvo ZN Arvik"},
        {'D', 'R', "Talvo ZN"},         {'D', 'S', "Talvo ZN Mirel"},    {'D', 'T', "Talvo ZN Mirel"},
        {'E', 'D', "Talvo ZN2 Desktop"}, {'E', 'K', "Talvo ZN2 Keyboard"}, {'E', 'P', "Talvo ZN2 Arvik"},
        {'E', 'R', "Talvo ZN2"},        {'E', 'S', nullptr},             {'F', 'D', nullptr},
        {'d', 'r', nullptr},
    };
    for (const Case& c : cases) {
        const char* name = MorvexDevice::GetFamilyName(c.family, c.model);
        if (c.name)
            EXPECT_STREQ(name, c.name) << c.family << c.model;
        else
            EXPECT_EQ(name, nullptr) << c.family << c.model;
    }
}

TEST(DeviceObject, AnalyzeSerialNeedsElevenCharactersOfAZN)
{
    platform::log::Capture log;
    TalvoZNDevice device;
    TalvoDeviceInstanceInfo record;
    device.SetActiveDevice(&record, nullptr);
    // The record keeps at most 11 characters, so only shorter texts occur.
    for (const char* serial : {"DT12345678", "DT", "", "ES123456789"}) {
        record.mSerialNumber = serial;
        // The first three serials fail on length ("DT12345678" has 10 characters). The last has
        // all 11 and fails on its first two characters instead.
        EXPECT_FALSE(device.AnalyzeSerial()) << serial;
        EXPECT_STREQ(device.GetFamilyName(), "") << serial;
    }
    record.mSerialNumber = "DT123456789";
    EXPECT_TRUE(device.AnalyzeSerial());
    EXPECT_STREQ(device.GetFamilyName(), "Talvo ZN Mirel");
    record.mSerialNumber = "XR123456789";
    // A refused serial leaves the earlier name in place, so the return value, not the name, tells
    // whether the current serial was accepted.
    EXPECT_FALSE(device.AnalyzeSerial());
    EXPECT_STREQ(device.GetFamilyName(), "Talvo ZN Mirel"); // unchanged
    EXPECT_TRUE(log.Contains("Detected Talvo is not a ZN\n"));
}

TEST(DeviceObject, PicturesFillTheirListsByIndex)
{
    platform::log::Capture log;
    TalvoZNDevice device;
    const uint8_t p[640] = {1}, q[640] = {2};
    // Index 3 on an empty list also fills the gap below it, so entries 0 to 3 all show p. A later
    // picture replaces just its own index, and index 4 extends the list by one.
    ASSERT_TRUE(device.AddLCDScreen("update", 3, p));
    ASSERT_EQ(device.GetScreenCount(TalvoZNDevice::kUpdate), 4u);
    // This compares addresses: the list keeps the caller's pointer rather than a copy, so a
    // picture's bytes must stay alive as long as the device may show it.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(device.GetScreen(TalvoZNDevice::kUpdate, i), p);
    ASSERT_TRUE(device.AddLCDScreen("update", 1, q));
    EXPECT_EQ(device.GetScreen(TalvoZNDevice::kUpdate, 1), q);
    EXPECT_EQ(device.GetScreen(TalvoZNDevice::kUpdate, 2), p);
    ASSERT_TRUE(device.AddLCDScreen("update", 4, q));
    EXPECT_EQ(device.GetScreenCount(TalvoZNDevice::kUpdate), 5u);

    EXPECT_FALSE(device.AddLCDScreen("Update", 0, p));
    // A null picture is refused before the list grows, hence the count of 0 below.
    EXPECT_FALSE(device.AddLCDScreen("connected", 0, nullptr));
    EXPECT_EQ(device.GetScreenCount(TalvoZNDevice::kConnected), 0u);
    EXPECT_TRUE(log.Contains("ERROR: Task 'Update' is not recognized\n"));
}

TEST(DeviceObject, ABankWithoutPicturesIsStillReported)
{
    RecordingListener listener;
    TalvoZNDevice device(&listener);
    device.BeginTaskScreens(TalvoZNDevice::kTaskBackup);
    // No picture was added, so the backup list is empty; the report to the listener must not
    // depend on finding one for bank 7.
    device.showBankNumber(7);
    EXPECT_EQ(listener.banks, (std::vector<int>{7}));
}

TEST(DeviceObject, DetailsLinesFollowTheModel)
{
    RecordingListener listener;
    TalvoZNDevice device(&listener);
    TalvoDeviceInstanceInfo record;
    device.SetActiveDevice(&record, nullptr);
    // Product 1 names banks by number pairs, 2 * bank + 1 and the next, so bank 1 gives 3/4.
    // Products 0 and 2 use letters counted from A. Bank -1 leaves the suffix out.
    struct Case {
        int product;
        int bank;
        const char* line;
    } cases[] = {
        {1, 0, "Backing up RAM 1/2"}, {1, 1, "Backing up RAM 3/4"}, {2, 0, "Backing up RAM A"},
        {0, 1, "Backing up RAM B"},   {0, -1, "Backing up RAM"},
    };
    for (const Case& c : cases) {
        record.mDefinition = &kTalvoDeviceDefinitions[c.product];
        device.SetDetailsTextHelper("Backing up", c.bank, "RAM");
        EXPECT_EQ(listener.details.back(), c.line);
        // The helper passes a null headline, so it supplies the details line alone.
        EXPECT_EQ(listener.headlines.back(), "(null)");
    }
}

TEST(DeviceObject, UserBanksComeFromAValidBitfieldBlock)
{
    TalvoZNDevice device;
    uint8_t block[32] = {'F', 'L', 'S', 'H'};
    // Bank bits start at byte 18, highest bit first: bank 9 is byte 18 + 9 / 8 = 19, mask 0x80 >>
    // 1 = 0x40.
    block[19] = 1 << 6; // bank 9
    device.GetTalvoDeviceObject()->writeROMBitfield(block, false);
    for (int bank = 0; bank < 26; ++bank)
        EXPECT_EQ(device.ROMBitfieldIsUser(bank), bank == 9) << bank;

    block[3] = 'X';
    device.GetTalvoDeviceObject()->writeROMBitfield(block, false);
    // Bank 9's bit is still set, but without the full FLSH signature no bit counts and the bank
    // reads as not the user's.
    EXPECT_FALSE(device.ROMBitfieldIsUser(9));

    // Setting a bank keeps the block's signature as it is.
    device.ROMBitfieldSetUser(1, true);
    EXPECT_FALSE(device.ROMBitfieldIsUser(1));

    // On a device link without a block the first change only starts a
    // valid, empty one (the link replaces a block without signature).
    TalvoZNDevice fresh;
    TalvoDeviceInstanceInfo record;
    fresh.SetActiveDevice(&record, nullptr);
    fresh.ROMBitfieldSetUser(25, true);
    EXPECT_FALSE(fresh.ROMBitfieldIsUser(25));
    fresh.ROMBitfieldSetUser(25, true);
    EXPECT_TRUE(fresh.ROMBitfieldIsUser(25));
    // Bank 24 shares byte 21 with bank 25, at mask 0x80, so this catches a bit set one place off.
    EXPECT_FALSE(fresh.ROMBitfieldIsUser(24));
    EXPECT_EQ(record.mFlashSignature[21] & 0x40, 0x40); // bank 25: bit 6 of byte 21
    EXPECT_EQ(std::memcmp(record.mFlashSignature, "FLSH", 4), 0);
}

class DumpQueue : public CMidiQueue {
public:
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long, int cable) override
    {
        dumps.emplace_back(bytes, bytes + length);
        cables.push_back(cable);
    }
    std::vector<std::vector<uint8_t>> dumps;
    std::vector<int> cables;
};

TEST(DeviceObject, BanksReachTheRepositoryAsSingleDumps)
{
    TalvoZNDevice device;
    DumpQueue repository;
    device.SetRepository(&repository);
    std::vector<uint8_t> image(65536);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t((i * 3 + i / 512) & 0x7F);

    device.WriteROMBankToRepository(image.data(), 12, false);
    ASSERT_EQ(repository.dumps.size(), 128u);
    const auto& last = repository.dumps[127];
    // 9 header bytes, 256 patch bytes, a checksum at 265, 256 more patch bytes, a checksum at 522
    // and the closing 0xF7 make 524.
    ASSERT_EQ(last.size(), 524u);
    EXPECT_EQ(last[0], 0xF0);
    EXPECT_EQ(last[4], 0x01);
    EXPECT_EQ(last[6], 0x10);
    // ROM banks are filed 5 places up, so bank 12 becomes 17; RAM patch banks move up by one.
    EXPECT_EQ(last[7], 12 + 5);
    EXPECT_EQ(last[8], 127);
    EXPECT_EQ(last[9], image[127 * 512]);
    EXPECT_EQ(last[266], image[127 * 512 + 256]);
    unsigned sum = 0;
    // The sum starts at byte 5, leaving out the first five header bytes. It is not reset for the
    // second half, so the second checksum also covers the first one.
    for (size_t i = 5; i < 265; ++i)
        sum += last[i];
    EXPECT_EQ(last[265], sum & 0x7F);
    for (size_t i = 265; i < 522; ++i)
        sum += last[i];
    EXPECT_EQ(last[522], sum & 0x7F);
    EXPECT_EQ(last[523], 0xF7);
    EXPECT_EQ(repository.cables[0], 2);

    // RAM patch bank 2 is filed as bank 3; multi banks are not sent.
    repository.dumps.clear();
    device.WriteROMBankToRepository(image.data(), 2, true);
    ASSERT_EQ(repository.dumps.size(), 128u);
    EXPECT_EQ(repository.dumps[0][7], 3);
    repository.dumps.clear();
    device.WriteROMBankToRepository(image.data(), 5, true);
    EXPECT_TRUE(repository.dumps.empty());
}

TEST(DeviceObject, WithoutADeviceNothingIsDetectedNorRebooted)
{
    platform::log::Capture log;
    TalvoZNDevice device;
    EXPECT_FALSE(device.DetectDevice());
    // -1 means no model was found, so the result must be checked before it is used as an index
    // into the definitions table.
    EXPECT_EQ(device.GetTalvoDeviceIndex(), -1);
    device.Reboot();
    EXPECT_TRUE(log.Contains("Device appears to not have been booted in BIOS mode -- can't reboot\n"));
    EXPECT_FALSE(device.InitializeHardware());
}

} // namespace
