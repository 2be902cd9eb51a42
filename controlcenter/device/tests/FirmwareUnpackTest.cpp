// Unpacking a model image into the flash image, and the backup file's
// family rule, without a device.
#include "controlcenter/device/TalvoZNDevice.h"
#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "framework/iff/IFF.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using talvo::test::BankForm;
using talvo::test::PatternBank;
using talvo::test::ProductImageBuilder;

// What one unpacking leaves behind. The image starts as zeros and the flags as false, so whatever
// is set afterwards came from the chunks.
struct Unpacked {
    std::vector<uint8_t> image = std::vector<uint8_t>(TalvoZNDevice::kImageBytes, 0);
    bool present[256] = {};
    // low counts chunks stored in banks 0 to 127, high those in banks 128 to 255. They count
    // chunks, not distinct banks.
    int low = 0, high = 0;
    bool ok = false;
};

// Returns the result even when unpacking fails, so a test can look at the banks stored before the
// failure; ok must be checked first.
Unpacked Unpack(const std::string& bytes)
{
    Unpacked u;
    Morvex::IO::IFF reader(bytes.data(), bytes.size());
    u.ok = TalvoZNDevice::UnpackIFFFirmware(&reader, u.image.data(), u.present, u.low, u.high);
    return u;
}

// Bank n starts at n * 32768, so bank 2 starts at byte 65536. The cast matters where char is
// signed: a byte 0x90 would read as -112 and never equal 144.
bool BankIs(const Unpacked& u, int bank, const std::string& content)
{
    return std::equal(content.begin(), content.end(), u.image.begin() + size_t(bank) * 32768,
                      [](char a, uint8_t b) { return uint8_t(a) == b; });
}

TEST(FirmwareUnpack, BanksLandByNumberAndAreCountedLowAndHigh)
{
    ProductImageBuilder image;
    image.AddBank('P', 64, PatternBank(1), BankForm::Records)
        .AddBank('S', 130, PatternBank(2), BankForm::RecordsWithTail)
        .AddBank('F', 1, PatternBank(3), BankForm::Records)
        .AddBank('F', 1, PatternBank(4), BankForm::Records) // a later chunk of a bank wins, counted again
        .AddBank('F', 254, PatternBank(5), BankForm::Records); // no such bank: skipped
    const Unpacked u = Unpack(image.Bytes());
    ASSERT_TRUE(u.ok);
    // P064 and the two F001 chunks make 3, though only two low banks are filled; F254 is not
    // counted.
    EXPECT_EQ(u.low, 3);
    EXPECT_EQ(u.high, 1);
    EXPECT_TRUE(BankIs(u, 64, PatternBank(1)));
    EXPECT_TRUE(BankIs(u, 130, PatternBank(2)));
    EXPECT_TRUE(BankIs(u, 1, PatternBank(4)));
    // Going through all 256 flags also shows that the skipped chunk set none, neither at 254 nor
    // elsewhere.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(u.present[b], b == 1 || b == 64 || b == 130) << b;
}

TEST(FirmwareUnpack, ABadChunkStopsWithItsLine)
{
    // X001 has a size that fits, so only its letter is wrong. One byte more than 35840 is refused,
    // and so is 32768, the bare bank size without the record form. Zero has a message of its own.
    struct Case {
        const char* id;
        size_t size;
        const char* line;
    } cases[] = {
        {"X001", 35840, "ERROR: Chunk 1 has unidentified type 'X'\n"},
        {"F001", 35841, "ERROR: Chunk 1 is corrupt!\n"},
        {"F001", 32768, "ERROR: Chunk 1 is corrupt!\n"},
        {"F001", 0, "ERROR: Chunk 1 has zero size!\n"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, since two cases expect the same line and an earlier one
        // must not satisfy a later check.
        platform::log::Capture log;
        ProductImageBuilder image;
        // The good bank is chunk 0, so the bad one is reported as chunk 1: the messages count from
        // zero.
        image.AddBank('F', 0, PatternBank(1), BankForm::Records).AddChunk(c.id, std::string(c.size, '\x11'));
        const Unpacked u = Unpack(image.Bytes());
        EXPECT_FALSE(u.ok) << c.line;
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        EXPECT_TRUE(u.present[0]) << "banks before the bad chunk stay";
    }
}

TEST(FirmwareUnpack, BankDigitsMustBeDecimal)
{
    platform::log::Capture log;
    ProductImageBuilder image;
    // '0' - 48 + ... with ':' (58) would make bank 10 out of "0:0".
    image.AddChunk("F0:0", std::string(35840, '\x22')).AddBank('F', 2, PatternBank(1), BankForm::Records);
    const Unpacked u = Unpack(image.Bytes());
    // A chunk without a readable number is logged and skipped, and the next one is still unpacked;
    // an unknown letter, in contrast, ends the unpacking.
    ASSERT_TRUE(u.ok);
    EXPECT_FALSE(u.present[10]);
    EXPECT_TRUE(u.present[2]);
    EXPECT_EQ(u.low, 1);
    EXPECT_TRUE(log.Contains("ERROR: Chunk 0 has no bank number\n"));
}

// The chunk letter chooses the memory, as the installer's reader of the same
// package takes it: 'S' is static RAM (image banks 128 up) whether numbered
// from 0 or from 128; 'F' and 'P' are flash (image banks 0 to 127), and one
// numbered into static RAM is left out with its line.
TEST(FirmwareUnpack, TheChunkLetterChoosesFlashOrStaticRAM)
{
    // An 'S' number below 128 is moved up by 128, so S005 lands in bank 133, while S130 stays at
    // 130. 'F' and 'P' numbers are taken as they are and must be below 128.
    struct Case {
        char letter;
        int number;
        int bank; // -1: left out
    } cases[] = {
        {'S', 0, 128}, {'S', 5, 133}, {'S', 128, 128}, {'S', 130, 130}, {'F', 0, 0},
        {'F', 2, 2},   {'P', 64, 64}, {'F', 127, 127}, {'F', 130, -1},  {'P', 128, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.letter << c.number);
        platform::log::Capture log;
        ProductImageBuilder image;
        image.AddBank(c.letter, c.number, PatternBank(9), BankForm::Records);
        const Unpacked u = Unpack(image.Bytes());
        ASSERT_TRUE(u.ok);
        // For a chunk left out, c.bank is -1 and equals no b, so the loop then expects every flag
        // to be clear.
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(u.present[b], b == c.bank) << b;
        // A chunk left out raises neither counter, yet the unpacking still succeeds.
        EXPECT_EQ(u.low + u.high, c.bank >= 0 ? 1 : 0);
        EXPECT_EQ(u.high, c.bank >= 128 ? 1 : 0);
        if (c.bank >= 0)
            EXPECT_TRUE(BankIs(u, c.bank, PatternBank(9)));
        else
            EXPECT_TRUE(log.Contains("is not a flash bank"));
    }
}

TEST(BackupFile, FamilyGroupsCompareTheSecondCharacters)
{
    // R goes with K, P and D, and S goes with T. Equal second characters are not enough: ES1 with
    // ES9 and XR1 with DR9 are refused. A file text shorter than two characters matches nothing.
    struct Case {
        const char* device;
        const char* file;
        bool same;
    } cases[] = {
        {"DR1", "DK9", true},  {"DR1", "EP9", true},  {"ER1", "DD9", true},  {"DS1", "DT9", true},
        {"DT1", "XS9", true},  {"DR1", "DS9", false}, {"DS1", "DR9", false}, {"ES1", "ES9", false},
        {"XR1", "DR9", false}, {"DR1", "", false},    {"DR1", "D", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TalvoZNDevice::SameFamilyGroup(c.device, c.file), c.same) << c.device << " " << c.file;
    // The two sizes differ by 22 * 65536, which fits two 32768-byte banks for each unit of the
    // argument plus a fixed 458848 bytes: 4 * 65536 + 458848 = 720992.
    EXPECT_EQ(TalvoZNDevice::BackupFileSize(26), 2162784u);
    EXPECT_EQ(TalvoZNDevice::BackupFileSize(4), 720992u);
}

} // namespace
