/*
 * Round-trip tests of a device's stored settings against an in-memory host. The fixture installs
 * the test host, a test puts a dictionary or a data entry under a key, and a getter of the
 * preferences object then fetches that entry again and picks one value out of it. The tests check
 * three things together: the returned bool, that the caller's variable keeps its old content on
 * failure, and the log line that tells a missing value from a damaged one. The host has to be
 * installed before anything is stored or read, since storage calls without one answer false.
 */
#include "drivers/audioserver/Storage/JvStoragePrefs.h"

#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/common/DriverIdentifiers.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/corefoundation/CFOwned.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using platform::cf::Owned;

// The returned owner is a temporary in most calls below. It lives to the end of the full
// expression, so the pointer from get() stays valid while Dictionary or Store runs.
Owned<CFNumberRef> Number(SInt64 value)
{
    return Owned<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &value));
}

Owned<CFStringRef> Text(const char* text)
{
    return Owned<CFStringRef>(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
}

Owned<CFDataRef> Bytes(size_t length, UInt8 fill)
{
    std::vector<UInt8> bytes(length, fill);
    return Owned<CFDataRef>(CFDataCreate(nullptr, bytes.data(), CFIndex(length)));
}

// A dictionary built from (key, value) pairs.
Owned<CFMutableDictionaryRef> Dictionary(std::initializer_list<std::pair<const char*, CFTypeRef>> entries)
{
    // The Core Foundation callbacks make the dictionary retain its keys and values. The key made
    // in the loop and the caller's temporaries can therefore be released while the dictionary
    // lives on.
    Owned<CFMutableDictionaryRef> dictionary(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    for (auto& [key, value] : entries)
        CFDictionarySetValue(dictionary.get(), Text(key).get(), value);
    return dictionary;
}

// Settings kept by a test host's in-memory storage.
class StoragePrefsTest : public ::testing::Test {
protected:
    // mPrefs is a member and so is constructed before this runs: its constructor works without a
    // host, and only the later calls find one.
    void SetUp() override { JvASPlugInPlugIn::SetHost(mHost.Host()); }
    // The global host is cleared while mHost still exists, so no test leaves a pointer to a
    // destroyed host for the next one.
    void TearDown() override { JvASPlugInPlugIn::SetHost(nullptr); }

    // Stores the driver's dictionary as an earlier device left it.
    void Store(CFPropertyListRef settings) { ASSERT_TRUE(storeProperties(kJvStorageKey, settings)); }

    platform::coreaudio::test::PlugInHost mHost;
    JvStoragePrefs mPrefs;
};

TEST_F(StoragePrefsTest, NothingStored)
{
    platform::log::Capture log;
    // 17 is a marker: a getter that finds nothing must return false and leave it, not write 0.
    int value = 17;
    EXPECT_FALSE(mPrefs.getStoredMixerMode(value));
    EXPECT_EQ(value, 17);
    EXPECT_TRUE(log.Contains("Reading mixerMode: no saved pref\n"));
    // A missing entry is not a host error. The status is 0 and the properties are null, which is
    // why hasStoredSettings stays false although the host answered.
    EXPECT_TRUE(log.Contains("CopyFromStorage " TALVO_IDENTIFIER_ROOT " returned 0x00000000 Properties"));
    EXPECT_FALSE(mPrefs.hasStoredSettings());
    EXPECT_FALSE(mPrefs.getStoredFrequency(value));
    EXPECT_EQ(value, 17);
}

TEST_F(StoragePrefsTest, WithoutHostEverythingAnswersFalse)
{
    // Undoes SetUp for this test.
    JvASPlugInPlugIn::SetHost(nullptr);
    int value = 5;
    uint8_t buffer[32] = {};
    JV_Varnak_ConfigAndMap record{};
    char uid[8] = {1};
    // A null key selects the driver key here, so the false comes from the absent host and not from
    // the key.
    EXPECT_FALSE(mPrefs.readStorageProperties(nullptr));
    EXPECT_FALSE(mPrefs.getStoredMixerKnob(value));
    EXPECT_FALSE(mPrefs.getStoredRoutingMatrix(buffer));
    EXPECT_FALSE(mPrefs.getStoredVarnakConfigAndMapping(record, uid));
    EXPECT_FALSE(mPrefs.writeStorageProperties(Dictionary({}).get()));
    EXPECT_FALSE(mPrefs.setStoredVarnakConfigAndMapping(record, uid, true));
    EXPECT_EQ(readStoredProperties(kJvStorageKey), nullptr);
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(mPrefs.hasStoredSettings());
}

TEST_F(StoragePrefsTest, HostFailures)
{
    // Stored before the failure is switched on, because Store asserts success. The entry exists,
    // so the false answers below come from the host's status alone.
    Store(Dictionary({{"MixerMode", Number(1).get()}}).get());
    mHost.FailStorage('fail');
    int value = 0;
    EXPECT_FALSE(mPrefs.readStorageProperties(nullptr));
    EXPECT_FALSE(mPrefs.getStoredMixerMode(value));
    EXPECT_FALSE(mPrefs.writeStorageProperties(Dictionary({}).get()));
    EXPECT_FALSE(mPrefs.hasStoredSettings());
}

TEST_F(StoragePrefsTest, ChannelValues)
{
    // The channel values sit one level down, in their own dictionary under ChannelSettings.
    // OutChannels is text on purpose, to meet the getter with a value of the wrong type.
    auto channels = Dictionary({{"Frequency", Number(48000).get()},
                                {"InChannels", Number(4).get()},
                                {"OutChannels", Text("six").get()}});
    Store(Dictionary({{"ChannelSettings", channels.get()}}).get());
    struct Case {
        bool (JvStoragePrefs::*getter)(int&);
        const char* name;
        bool found;
        int value;
        const char* line;
    } cases[] = {
        {&JvStoragePrefs::getStoredFrequency, "Frequency", true, 48000, "AudioServer: Read value from prefs: 48000\n"},
        {&JvStoragePrefs::getStoredInChannels, "InChannels", true, 4, "AudioServer: Read value from prefs: 4\n"},
        {&JvStoragePrefs::getStoredOutChannels, "OutChannels", false, -1,
         "Get OutChannels setting from prefs: Could not read value\n"},
        {&JvStoragePrefs::getStoredOutResolution, "OutResolution", false, -1,
         "Get OutResolution setting from prefs: Could not read value\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::log::Capture log;
        int value = -1;
        EXPECT_EQ((mPrefs.*c.getter)(value), c.found);
        EXPECT_EQ(value, c.value);
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    }
    // The flag is about the dictionary as a whole. It is still true after the last two getters
    // failed on their own values.
    EXPECT_TRUE(mPrefs.hasStoredSettings());
}

TEST_F(StoragePrefsTest, ChannelSettingsMissingOrDamaged)
{
    auto damaged = Number(3);
    // Null stands for a missing ChannelSettings key, the number 3 for one that is not a
    // dictionary. Both must end in the same log line.
    for (CFTypeRef channels : {CFTypeRef(nullptr), CFTypeRef(damaged.get())}) {
        // Each pass overwrites the entry of the pass before, as both use the driver key.
        Store(channels ? Dictionary({{"ChannelSettings", channels}}).get() : Dictionary({}).get());
        platform::log::Capture log;
        int value = 9;
        EXPECT_FALSE(mPrefs.getStoredFrequency(value));
        EXPECT_EQ(value, 9);
        EXPECT_TRUE(log.Contains("Get Frequency setting from prefs: Could not read channel settings\n"));
    }
}

TEST_F(StoragePrefsTest, StoredEntryThatIsNotADictionaryIsIgnored)
{
    // A string is a valid property list, so the host accepts it; the type has to be checked when
    // it is read back.
    Store(Text("garbage").get());
    platform::log::Capture log;
    int value = 2;
    EXPECT_FALSE(mPrefs.getStoredMixerMode(value));
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(mPrefs.hasStoredSettings());
    EXPECT_TRUE(log.Contains("not a dictionary"));
}

TEST_F(StoragePrefsTest, ExtendedSettingsKeepDefaultsForMissingKeys)
{
    JvZkExtData record{};
    // The fill makes a change to any byte show in memcmp, unless the byte written is itself 0x77.
    std::memset(&record, 0x77, sizeof record);
    JvZkExtData untouched = record;
    {
        platform::log::Capture log;
        mPrefs.getStoredZkExt(record); // nothing stored
        EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
        EXPECT_TRUE(log.Contains("Could not find prefs for ext data"));
    }
    auto ext = Dictionary({{"ClockSource", Number(1).get()},
                           {"DigitalOutMode", Number(1).get()},
                           {"DigitalOutSelector", Text("two").get()}});
    Store(Dictionary({{"ZkExtData", ext.get()}}).get());
    platform::log::Capture log;
    mPrefs.getStoredZkExt(record);
    // Starts from the filled record rather than from zero, so bytes that setDefaults does not
    // write, such as padding, still compare equal. Once the ZkExtData dictionary is found,
    // defaults replace the old content and the two stored numbers go on top; the text under
    // DigitalOutSelector counts as not saved.
    JvZkExtData expected = untouched;
    expected.setDefaults();
    expected.mClockSource = 1;
    expected.mDigitalOutMode = 1;
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
    for (const char* line : {"Reading clock source: 1\n", "Reading mDigitalOutMode: 1\n",
                             "Reading mDigitalOutSelector: no saved pref\n", "Reading mUSB1Mode: no saved pref\n"})
        EXPECT_TRUE(log.Contains(line)) << line;
}

TEST_F(StoragePrefsTest, MixerNumbers)
{
    // MixerValues is left out and MixerKnob is text: the missing number is logged, the one of the
    // wrong type fails silently.
    Store(Dictionary({{"MixerMode", Number(3).get()}, {"MixerKnob", Text("x").get()}}).get());
    struct Case {
        bool (JvStoragePrefs::*getter)(int&);
        bool found;
        int value;
        const char* line; // null: no line at all
    } cases[] = {
        {&JvStoragePrefs::getStoredMixerMode, true, 3, "Reading mixerMode: 3\n"},
        {&JvStoragePrefs::getStoredMixerKnob, false, -1, nullptr},
        {&JvStoragePrefs::getStoredMixerValues, false, -1, "Reading mixerValues: no saved pref\n"},
    };
    for (const Case& c : cases) {
        // A new capture for each case matters for the silent one: the first case logs a line that
        // starts with the very text the second must not contain.
        platform::log::Capture log;
        int value = -1;
        EXPECT_EQ((mPrefs.*c.getter)(value), c.found);
        EXPECT_EQ(value, c.value);
        if (c.line)
            EXPECT_TRUE(log.Contains(c.line)) << c.line;
        else
            EXPECT_FALSE(log.Contains("Reading mixer"));
    }
}

TEST_F(StoragePrefsTest, Buffers)
{
    // 10 bytes fit the 1024 of the reverb buffer and are copied as they are. 33 bytes are one more
    // than the routing matrix holds, so nothing is copied, not even the first 32.
    Store(Dictionary({{"ReverbBuffers", Bytes(10, 0xAB).get()},
                      {"RoutingMatrix", Bytes(33, 0xCD).get()}, // longer than the matrix
                      {"MixerBuffer", Text("x").get()}})
              .get());
    struct Case {
        bool (JvStoragePrefs::*getter)(uint8_t*);
        bool found;
        size_t copied;
        const char* line;
    } cases[] = {
        {&JvStoragePrefs::getStoredReverbBuffers, true, 10, "AudioServer: Read reverb buffers, size buffer 10 0X"},
        {&JvStoragePrefs::getStoredRoutingMatrix, false, 0, "Reading routingMatrix: the stored value is damaged"},
        {&JvStoragePrefs::getStoredMixerBuffer, false, 0, "Reading mixerBuffer: the stored value is damaged"},
        {&JvStoragePrefs::getStoredMixerFractions, false, 0, "Reading mixerFractions: no saved pref\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        platform::log::Capture log;
        // As large as the biggest of the four buffers, so one size serves every getter. It starts
        // at zero and the stored fills are nonzero, so the count of nonzero bytes is the number
        // copied.
        std::vector<uint8_t> buffer(1024, 0);
        EXPECT_EQ((mPrefs.*c.getter)(buffer.data()), c.found);
        size_t written = size_t(std::count_if(buffer.begin(), buffer.end(), [](uint8_t b) { return b != 0; }));
        EXPECT_EQ(written, c.copied);
        EXPECT_TRUE(log.Contains(c.line));
    }
}

TEST_F(StoragePrefsTest, VarnakEntryRoundTrip)
{
    const uint64_t uidValue = 0x1234;
    char uid[8];
    std::memcpy(uid, &uidValue, sizeof uid);
    JV_Varnak_ConfigAndMap record{};
    record.mSampleRate = 44100;
    record.mInputChannels = 2;
    record.mOutputBits = 24;
    record.mChannelMap.mOutputCodes[7] = 0xDEADBEEF;
    EXPECT_TRUE(mPrefs.setStoredVarnakConfigAndMapping(record, uid, false));

    // Looks into the host directly, because a round trip alone would also pass with a wrong key or
    // size. The key is the UID in hexadecimal, padded with spaces on the left to 16 columns:
    // 0x1234 gives twelve spaces and 1234.
    Owned<CFPropertyListRef> stored(mHost.CopyStored("VARNAK_            1234"));
    ASSERT_TRUE(stored);
    ASSERT_EQ(CFGetTypeID(stored.get()), CFDataGetTypeID());
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(stored.get())), 84);

    JV_Varnak_ConfigAndMap back;
    // Filled with ones so that a field the getter skipped would differ from the record.
    std::memset(&back, 0xFF, sizeof back);
    EXPECT_TRUE(mPrefs.getStoredVarnakConfigAndMapping(back, uid));
    EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0);
}

TEST_F(StoragePrefsTest, VarnakEntryMissingOrDamaged)
{
    char uid[8] = {0x42};
    // One byte short of the 84 an entry must have. The UID's first byte is 0x42 and the rest are
    // zero, hence the key ending in 42.
    ASSERT_TRUE(storeProperties(CFSTR("VARNAK_              42"), Bytes(83, 1).get()));
    char other[8] = {0x43};
    JV_Varnak_ConfigAndMap record;
    std::memset(&record, 0x5A, sizeof record);
    JV_Varnak_ConfigAndMap before = record;
    struct Case {
        char* uid;
        const char* line;
    } cases[] = {{uid, "Reading key_varnak_mapping: the stored entry is damaged\n"},
                 {other, "Reading key_varnak_mapping: no saved pref\n"}};
    for (const Case& c : cases) {
        platform::log::Capture log;
        EXPECT_FALSE(mPrefs.getStoredVarnakConfigAndMapping(record, c.uid));
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }
}

TEST_F(StoragePrefsTest, TwoDevicesShareTheEntryAndTheLastWriteWins)
{
    JvStoragePrefs other;
    EXPECT_TRUE(mPrefs.writeStorageProperties(Dictionary({{"MixerMode", Number(1).get()}}).get()));
    EXPECT_TRUE(mPrefs.hasStoredSettings());
    // Replaces the whole dictionary, so mPrefs must read 2 below although it wrote 1 itself: a
    // getter that kept its own copy would fail here.
    EXPECT_TRUE(other.writeStorageProperties(Dictionary({{"MixerMode", Number(2).get()}}).get()));
    for (JvStoragePrefs* prefs : {&mPrefs, &other}) {
        int mode = 0;
        EXPECT_TRUE(prefs->getStoredMixerMode(mode));
        EXPECT_EQ(mode, 2);
    }
}

TEST_F(StoragePrefsTest, StoreWithoutKeyDoesNotCallTheHost)
{
    // The host is installed here, so the refusal can only come from the null key.
    EXPECT_FALSE(storeProperties(nullptr, Number(1).get()));
    EXPECT_EQ(readStoredProperties(nullptr), nullptr);
    EXPECT_EQ(mHost.StoredCount(), 0u);
}

} // namespace
