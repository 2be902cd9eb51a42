// The ROM bank bridge over a repository holding the device's banks (not
// synchronised: every program empty), and the ROM target's patch list.
#include "controlcenter/rombridge/RepoParameter.h"
#include "controlcenter/rombridge/RepositoryROMBridge.h"
#include "controlcenter/rombridge/SingleInitDump.h"
#include "device/sysex/SingleDumpFormat.h"
#include "plugin/repository/RepositoryNodeDescr.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace dump = talvo::sysex::dump;

// The order of the members matters: root is constructed before the bridge and destroyed after it.
class Bridge : public ::testing::Test {
protected:
    platform::test::TempRoot root;
    RepositoryROMBridgeTZN bridge;
};

TEST_F(Bridge, TheInitDumpIsAValidSingleDumpNamedInit)
{
    EXPECT_EQ(gSingleInitDump[0], 0xF0);
    EXPECT_EQ(gSingleInitDump[6], 0x10);
    EXPECT_EQ(gSingleInitDump[523], 0xF7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gSingleInitDump) + dump::kNameOffset, 10), " -Init-   ");
    // Both sums start at byte 5, so the second range runs over the first one's bytes again and
    // goes on to the end of the dump's data.
    EXPECT_EQ(gSingleInitDump[dump::kChecksum1], dump::SevenBitSum(gSingleInitDump, 5, 265));
    EXPECT_EQ(gSingleInitDump[dump::kChecksum2], dump::SevenBitSum(gSingleInitDump, 5, 522));
}

TEST_F(Bridge, BeforeInitializeNothingIsBuilt)
{
    // The 0xAB fill shows that a refused call leaves the caller's buffer as it was.
    std::vector<uint8_t> image(65536, 0xAB);
    EXPECT_FALSE(bridge.makeROMBank(0, image.data()));
    EXPECT_EQ(image, std::vector<uint8_t>(65536, 0xAB));
}

TEST_F(Bridge, TheDeviceLocationIsNamedByItsURL)
{
    bridge.initialize("ABC123", 4, 26, "BA", nullptr, -1, "Talvo ZN (Studio)");
    EXPECT_STREQ(bridge.getURL(), "talvo://ABC123/4/26/BA");
    const std::string serial(80, 'S');
    bridge.initialize(serial.c_str(), 4, 26, "BA", nullptr, -1, "x");
    EXPECT_EQ(std::string(bridge.getURL()), ("talvo://" + serial).substr(0, 63));

    // A null URL after two valid ones has to leave the bridge without a watcher, not with the
    // previous one.
    bridge.initialize(nullptr, nullptr, -1, "x");
    EXPECT_EQ(bridge.getWatcher(), -1);
}

TEST_F(Bridge, AnEmptyBankIsBuiltOfInitPatches)
{
    bridge.initialize("ABC123", 4, 26, "", nullptr, -1, "Talvo ZN (Studio)");
    int count = 0;
    uint64_t counter = 0;
    EXPECT_TRUE(bridge.getNumBanks(count, counter));
    // Four RAM banks and 26 ROM banks make the 30 entries; the list may hold more.
    ASSERT_GE(count, 30);
    std::vector<uint8_t> image(65536, 0xAB);
    // Entry 4 is the device's first ROM bank, as the RAM banks take entries 0 to 3.
    ASSERT_TRUE(bridge.makeROMBank(4, image.data()));
    for (int p = 0; p < 128; ++p) {
        const uint8_t* patch = image.data() + 512 * p;
        // The name sits at byte 240 of each 512-byte patch; the 240 bytes before it are compared
        // with the start of the INIT dump's first half.
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(patch) + 240, 10), " -Init-   ") << p;
        EXPECT_EQ(0, std::memcmp(patch, gSingleInitDump + dump::kFirstHalf, 240)) << p;
    }
    char name[11];
    ASSERT_TRUE(bridge.getPatchName(4, 7, name));
    EXPECT_STREQ(name, " -Init-   ");

    // A name cut to the caller's buffer; a maximum of 0 copies it whole.
    char whole[1024];
    ASSERT_TRUE(bridge.getBankName(0, counter, whole, sizeof whole));
    // The name must be longer than three characters, or the cut below would prove nothing: a
    // buffer of 4 bytes takes 3 characters and the terminator.
    ASSERT_GT(std::strlen(whole), 3u);
    char cut[4] = {'x', 'x', 'x', 'x'};
    EXPECT_TRUE(bridge.getBankName(0, counter, cut, sizeof cut));
    EXPECT_EQ(std::string(cut), std::string(whole, 3));
    std::string unbounded(_RepositoryNodeDescr::kNameSize, 'x');
    ASSERT_TRUE(bridge.getBankName(0, counter, unbounded.data(), 0));
    EXPECT_STREQ(unbounded.c_str(), whole);
}

// A bank the repository's list does not hold is refused, not built of INIT
// patches and answered as built (an export's flash files of a bank past the
// list, a patch name of it).
TEST_F(Bridge, ABankPastTheListIsRefusedNotBuiltOfInitPatches)
{
    bridge.initialize("ABC123", 4, 26, "", nullptr, -1, "Talvo ZN (Studio)");
    int count = 0;
    uint64_t counter = 0;
    static_cast<void>(bridge.getNumBanks(count, counter));
    ASSERT_GE(count, 30);
    // The first index past the list, one further out, and one below its start.
    for (const int bank : {count, count + 5, -1}) {
        std::vector<uint8_t> image(65536, 0xAB);
        EXPECT_FALSE(bridge.makeROMBank(bank, image.data())) << bank;
        EXPECT_EQ(image, std::vector<uint8_t>(65536, 0xAB)) << bank;
        // The preset text must survive, since a refused bank may not even clear the name.
        char name[11] = "untouched";
        EXPECT_FALSE(bridge.getPatchName(bank, 0, name)) << bank;
        EXPECT_STREQ(name, "untouched") << bank;
        std::vector<uint8_t> raw(dump::kLongLength, 0xAB);
        EXPECT_FALSE(bridge.getRawPatch(bank, 0, raw.data())) << bank;
        EXPECT_EQ(raw, std::vector<uint8_t>(dump::kLongLength, 0xAB)) << bank;
    }
    // The list's last bank is built.
    std::vector<uint8_t> image(65536, 0xAB);
    EXPECT_TRUE(bridge.makeROMBank(count - 1, image.data()));
}

// Checks the range of banks the patch list accepts and how its value reacts: each accepted bank
// flips it, to 1 for bank 26 and back to 0 for bank 0, while the refused bank 27 leaves it at 0.
TEST_F(Bridge, ThePatchListShowsBanksZeroToTwentySixAndToggles)
{
    bridge.initialize("ABC123", 4, 26, "", nullptr, -1, "Talvo ZN (Studio)");
    RepoParameter patches;
    patches.Initialize(0, 127, 0, 0, nullptr, 1);
    // Without a repository there is no text at all, which is a null pointer and not an empty
    // string.
    EXPECT_EQ(patches.GetValueText(0, 3), nullptr);
    patches.SetRepository(bridge.getRepository(), bridge.getWatcher());

    patches.SetBank(26);
    EXPECT_EQ(patches.GetBank(), 26);
    EXPECT_EQ(patches.GetValue(0), 1);
    // The null check comes first because an empty program has a text here, the empty one, where
    // getPatchName would answer with the INIT name.
    ASSERT_NE(patches.GetValueText(0, 3), nullptr);
    EXPECT_STREQ(patches.GetValueText(0, 3), ""); // no patch: an empty name
    patches.SetBank(0);
    EXPECT_EQ(patches.GetValue(0), 0);

    // Bank 27 is one past the last accepted; it deselects the bank, so GetBank gives -1 and the
    // texts are null again.
    patches.SetBank(27);
    EXPECT_EQ(patches.GetBank(), -1);
    EXPECT_EQ(patches.GetValueText(0, 3), nullptr);
    EXPECT_EQ(patches.GetValue(0), 0);
}

} // namespace
