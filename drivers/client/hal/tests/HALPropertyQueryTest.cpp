// The HAL plug-in's property queries on the synthesizer and on profile
// devices, one table per selector group, through the test HAL's calls.
#include "drivers/client/hal/tests/HALRig.h"

#include "drivers/client/hal/HALPropertySupport.h"
#include "drivers/client/hal/HALPropertySwitch.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/DriverIdentifiers.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"
#include "platform/iokit/IOReturn.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using haltest::HALRig;
using haltest::HALTestHost;

using haltest::kSize;
using haltest::kWho;
constexpr OSStatus kNoFormat = kAudioDeviceUnsupportedFormatError;

// Turns a string reference into UTF-8 text for comparison. Null gives an empty result, the same as
// an empty string, so a test that must tell them apart checks for null first. The reference stays
// with the caller, who still has to release it. Text that does not fit in 255 bytes plus the
// terminator fails the expectation.
std::string Text(CFStringRef string)
{
    char buffer[256] = {};
    if (string) {
        EXPECT_TRUE(CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8));
    }
    return buffer;
}

// Size and settability of a property on one side and channel.
struct InfoCase {
    uint32_t selector;
    bool isInput;
    uint32_t channel;
    // A row with an error status expects size 0 and writable 0: a failed query has to clear both
    // outputs, not leave them alone.
    OSStatus status;
    uint32_t size;
    uint8_t writable;
};

// A 32-bit value.
struct ValueCase {
    uint32_t selector;
    bool isInput;
    uint32_t channel;
    OSStatus status;
    // For a row with an error status this is 0xDEADBEEF, the marker CheckValue puts in the buffer,
    // because a failed read must not touch it.
    uint32_t value;
};

// GoogleTest builds a new fixture object for each test, so every test here starts with its own rig
// and nothing set in one test reaches the next.
class HALQueries : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so no query is made with
        // the initial ID of 0. The ID is read after the load.
        ASSERT_TRUE(mHAL.load());
        mID = mHAL.deviceID();
    }
    void CheckInfo(const InfoCase& c)
    {
        // 99 is no expected value in any table, so a query that returns without writing its
        // outputs is caught even when the status is right.
        uint32_t size = 99;
        Boolean writable = 99;
        EXPECT_EQ(mHAL.host().DeviceInfo(mID, c.channel, c.isInput, c.selector, &size, &writable), c.status)
            << Name(c.selector) << " in " << c.isInput << " ch " << c.channel;
        EXPECT_EQ(size, c.size) << Name(c.selector) << " in " << c.isInput;
        EXPECT_EQ(writable, c.writable) << Name(c.selector) << " in " << c.isInput;
    }
    void CheckValue(const ValueCase& c)
    {
        // The marker shows whether the call wrote the buffer. It proves a write on success, and on
        // failure it must still be there.
        uint32_t value = 0xDEADBEEF;
        uint32_t size = 4;
        EXPECT_EQ(mHAL.host().DeviceGet(mID, c.channel, c.isInput, c.selector, &size, &value), c.status)
            << Name(c.selector) << " in " << c.isInput << " ch " << c.channel;
        EXPECT_EQ(value, c.value) << Name(c.selector) << " in " << c.isInput << " ch " << c.channel;
    }
    static std::string Name(uint32_t selector)
    {
        // Splits the selector into its four characters, high byte first, so 0x6E616D65 prints as
        // "name" in a failure message.
        return {char(selector >> 24), char(selector >> 16), char(selector >> 8), char(selector)};
    }
    template <class T> OSStatus Get(uint32_t selector, bool isInput, T& value, uint32_t channel = 0)
    {
        // The type of the variable decides the buffer size the plug-in sees, so it must match the
        // property: a double for 'nsrt', a 32-bit integer for 'fsiz'. The buffer also carries
        // input for selectors such as 'db2v' and 'cscn'. The size that comes back is dropped;
        // tests that check it call DeviceGet themselves.
        uint32_t size = sizeof value;
        return mHAL.host().DeviceGet(mID, channel, isInput, selector, &size, &value);
    }

    HALRig mHAL;
    AudioDeviceID mID = 0;
};

TEST_F(HALQueries, IdentityAndState)
{
    // Strings and the icon URL report 8, the size of a reference and not of the text. 'makr' is a
    // plain C string and reports 7: six letters of "Morvex" and the terminator. 'ownd' reports a
    // size of 4 here although reading it fails in the next table, so the two calls have to be
    // checked separately.
    const InfoCase info[] = {
        {Sel("uid "), false, 0, 0, 8, 0}, {Sel("muid"), false, 0, 0, 8, 0}, {Sel("lnam"), false, 0, 0, 8, 0},
        {Sel("lmak"), false, 0, 0, 8, 0}, {Sel("icon"), false, 0, 0, 8, 0}, {Sel("capp"), false, 0, 0, 8, 0},
        {Sel("tran"), false, 0, 0, 4, 0}, {Sel("goin"), true, 0, 0, 4, 0},  {Sel("oink"), false, 0, 0, 4, 1},
        {Sel("makr"), false, 0, 0, 7, 0}, {Sel("jack"), true, 0, 0, 4, 0},  {Sel("vfsz"), false, 0, kWho, 0, 0},
        {Sel("svlm"), false, 0, kWho, 0, 0}, {Sel("MOTU"), false, 0, kWho, 0, 0},
        {Sel("ownd"), false, 0, 0, 4, 0},    {Sel("lisa"), false, 0, 0, 12, 0},
        {Sel("lisr"), true, 0, 0, 12, 0},
        {Sel("zzzz"), true, 3, kWho, 0, 0},
    };
    for (const InfoCase& c : info)
        CheckInfo(c);
    // The expected 'dflt' depends on the system the test runs on: 1 before macOS 13 and 0 from 13
    // on. 'akin' answers with the device's own ID.
    const ValueCase values[] = {
        {Sel("tran"), false, 0, 0, kAudioDeviceTransportTypeUnknownOther},
        {Sel("plug"), false, 0, 0, 0},
        {Sel("akin"), false, 0, 0, mID},
        {Sel("hidn"), false, 0, 0, 0},
        {Sel("dflt"), false, 0, 0, GetMacOSRelease() < 13 ? 1u : 0u},
        {Sel("livn"), false, 0, 0, 1},
        {Sel("goin"), false, 0, 0, 0},
        {Sel("gone"), false, 0, 0, 0},
        {Sel("over"), false, 0, 0, 0},
        {Sel("mix?"), false, 0, 0, 1},
        {Sel("clkd"), false, 0, 0, 0},
        {Sel("jack"), true, 0, 0, 1},
        {Sel("oink"), false, 0, 0, 0xFFFFFFFFu},
        {Sel("vfsz"), false, 0, kWho, 0xDEADBEEF},
        {Sel("ownd"), false, 0, kWho, 0xDEADBEEF},
    };
    for (const ValueCase& c : values)
        CheckValue(c);

    // Both out-pointers may be null; an unknown selector logs two lines.
    platform::log::Capture log;
    EXPECT_EQ(mHAL.host().DeviceInfo(mID, 0, false, Sel("zzzz"), nullptr, nullptr), kWho);
    EXPECT_TRUE(log.Contains("onDeviceGetPropertyInfo NOT IMPLEMENTED zzzz"));
    EXPECT_TRUE(log.Contains("onDeviceGetPropertyInfo REQUEST FAILED zzzz"));

    HALTestHost& host = mHAL.host();
    EXPECT_EQ(host.DeviceGetText(mID, Sel("lmak")), "Morvex");
    EXPECT_EQ(host.DeviceGetText(mID, Sel("capp")), kTalvoControlCenterBundleID);
    const std::string uid = host.DeviceGetText(mID, Sel("uid "));
    EXPECT_FALSE(uid.empty());
    EXPECT_EQ(host.DeviceGetText(mID, Sel("muid")), uid);
    const std::string name = host.DeviceGetText(mID, Sel("lnam"));
    // The short-buffer check below needs a name longer than four characters; otherwise nothing
    // would be cut off.
    ASSERT_GT(name.size(), 4u);

    // 'name' in a short buffer: the first bytes, no terminator.
    char shortName[5] = {'x', 'x', 'x', 'x', 'x'};
    // The array has five bytes but the call is told four. The fifth must keep its 'x', which shows
    // both that no terminator is added and that nothing is written past the given size. The
    // comparison passes a length of 5 because the text has no end mark.
    uint32_t size = 4;
    EXPECT_EQ(host.DeviceGet(mID, 0, false, Sel("name"), &size, shortName), 0);
    EXPECT_EQ(std::string(shortName, 5), name.substr(0, 4) + "x");
    // 'makr' needs room for its terminator.
    char vendor[16] = {};
    // One byte less than the seven that "Morvex" needs. Unlike 'name', this property refuses a
    // short buffer and does not cut the text.
    size = 6;
    EXPECT_EQ(host.DeviceGet(mID, 0, false, Sel("makr"), &size, vendor), kWho);
    size = sizeof vendor;
    EXPECT_EQ(host.DeviceGet(mID, 0, false, Sel("makr"), &size, vendor), 0);
    EXPECT_STREQ(vendor, "Morvex");

    CFURLRef icon = nullptr;
    ASSERT_EQ(Get(Sel("icon"), false, icon), 0);
    // Stops the test on null, because CFRelease must not be called with a null reference. The
    // reference from the query belongs to the caller.
    ASSERT_NE(icon, nullptr);
    CFRelease(icon);

    // The UID lookup of the plug-in object.
    CFStringRef known = CFStringCreateWithCString(nullptr, uid.c_str(), kCFStringEncodingASCII);
    CFStringRef unknown = CFSTR("no such device");
    // Starts at a value that is neither the device ID expected first nor the 0 expected for an
    // unknown UID.
    uint32_t found = 77;
    EXPECT_EQ(mHAL.driver().getAudioDeviceIDFromUID(&known, &found), 0);
    EXPECT_EQ(found, mID);
    // An unknown UID is not an error: the call succeeds and reports ID 0. Callers must look at the
    // ID as well as the status. Only a missing pointer gives an error status here.
    EXPECT_EQ(mHAL.driver().getAudioDeviceIDFromUID(&unknown, &found), 0);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(mHAL.driver().getAudioDeviceIDFromUID(nullptr, &found), kIOReturnBadArgument);
    EXPECT_EQ(mHAL.driver().getAudioDeviceIDFromUID(&known, nullptr), kIOReturnBadArgument);
    // Only the created string is released; the one from CFSTR is a constant that the test does not
    // own.
    CFRelease(known);
}

TEST_F(HALQueries, RatesBuffersAndTiming)
{
    // An AudioValueRange is two doubles, 16 bytes. So 'nsr#' with 32 bytes stands for two rates,
    // and 'fsz#' with 16 for a single range.
    const InfoCase info[] = {
        {Sel("nsrt"), false, 0, 0, 8, 1}, {Sel("asrt"), false, 0, 0, 8, 0}, {Sel("nsr#"), false, 0, 0, 32, 0},
        {Sel("fsiz"), false, 0, 0, 4, 1}, {Sel("fsz#"), false, 0, 0, 16, 0}, {Sel("bsiz"), true, 0, 0, 4, 0},
        {Sel("bsz#"), true, 0, 0, 16, 0}, {Sel("ltnc"), true, 0, 0, 4, 0}, {Sel("saft"), false, 0, 0, 4, 0},
    };
    for (const InfoCase& c : info)
        CheckInfo(c);
    double rate = 0;
    EXPECT_EQ(Get(Sel("nsrt"), false, rate), 0);
    EXPECT_EQ(rate, 44100.0);
    // Room for three ranges, 48 bytes, while the device has two. The size must come back as 32, so
    // a caller can tell how many entries were filled.
    AudioValueRange rates[3] = {};
    uint32_t size = sizeof rates;
    EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("nsr#"), &size, rates), 0);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(rates[0].mMinimum, 44100.0);
    EXPECT_EQ(rates[1].mMaximum, 48000.0);
    uint32_t frames = 0;
    EXPECT_EQ(Get(Sel("fsiz"), false, frames), 0);
    EXPECT_EQ(frames, 256u);
    AudioValueRange range{};
    EXPECT_EQ(Get(Sel("fsz#"), false, range), 0);
    // The range need only contain the current buffer size of 256 frames; its exact limits are left
    // open.
    EXPECT_LE(range.mMinimum, 256.0);
    EXPECT_GE(range.mMaximum, 256.0);
    uint32_t latency = 0;
    EXPECT_EQ(Get(Sel("ltnc"), true, latency), 0);
    EXPECT_EQ(latency, 150u);
    // A fixed-size value is never written into a smaller buffer.
    uint16_t small = 0;
    // Two bytes for an eight-byte rate. The call after it passes no size at all, which is answered
    // with the same status.
    size = sizeof small;
    EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("nsrt"), &size, &small), kSize);
    EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("fsiz"), nullptr, nullptr), kSize);
}

TEST_F(HALQueries, StreamsAndFormats)
{
    // 'slay' is an AudioBufferList with one buffer: a 4-byte count, 4 bytes of padding and a
    // 16-byte AudioBuffer make 24. 'srnd' is a 12-byte header and two channel descriptions of 20
    // bytes, 52 in all.
    const InfoCase info[] = {
        {Sel("stm#"), true, 0, 0, 4, 0},  {Sel("slay"), true, 0, 0, 24, 0}, {Sel("suse"), false, 0, 0, 16, 1},
        {Sel("srnd"), false, 0, 0, 52, 0}, {Sel("sfmt"), true, 0, 0, 40, 1}, {Sel("pft "), true, 0, 0, 40, 1},
        {Sel("sdir"), true, 0, 0, 4, 0},  {Sel("dch2"), false, 0, 0, 8, 0},
    };
    for (const InfoCase& c : info)
        CheckInfo(c);
    // The device has one stream per side, the input first and the output second. The same selector
    // must therefore give a different stream ID depending on the side asked.
    const ValueCase values[] = {
        {Sel("stm#"), true, 0, 0, mHAL.streamID(0, 0)}, {Sel("stm#"), false, 0, 0, mHAL.streamID(0, 1)},
        {Sel("sdir"), true, 0, 0, 1},                    {Sel("sdir"), false, 0, 0, 0},
        {Sel("schn"), false, 0, 0, 1},                   {Sel("term"), true, 0, 0, kAudioStreamTerminalTypeDigitalAudioInterface},
    };
    for (const ValueCase& c : values)
        CheckValue(c);

    AudioStreamBasicDescription format{};
    ASSERT_EQ(Get(Sel("sfmt"), true, format), 0);
    EXPECT_GT(format.mChannelsPerFrame, 0u);
    EXPECT_EQ(format.mSampleRate, 44100.0);
    ASSERT_EQ(Get(Sel("sfmt"), false, format), 0);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);

    // Format supported: an all-zero query is, a rate the device lacks is not.
    AudioStreamBasicDescription query{};
    // Fields left at zero count as not asked for, so an empty description matches. Once a rate is
    // filled in, it has to be one the device offers.
    EXPECT_EQ(Get(Sel("sfm?"), false, query), 0);
    query.mFormatID = kAudioFormatLinearPCM;
    query.mSampleRate = 12345;
    EXPECT_EQ(Get(Sel("sfm?"), false, query), kNoFormat);
    // Without a buffer the answer is the format error, not the size error that 'fsiz' gives in the
    // same situation.
    EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("sfm?"), nullptr, nullptr), kNoFormat);

    // Format match: 48 kHz asked, any channel count.
    AudioStreamBasicDescription wanted{};
    // The one structure is both question and answer. Only the rate is set, and the plug-in fills
    // in the rest, here the two channels of the output.
    wanted.mSampleRate = 48000;
    EXPECT_EQ(Get(Sel("sfmm"), false, wanted), 0);
    EXPECT_EQ(wanted.mSampleRate, 48000.0);
    EXPECT_EQ(wanted.mChannelsPerFrame, 2u);

    // The preferred layout of the 2-channel output.
    unsigned char layout[52] = {};
    uint32_t size = sizeof layout;
    ASSERT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("srnd"), &size, layout), 0);
    AudioChannelDescription second{};
    // The second description starts after the header and the first description, at 12 + 20 = 32,
    // and ends at 52. It is copied out because a byte array has no guaranteed alignment for the
    // structure. The channel count sits at offset 8, the last field of the header.
    std::memcpy(&second, layout + 12 + 20, sizeof second);
    EXPECT_EQ(readValue<uint32_t>(layout + 8), 2u);
    EXPECT_EQ(second.mChannelLabel, 2u);
    EXPECT_EQ(second.mChannelFlags, 4u);
    // One byte short of the 52 needed: the layout is refused as a whole.
    size = 51;
    EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("srnd"), &size, layout), kSize);

    uint32_t pair[2] = {};
    EXPECT_EQ(Get(Sel("dch2"), false, pair), 0);
    // Channel numbers count from 1, so a stereo pair is 1 and 2. A 0 would mean the master
    // channel.
    EXPECT_EQ(pair[0], 1u);
    EXPECT_EQ(pair[1], 2u);
}

TEST_F(HALQueries, ControlsDataAndClockSources)
{
    // 'ssrc' is reported for output channel 1 but not for the master, although the value table
    // below reads it on channel 0 with success. 'cscn' reports 32 bytes, the size of the
    // AudioValueTranslation record that is passed in, not that of the name.
    const InfoCase info[] = {
        {Sel("ssrc"), false, 0, kWho, 0, 0}, {Sel("ssrc"), false, 1, 0, 4, 1},  {Sel("mute"), false, 0, kWho, 0, 0},
        {Sel("volm"), true, 1, kWho, 0, 0},  {Sel("thru"), true, 1, kWho, 0, 0}, {Sel("csrc"), false, 0, 0, 4, 1},
        {Sel("csc#"), false, 0, 0, 4, 0},    {Sel("cscn"), false, 0, 0, 32, 0},  {Sel("lchn"), true, 1, 0, 8, 0},
        {Sel("db2v"), false, 0, 0, 4, 0},
    };
    for (const InfoCase& c : info)
        CheckInfo(c);
    // Input sources carry an offset of 100 against output sources: 101 on the input side, 1 on the
    // output side.
    const ValueCase values[] = {
        {Sel("ssrc"), false, 0, 0, 1}, {Sel("ssrc"), true, 0, 0, 101}, {Sel("ssrc"), true, 1, 0, 101},
        {Sel("mute"), false, 0, kWho, 0xDEADBEEF}, {Sel("csrc"), false, 0, 0, 0},
    };
    for (const ValueCase& c : values)
        CheckValue(c);

    // 'csc#' with room for three: one source, the rest marked.
    uint32_t ids[3] = {7, 7, 7};
    // Twelve bytes for one clock source. The size shrinks to 4, and the two unused slots are set
    // to 0xFFFFFFFF, since 0 is itself a valid source ID.
    uint32_t size = sizeof ids;
    ASSERT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("csc#"), &size, ids), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(ids[1], 0xFFFFFFFFu);
    EXPECT_EQ(ids[2], 0xFFFFFFFFu);
    // Too small for even one ID, and answered as an unknown property rather than as a wrong size.
    size = 2;
    EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("csc#"), &size, ids), kWho);

    // Clock-source names by ID.
    uint32_t id = 0;
    char name[32] = {};
    // The record holds pointers to id and name, so changing id below is enough to ask for another
    // source without building a new record.
    AudioValueTranslation translation{&id, 4, name, sizeof name};
    EXPECT_EQ(Get(Sel("cscn"), false, translation), 0);
    EXPECT_STREQ(name, "Hardware");
    id = 5;
    EXPECT_EQ(Get(Sel("cscn"), false, translation), kWho);
    // The failed lookup must also clear the buffer, which still held "Hardware" from the call
    // before.
    EXPECT_STREQ(name, "");
    CFStringRef text = nullptr;
    AudioValueTranslation cf{&id, 4, &text, sizeof text};
    // Even though the lookup fails, the caller gets an empty string and not null, and has to
    // release it.
    EXPECT_EQ(Get(Sel("lcsn"), false, cf), kWho);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Text(text), "");
    CFRelease(text);
    // ID 1 has a name although 'csc#' lists just ID 0 on this device, so names are not limited to
    // the listed sources.
    id = 1;
    EXPECT_EQ(Get(Sel("lcsn"), false, cf), 0);
    EXPECT_EQ(Text(text), "Internal");
    CFRelease(text);
    AudioValueTranslation noInput{nullptr, 0, name, sizeof name};
    EXPECT_EQ(Get(Sel("cscn"), false, noInput), kWho);
    EXPECT_EQ(Get(Sel("lcsn"), false, noInput), kWho);

    // Decibels to scalar on the 72 dB curve.
    float level = -36.0f;
    EXPECT_EQ(Get(Sel("db2v"), false, level), 0);
    EXPECT_FLOAT_EQ(level, 0.5f);
    level = -100.0f;
    EXPECT_EQ(Get(Sel("db2v"), false, level), 0);
    EXPECT_FLOAT_EQ(level, 0.0f);

    CFStringRef channelName = nullptr;
    EXPECT_EQ(Get(Sel("lchn"), true, channelName, 1), 0);
    EXPECT_NE(channelName, nullptr);
    // EXPECT_NE lets the test go on, so null has to be kept away from CFRelease here.
    if (channelName)
        CFRelease(channelName);
}

// A device of the layout maker: input data sources with mute and volume.
TEST(HALLayoutDeviceQueries, DataSourcesWithTheirNames)
{
    HALRig hal(false);
    ASSERT_TRUE(hal.plugProfile(haltest::LayoutProfile(), kLayoutMakerVendorID, haltest::kLayoutProduct));
    ASSERT_TRUE(hal.load());
    const AudioDeviceID id = hal.deviceID();
    HALTestHost& host = hal.host();
    uint32_t size = 0;
    Boolean writable = 0;
    EXPECT_EQ(host.DeviceInfo(id, 0, true, Sel("ssc#"), &size, &writable), 0);
    // Three IDs of four bytes. This must stop the test on a mismatch, because size is passed on as
    // the capacity of the three-entry array in the next read.
    ASSERT_EQ(size, 12u); // analog and the two digital inputs
    EXPECT_EQ(writable, 1);
    uint32_t sources[3] = {};
    EXPECT_EQ(host.DeviceGet(id, 0, true, Sel("ssc#"), &size, sources), 0);
    EXPECT_EQ(sources[0], 101u);
    EXPECT_EQ(sources[1], 102u);
    EXPECT_EQ(sources[2], 103u);
    // Room for one of three IDs. The data source list is refused, whereas the clock source list
    // 'csc#' fills as many slots as fit.
    size = 4;
    EXPECT_EQ(host.DeviceGet(id, 0, true, Sel("ssc#"), &size, sources), kWho);

    // 'sscn' with 102 and with 2 name the same source.
    const auto nameOf = [&](uint32_t source) {
        char name[32] = {};
        AudioValueTranslation t{&source, 4, name, sizeof name};
        // The lambda captures size by reference, so each call of nameOf changes the outer variable
        // too. Code that uses size after it must set it again or accept the size of a translation
        // record.
        size = sizeof t;
        EXPECT_EQ(host.DeviceGet(id, 0, true, Sel("sscn"), &size, &t), 0);
        return std::string(name);
    };
    // On the input side an ID is accepted with or without the offset of 100.
    EXPECT_EQ(nameOf(102), nameOf(2));
    EXPECT_NE(nameOf(101), nameOf(102));
    // Without an output: the size a name needs.
    uint32_t source = 102;
    // A null output pointer asks how large the buffer must be. 'sscn' answers with the length of
    // the name plus its terminator, 'lscn' with the 8 bytes of a string reference.
    AudioValueTranslation sizeOnly{&source, 4, nullptr, 0};
    size = sizeof sizeOnly;
    EXPECT_EQ(host.DeviceGet(id, 0, true, Sel("sscn"), &size, &sizeOnly), 0);
    EXPECT_EQ(sizeOnly.mOutputDataSize, nameOf(102).size() + 1);
    // Cleared so that the 8 below can only come from the second query.
    sizeOnly.mOutputDataSize = 0;
    EXPECT_EQ(host.DeviceGet(id, 0, true, Sel("lscn"), &size, &sizeOnly), 0);
    EXPECT_EQ(sizeOnly.mOutputDataSize, 8u);
    AudioValueTranslation noInput{nullptr, 0, nullptr, 0};
    EXPECT_EQ(host.DeviceGet(id, 0, true, Sel("sscn"), &size, &noInput), kWho);

    // Volume where the units are: the inputs' master, the outputs' channels.
    EXPECT_EQ(host.DeviceInfo(id, 0, true, Sel("volm"), &size, &writable), 0);
    EXPECT_EQ(writable, 1);
    EXPECT_EQ(host.DeviceInfo(id, 1, true, Sel("volm"), &size, &writable), kWho);
    EXPECT_EQ(host.DeviceInfo(id, 2, false, Sel("vold"), &size, &writable), 0);
    EXPECT_EQ(host.DeviceInfo(id, 0, false, Sel("mute"), &size, &writable), 0);
    // Starts outside the valid range of 0 to 1, so a read that writes nothing fails the check
    // below.
    float scalar = -1;
    size = 4;
    EXPECT_EQ(host.DeviceGet(id, 0, true, Sel("volm"), &size, &scalar), 0);
    EXPECT_GE(scalar, 0.0f);
    EXPECT_LE(scalar, 1.0f);
}

TEST(HALTwoClockQueries, TwoClockSourcesWithTheirNames)
{
    HALRig hal(false);
    ASSERT_TRUE(hal.plugProfile(haltest::TwoClockProfile(), kClockSourceMakerVendorID, kTwoClockProductID));
    ASSERT_TRUE(hal.load());
    const AudioDeviceID id = hal.deviceID();
    HALTestHost& host = hal.host();
    uint32_t size = 0;
    EXPECT_EQ(host.DeviceInfo(id, 0, false, Sel("csc#"), &size, nullptr), 0);
    EXPECT_EQ(size, 8u);
    uint32_t ids[2] = {7, 7};
    EXPECT_EQ(host.DeviceGet(id, 0, false, Sel("csc#"), &size, ids), 0);
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(ids[1], 1u);
    // Fewer slots than sources: only what fits.
    uint32_t one[2] = {7, 7};
    size = 4;
    EXPECT_EQ(host.DeviceGet(id, 0, false, Sel("csc#"), &size, one), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(one[1], 7u);
    const char* expected[] = {"Internal", "S/PDIF"};
    // The counter is both the clock source ID and the index of the expected name, which works
    // because this device numbers its sources 0 and 1.
    for (uint32_t source = 0; source < 2; ++source) {
        char name[32] = {};
        AudioValueTranslation t{&source, 4, name, sizeof name};
        size = sizeof t;
        EXPECT_EQ(host.DeviceGet(id, 0, false, Sel("cscn"), &size, &t), 0);
        EXPECT_STREQ(name, expected[source]);
    }
    uint32_t transport = 0;
    size = 4;
    EXPECT_EQ(host.DeviceGet(id, 0, false, Sel("tran"), &size, &transport), 0);
    EXPECT_EQ(transport, kAudioDeviceTransportTypeUnknownOther);
}

// A device whose behaviour record says it has no inputs: one stream, and
// the input side answers as empty.
TEST(HALNoInputDeviceQueries, TheInputSideIsEmpty)
{
    HALRig hal(false);
    const APISpecificFeatures record = haltest::NoInputsRecord();
    ASSERT_TRUE(hal.plugProfile(haltest::OutputOnlyProfile(), kLayoutMakerVendorID, haltest::kOutputOnlyProduct,
                                &record));
    ASSERT_TRUE(hal.load());
    const auto devices = hal.host().Devices();
    // The output stream is read by index at the end of the test, so its presence is required here.
    ASSERT_EQ(devices[0].streams.size(), 1u);
    const AudioDeviceID id = devices[0].id;
    HALTestHost& host = hal.host();
    // No field for the side: the loop below asks the input side for each row. An empty list is a
    // success with size 0, and 'slay' keeps the 4 bytes of its buffer count. 'ssrc' has no list to
    // be empty and fails instead.
    struct Case {
        uint32_t selector;
        uint32_t channel;
        OSStatus status;
        uint32_t size;
        uint8_t writable;
    } info[] = {
        {Sel("stm#"), 0, 0, 0, 0}, {Sel("slay"), 0, 0, 4, 0}, {Sel("ssc#"), 0, 0, 0, 0},
        {Sel("jack"), 0, 0, 0, 0}, {Sel("ssrc"), 1, kWho, 0, 0},
    };
    for (const Case& c : info) {
        uint32_t size = 99;
        Boolean writable = 99;
        EXPECT_EQ(host.DeviceInfo(id, c.channel, true, c.selector, &size, &writable), c.status) << c.selector;
        EXPECT_EQ(size, c.size) << c.selector;
        EXPECT_EQ(writable, c.writable) << c.selector;
    }
    for (uint32_t selector : {Sel("stm#"), Sel("dflt"), Sel("sflt")}) {
        // The 77 has to turn into 0 for all three selectors, also for 'stm#', which succeeds with
        // an empty list. DeviceGetU32 reports a wrong size for that empty list, while the plain
        // read accepts it.
        uint32_t value = 77;
        EXPECT_EQ(host.DeviceGetU32(id, true, selector, value), selector == Sel("stm#") ? kSize : 0) << selector;
        uint32_t size = 4;
        EXPECT_EQ(host.DeviceGet(id, 0, true, selector, &size, &value), 0);
        EXPECT_EQ(value, 0u) << selector;
    }
    uint32_t pair[2] = {7, 7};
    // The pair starts at 7 and must be overwritten with 0, 0, as there are no channels to prefer.
    uint32_t size = sizeof pair;
    EXPECT_EQ(host.DeviceGet(id, 0, true, Sel("dch2"), &size, pair), 0);
    EXPECT_EQ(pair[0], 0u);
    EXPECT_EQ(pair[1], 0u);
    AudioBufferList list{};
    list.mNumberBuffers = 5;
    // Just the count fits in 4 bytes, and that is enough for a list without buffers. The preset
    // count of 5 shows that it is really written.
    size = 4;
    EXPECT_EQ(host.DeviceGet(id, 0, true, Sel("slay"), &size, &list), 0);
    EXPECT_EQ(list.mNumberBuffers, 0u);
    // The stream entries find no device through an input stream ID of 0.
    uint32_t direction = 9;
    size = 4;
    // Goes through the driver's call table with a stream ID of 0, the value the input side
    // reported above. The same call with the real output stream must work and give direction 0.
    EXPECT_EQ(host.Calls().StreamGetProperty(host.Ref(), 0, 0, kAudioStreamPropertyDirection, &size, &direction),
              kIOReturnNoDevice);
    EXPECT_EQ(host.Calls().StreamGetProperty(host.Ref(), devices[0].streams[0], 0, kAudioStreamPropertyDirection,
                                             &size, &direction),
              0);
    EXPECT_EQ(direction, 0u);
}

TEST(HALPropertyHelpers, CopyStringToTargetNeverWritesBeyondTheBuffer)
{
    // The size goes in as the capacity and comes out as the bytes written, terminator included.
    // "Hardware" needs 9: with 32 or 9 bytes it is copied whole, with 4 it becomes "Har" and a
    // terminator, with 1 only the terminator fits, and with 0 the buffer keeps its '#' filling.
    struct Case {
        const char* text;
        uint32_t capacity;
        const char* expected;
        uint32_t size;
    } cases[] = {
        {"Hardware", 32, "Hardware", 9}, {"Hardware", 9, "Hardware", 9}, {"Hardware", 4, "Har", 4},
        {"Hardware", 1, "", 1},          {"Hardware", 0, "####", 0},
    };
    for (const Case& c : cases) {
        char buffer[8 + 32];
        std::memset(buffer, '#', sizeof buffer);
        // Ends the filling with a zero, so the buffer is a terminated string even where nothing is
        // written.
        buffer[sizeof buffer - 1] = 0;
        uint32_t size = c.capacity;
        copyStringToTarget(c.text, buffer, size);
        EXPECT_EQ(size, c.size) << c.text << " " << c.capacity;
        EXPECT_EQ(std::string(buffer, std::strlen(c.expected)), c.expected) << c.capacity;
        if (c.capacity < sizeof buffer - 1) {
            // The first byte after the allowed space must still be the filling. With the largest
            // capacity, 32, that is index 32 of 40.
            EXPECT_EQ(buffer[c.capacity], '#') << "nothing beyond the capacity " << c.capacity;
        }
    }
    uint32_t size = 4;
    // With neither text nor target the call must return without touching the size.
    copyStringToTarget(nullptr, nullptr, size);
    EXPECT_EQ(size, 4u);
}

} // namespace
