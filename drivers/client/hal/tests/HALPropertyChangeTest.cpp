// The HAL plug-in's property changes and private properties on the rig,
// through the test HAL's calls.
#include "drivers/client/hal/tests/HALRig.h"

#include "drivers/client/hal/HALPropertySupport.h"
#include "drivers/client/hal/HALPropertySwitch.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/tools/OSXAsioRegistry.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/iokit/IOReturn.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

using haltest::HALRig;
using haltest::HALTestHost;

using haltest::kSize;
using haltest::kWho;
constexpr OSStatus kInternal = OSStatus(kIOReturnInternalError);

CFNumberRef Number(int value)
{
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
}

class HALChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mHAL.load());
        mID = mHAL.deviceID();
        mDevice = mHAL.driver().getDeviceAndRetain(mID);
        ASSERT_NE(mDevice, nullptr);
    }
    void TearDown() override
    {
        if (mDevice)
            mDevice->decReferences();
    }
    [[nodiscard]] OSStatus Set(uint32_t selector, bool isInput, uint32_t size, const void* data, uint32_t channel = 0)
    {
        return mHAL.host().DeviceSet(mID, channel, isInput, selector, size, data);
    }
    template <class T> [[nodiscard]] OSStatus Get(uint32_t selector, T& value, bool isInput = false)
    {
        uint32_t size = sizeof value;
        return mHAL.host().DeviceGet(mID, 0, isInput, selector, &size, &value);
    }

    HALRig mHAL;
    AudioDeviceID mID = 0;
    QvOSXDevice* mDevice = nullptr;
};

OSStatus SilentIOProc(UInt32, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
                      const AudioTimeStamp*, void*)
{
    return 0;
}

// A stream usage record is read only as far as it was offered: one whose
// count claims more stream words than its size holds is refused.
TEST_F(HALChanges, AStreamUsageIsReadOnlyAsFarAsItWasOffered)
{
    ASSERT_TRUE(mDevice->addIOProc(&SilentIOProc, nullptr));
    constexpr uint32_t head = offsetof(AudioHardwareIOProcStreamUsage, mStreamIsOn);
    struct Case {
        const char* what;
        uint32_t size;
        uint32_t streams;
        OSStatus status;
    } cases[] = {
        {"a count of one without its word", head, 1, kSize},
        {"a count of two with one word", head + 4, 2, kSize},
        {"a count claiming every word there is", head + 4, 0xFFFFFFFFu, kSize},
        {"no stream", head, 0, 0},
        {"one stream switched off", head + 4, 1, 0},
    };
    for (const Case& c : cases) {
        // Exactly the size offered, on the heap: a read past it is caught by
        // the address checker.
        std::unique_ptr<uint8_t[]> record(new uint8_t[c.size]);
        void* proc = reinterpret_cast<void*>(&SilentIOProc);
        std::memcpy(record.get(), &proc, sizeof proc);
        std::memcpy(record.get() + offsetof(AudioHardwareIOProcStreamUsage, mNumberStreams), &c.streams, 4);
        if (c.size > head)
            std::memset(record.get() + head, 0, c.size - head);
        EXPECT_EQ(Set(Sel("suse"), false, c.size, record.get()), c.status) << c.what;
    }
    AudioHardwareIOProcStreamUsage usage{reinterpret_cast<void*>(&SilentIOProc), 1, {1}};
    uint32_t size = sizeof usage;
    ASSERT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("suse"), &size, &usage), 0);
    EXPECT_EQ(usage.mStreamIsOn[0], 0u) << "the last record switched the output off";
    EXPECT_TRUE(mDevice->removeIOProc(&SilentIOProc));
}

TEST_F(HALChanges, HogModeIsTakenGivenBackAndLeftToAnotherOwner)
{
    const int32_t self = int32_t(getpid());
    int32_t value = 12345;
    EXPECT_EQ(Set(Sel("oink"), false, 4, &value), 0);
    EXPECT_EQ(value, self);
    int32_t read = 0;
    EXPECT_EQ(Get(Sel("oink"), read), 0);
    EXPECT_EQ(read, self) << "the kernel keeps the owner";
    EXPECT_EQ(Set(Sel("oink"), false, 4, &value), 0);
    EXPECT_EQ(value, -1);
    // Another process holds it through the kernel's hog ID.
    ASSERT_TRUE(mDevice->setHogID(self + 1));
    EXPECT_EQ(Set(Sel("oink"), false, 4, &value), 0);
    EXPECT_EQ(value, self + 1);
    EXPECT_EQ(Get(Sel("oink"), read), 0);
    EXPECT_EQ(read, self + 1);
    EXPECT_EQ(Set(Sel("oink"), false, 2, &value), kSize);
    EXPECT_EQ(Set(Sel("oink"), false, 4, nullptr), kSize);
}

TEST_F(HALChanges, PublishedSets)
{
    struct Case {
        const char* what;
        uint32_t selector;
        bool isInput;
        uint32_t channel;
        uint32_t size;
        double value; // written as the selector's type
        OSStatus status;
    } cases[] = {
        {"a rate cut to 44100", Sel("nsrt"), false, 0, 8, 44100.7, 0},
        {"a refused rate", Sel("nsrt"), false, 0, 8, 12345.0, kIOReturnBadArgument},
        {"a short rate", Sel("nsrt"), false, 0, 4, 44100.0, kSize},
        {"a frame size", Sel("fsiz"), false, 0, 4, 512, 0},
        {"a short frame size", Sel("fsiz"), false, 0, 2, 512, kSize},
        {"a data source of size 8", Sel("ssrc"), true, 1, 8, 101, kWho},
        {"play-through without the control", Sel("thru"), true, 1, 4, 1, kWho},
        {"a short play-through", Sel("thru"), true, 1, 2, 1, kSize},
        {"mute without the control", Sel("mute"), false, 1, 4, 1, kWho},
        {"a short mute", Sel("mute"), false, 1, 3, 1, kSize},
        {"a short volume", Sel("volm"), false, 1, 2, 0.5, kSize},
        {"a volume without the control", Sel("volm"), false, 1, 4, 0.5, kWho},
        {"a clock source", Sel("csrc"), false, 0, 4, 0, 0},
        {"a short clock source", Sel("csrc"), false, 0, 0, 0, kSize},
        {"a short usage", Sel("suse"), false, 0, 4, 0, kSize},
        {"a listener", Sel("lisa"), false, 0, 0, 0, 0},
        {"a decibel volume", Sel("vold"), false, 1, 4, -6.0, kWho},
        {"an unknown selector", Sel("zzzz"), false, 0, 4, 0, kWho},
    };
    for (const Case& c : cases) {
        unsigned char value[8] = {};
        if (c.selector == Sel("nsrt")) {
            writeValue(value, c.value);
        } else if (c.selector == Sel("volm") || c.selector == Sel("vold")) {
            writeValue(value, float(c.value));
        } else {
            writeValue(value, uint32_t(c.value));
        }
        EXPECT_EQ(Set(c.selector, c.isInput, c.size, value, c.channel), c.status) << c.what;
    }
    EXPECT_EQ(mDevice->getFrequency(), 44100u);
    EXPECT_EQ(mDevice->getFrameSize(), 512u);
    // A null value is refused by every set that reads one.
    for (uint32_t selector : {Sel("nsrt"), Sel("fsiz"), Sel("suse"), Sel("mute"), Sel("volm"), Sel("thru"),
                              Sel("csrc"), Sel("JvCS"), Sel("JvFW"), Sel("JVrt"), Sel("JvSt")})
        EXPECT_EQ(Set(selector, false, 8, nullptr), kSize) << selector;

    // A failing play-through is quiet; a failing mute is not.
    platform::log::Capture log;
    uint32_t on = 1;
    EXPECT_EQ(Set(Sel("thru"), true, 4, &on, 1), kWho);
    EXPECT_FALSE(log.Contains("SetProperty REQUEST FAILED"));
    EXPECT_EQ(Set(Sel("mute"), false, 4, &on, 1), kWho);
    EXPECT_TRUE(log.Contains("SetProperty REQUEST FAILED  etum"));
}

// A rate or format the device does not take (its control endpoint stalls
// or does not answer while the kernel lays the new settings out, and the
// kernel goes back to the old ones) answers an error, and the rate and
// format read back at once are those in force, as before the set.
TEST_F(HALChanges, ARateOrFormatTheDeviceDoesNotTakeIsAnsweredAsRefused)
{
    const auto rate = [&] {
        double nominal = 0;
        EXPECT_EQ(Get(Sel("nsrt"), nominal), 0);
        return nominal;
    };
    const double inForce = 48000.0;
    const double asked = 44100.0;
    // Enough failed transfers of the control endpoint for the kernel's
    // configuration to give up (9 and more do), and few enough for its
    // second one, with the old settings, to go through (25 and fewer do).
    constexpr uint32_t kOneConfiguration = 13;
    for (const uint32_t selector : {Sel("nsrt"), Sel("sfmt"), Sel("pft ")})
        for (const bool silent : {false, true}) {
            // Configured at the rate in force, whatever the round before left.
            ASSERT_EQ(Set(Sel("nsrt"), false, 8, &asked), 0);
            ASSERT_EQ(Set(Sel("nsrt"), false, 8, &inForce), 0);
            AudioStreamBasicDescription format{};
            ASSERT_EQ(Get(selector == Sel("pft ") ? Sel("pft ") : Sel("sfmt"), format), 0);
            const platform::usb::DeviceId synth = mHAL.rig().SynthId();
            if (silent)
                mHAL.rig().TimeOut(synth, 0, kOneConfiguration);
            else
                mHAL.rig().Stall(synth, 0, kOneConfiguration);
            OSStatus status;
            if (selector == Sel("nsrt")) {
                status = Set(selector, false, 8, &asked);
            } else {
                format.mSampleRate = asked;
                status = Set(selector, false, sizeof format, &format);
            }
            mHAL.rig().ClearFaults(synth);
            const std::string what = std::string(silent ? "silent " : "stalled ") + char(selector >> 24) +
                                     char(selector >> 16) + char(selector >> 8) + char(selector);
            EXPECT_NE(status, 0) << what;
            EXPECT_EQ(rate(), inForce) << what;
            AudioStreamBasicDescription after{};
            EXPECT_EQ(Get(Sel("sfmt"), after), 0);
            EXPECT_EQ(after.mSampleRate, inForce) << what;
        }
}

// The synthesizer's kernel names none of its data sources: each direction
// has one, named by the library after the device at the open. The name
// stays after a new configuration and a control request, both of which
// the kernel answers by writing its record again (it fell back to
// "Output (Core Audio)").
TEST_F(HALChanges, TheDefaultStreamNamesOutliveTheKernelsNewRecord)
{
    const auto nameOf = [&](bool isInput) {
        uint32_t source = isInput ? 101 : 1;
        char name[80] = {};
        AudioValueTranslation t{&source, 4, name, sizeof name};
        uint32_t size = sizeof t;
        EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, isInput, Sel("sscn"), &size, &t), 0);
        return std::string(name);
    };
    const double rates[] = {48000.0, 44100.0};
    const uint32_t unmuted = 0;
    for (const bool isInput : {false, true}) {
        const std::string expected = std::string("Morvex Talvo ZN: ") + (isInput ? "Input" : "Output");
        EXPECT_EQ(nameOf(isInput), expected) << "at the open";
        for (const double& rate : rates) {
            ASSERT_EQ(Set(Sel("nsrt"), false, 8, &rate), 0);
            EXPECT_EQ(nameOf(isInput), expected) << "after " << rate << " Hz";
        }
        (void)Set(Sel("mute"), false, 4, &unmuted); // a control request, taken or not
        EXPECT_EQ(nameOf(isInput), expected) << "after a control request";
    }
}

TEST_F(HALChanges, PrivateValues)
{
    // The values only written read as a null reference.
    for (uint32_t selector : {Sel("JvMF"), Sel("JvMB"), Sel("JvRB"), Sel("JvFM"), Sel("JvFP"), Sel("JvSt")}) {
        CFTypeRef value = CFSTR("not null");
        EXPECT_EQ(Get(selector, value), 0) << selector;
        EXPECT_EQ(value, nullptr) << selector;
    }
    CFStringRef type = nullptr;
    ASSERT_EQ(Get(Sel("JvTy"), type), 0);
    char text[64] = {};
    EXPECT_TRUE(CFStringGetCString(type, text, sizeof text, kCFStringEncodingASCII));
    EXPECT_STREQ(text, "VantrelHalPluginType");
    CFRelease(type);
    CFNumberRef number = nullptr;
    ASSERT_EQ(Get(Sel("JvVD"), number), 0);
    SInt16 vendor = 0;
    EXPECT_TRUE(CFNumberGetValue(number, kCFNumberSInt16Type, &vendor));
    EXPECT_EQ(uint16_t(vendor), kMorvexVendorID);
    CFRelease(number);
    ASSERT_EQ(Get(Sel("JvMM"), number), 0);
    SInt32 mode = -1;
    EXPECT_TRUE(CFNumberGetValue(number, kCFNumberSInt32Type, &mode));
    EXPECT_EQ(mode, 0);
    CFRelease(number);
    // A failed read of the mixer values hands out no object.
    CFTypeRef values = CFSTR("not null");
    const OSStatus mixer = Get(Sel("JvSV"), values);
    if (mixer != 0) {
        EXPECT_EQ(mixer, kInternal);
        EXPECT_EQ(values, nullptr);
    } else if (values) {
        CFRelease(values);
    }
    // Sizes are checked, also for the clock source.
    uint32_t four = 0;
    uint32_t size = 4;
    EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("JvCS"), &size, &four), kSize);
    EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("JvRo"), &size, &four), kWho);
    uint32_t infoSize = 0;
    Boolean writable = 0;
    EXPECT_EQ(mHAL.host().DeviceInfo(mID, 0, false, Sel("JVrt"), &infoSize, &writable), 0);
    EXPECT_EQ(infoSize, 12u);
    EXPECT_EQ(writable, 1);
    EXPECT_EQ(mHAL.host().DeviceInfo(mID, 0, false, Sel("JvFW"), &infoSize, &writable), 0);
    EXPECT_EQ(infoSize, 8u);
    EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("JvFW"), &size, &four), kWho);
}

// The private sets answer what the device did: the settings the kernel
// driver takes answer 0, the mixer and reverb buffers the device library
// does not send answer 0xE00002C9 (before, they answered 0 as well; the
// driver's refusals are HALSetAnswers').
TEST_F(HALChanges, PrivateSetsAnswerWhatTheDriverDid)
{
    CFNumberRef zero = Number(0);
    CFDataRef matrix = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("matrix"), 6);
    const void* fractionKeys[] = {CFSTR("MixerFractionChannel"), CFSTR("MixerFractionLNumerator"),
                                  CFSTR("MixerFractionLDenominator"), CFSTR("MixerFractionRNumerator"),
                                  CFSTR("MixerFractionRDenominator")};
    const void* fractionValues[] = {zero, zero, zero, zero, zero};
    CFDictionaryRef fractions = CFDictionaryCreate(nullptr, fractionKeys, fractionValues, 5,
                                                   &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const struct {
        const char* what;
        uint32_t selector;
        const void* object;
        OSStatus status;
    } rows[] = {
        {"JvDM", Sel("JvDM"), &zero, 0},           {"JvU1", Sel("JvU1"), &zero, 0},
        {"JvOS", Sel("JvOS"), &zero, 0},           {"JvFM", Sel("JvFM"), &zero, 0},
        {"JvFP", Sel("JvFP"), &zero, 0},           {"JvMF", Sel("JvMF"), &fractions, 0},
        {"JvRM", Sel("JvRM"), &matrix, 0},         {"JvMB", Sel("JvMB"), &matrix, kInternal},
        {"JvRB", Sel("JvRB"), &matrix, kInternal},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Set(row.selector, false, 8, row.object), row.status) << row.what;
    CFRelease(fractions);
    CFRelease(matrix);
    CFRelease(zero);
}

TEST_F(HALChanges, StreamingIsSuspendedAndResumedAndSizesAreChecked)
{
    // The device command last sent through the device's request record.
    const auto lastCommand = [&] { return mDevice->mDispatch.body.dispatch.command(); };
    CFNumberRef zero = Number(0);
    CFNumberRef one = Number(1);
    mDevice->mDispatch.body.dispatch.command() = 0;
    EXPECT_EQ(Set(Sel("JvSt"), false, 4, &zero), kSize);
    EXPECT_EQ(lastCommand(), 0u) << "nothing sent";
    EXPECT_EQ(Set(Sel("JvSt"), false, 8, &zero), 0);
    EXPECT_EQ(lastCommand(), uint32_t(EJV_SuspendStreaming));
    EXPECT_EQ(Set(Sel("JvSt"), false, 8, &one), 0);
    EXPECT_EQ(lastCommand(), uint32_t(EJV_ResumeStreaming));
    // An object of another kind is refused.
    mDevice->mDispatch.body.dispatch.command() = 0;
    CFStringRef text = CFSTR("0");
    EXPECT_EQ(Set(Sel("JvSt"), false, 8, &text), kIOReturnBadArgument);
    EXPECT_EQ(lastCommand(), 0u);
    CFRelease(zero);
    CFRelease(one);
}

TEST_F(HALChanges, TheRoutingEntryIsSetStoredAndReadBack)
{
    const uint32_t entry[3] = {1, 2, 7};
    ASSERT_EQ(Set(Sel("JVrt"), false, 12, entry), 0);
    uint32_t stored = 0;
    ASSERT_NE(mDevice->mpRegistry, nullptr);
    EXPECT_TRUE(mDevice->mpRegistry->getRouting(1, 2, stored));
    EXPECT_EQ(stored, 7u);
    uint32_t read[3] = {1, 2, 0};
    EXPECT_EQ(Get(Sel("JVrt"), read), 0);
    EXPECT_EQ(read[2], 7u);
    uint32_t never[3] = {1, 5, 99};
    EXPECT_EQ(Get(Sel("JVrt"), never), kInternal);
    EXPECT_EQ(never[2], 99u);
    uint32_t size = 8;
    EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("JVrt"), &size, read), kSize);
    EXPECT_EQ(Set(Sel("JVrt"), false, 8, entry), kSize);
    // 'JvRo' carries the entry in a data object of exactly 12 bytes.
    CFDataRef twelve = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(entry), 12);
    CFDataRef eight = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(entry), 8);
    EXPECT_EQ(Set(Sel("JvRo"), false, 8, &twelve), 0);
    EXPECT_EQ(Set(Sel("JvRo"), false, 8, &eight), kSize);
    CFRelease(twelve);
    CFRelease(eight);
}

// A routing entry the device took but the settings could not store (the
// preferences file's name taken by a folder) is answered as failed.
TEST_F(HALChanges, ARoutingEntryThatIsNotStoredIsAnsweredAsFailed)
{
    const uint32_t entry[3] = {1, 2, 7};
    ASSERT_EQ(Set(Sel("JVrt"), false, 12, entry), 0);
    const std::filesystem::path folder = platform::fs::Host("/Users/tester/Library/Preferences");
    std::vector<std::filesystem::path> stored;
    for (const auto& file : std::filesystem::directory_iterator(folder))
        stored.push_back(file.path());
    ASSERT_FALSE(stored.empty());
    for (const auto& file : stored) {
        std::filesystem::remove(file);
        std::filesystem::create_directories(file / "taken");
    }
    platform::log::Capture log;
    const uint32_t changed[3] = {1, 2, 9};
    EXPECT_EQ(Set(Sel("JVrt"), false, 12, changed), kInternal);
    EXPECT_TRUE(log.Contains("failed"));
}

TEST_F(HALChanges, FirmwareUpdateModeIsEnteredOnlyForOne)
{
    CFNumberRef zero = Number(0);
    CFNumberRef one = Number(1);
    EXPECT_EQ(Set(Sel("JvFW"), false, 8, &zero), 0);
    mHAL.rig().Run(50);
    EXPECT_EQ(mHAL.host().Devices().size(), 1u);
    // Numbers that only a lossy read makes 1 (257 and -255 in one byte, a
    // fraction cut to its whole part) ask for nothing either.
    const double fraction = 1.25;
    const CFNumberRef notOne[] = {Number(257), Number(-255), CFNumberCreate(nullptr, kCFNumberDoubleType, &fraction)};
    for (CFNumberRef number : notOne) {
        EXPECT_EQ(Set(Sel("JvFW"), false, 8, &number), 0);
        EXPECT_FALSE(mHAL.rig().RunUntil([&] { return mHAL.host().Devices().empty(); }, 3000)) << "firmware-update mode entered for a number that is not 1";
        CFRelease(number);
    }
    EXPECT_EQ(Set(Sel("JvFW"), false, 8, &one), 0);
    EXPECT_TRUE(mHAL.rig().RunUntil([&] { return mHAL.host().Devices().empty(); }, 3000));
    EXPECT_EQ(mHAL.host().Records(HALTestHost::Record::DevicesDied).size(), 1u);
    CFRelease(zero);
    CFRelease(one);
}

TEST(HALLayoutDeviceChanges, AnInputDataSourceIsChosenByItsHALNumber)
{
    HALRig hal(false);
    ASSERT_TRUE(hal.plugProfile(haltest::LayoutProfile(), kLayoutMakerVendorID, haltest::kLayoutProduct));
    ASSERT_TRUE(hal.load());
    const AudioDeviceID id = hal.deviceID();
    const uint32_t second = 102;
    ASSERT_EQ(hal.host().DeviceSet(id, 1, true, Sel("ssrc"), 4, &second), 0);
    uint32_t current = 0;
    uint32_t size = 4;
    EXPECT_EQ(hal.host().DeviceGet(id, 1, true, Sel("ssrc"), &size, &current), 0);
    EXPECT_EQ(current, 102u);
    // 'vold' reads as settable, but only 'volm' sets.
    uint32_t infoSize = 0;
    Boolean writable = 0;
    EXPECT_EQ(hal.host().DeviceInfo(id, 1, false, Sel("vold"), &infoSize, &writable), 0);
    EXPECT_EQ(writable, 1);
    const float db = -6.0f;
    EXPECT_EQ(hal.host().DeviceSet(id, 1, false, Sel("vold"), 4, &db), kWho);
}

} // namespace

namespace {

// The three-source interface (analog, analog with digital sync, S/PDIF as
// HAL numbers 101 to 103) taking its input-selector and sampling-frequency
// requests.
std::string ThreeSourceProfile()
{
    return sim::StereoDeviceProfile(kMonitorMatrixMakerVendorID, kThreeSourceProductID,
                                    "request type=0x21 request=0x01 reply=ok\n"
                                    "request type=0x22 request=0x01 reply=ok\n");
}

} // namespace

// Its input list is fixed at three: an ID outside it is refused and leaves
// the source in force, as on every other device.
TEST(HALThreeSourceChanges, AnInputDataSourceOutsideItsListIsRefusedAndChangesNothing)
{
    HALRig hal(false);
    ASSERT_TRUE(hal.plugProfile(ThreeSourceProfile(), kMonitorMatrixMakerVendorID, kThreeSourceProductID));
    ASSERT_TRUE(hal.load());
    const AudioDeviceID id = hal.deviceID();
    const auto current = [&] {
        uint32_t source = 0;
        uint32_t size = 4;
        EXPECT_EQ(hal.host().DeviceGet(id, 0, true, Sel("ssrc"), &size, &source), 0);
        return source;
    };
    const uint32_t spdif = 103;
    ASSERT_EQ(hal.host().DeviceSet(id, 0, true, Sel("ssrc"), 4, &spdif), 0);
    ASSERT_EQ(current(), spdif);
    for (const uint32_t outside : {100u, 104u, 107u, 5u}) {
        EXPECT_EQ(hal.host().DeviceSet(id, 0, true, Sel("ssrc"), 4, &outside), OSStatus(kIOReturnBadArgument))
            << outside;
        EXPECT_EQ(current(), spdif) << "after " << outside;
    }
}
