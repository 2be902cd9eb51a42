/*
 * Checks how a location URL is sorted by its scheme, how file URLs turn into folders and back, and
 * how device URLs are read and built. Most tests walk a table of URLs with the expected outcome
 * beside each. The device tests parse into a _TalvoDeviceURL, then compare its plain fields and
 * the values its methods derive from them. The building test goes the other way and parses the
 * built text again, so both directions must agree on one layout: serial, RAM banks, ROM banks,
 * letters, sync.
 */
#include "plugin/storage/LocationURL.h"
#include "plugin/storage/RepositoryFolders.h"

#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <string>

TEST(LocationURL, TellsTheScheme)
{
    struct Case {
        const char* url;
        kLocationScheme scheme;
    } cases[] = {
        {"talvo://DT01/2/1", kLocationSchemeDevice},
        {"file://{mydocuments}/x", kLocationSchemeFile},
        {"search://", kLocationSchemeSearch},
        {"talvo:/DT01/2/1", kLocationSchemeUnknown},
        {"TALVO://DT01/2/1", kLocationSchemeUnknown},
        {"http://x", kLocationSchemeUnknown},
        {"", kLocationSchemeUnknown},
    };
    for (const Case& t : cases)
        EXPECT_EQ(GetLocationScheme(t.url), t.scheme) << t.url;
}

TEST(LocationURL, FileURLsBothWays)
{
    platform::test::TempRoot root;
    const std::string url = MakeFileURL(RepositoryFolders::kPersonalLibraries);
    // The placeholder stays in the URL as written; it becomes a real folder only when
    // GetFileURLFolder reads the URL back.
    EXPECT_EQ(url, "file://{mydocuments}/Morvex Music/Talvo ZN/Patches");
    EXPECT_EQ(GetFileURLFolder(url), "/Users/tester/Documents/Morvex Music/Talvo ZN/Patches");
    // Two of the three slashes belong to the scheme; the third begins the absolute path.
    EXPECT_EQ(GetFileURLFolder("file:///Users/Shared/x"), "/Users/Shared/x");
    EXPECT_EQ(GetFileURLFolder("talvo://DT01/2/1"), "");
}

TEST(LocationURL, ReadsDeviceURLs)
{
    struct Case {
        const char* url;
        bool ok;
        // These defaults let a refused row stop after `ok`; the loop compares nothing more for it.
        const char* serial = "";
        // The product has no part of its own in the URL and follows from the serial: DT0042 and
        // DS7 give 1, E100 gives 2, while D1 gives 0. Numbers may be hexadecimal ("0x10" is 16) or
        // follow a space.
        int product = 0, ram = 0, rom = 0;
        // Letters come back from Z down to A, whatever their order in the URL: "AZ" reads as "ZA".
        const char* letters = "";
        // Sync is the part after the letters, so without letters an empty part must hold their
        // place: "3//sync" sets it, "3/sync" does not.
        bool sync = false;
    } cases[] = {
        {"talvo://DT0042/2/1", true, "DT0042", 1, 2, 1, "", false},
        {"talvo://DS7/4/8/", true, "DS7", 1, 4, 8, "", false},
        {"talvo://ABC123/4/26/BA", true, "ABC123", 0, 4, 26, "BA", false},
        {"talvo://E100/0x10/3/CA/sync", true, "E100", 2, 16, 3, "CA", true},
        {"talvo://E100/1/3//sync", true, "E100", 2, 1, 3, "", true},
        {"talvo://D1/1/3/AZ/sync/more", true, "D1", 0, 1, 3, "ZA", true},
        // Only letters A-Z count; "sync" only in its own place.
        {"talvo://X/1/3/a?B9/sync", true, "X", 0, 1, 3, "B", true},
        {"talvo://X/1/3/sync", true, "X", 0, 1, 3, "", false},
        {"talvo://X/1/3/A/SYNC", true, "X", 0, 1, 3, "A", false},
        // Missing numbers read as 0.
        {"talvo://X/ 7/", true, "X", 0, 7, 0, "", false},
        {"talvo://X/two/1", true, "X", 0, 0, 1, "", false},
        // Refused.
        {"talvo://DT0042/2", false},
        {"talvo://", false},
        // A serial that cannot name a cache folder still names the banks.
        {"talvo:///2/1", true, "", 0, 2, 1, "", false},
        {"talvo://../2/1", true, "..", 0, 2, 1, "", false},
        {"talvo://./2/1", true, ".", 0, 2, 1, "", false},
        {"talvo://a\nb/2/1", true, "a\nb", 0, 2, 1, "", false},
        {"talvo://X/4294967295/1", false},
        {"talvo://X/2/129", false},
        {"file://DT0042/2/1", false},
    };
    for (const Case& t : cases) {
        platform::log::Capture log;
        _TalvoDeviceURL url;
        // A marker to show that a refused URL leaves the caller's object as it was.
        url.serial = "untouched";
        ASSERT_EQ(_TalvoDeviceURL::Parse(t.url, url), t.ok) << t.url;
        if (!t.ok) {
            EXPECT_EQ(url.serial, "untouched") << t.url;
            continue;
        }
        EXPECT_EQ(url.serial, t.serial) << t.url;
        EXPECT_EQ(url.Product(), t.product) << t.url;
        EXPECT_EQ(url.ramBanks, t.ram) << t.url;
        EXPECT_EQ(url.romBanks, t.rom) << t.url;
        EXPECT_EQ(url.Letters(), t.letters) << t.url;
        EXPECT_EQ(url.sync, t.sync) << t.url;
    }
}

TEST(LocationURL, SerialsThatNameNoFolderAreLogged)
{
    // An unusable serial does not make Parse fail; it shows in HasSafeSerial and the log. The last
    // literal is split because "\x01b" would be read as one hexadecimal escape.
    struct Case {
        const char* url;
        bool safe;
    } cases[] = {{"talvo://DT01/2/1", true}, {"talvo://../2/1", false}, {"talvo://./2/1", false},
                 {"talvo:///2/1", false},    {"talvo://a\x01" "b/2/1", false}};
    for (const Case& t : cases) {
        // A capture for each URL, so that a line logged for an earlier one cannot satisfy the
        // check.
        platform::log::Capture log;
        _TalvoDeviceURL url;
        ASSERT_TRUE(_TalvoDeviceURL::Parse(t.url, url)) << t.url;
        EXPECT_EQ(url.HasSafeSerial(), t.safe) << t.url;
        EXPECT_EQ(log.Contains("the serial names no cache folder"), !t.safe) << t.url;
    }
    platform::log::Capture log;
    _TalvoDeviceURL url;
    EXPECT_FALSE(_TalvoDeviceURL::Parse("talvo://DT01/2", url));
    EXPECT_TRUE(log.Contains("\"talvo://DT01/2\" refused: too few parts"));
}

TEST(LocationURL, BuildsDeviceURLsThatReadBack)
{
    struct Case {
        // Filled by position, with the letters as bits from A at bit 0: 0b11 gives "BA", bits 25
        // and 2 give "ZC".
        _TalvoDeviceURL fields;
        const char* url;
    } cases[] = {
        {{"DT0042", 2, 1, 0, false}, "talvo://DT0042/2/1/"},
        {{"ABC123", 4, 26, 0b11, false}, "talvo://ABC123/4/26/BA"},
        {{"E9", 4, 26, (1u << 25) | (1u << 2), true}, "talvo://E9/4/26/ZC/sync"},
        {{"E9", 0, 0, 0, true}, "talvo://E9/0/0//sync"},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(t.fields.Build(), t.url);
        _TalvoDeviceURL back;
        ASSERT_TRUE(_TalvoDeviceURL::Parse(t.url, back)) << t.url;
        EXPECT_EQ(back.serial, t.fields.serial);
        EXPECT_EQ(back.ramBanks, t.fields.ramBanks);
        EXPECT_EQ(back.romBanks, t.fields.romBanks);
        EXPECT_EQ(back.userFlashBanks, t.fields.userFlashBanks);
        EXPECT_EQ(back.sync, t.fields.sync);
        for (int bank = 0; bank < 26; ++bank)
            EXPECT_EQ(back.IsUserFlashBank(bank), bool(t.fields.userFlashBanks >> bank & 1)) << t.url << " " << bank;
        // The numbers just outside A to Z (0 to 25) must answer false.
        EXPECT_FALSE(back.IsUserFlashBank(-1));
        EXPECT_FALSE(back.IsUserFlashBank(26));
    }
}
