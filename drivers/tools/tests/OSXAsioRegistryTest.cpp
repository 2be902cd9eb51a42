/*
 * Checks the settings store from both sides: values go in through the registry's typed setters,
 * are looked at raw through CFPreferences, and come back through its getters. KeyTable feeds both
 * the round-trip test and the missing-key test, so a row added there is checked in both. The other
 * tests cover fixed-length data, the Varnak configuration, a second process, the version stamp and
 * the import of an old settings file. Files are planted and values stored under a TempRoot, which
 * has to exist before the registry that is to see them. Expectations differ between the server
 * build and the others, by #if or by kServer.
 */
#include "drivers/tools/OSXAsioRegistry.h"

#include "drivers/common/DriverIdentifiers.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"
#include "platform/system/testing/ChildProcess.h"
#include "platform/system/testing/TempRoot.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Tested with a plain if, so both branches must compile in both builds. Calls made for one build
// only sit behind #if instead.
constexpr bool kServer = qvbuild::kKind == qvbuild::Kind::Server;
// Joined from adjacent literals, so the domain macro must expand to a string literal; CFSTR asks
// the same of it.
const char kDomainFile[] = "/Users/tester/Library/Preferences/" TALVO_SETTINGS_DOMAIN ".plist";

// The caller owns the result and releases it, as the helpers below do.
CFStringRef Str(const std::string& text) { return platform::cf::CreateString(text); }

// The raw stored value of a key in the product's settings domain.
CFPropertyListRef Stored(const std::string& key)
{
    // Follows the CoreFoundation copy rule: null for a key that is not there, otherwise a
    // reference the caller must release.
    CFStringRef k = Str(key);
    CFPropertyListRef value = CFPreferencesCopyValue(k, CFSTR(TALVO_SETTINGS_DOMAIN), kCFPreferencesCurrentUser,
                                                     kCFPreferencesAnyHost);
    CFRelease(k);
    return value;
}

// Maps absence and a wrong type to marker texts, so a comparison fails with a readable value. The
// early return also keeps null away from CFGetTypeID and CFRelease, which do not accept it.
std::string StoredText(const std::string& key)
{
    CFPropertyListRef value = Stored(key);
    if (!value)
        return "<missing>";
    std::string text = CFGetTypeID(value) == CFStringGetTypeID() ? platform::cf::Utf8(static_cast<CFStringRef>(value))
                                                                  : "<not text>";
    CFRelease(value);
    return text;
}

// Goes round the registry's setters, so a test can plant what they would not write, such as a word
// under a numeric key or data that is too long. The caller keeps its own reference to the value.
void StoreRaw(const std::string& key, CFPropertyListRef value)
{
    CFStringRef k = Str(key);
    CFPreferencesSetValue(k, value, CFSTR(TALVO_SETTINGS_DOMAIN), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    // Setting a value changes only this process's view of the domain; synchronising writes it out.
    EXPECT_TRUE(CFPreferencesSynchronize(CFSTR(TALVO_SETTINGS_DOMAIN), kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
    CFRelease(k);
}

void StoreText(const std::string& key, const std::string& text)
{
    CFStringRef value = Str(text);
    StoreRaw(key, value);
    CFRelease(value);
}

// Members are built in order and destroyed in reverse, so the root is in place before the registry
// opens its domain and outlasts it. GoogleTest builds a new fixture for each test, so no test sees
// the keys of another.
struct SettingsStore : ::testing::Test {
    platform::test::TempRoot root;
    OSXAsioRegistry registry{CFSTR(TALVO_IDENTIFIER_ROOT)};
};

// One row per key: how it is written, under which key and in which text it
// lands, and how it reads back (value, present).
struct KeyCase {
    const char* key;
    std::function<bool(OSXAsioRegistry&)> set;
    const char* text;
    std::function<std::pair<int64_t, bool>(OSXAsioRegistry&)> get;
    // 64 bits wide, so that -5 and 0x80000001 both fit without changing sign.
    int64_t value;
};

// Starts the output at 77, a value no row expects, so a getter that leaves it untouched is
// noticed. For bool, T(77) is true, which makes a written false visible too.
template <class T>
std::function<std::pair<int64_t, bool>(OSXAsioRegistry&)> Getter(bool (OSXAsioRegistry::*get)(T&))
{
    return [get](OSXAsioRegistry& r) {
        T v = T(77);
        const bool found = (r.*get)(v);
        return std::pair<int64_t, bool>(int64_t(v), found);
    };
}

// Same as Getter for methods that take the key as an argument. The lambda keeps only the pointer
// to the key, which must outlive it; the table passes string literals.
template <class T>
std::function<std::pair<int64_t, bool>(OSXAsioRegistry&)> KeyedGetter(bool (OSXAsioRegistry::*get)(T&, CFStringRef),
                                                                      const char* key)
{
    return [get, key](OSXAsioRegistry& r) {
        T v = T(77);
        CFStringRef k = Str(key);
        const bool found = (r.*get)(v, k);
        CFRelease(k);
        return std::pair<int64_t, bool>(int64_t(v), found);
    };
}

// Narrow rows cast before the setter is called: 300 - 256 leaves 44, and 70000 - 65536 leaves
// 4464. In the "Big" row 0x80000001 is 2147483649, and less 2^32 that is the stored -2147483647.
// The last rows cover both bool values, since a stored false must read as present and not as
// missing.
std::vector<KeyCase> KeyTable()
{
    using R = OSXAsioRegistry;
    std::vector<KeyCase> cases = {
        {"ClockSource", [](R& r) { return r.setClockSource(1); }, "1",
         KeyedGetter(&R::getUInt32Value, "ClockSource"), 1},
        {"USB1Mode", [](R& r) { return r.setUSB1Mode(1); }, "1", KeyedGetter(&R::getUInt32Value, "USB1Mode"), 1},
        {"DigitalOutMode", [](R& r) { return r.setDigitalOutMode(1); }, "1",
         KeyedGetter(&R::getUInt32Value, "DigitalOutMode"), 1},
        {"DigitalOutSel", [](R& r) { return r.setDigitalOutSelector(3); }, "3",
         KeyedGetter(&R::getUInt32Value, "DigitalOutSel"), 3},
        {"WolfsonRegister_1_21", [](R& r) { return r.setWolfsonRegister(1, 21, 3); }, "3",
         [](R& r) {
             // Two indices come before the output here, a shape neither helper takes, so the 77 is
             // set by hand. Both indices are part of the key: 1 and 21 give
             // "WolfsonRegister_1_21".
             uint32_t v = 77;
             const bool found = r.getWolfsonRegister(1, 21, v);
             return std::pair<int64_t, bool>(v, found);
         },
         3},
        {"ForceInternal", [](R& r) { return r.setForceInternal(1); }, "1", Getter(&R::getForceInternal), 1},
        {"Routing_1_2", [](R& r) { return r.setRouting(1, 2, 7); }, "7",
         [](R& r) {
             uint32_t v = 77;
             const bool found = r.getRouting(1, 2, v);
             return std::pair<int64_t, bool>(v, found);
         },
         7},
        {"FootSwitchMode", [](R& r) { return r.setFootSwitchMode(2); }, "2", Getter(&R::getFootSwitchMode), 2},
        {"FootSwitchProtocol", [](R& r) { return r.setFootSwitchProtocol(1); }, "1",
         Getter(&R::getFootSwitchProtocol), 1},
        {"MixerMode", [](R& r) { return r.setMixerMode(-5); }, "-5", Getter(&R::getMixerMode), -5},
        // Reduced to 8 and 16 bits before formatting.
        {"Bits8", [](R& r) { return r.setUInt8Value(uint8_t(300), CFSTR("Bits8")); }, "44",
         KeyedGetter(&R::getUInt8Value, "Bits8"), 44},
        {"AnalogInState", [](R& r) { return r.setUInt16Value(uint16_t(70000), CFSTR("AnalogInState")); }, "4464",
         KeyedGetter(&R::getUInt16Value, "AnalogInState"), 4464},
        // 2^31 and more: the negative signed form, read back to the same bits.
        {"Big", [](R& r) { return r.setUInt32Value(0x80000001u, CFSTR("Big")); }, "-2147483647",
         KeyedGetter(&R::getUInt32Value, "Big"), 0x80000001},
        {"Flag", [](R& r) { return r.setBoolValue(true, CFSTR("Flag")); }, "1", KeyedGetter(&R::getBoolValue, "Flag"),
         1},
        {"Off", [](R& r) { return r.setBoolValue(false, CFSTR("Off")); }, "0", KeyedGetter(&R::getBoolValue, "Off"),
         0},
    };
#if !defined(TALVO_BUILD_SERVER)
    // Added under the condition here, so the loops over the table need none of their own.
    cases.push_back({"SampleRate", [](R& r) { return r.setSampleRate(96000); }, "96000", Getter(&R::getSampleRate),
                     96000});
#endif
    return cases;
}

TEST_F(SettingsStore, KeysAreStoredAsTextAndReadBack)
{
    // The rows share one domain and their values pile up in it, which works because no two rows
    // use the same key.
    for (const KeyCase& c : KeyTable()) {
        EXPECT_TRUE(c.set(registry)) << c.key;
        // Reading the raw text pins the stored format; the getter alone would also accept a setter
        // and getter that agree on some other form.
        EXPECT_EQ(StoredText(c.key), c.text) << c.key;
        EXPECT_EQ(c.get(registry), std::make_pair(c.value, true)) << c.key;
    }
    // Each setter changes its own key only.
    EXPECT_TRUE(registry.setDigitalOutMode(0));
    // The 1 was left by the ForceInternal row of the table, so this check depends on that row
    // having run.
    EXPECT_EQ(StoredText("ForceInternal"), "1");
    // What is no number reads as 0, but is present.
    StoreText("MixerMode", "loud");
    // The table left -5 under this key, so a 0 shows that neither the old number nor the 77
    // survives.
    int32_t mode = 77;
    EXPECT_TRUE(registry.getMixerMode(mode));
    EXPECT_EQ(mode, 0);
}

TEST_F(SettingsStore, MissingKeysReadAsZeroAndFalse)
{
    // No setter has run here. The pair asks for two things at once: the getter returns false, and
    // it overwrites the 77 with 0.
    for (const KeyCase& c : KeyTable())
        EXPECT_EQ(c.get(registry), std::make_pair(int64_t(0), false)) << c.key;
    CFStringRef text = CFSTR("unchanged");
    // Unlike the numeric getters, this one returns true for a missing key and reports the absence
    // as a null string. The old pointer is a CFSTR constant, so nothing is lost when it is
    // overwritten.
    EXPECT_TRUE(registry.getStringValue(text, CFSTR("Missing")));
    EXPECT_EQ(text, nullptr);
#if !defined(TALVO_BUILD_SERVER)
    uint32_t out = 77;
    // Only the output is checked for these two getters; their return value is left open.
    registry.getClockSource(out);
    EXPECT_EQ(out, 0u);
    out = 77;
    registry.getDigitalOutMode(out);
    EXPECT_EQ(out, 0u);
#endif
}

TEST_F(SettingsStore, DataKeysHoldTheirFixedLength)
{
    // Pointers to members let one loop run the same steps over each setter and getter pair.
    struct Case {
        const char* key;
        size_t length;
        bool (OSXAsioRegistry::*set)(const uint8_t*);
        bool (OSXAsioRegistry::*get)(uint8_t*);
    };
    std::vector<Case> cases = {
        {"ReverbBuffers", 1024, &OSXAsioRegistry::setReverbBuffers, &OSXAsioRegistry::getReverbBuffers},
        {"MixerBuffer", 64, &OSXAsioRegistry::setMixerBuffer, &OSXAsioRegistry::getMixerBuffer},
#if !defined(TALVO_BUILD_SERVER)
        {"MixerFractions", 512, &OSXAsioRegistry::setMixerFractions, &OSXAsioRegistry::getMixerFractions},
        {"RoutingMatrix", 32, &OSXAsioRegistry::setRoutingMatrix, &OSXAsioRegistry::getRoutingMatrix},
#endif
    };
    for (const Case& c : cases) {
        // The 16 extra bytes are guards: 0xEE at index c.length must still be there after each
        // read.
        std::vector<uint8_t> buffer(c.length + 16, 0xEE);
        EXPECT_FALSE((registry.*c.get)(buffer.data())) << c.key; // missing: untouched
        EXPECT_EQ(buffer[0], 0xEE);

        std::vector<uint8_t> written(c.length);
        for (size_t i = 0; i < written.size(); ++i)
            written[i] = uint8_t(i * 7);
        EXPECT_TRUE((registry.*c.set)(written.data())) << c.key;
        // Looked up raw because the getter fills a plain buffer and cannot tell how long the
        // stored value is. The cast below relies on the setter having stored CFData.
        CFPropertyListRef stored = Stored(c.key);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(stored)), CFIndex(c.length));
        CFRelease(stored);

        // A longer stored value never overruns the caller's buffer.
        std::vector<uint8_t> longer(c.length + 16, 0x55);
        // CFDataCreate copies the bytes, and the reference is ours to release once the value is
        // stored.
        CFDataRef data = CFDataCreate(nullptr, longer.data(), CFIndex(longer.size()));
        StoreRaw(c.key, data);
        CFRelease(data);
        EXPECT_TRUE((registry.*c.get)(buffer.data())) << c.key;
        // For a length of 1024, byte 1023 comes from the stored value and byte 1024 is still the
        // guard: the 16 surplus bytes are dropped and the read still succeeds.
        EXPECT_EQ(buffer[c.length - 1], 0x55) << c.key;
        EXPECT_EQ(buffer[c.length], 0xEE) << c.key;
    }
#if !defined(TALVO_BUILD_SERVER)
    // 64-bit values: 8 bytes of data in host order; missing leaves the value.
    uint64_t value = 42;
    // Differs from the 32-bit getters, which set a missing value to 0: here the caller's 42 stays.
    EXPECT_FALSE(registry.getUInt64Value(value, CFSTR("SystemAudioDevice")));
    EXPECT_EQ(value, 42u);
    EXPECT_TRUE(registry.setUInt64Value(0x0102030405060708ull, CFSTR("SystemAudioDevice")));
    CFPropertyListRef stored = Stored("SystemAudioDevice");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(stored)), 8);
    // The lowest byte, 0x08, comes first on a little-endian host, which this check takes for
    // granted.
    EXPECT_EQ(CFDataGetBytePtr(static_cast<CFDataRef>(stored))[0], 0x08);
    CFRelease(stored);
    EXPECT_TRUE(registry.getUInt64Value(value, CFSTR("SystemAudioDevice")));
    EXPECT_EQ(value, 0x0102030405060708ull);
#endif
}

// Loads twice into the same struct, first from an empty domain and then with four keys set, to
// tell defaulted fields from those the load leaves alone.
TEST_F(SettingsStore, ExtendedSettingsLoadWithDefaults)
{
    platform::log::Capture log;
    JvZkExtData data{};
    // Values that are not zero, so the checks can tell a field that was kept from one that was
    // reset.
    data.mDigitalLockFrequency = 44100;
    data.mDigitalLock = 1;
    data.mRoutingIn[0] = 9;
    registry.loadZkExt(data);
    EXPECT_EQ(data.mClockSource, 0u);
    EXPECT_EQ(data.mUSB1Mode, 0u);
    EXPECT_EQ(data.mDigitalOutMode, 0u);
    EXPECT_EQ(data.mDigitalOutSelector, 0u);
    // The default routing sends each checked index to itself, so the 9 planted in slot 0 becomes 0
    // and slot 2 holds 2.
    EXPECT_EQ(data.mRoutingIn[0], 0u);
    EXPECT_EQ(data.mRoutingIn[2], 2u);
    EXPECT_EQ(data.mRoutingOut[1], 1u);
    EXPECT_EQ(data.mDigitalLockFrequency, 44100u); // not a default: kept
    EXPECT_EQ(data.mDigitalLock, 1);

    EXPECT_TRUE(registry.setClockSource(1));
    EXPECT_TRUE(registry.setUSB1Mode(1));
    EXPECT_TRUE(registry.setDigitalOutMode(1));
    EXPECT_TRUE(registry.setDigitalOutSelector(2));
    // Drops what the first load logged, so the checks below see the lines of the second load only.
    log.Clear();
    registry.loadZkExt(data);
    EXPECT_EQ(data.mClockSource, 1u);
    EXPECT_EQ(data.mUSB1Mode, 1u);
    EXPECT_EQ(data.mDigitalOutMode, 1u);
    EXPECT_EQ(data.mDigitalOutSelector, 2u);
    // The loaded values above are the same in both builds; what differs is the log, where the
    // server writes no such lines.
    if (kServer) {
        EXPECT_EQ(log.Count("Reading"), 0u);
    } else {
        EXPECT_TRUE(log.Contains("Reading clock source: 1\n"));
        EXPECT_TRUE(log.Contains("Reading mDigitalOutSelector: 2\n"));
    }
}

// The rate, channel counts and bit depths all differ from the defaults of 48000, 2 and 16, so a
// getter that fell back to them would fail the comparison. Inputs get codes 128 to 135 and outputs
// 0 to 7, so mixing up the two maps shows as well.
JV_Varnak_ConfigAndMap SampleConfig()
{
    JV_Varnak_ConfigAndMap config{};
    config.mSampleRate = 96000;
    config.mInputChannels = 4;
    config.mInputBits = 24;
    config.mOutputChannels = 6;
    config.mOutputBits = 32;
    for (int i = 0; i < 8; ++i) {
        config.mChannelMap.mInputCodes[i] = 128 + uint32_t(i);
        config.mChannelMap.mOutputCodes[i] = uint32_t(i);
    }
    return config;
}

TEST_F(SettingsStore, VarnakConfigurationByKeys)
{
    JV_Varnak_ConfigAndMap config = SampleConfig();
    EXPECT_TRUE(registry.setVarnakConfigAndMapping(config));
    EXPECT_EQ(StoredText("Varnak_SampleRate"), "96000");
    // Input slot 7 holds 128 + 7 = 135.
    EXPECT_EQ(StoredText("Varnak_InputMap_7"), "135");
    EXPECT_EQ(StoredText("Varnak_OutputBits"), "32");
#if defined(TALVO_BUILD_SERVER)
    // The server reads its map from keys of its own.
    JV_Varnak_ChannelMap map{};
    // Returns false but still fills the map: the zeroes it started with are replaced by the "no
    // channel" code.
    EXPECT_FALSE(registry.getVarnakMapping(map));
    EXPECT_EQ(map.mInputCodes[0], kVarnakNoChannel);
    EXPECT_EQ(map.mOutputCodes[7], kVarnakNoChannel);
    // These codes differ from those just stored under the Varnak_ keys. Slot 1 must read 161 here;
    // a 129 would mean the wrong keys were read.
    for (int i = 0; i < 8; ++i) {
        StoreText("InputMap_" + std::to_string(i), std::to_string(160 + i));
        StoreText("OutputMap_" + std::to_string(i), std::to_string(32 + i));
    }
    EXPECT_TRUE(registry.getVarnakMapping(map));
    EXPECT_EQ(map.mInputCodes[1], 161u);
    EXPECT_EQ(map.mOutputCodes[7], 39u);
#else
    JV_Varnak_ConfigAndMap back{};
    EXPECT_TRUE(registry.getVarnakConfigAndMapping(back));
    // Compares the whole struct at once. The target starts zeroed, so a nonzero field lost on the
    // way in or out shows as a difference.
    EXPECT_EQ(std::memcmp(&back, &config, sizeof config), 0);
#endif
}

#if !defined(TALVO_BUILD_SERVER)
TEST(OSXAsioRegistryClient, FreshVarnakConfigurationHasTheDefaults)
{
    platform::test::TempRoot root;
    OSXAsioRegistry registry(CFSTR(TALVO_IDENTIFIER_ROOT));
    JV_Varnak_ConfigAndMap config{};
    // False means that nothing was stored, yet the struct comes back filled with usable values. It
    // starts zeroed, so the numbers below can only come from the getter.
    EXPECT_FALSE(registry.getVarnakConfigAndMapping(config));
    EXPECT_EQ(config.mSampleRate, 48000u);
    EXPECT_EQ(config.mInputChannels, 2u);
    EXPECT_EQ(config.mInputBits, 16u);
    EXPECT_EQ(config.mOutputChannels, 2u);
    EXPECT_EQ(config.mOutputBits, 16u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(config.mChannelMap.mInputCodes[i], kVarnakNoChannel);
        EXPECT_EQ(config.mChannelMap.mOutputCodes[i], kVarnakNoChannel);
    }
}
#endif

TEST_F(SettingsStore, VarnakRecordPerDeviceUnderABlankPaddedKey)
{
    // The device id is passed as the address of its eight raw bytes, not as text, which is why the
    // calls below cast a pointer to an integer.
    const uint64_t uid = 0x1234;
    // Four hex digits and twelve blanks make sixteen places, the width of a full 64-bit id.
    const std::string key = "VARNAK_            1234"; // twelve blanks, not zeros
    JV_Varnak_ConfigAndMap config = SampleConfig();
    platform::log::Capture log;
    EXPECT_TRUE(registry.setVarnakConfigAndMapping(config, reinterpret_cast<const char*>(&uid)));
    CFPropertyListRef stored = Stored(key);
#if defined(TALVO_BUILD_SERVER)
    EXPECT_EQ(stored, nullptr); // kept in the host's storage instead
#else
    ASSERT_NE(stored, nullptr);
    // Written as a number and not as sizeof, so a change in the size of the stored record fails
    // here.
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(stored)), 84);
    CFRelease(stored);
    JV_Varnak_ConfigAndMap back{};
    EXPECT_TRUE(registry.getVarnakConfigAndMapping(back, reinterpret_cast<const char*>(&uid)));
    EXPECT_EQ(std::memcmp(&back, &config, sizeof config), 0);

    const uint64_t other = 0xABCDEF0123456789ull;
    // An id of sixteen digits needs no padding, and the log line shows it in upper-case hex. The
    // record of the first device must not be found under it.
    EXPECT_FALSE(registry.getVarnakConfigAndMapping(back, reinterpret_cast<const char*>(&other)));
    EXPECT_TRUE(log.Contains("No prefs for device ABCDEF0123456789"));
#endif
}

// The child reads the empty domain before the parent writes to it, so the test fails if a process
// goes on using what it read first.
TEST_F(SettingsStore, ValuesSynchronisedInOneProcessAreReadInAnother)
{
    // One pipe for each direction: the child reports on "ready", the parent answers on "written".
    // Both must exist before the fork so that the two processes share them.
    int ready[2], written[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(written), 0);
    // Opens a registry of its own after the fork, so nothing it reads comes through the parent's
    // object.
    const pid_t child = platform::test::ForkChild([&] {
        OSXAsioRegistry mine(CFSTR(TALVO_IDENTIFIER_ROOT));
        uint32_t value = 0;
        const bool before = mine.getRouting(1, 2, value); // the domain is read here, still empty
        char c = 'r';
        (void)!write(ready[1], &c, 1);
        (void)!read(written[0], &c, 1);
        uint32_t routing = 0, force = 0;
        const bool ok = !before && mine.getRouting(1, 2, routing) && routing == 7 && mine.getForceInternal(force) &&
                        force == 1;
        // A failed expectation in the child would not reach the parent's test result, so the
        // outcome travels as the exit code, with 0 for success.
        return ok ? 0 : 1;
    });
    char c = 0;
    // Blocks until the child has done its first read. Without this wait the parent could write
    // first, and the child would find the value too early.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_TRUE(registry.setRouting(1, 2, 7));
    EXPECT_TRUE(registry.setForceInternal(1));
    (void)!write(written[1], &c, 1);
    // Must come after the byte sent above, since the child waits for that byte before its second
    // read and would not exit without it.
    EXPECT_EQ(platform::test::WaitChild(child), 0);
    for (int fd : {ready[0], ready[1], written[0], written[1]})
        close(fd);
}

TEST(OSXAsioRegistry, DomainNamesAndVersionStamp)
{
    platform::test::TempRoot root;
    {
        // A null identifier selects the default domain.
        OSXAsioRegistry fallback(CFStringRef(nullptr));
        EXPECT_TRUE(CFEqual(fallback.getAppID(), CFSTR(JV_DEFAULT_SETTINGS_DOMAIN)));
    }
    {
        OSXAsioRegistry first(CFSTR(TALVO_IDENTIFIER_ROOT));
        EXPECT_TRUE(CFEqual(first.getAppID(), CFSTR(TALVO_SETTINGS_DOMAIN)));
#if !defined(TALVO_BUILD_SERVER)
        // Nothing has stamped the domain yet, so the first object reports false. Once this block
        // has ended "Version" holds 1.0, and a second object reports true.
        EXPECT_FALSE(first.isVersionOK());
#endif
    }
    struct stat st {};
    if (kServer) {
        EXPECT_NE(platform::fs::stat(kDomainFile, &st), 0); // the server stamps nothing
    } else {
        EXPECT_EQ(StoredText("Version"), "1.0");
#if !defined(TALVO_BUILD_SERVER)
        OSXAsioRegistry second(CFSTR(TALVO_IDENTIFIER_ROOT));
        EXPECT_TRUE(second.isVersionOK());
#endif
    }
}

TEST(OSXAsioRegistry, ApplicationLookupAlsoSeesTheSharedDomain)
{
    platform::test::TempRoot root;
    // Planted in the machine-wide folder, not in the user's, so only a lookup that goes beyond the
    // user's own domain can find it.
    ASSERT_TRUE(root.WriteFile("/Library/Preferences/" TALVO_SETTINGS_DOMAIN ".plist",
                               "<plist><dict><key>ForceInternal</key><string>1</string></dict></plist>"));
    OSXAsioRegistry registry(CFSTR(TALVO_IDENTIFIER_ROOT));
    uint32_t value = 77;
    // The device library's lookup searches further; the server reads its one
    // user-and-host domain only.
    EXPECT_EQ(registry.getForceInternal(value), !kServer);
    // For the server the key counts as missing, so the 77 is set to 0 as with any missing number.
    EXPECT_EQ(value, kServer ? 0u : 1u);
}

TEST(OSXAsioRegistry, OldSettingsFileIsImportedOnce)
{
    platform::test::TempRoot root;
    // Attribute names become the keys, while the element around them leaves no trace: MixerMode
    // inside Mixer is stored as plain "MixerMode".
    ASSERT_TRUE(root.WriteFile("/Users/tester/Library/Preferences/OldTalvo.xml",
                               "<?xml version=\"1.0\"?>\n<Settings>\n"
                               "\t<Device ClockSource=\"1\" USB1Mode=\"1\"/>\n\t<Mixer MixerMode=\"-3\"/>\n"
                               "</Settings>\n"));
    platform::log::Capture log;
    {
        // A folder name in place of a CFString selects the importing constructor, which looks for
        // that name with .xml added. The block destroys the object before the checks run.
        OSXAsioRegistry imported("OldTalvo");
        (void)imported;
    }
    // The server only logs the call and leaves the domain without the key.
    if (kServer) {
        EXPECT_TRUE(log.Contains("AudioServer: AsioRegistry::AsioRegistry(const QvString  &sFolder) OldTalvo"));
        EXPECT_EQ(StoredText("ClockSource"), "<missing>");
        return;
    }
    EXPECT_EQ(StoredText("ClockSource"), "1");
    EXPECT_EQ(StoredText("USB1Mode"), "1");
    EXPECT_EQ(StoredText("MixerMode"), "-3");
    EXPECT_EQ(StoredText("Version"), "1.0");

    // With "Version" present nothing is imported again.
    ASSERT_TRUE(root.WriteFile("/Users/tester/Library/Preferences/OldTalvo.xml",
                               "<Settings><Device ClockSource=\"0\"/></Settings>"));
    {
        OSXAsioRegistry again("OldTalvo");
        (void)again;
    }
    // The rewritten file says 0, so a 1 here shows that it was not imported a second time.
    EXPECT_EQ(StoredText("ClockSource"), "1");
}

// An old settings file cut short or damaged: what was read is imported,
// the file is said to be damaged, and it is imported once.
TEST(OSXAsioRegistry, ADamagedOldSettingsFileIsImportedOnceAndSaidSo)
{
    if (kServer)
        GTEST_SKIP() << "the server build imports nothing";
    // The first text stops before the end of the Mixer element, but its attribute is already
    // complete and so still counts. In the second the damage comes after both elements.
    struct Case {
        const char* text;
        const char* said;
    } cases[] = {
        {"<Settings><Device ClockSource=\"1\"/><Mixer MixerMode=\"-3\"", "ends inside an element"},
        {"<Settings><Device ClockSource=\"1\"/><Mixer MixerMode=\"-3\"/><!x></Settings>",
         "could not be read completely"},
    };
    // Each case needs a root of its own: the "Version" stamped by the first would otherwise stop
    // the import in the second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        platform::test::TempRoot root;
        ASSERT_TRUE(root.WriteFile("/Users/tester/Library/Preferences/OldTalvo.xml", c.text));
        platform::log::Capture log;
        {
            OSXAsioRegistry imported("OldTalvo");
            (void)imported;
        }
        EXPECT_TRUE(log.Contains(std::string("AsioRegistry: the settings file OldTalvo.xml ") + c.said +
                                 "; what was read is imported"))
            << log.Text();
        EXPECT_EQ(StoredText("ClockSource"), "1");
        EXPECT_EQ(StoredText("MixerMode"), "-3");
        // The stamp is written in spite of the damage, and it is what keeps the file from being
        // imported on the next start.
        EXPECT_EQ(StoredText("Version"), "1.0");
    }
}

TEST(OSXAsioRegistry, ADomainWithAnyVersionIsNotImportedAgain)
{
    if (kServer)
        GTEST_SKIP() << "the server build imports nothing";
    platform::test::TempRoot root;
    // The version is 2.0 and not the 1.0 this code stamps, so the test shows that the presence of
    // the key decides, not its value.
    ASSERT_TRUE(root.WriteFile(kDomainFile, "<plist><dict><key>Version</key><string>2.0</string>"
                                            "<key>ClockSource</key><string>5</string></dict></plist>"));
    ASSERT_TRUE(root.WriteFile("/Users/tester/Library/Preferences/OldTalvo.xml",
                               "<Settings><Device ClockSource=\"1\"/></Settings>"));
    {
        OSXAsioRegistry again("OldTalvo");
        (void)again;
    }
    // The domain holds 5 and the old file 1, so the result tells which of them won.
    EXPECT_EQ(StoredText("ClockSource"), "5");
}

TEST(OSXAsioRegistry, ShowCFObjLogsTheFormattedText)
{
    platform::log::Capture log;
    // U+00E9 lies outside ASCII and must reach the log as the two UTF-8 bytes C3 A9.
    const UniChar accented[] = {'a', 0x00E9};
    CFStringRef text = CFStringCreateWithCharacters(nullptr, accented, 2);
    showCFObj(CFSTR("Prefs: %@ %d"), text, 5);
    // The format has no line break, so both come from showCFObj. The space after \xA9 also ends
    // the hex escape, which would otherwise take in the 5.
    EXPECT_TRUE(log.Contains("Prefs: a\xC3\xA9 5\n\n")) << log.Text();
    CFRelease(text);
}

} // namespace
