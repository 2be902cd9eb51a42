/*
 * Checks what the device reports about itself: channel names, features, levels, versions,
 * readiness and running state, along with a few free helper functions. Answers come from the
 * device description, the I/O registry, the shared block or a scripted kernel reply, and each test
 * sets up just the source it needs. Many getters hand back a CoreFoundation object that the caller
 * must release, also when they return failure. The fixture connects before each test, so the state
 * block is there from the start.
 */
#include "drivers/common/commons/tests/CommonsFixture.h"

#include "drivers/tools/JvIORegistryPrefs.h"
#include "drivers/common/testing/KernelServiceStub.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/system/DarwinRelease.h"
#include "platform/system/Log.h"

#include <cstring>
#include <string>
#include <vector>

namespace commons::test {
namespace {

// Takes over the caller's reference and releases it after copying the text. A null string becomes
// a visible mark, so that it cannot be confused with an empty one.
std::string text(CFStringRef string)
{
    std::string result = string ? platform::cf::Utf8(string) : "<null>";
    if (string)
        CFRelease(string);
    return result;
}

// Releases the data after copying it. Unlike the text helper it does not accept null, so it suits
// only getters that always hand back an object.
std::vector<uint8_t> bytes(CFDataRef data)
{
    std::vector<uint8_t> result(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
    CFRelease(data);
    return result;
}

class Status : public CommonsTest {
protected:
    void SetUp() override { device().connect(settings(48000, 6, 24, 2, 24)); }
};

TEST_F(Status, ChannelNamesByDevice)
{
    struct Case {
        uint16_t vendor, product;
        bool input;
        int channel;
        const char* name;
    } cases[] = {
        {kMorvexVendorID, kTalvoZNProductID, true, 0, "Master IN"},
        {kMorvexVendorID, kTalvoZNProductID, false, 0, "Master OUT"},
        {kMorvexVendorID, kTalvoZNProductID, false, 3, "OUT 3"},
        {kMorvexVendorID, kTalvoZNProductID, true, 1, "IN 1"},
        {kVarnakVendorID, 8, false, 12, "CY/CB 11/12"},
        {kVarnakVendorID, 8, false, 13, "OUT 13"},
        {kVarnakVendorID, 4, true, 8, "Input R"},
        {kVarnakVendorID, 6, false, 0, "Master OUT"},
        {kMixerMakerVendorID, kMixerProductA, true, 1, "Analog 1"},
        {kNamedChannelsMakerVendorID, kNamedChannelsProductID, false, 4, "USB 4"},
    };
    for (const Case& c : cases) {
        // Only the description changes between the cases, without a new connect, so the names must
        // follow vendor and product at the time of the call. Channel 0 is the master; on the
        // 12-channel case the name shows the pair, 11/12, for either of its channels' upper half.
        device().describe(APIDeviceInfoBuilder(c.vendor, c.product, 1).configuration());
        EXPECT_EQ(text(device().getChannelName(c.input, c.channel)), c.name) << c.product << "/" << c.channel;
    }
}

class RegistryStatus : public Status {
protected:
    void TearDown() override
    {
        // The preferences go first, while the services they were opened on still exist.
        mPrefs.reset();
        kernelstub::RemoveAllServices();
    }
    void publish(const kernelstub::SpecificProperties& specific)
    {
        kernelstub::ServiceSetup setup;
        setup.name = "device";
        setup.channelSettings = true;
        // The properties are attached before the preferences object is constructed, so they are in
        // place whenever it reads them.
        kernelstub::SetSpecific(kernelstub::PublishService(setup), specific);
        mPrefs = std::make_unique<JvIORegistryPrefs>(false);
        // The device gets a plain pointer; the fixture keeps the ownership, and publishing again
        // would replace the object behind it.
        device().mpRegistryPrefs = mPrefs.get();
    }
    std::unique_ptr<JvIORegistryPrefs> mPrefs;
};

TEST_F(RegistryStatus, RegistryNamesComeFirst)
{
    kernelstub::SpecificProperties specific;
    specific.outputNames = {"Left", "Right"};
    publish(specific);
    // The list is indexed by channel number, with entry 0 for the master, so channel 1 gets the
    // second name. Channel 2 lies past the end and the inputs have no list at all; both fall back
    // to the built-in names.
    EXPECT_EQ(text(device().getChannelName(false, 1)), "Right");
    EXPECT_EQ(text(device().getChannelName(false, 2)), "OUT 2");
    EXPECT_EQ(text(device().getChannelName(true, 1)), "IN 1");
}

TEST_F(RegistryStatus, SpecificFeaturesFromTheRegistry)
{
    APISpecificFeatures record{};
    record.mFlags[kSpecFeatureNoInputs] = 1;
    kernelstub::SpecificProperties specific;
    specific.configurationData = &record;
    specific.configurationLength = sizeof record;
    specific.lowBufferFirmware = 0x200;
    publish(specific);
    device().setupSpecificFeatures();
    EXPECT_TRUE(device().mDeviceInfo.features.isValid());
    EXPECT_EQ(device().mDeviceInfo.features.mFlags[kSpecFeatureNoInputs], 1);
    // The published record leaves this flag at 0, so it was set by the setup itself.
    EXPECT_EQ(device().mDeviceInfo.features.mFlags[kSpecFeaturePersonalityRead], 1);
    EXPECT_EQ(device().mLowBufferFWVersion, 0x200u);

    // The threshold is inclusive of nothing below it: 0x300 passes against 0x200 and 0x1FF does
    // not. A threshold of 0 means there is none, and then even 0xFFFF is refused.
    device().kernel.replyWord1(EJV_GetFirmwareVersion, 0x300);
    EXPECT_TRUE(device().hasLowBufferFW());
    device().kernel.replyWord1(EJV_GetFirmwareVersion, 0x1FF);
    EXPECT_FALSE(device().hasLowBufferFW());
    device().mLowBufferFWVersion = 0;
    device().kernel.replyWord1(EJV_GetFirmwareVersion, 0xFFFF);
    EXPECT_FALSE(device().hasLowBufferFW()) << "no threshold";
}

TEST_F(RegistryStatus, FeatureRecordOfTheWrongSizeIsIgnored)
{
    const uint8_t shortRecord[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    kernelstub::SpecificProperties specific;
    specific.configurationData = shortRecord;
    specific.configurationLength = sizeof shortRecord;
    publish(specific);
    device().setupSpecificFeatures();
    EXPECT_FALSE(device().mDeviceInfo.features.isValid());
    // Set although the record was refused, so this flag does not say that the features are usable;
    // isValid does.
    EXPECT_EQ(device().mDeviceInfo.features.mFlags[kSpecFeaturePersonalityRead], 1);
}

TEST_F(Status, RequestsThatFailReportNeutralValues)
{
    CFDictionaryRef digital = nullptr;
    device().kernel.failCommand(EJV_GetDigitalStatus);
    // The failed request yields status 1 both as the return value and in a dictionary that is
    // created all the same and has to be released.
    EXPECT_EQ(device().getDigitalStatus(digital), 1);
    int32_t value = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(digital, CFSTR("DigitalStatus"))),
                     kCFNumberSInt32Type, &value));
    EXPECT_EQ(value, 1);
    CFRelease(digital);

    platform::log::Capture log;
    device().kernel.failCommand(EJV_ReadLevelInfo);
    CFDataRef levels = nullptr;
    // A failure still hands back a block of zeros in its usual size, 32 bytes for inputs and 128
    // for outputs, so a caller must check the result to tell it from silence.
    EXPECT_FALSE(device().getInputLevels(levels));
    EXPECT_EQ(bytes(levels), std::vector<uint8_t>(32, 0));
    EXPECT_TRUE(log.Contains("Level error"));
    EXPECT_FALSE(device().getOutputLevels(levels)) << "refused by this kernel driver";
    EXPECT_EQ(bytes(levels), std::vector<uint8_t>(128, 0));

    CFStringRef serial = nullptr;
    EXPECT_FALSE(device().getSerialNumberString(serial));
    EXPECT_EQ(text(serial), "");
    device().kernel.fail(Req_GetFreeBandWidth);
    device().kernel.fail(Reg_GetUSBversion);
    device().kernel.fail(Req_getConfigStatus);
    // Failure looks different here: bandwidth and configuration status use all bits set, while the
    // USB version uses 0.
    EXPECT_EQ(device().getBandWidthAvailable(), 0xFFFFFFFFu);
    EXPECT_EQ(device().getConfigStatus(), 0xFFFFFFFFu);
    EXPECT_EQ(device().getVersionUSB(), 0u);
}

TEST_F(Status, VersionsAndTexts)
{
    device().kernel.onCommand(EJV_GetFirmwareVersionString, [](OSXDispatch& d) {
        // The reply text starts at byte 4. With 100 characters and no end in sight, the getter has
        // to stop at 16 by itself.
        std::memset(&d.body.dispatch.bytes[4], 'x', 100); // no terminator within 16
        return true;
    });
    CFStringRef version = nullptr;
    EXPECT_TRUE(device().getFirmwareVersionString(version));
    EXPECT_EQ(text(version), std::string(16, 'x'));

    device().kernel.onCommand(EJV_Get_Registers, [](OSXDispatch& d) {
        // The first byte counts those that follow, and it is part of the result: 3 gives 4 bytes
        // in all.
        const uint8_t reply[4] = {3, 0x11, 0x22, 0x33};
        std::memcpy(&d.body.dispatch.bytes[4], reply, 4);
        return true;
    });
    CFDataRef ports = nullptr;
    EXPECT_TRUE(device().getPortConfig(ports));
    EXPECT_EQ(bytes(ports), (std::vector<uint8_t>{3, 0x11, 0x22, 0x33}));

    device().kernel.replyWord(Reg_GetUSBversion, kDriverVersionWord);
    EXPECT_EQ(device().getVersionUSB(), kDriverVersionWord);
    device().kernel.onCommand(EJV_GetDigitalStatus, [](OSXDispatch& d) {
        // Word 1 carries the status, which is also the return value, and word 2 the frequency for
        // the dictionary.
        d.body.dispatch.words[1] = 2;
        d.body.dispatch.words[2] = 44100;
        return true;
    });
    CFDictionaryRef digital = nullptr;
    EXPECT_EQ(device().getDigitalStatus(digital), 2);
    int32_t frequency = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(digital, CFSTR("DigitalFreq"))),
                     kCFNumberSInt32Type, &frequency));
    EXPECT_EQ(frequency, 44100);
    CFRelease(digital);
}

TEST(CommonsHelpers, BandwidthOfOneStream)
{
    // Rate and depth are table positions and the channel argument is the count less one: {2, 3, 1}
    // gives 48 x 4 x 2 = 384 bytes per millisecond, and {1, 0, 0} gives 45 x 2 x 1 = 90, with 44.1
    // rounded up. A position outside its table, such as rate 7, rate -1 or depth 4, yields 800.
    struct Case {
        int rate, depth, channel, bytes;
    } cases[] = {{2, 3, 1, 384}, {7, 0, 0, 800}, {0, 4, 0, 800}, {1, 0, 0, 90}, {6, 3, 31, 24576}, {-1, 0, 0, 800}};
    for (const Case& c : cases)
        EXPECT_EQ(calcBW(c.rate, c.depth, c.channel), c.bytes) << c.rate << "/" << c.depth << "/" << c.channel;
}

TEST(CommonsHelpers, MacOSReleaseFromTheDarwinRelease)
{
    struct Case {
        const char* release;
        // The number before the first dot counts only if it is all digits, so "1x" gives 0 and not
        // 1.
        int major;
    } cases[] = {{"13.4.0", 13}, {"9.8.0", 9}, {"19.6.0", 19}, {"20.1.0", 20}, {"x", 0}, {"1x", 0}};
    for (const Case& c : cases) {
        platform::darwin::SetRelease(c.release);
        EXPECT_EQ(GetMacOSRelease(), c.major) << c.release;
    }
    // The release set above applies beyond this test, so it is withdrawn at the end.
    platform::darwin::SetRelease(nullptr);
}

TEST(CommonsHelpers, VarnakFramePacking)
{
    const bool used[4] = {false, true, false, true};
    int32_t frames[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Used channels move to the front of their frame and the rest is zeroed: with slots 1 and 3 in
    // use, {1, 2, 3, 4} becomes {2, 4, 0, 0}. Unpacking puts them back in their slots as {0, 2, 0,
    // 4}; the unused samples are lost.
    packVarnakOutput(frames, 4, 2, used, 4);
    EXPECT_EQ(std::vector<int32_t>(frames, frames + 8), (std::vector<int32_t>{2, 4, 0, 0, 6, 8, 0, 0}));
    unpackVarnakInput(frames, 4, 2, used);
    EXPECT_EQ(std::vector<int32_t>(frames, frames + 8), (std::vector<int32_t>{0, 2, 0, 4, 0, 6, 0, 8}));
    unpackVarnakInput(frames, 40, 1, used); // more channels than a frame may carry: untouched
    EXPECT_EQ(frames[1], 2);

    // Three-byte samples keep the frame stride.
    uint8_t packed[12] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    const bool third[4] = {false, false, true, false};
    // The last argument is the sample size in bytes. The third sample moves to the start, and the
    // frame still takes 4 x 3 = 12 bytes.
    packVarnakOutput(reinterpret_cast<int32_t*>(packed), 4, 1, third, 3);
    EXPECT_EQ(std::vector<uint8_t>(packed, packed + 12), (std::vector<uint8_t>{3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Status, PrepareHardwareMapsBothRings)
{
    EXPECT_FALSE(device().hardwareReady());
    ASSERT_TRUE(device().prepareHardware());
    EXPECT_TRUE(device().hardwareReady());
    EXPECT_EQ(device().mAttachState, 1u);
    EXPECT_EQ(device().mFrameSize.get(), 256u);
    // Old mappings are dropped before new ones are made, input ring first, and the default frame
    // size is announced only once both rings are mapped.
    const std::vector<std::string> expected = {"unmap", "map " + std::to_string(kInputRingType),
                                               "map " + std::to_string(kOutputRingType), "frameSizeChanged 256",
                                               "checkRunningStream"};
    EXPECT_EQ(device().hooks, expected);
#if defined(TALVO_BUILD_SERVER)
    EXPECT_EQ(kInputRingType, 6u);
#else
    EXPECT_EQ(kInputRingType, 4u);
#endif
}

TEST_F(Status, PrepareHardwareFailsWhenARingCannotBeMapped)
{
    device().mapFails[kOutputRingType] = true;
    EXPECT_FALSE(device().prepareHardware());
    EXPECT_FALSE(device().hardwareReady());
    // The first unmapping opens every attempt; the second takes back the input ring that had
    // already been mapped when the output ring failed.
    EXPECT_EQ(device().countHook("unmap"), 2u);
    EXPECT_EQ(device().mAttachState, 0u);
}

TEST_F(Status, KRN30FamilyPerBuild)
{
    device().describe(APIDeviceInfoBuilder(kVantrelVendorID, kKRN30ProductID, 1).configuration());
    EXPECT_TRUE(device().isKRN30Compatible());
    // This product belongs to the family in the library build only, so code shared by both builds
    // cannot rely on one answer.
    device().describe(APIDeviceInfoBuilder(kVantrelVendorID, 0xAE30, 1).configuration());
#if defined(TALVO_BUILD_SERVER)
    EXPECT_FALSE(device().isKRN30Compatible());
#else
    EXPECT_TRUE(device().isKRN30Compatible());
#endif
    EXPECT_FALSE(device().isKarnCompatible());
    EXPECT_FALSE(device().isAC3compatible());
}

TEST_F(Status, RunningSomewhereCountsTheKernelsClients)
{
    EXPECT_FALSE(device().isRunningSomewhere());
    // The count is read from the block at the time of the call, so clients of other processes are
    // included.
    device().block->mAttachedClients = 2;
    EXPECT_TRUE(device().isRunningSomewhere());
}

TEST_F(Status, VarnakDescriptionIsCorrected)
{
    device().describe(APIDeviceInfoBuilder(kVarnakVendorID, 8, 1).configuration().interface(1).interface(2));
    device().connect(settings(48000, 10, 24, 12, 24));
    // The description has two interfaces without formats, so the patch fills them in. The second
    // alternate takes its channel counts from the settings, which is why the connect must come
    // first: the first interface gets the 10 inputs, the second the 12 outputs.
    device().patchDescriptor();
    const APIConfigInfo& configuration = device().mDeviceInfo.configurations[0];
    EXPECT_EQ(configuration.interfaces[0].numAlternates, 2);
    EXPECT_EQ(configuration.interfaces[0].alternates[0].streaming.bBitResolution, 16);
    EXPECT_EQ(configuration.interfaces[0].alternates[1].streaming.bNrChannels, 10);
    EXPECT_EQ(configuration.interfaces[1].alternates[1].streaming.bNrChannels, 12);
    EXPECT_EQ(configuration.interfaces[1].alternates[1].streaming.bBitResolution, 24);

    device().describe(synthesizerDevice());
    // No new connect follows the second description, so the vendor in the block is changed by hand
    // to match a device that must be left alone.
    device().block->mVendorID = kMorvexVendorID;
    device().patchDescriptor();
    EXPECT_EQ(device().mDeviceInfo.configurations[0].interfaces[1].numAlternates, 2) << "not a Varnak: unchanged";
    EXPECT_EQ(device().mDeviceInfo.configurations[0].interfaces[2].numAlternates, 4);
}

} // namespace
} // namespace commons::test
