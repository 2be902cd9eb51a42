/*
 * Checks how the driver turns a wished rate, channel count and bit depth into interfaces and
 * alternate settings of a device's descriptors. A search reads its wish from the device's current
 * settings and writes its result back over them, and it leaves the chosen interfaces in the
 * device's m_pc pointers, so a test looks at both. The first tests and the last one plug a
 * simulated device into a bus and take the service found on it. The DeviceModel tests use a
 * service without a bus and feed it built configuration bytes, which must be scanned before a
 * search or a description record can use them. The last test goes on from a found alternate to
 * opening its interface and pipe and checks that closing gives everything back.
 */
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"
#include "drivers/kernel/usb/tests/DescriptorTestSupport.h"
#include "platform/system/Log.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/profile/testing/StereoAudioProfile.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace kerneldrivertest;
using platform::usb::DeviceId;

namespace {

// Runs the search with the given stream wish and returns the settings found.
JvChannelSettings Search(QvDevice& device, JvChannelSettings wish)
{
    // getCurrentSettings hands out the live settings, so the wish goes in and the result comes out
    // through the same object. A second search would start from the first one's result if the wish
    // were not written again.
    device.getCurrentSettings() = wish;
    // True does not mean that something was found: RetriesAndTheFallbackLoop passes here with both
    // stream pointers null. A test that needs a hit must check the pointers.
    EXPECT_TRUE(device.findInterfacesInConfig());
    return device.getCurrentSettings();
}

// A missing interface gives -1, which no descriptor byte can hold, so a comparison with an
// expected number fails cleanly instead of reading through null.
int Number(const QvInterfaceDescriptor* i) { return i ? i->bInterfaceNumber : -1; }
int Alternate(const QvInterfaceDescriptor* i) { return i ? i->bAlternateSetting : -1; }

TEST(InterfaceSearch, SynthesizerFollowsItsBehaviourRecord)
{
    DriverBus b;
    DeviceId id = b.bus.Plug(std::make_shared<sim::Synthesizer>(), b.bus.RootHub(), 1);
    QvKernelDeviceTalvo* service = ServiceOn(b.Nub(id));
    ASSERT_NE(service, nullptr);
    QvDevice& d = *service->getDevice();
    EXPECT_FALSE(d.isKarnCompatible());
    EXPECT_TRUE(d.canHandleRequestsWhileStreaming());
    EXPECT_TRUE(d.setFreqOnOutPipe());
    EXPECT_FALSE(d.can192());

    // Only the rate of the wish counts for this device. 44100 and 48000 are kept, while 96000,
    // which it does not get, and 0 both end at 44100.
    struct Case {
        uint32_t wishedRate, rate;
    } cases[] = {{44100, 44100}, {48000, 48000}, {96000, 44100}, {0, 44100}};
    // One device serves all four searches, so a later case also shows that nothing of the earlier
    // result sticks: 96000 falls to 44100 right after a search that ended at 48000.
    for (const Case& k : cases) {
        JvChannelSettings s = Search(d, {k.wishedRate, 2, 16, 2, 16, 0});
        EXPECT_EQ(s.iFrequency, k.rate) << k.wishedRate;
        // The record asks for all six channels to the host and two from it, 24 bits.
        EXPECT_EQ(s.iInChannels, 6u);
        EXPECT_EQ(s.iOutChannels, 2u);
        EXPECT_EQ(s.iInResolution, 24u);
        EXPECT_EQ(s.iOutResolution, 24u);
        EXPECT_EQ(Number(d.m_pcInInterface), 2);
        EXPECT_EQ(Alternate(d.m_pcInInterface), 1);
        EXPECT_EQ(Number(d.m_pcOutInterface), 1);
        EXPECT_EQ(Alternate(d.m_pcOutInterface), 1);
        EXPECT_EQ(Number(d.m_pcControlInterface), 0);
        EXPECT_EQ(Number(d.m_pcMidiInterface), 3);
        EXPECT_EQ(Number(d.m_pcTalvoMidiInterface), 4);
        EXPECT_EQ(d.m_pcHIDInterface, nullptr);
    }
}

// Another maker's device: 6 channels in and 2 out, 24 bits only, at 44100
// and 48000 Hz; the driver has no behaviour record for it.
std::string SixTwoProfile()
{
    // The two ids are filled in so that the profile and the ProfileBus built from it name the same
    // device. The packet sizes hold one millisecond at 48000 Hz: 48 frames of 2 channels at 3
    // bytes are 288 of 300 bytes, and 6 channels make 864 of 900.
    char text[1024];
    std::snprintf(text, sizeof text, R"(
device vendor=0x%04X product=0x%04X release=0x0100 speed=full manufacturer="Maker" name="Studio"
configuration value=1 power=100
interface number=0 class=1 subclass=1
interface number=1 class=1 subclass=2
interface number=1 alternate=1 class=1 subclass=2
format channels=2 bits=24 rates=44100,48000
endpoint address=0x01 type=iso sync=adaptive size=300 interval=1
interface number=2 class=1 subclass=2
interface number=2 alternate=1 class=1 subclass=2
format channels=6 bits=24 rates=44100,48000
endpoint address=0x82 type=iso sync=async size=900 interval=1
)",
                  kNamedDeviceMakerVendorID, kRenamedDevices[2].idProduct);
    return text;
}

TEST(InterfaceSearch, OtherMakersDeviceClimbsTheLadder)
{
    ProfileBus b(SixTwoProfile(), kNamedDeviceMakerVendorID, kRenamedDevices[2].idProduct);
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = *b.service->getDevice();
    // The profile calls the device "Studio", so this longer name comes from the driver's own table
    // of renamed devices and not from the device's string.
    EXPECT_STREQ(d.getDriverSM()->mProductName, "Ostrel Studio 8");
    // Without a record the search starts from 6 in and 2 out at 16 bits and
    // climbs to 24 bits; a wish of 48 kHz falls back to 44.1 kHz on the way.
    for (uint32_t wished : {96000u, 48000u, 44100u}) {
        JvChannelSettings s = Search(d, {wished, 2, 24, 2, 24, 0});
        // Both formats declare 48000, so a wish of 48000 that ends at 44100 shows the effect of
        // the climb, not a limit of the device.
        EXPECT_EQ(s.iFrequency, 44100u) << wished;
        EXPECT_EQ(s.iInChannels, 6u);
        EXPECT_EQ(s.iOutChannels, 2u);
        EXPECT_EQ(s.iInResolution, 24u);
        EXPECT_EQ(s.iOutResolution, 24u);
        EXPECT_EQ(Number(d.m_pcInInterface), 2);
        EXPECT_EQ(Number(d.m_pcOutInterface), 1);
        EXPECT_EQ(Alternate(d.m_pcOutInterface), 1);
    }
    // The profile has only control and streaming interfaces, so the search must leave this pointer
    // null rather than settle for another interface.
    EXPECT_EQ(d.m_pcMidiInterface, nullptr);
}

TEST(InterfaceSearch, ADeviceWithoutInputStreamsOutputOnly)
{
    const std::string profile =
        sim::test::StereoAudioProfile(kNamedDeviceMakerVendorID, 0x0501, "Maker", "Out", false);
    // The capture starts before the bus exists, so it holds the messages of the device's arrival
    // as well as those of the search.
    platform::log::Capture log;
    ProfileBus b(profile, kNamedDeviceMakerVendorID, 0x0501);
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = *b.service->getDevice();
    JvChannelSettings s = Search(d, {44100, 2, 16, 2, 16, 0});
    EXPECT_TRUE(log.Contains("NO IN"));
    EXPECT_EQ(d.m_pcInInterface, nullptr);
    EXPECT_EQ(Number(d.m_pcOutInterface), 1);
    // The wish asked for 2 channels at 16 bits in both directions. Where no interface is found for
    // the input, its numbers are cleared, so the settings do not promise a stream that has no
    // interface.
    EXPECT_EQ(s.iInChannels, 0u);
    EXPECT_EQ(s.iInResolution, 0u);
    EXPECT_EQ(s.iOutChannels, 2u);
}

TEST(InterfaceSearch, VarnakDeviceTakesItsAlternateTableAndIdentity)
{
    ProfileBus b(VarnakProfile(false), kVarnakVendorID, kVarnakFarlinkProducts[0]);
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = *b.service->getDevice();
    // The identity and the streaming type are checked ahead of the search because they are already
    // set when the service has come up; the search does not supply them.
    EXPECT_EQ(d.mVarnakDeviceUID, 0x0807060504030201ull);
    EXPECT_STREQ(d.mVarnakDeviceName, "Far"); // 4 bytes came: the last becomes the terminator
    EXPECT_NE(b.service->getProperty("VarnakUID"), nullptr);
    EXPECT_EQ(d.getStreamingType(), kStreamingVarnak);

    JvChannelSettings s = Search(d, {44100, 2, 16, 2, 16, 0});
    // The wish was 44100 Hz at 16 bits. The table for this maker's devices overrules it with 48000
    // Hz, 24 bits and alternate 3 in both directions.
    EXPECT_EQ(s.iFrequency, 48000u);
    EXPECT_EQ(s.iInChannels, 2u);
    EXPECT_EQ(s.iInResolution, 24u);
    EXPECT_EQ(Alternate(d.m_pcInInterface), 3);
    EXPECT_EQ(Number(d.m_pcOutInterface), 1);
    EXPECT_EQ(Alternate(d.m_pcOutInterface), 3);
    EXPECT_EQ(Number(d.m_pcControlInterface), 2);
    EXPECT_EQ(Number(d.m_pcMidiInterface), 3);
    EXPECT_EQ(Number(d.m_pcVarnakVendorInterface), 4);
    EXPECT_EQ(d.getDriverSM()->mVarnakInputMap[0], 160u);
}

// The device model on its own, with configurations scanned from built sets.
class DeviceModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before init, so that a thread the service makes there is under manual stepping from
        // the start and cannot run beside the test.
        KeThread::setManualStep(true);
        service = OSTypeAlloc(QvKernelDeviceTalvo);
        ASSERT_TRUE(service->init(nullptr));
        // The device is borrowed from the service: the fixture holds one reference, to the
        // service, and TearDown drops only that one.
        device = service->getDevice();
    }
    void TearDown() override { service->release(); }
    // The bytes are taken by value so that they outlive the scan, which reads them through a
    // buffer laid over the vector. Each accepted call appends one configuration; a refused one
    // returns false and adds none.
    bool AddConfiguration(std::vector<uint8_t> bytes)
    {
        USBByteBuffer buffer(bytes.data(), uint32_t(bytes.size()));
        return device->scanConfigurationDescriptors(buffer);
    }
    QvKernelDeviceTalvo* service = nullptr;
    QvDevice* device = nullptr;
};

// A stereo device whose only format is 32 bits at 192 kHz.
std::vector<uint8_t> HighRateOnly()
{
    // Each direction offers a single format of 2 channels, 4 bytes a sample, 32 bits, 192000 Hz.
    // One millisecond is 192 * 8 = 1536 bytes, which fits the packet size of 1600.
    sim::ConfigurationBuilder c;
    c.Interface(0, 0, 1, 1);
    c.Interface(1, 0, 1, 2);
    kernelusbtest::StreamingAlternate(c, 1, 1, {2, 4, 32, {192000}}, 0x01, 1600);
    c.Interface(2, 0, 1, 2);
    kernelusbtest::StreamingAlternate(c, 2, 1, {2, 4, 32, {192000}}, 0x82, 1600);
    return c.Build();
}

TEST_F(DeviceModel, The192kHzRungsNeedTheCapability)
{
    for (bool capable : {false, true}) {
        APISpecificFeatures record{};
        if (capable)
            record.setFeature(kSpecFeature192k);
        // The record goes in before the search, which asks it whether 192 kHz may be tried. The
        // old configuration is deleted because scanning appends, and the second pass would
        // otherwise search two.
        device->setInitSettings(&record, sizeof record);
        device->m_cConfigurations.deleteAll();
        ASSERT_TRUE(AddConfiguration(HighRateOnly()));
        JvChannelSettings s = Search(*device, {44100, 2, 16, 2, 16, 0});
        // Without the feature neither direction is found, since the device has no lower format to
        // fall back to. With it, a wish of 44100 Hz at 16 bits climbs all the way to 192000 Hz at
        // 32 bits.
        EXPECT_EQ(device->m_pcInInterface != nullptr, capable);
        EXPECT_EQ(device->m_pcOutInterface != nullptr, capable);
        if (capable) {
            EXPECT_EQ(s.iFrequency, 192000u);
            EXPECT_EQ(s.iInResolution, 32u);
            EXPECT_EQ(s.iInChannels, 2u);
        }
    }
}

TEST_F(DeviceModel, DisablingFormats)
{
    sim::ConfigurationBuilder c;
    c.Interface(1, 0, 1, 2);
    c.Interface(1, 1, 1, 2).StreamingGeneral(1).FormatTypeI({2, 3, 24, {44100, 48000, 96000}});
    c.AudioEndpoint(0x81, kernelusbtest::kIsoAsync, 300, 1);
    // A continuous range 8000..96000 Hz, 16 bits.
    c.Interface(1, 2, 1, 2).StreamingGeneral(1).Raw({0x24, 2, 1, 2, 2, 16, 0, 0x40, 0x1F, 0, 0x00, 0x77, 0x01});
    c.AudioEndpoint(0x81, kernelusbtest::kIsoAsync, 400, 1);
    ASSERT_TRUE(AddConfiguration(c.Build()));
    QvInterfaceDescriptor* i = device->getConfigurationDescriptor(0)->getInterface(1);
    // Index 1 is the format descriptor: the general streaming descriptor comes first in each
    // alternate and takes index 0.
    QvInterfaceDescriptorSpecificAS* discrete = i->getAlternateSetting(1)->getAudioStreamingSpecific(1);
    QvInterfaceDescriptorSpecificAS* range = i->getAlternateSetting(2)->getAudioStreamingSpecific(1);
    ASSERT_TRUE(range->isContinousFrequency());
    EXPECT_EQ(range->getUpperFrequency(), 96000u);

    // A listed rate is struck out in place: the count stays 3 and entry 2 becomes 0, so whoever
    // walks the list must pass over zeros. A continuous range has no entry to strike, so the whole
    // format stops being one.
    device->disableAllByFrequency(96000);
    EXPECT_EQ(discrete->getCountFrequencies(), 3);
    EXPECT_EQ(discrete->getFrequency(2), 0u);
    EXPECT_EQ(discrete->getFrequency(1), 48000u);
    EXPECT_FALSE(range->isFormatType());

    // Comes second because it disables whole formats: run first, it would hide what the frequency
    // step does to a list. 48000 was still usable until here.
    device->disableAllByChannels(2);
    EXPECT_FALSE(discrete->isFormatType());
}

TEST_F(DeviceModel, DescriptionRecordOfTheScannedConfigurations)
{
    // Five configurations are announced and scanned, but the description record has room for four.
    // The first four are kept in scan order, so entry 3 has value 4 and the fifth is left out.
    device->m_DeviceDescriptor.idVendor = 0x1234;
    device->m_DeviceDescriptor.bNumConfigurations = 5;
    for (uint8_t value = 1; value <= 5; ++value) {
        sim::ConfigurationBuilder c(value);
        c.Interface(0, 0, 1, 1);
        ASSERT_TRUE(AddConfiguration(c.Build()));
    }
    EXPECT_EQ(device->getCountConfigurationDescriptors(), 5u);
    ASSERT_TRUE(device->buildInternalAPIDeviceInfo());
    const APIDeviceInfo* info = device->getAPIDeviceInfoPtr();
    EXPECT_EQ(info->numConfigurations, 4);
    EXPECT_EQ(info->configurations[3].bConfigurationValue, 4);

    platform::log::Capture log;
    // A device descriptor is well formed but of the wrong type, and the next call passes no bytes
    // at all. Both must be refused without changing the count of 5.
    std::vector<uint8_t> notAConfiguration = sim::BuildDeviceDescriptor({});
    EXPECT_FALSE(AddConfiguration(notAConfiguration));
    EXPECT_TRUE(log.Contains("QvConfigurationDescriptor::scan - Wrong descriptor type "));
    EXPECT_FALSE(AddConfiguration({}));
    EXPECT_EQ(device->getCountConfigurationDescriptors(), 5u);
}

TEST_F(DeviceModel, SynthesisAskedForByTheRecordRunsAfterEveryConfiguration)
{
    // The record names interface 2, alternate 1 as the input. The configurations below declare it
    // as vendor class 0xFF without any format, so the streaming descriptor and its two rates found
    // later are synthesized.
    APISpecificFeatures record{};
    record.setFeature(kBuildDummyDescriptor);
    record.inputInterface = 2;
    record.inputAlternate = 1;
    device->setInitSettings(&record, sizeof record);
    for (int n = 0; n < 2; ++n) {
        sim::ConfigurationBuilder c(uint8_t(n + 1));
        c.Interface(2, 0, 0xFF, 0);
        c.Interface(2, 1, 0xFF, 0).AudioEndpoint(0x82, kernelusbtest::kIsoAsync, 300, 1);
        ASSERT_TRUE(AddConfiguration(c.Build()));
        // Always on the first configuration.
        QvInterfaceDescriptor* alternate = device->getConfigurationDescriptor(0)->getInterface(2)->getAlternateSetting(1);
        // Still 1 after the second scan: the synthesis has then run twice on the first
        // configuration and must not pile up a second descriptor.
        ASSERT_EQ(alternate->getAudioStreamingCount(), 1);
        EXPECT_EQ(alternate->getAudioStreamingSpecific(0)->getCountFrequencies(), 2);
        // The newest configuration stays as declared unless it is the first.
        EXPECT_EQ(device->getConfigurationDescriptor(n)->getInterface(2)->bInterfaceClass, n == 0 ? 1 : 0xFF);
    }
}

// A device whose only format (12 bits) never fits any wish.
std::vector<uint8_t> NothingFits()
{
    // 12 bits is the mismatch that counts here; channels and rate are ordinary, so every search
    // fails on the resolution alone.
    sim::ConfigurationBuilder c;
    c.Interface(1, 0, 1, 2);
    kernelusbtest::StreamingAlternate(c, 1, 1, {2, 2, 12, {44100}}, 0x01, 200);
    c.Interface(2, 0, 1, 2);
    kernelusbtest::StreamingAlternate(c, 2, 1, {2, 2, 12, {44100}}, 0x82, 200);
    return c.Build();
}

TEST_F(DeviceModel, RetriesAndTheFallbackLoop)
{
    // The pairs go down in steps of 2 with the input count outermost. From (8,8) each side takes
    // 8, 6, 4, 2 and 0, which gives 5 * 5 - 1 = 24 pairs; from (2,2) it is 2 * 2 - 1 = 3. Both
    // loops therefore end at (0,2).
    struct Case {
        const char* name;
        uint16_t vendor, product;
        size_t searches;     // whole searches: the first, a retry, the loop's pairs
        const char* lastPair; // the last search's channel counts
    } cases[] = {
        // 24 pairs from (8,8) down to (0,2), (0,0) left out.
        {"plain device", 0x1234, 0x5678, 1 + 24, "ins:0 outs:2"},
        // One retry, then the loop from (2,2): (2,2), (2,0), (0,2).
        {"retry device", kVantrelVendorID, 0x6A0A, 1 + 1 + 3, "ins:0 outs:2"},
    };
    for (const Case& k : cases) {
        // Both cases share the fixture's device. The ids are set before the scan and the search,
        // as the number of retries and the loop's start depend on them.
        device->m_cConfigurations.deleteAll();
        device->m_DeviceDescriptor.idVendor = k.vendor;
        device->m_DeviceDescriptor.idProduct = k.product;
        ASSERT_TRUE(AddConfiguration(NothingFits()));
        platform::log::Capture log;
        Search(*device, {44100, 2, 16, 2, 16, 0});
        EXPECT_EQ(log.Count("ENTER tryFindInterfaces"), k.searches) << k.name;
        std::string text = log.Text();
        // Cuts the log down to the last search, so that the channel counts of an earlier pair
        // cannot satisfy the check.
        std::string last = text.substr(text.rfind("ENTER tryFindInterfaces"));
        EXPECT_NE(last.find(k.lastPair), std::string::npos) << k.name << ": " << last.substr(0, 80);
        EXPECT_EQ(device->m_pcInInterface, nullptr) << k.name;
        EXPECT_EQ(device->m_pcOutInterface, nullptr) << k.name;
        // The settings keep the last rung tried, never a rate of 0.
        EXPECT_EQ(device->getCurrentSettings().iFrequency, 96000u) << k.name;
        EXPECT_EQ(device->getCurrentSettings().iInResolution, 32u) << k.name;
    }
}

TEST_F(DeviceModel, RawCorrectionMakesVendorInterfacesAudio)
{
    // The correction is applied during the scan, so the ids must be in place before the
    // configuration is added.
    device->m_DeviceDescriptor.idVendor = kRawCorrectionDeviceB.idVendor;
    device->m_DeviceDescriptor.idProduct = kRawCorrectionDeviceB.idProduct;
    sim::ConfigurationBuilder c;
    // All three interfaces are declared vendor specific with subclass 0. The control interface and
    // the two streaming ones seen afterwards come from the correction alone.
    for (uint8_t n = 0; n < 3; ++n)
        c.Interface(n, 0, 0xFF, 0);
    ASSERT_TRUE(AddConfiguration(c.Build()));
    QvConfigurationDescriptor* configuration = device->getConfigurationDescriptor(0);
    EXPECT_TRUE(configuration->getInterface(0)->isAudioControl());
    EXPECT_EQ(configuration->getInterface(1)->bInterfaceSubClass, 2);
    EXPECT_EQ(configuration->getInterface(2)->bInterfaceSubClass, 2);
}

TEST_F(DeviceModel, FixedRateListReplacesTheDeclaredRates)
{
    const FixedRateListDevice& fixed = kFixedRateListDevices[0];
    device->m_DeviceDescriptor.idVendor = fixed.device.idVendor;
    device->m_DeviceDescriptor.idProduct = fixed.device.idProduct;
    device->m_DeviceDescriptor.bNumConfigurations = 1;
    sim::ConfigurationBuilder c;
    c.Interface(0, 0, 1, 2);
    kernelusbtest::StreamingAlternate(c, 0, 1, {2, 3, 24, {96000}}, 0x82, 600);
    ASSERT_TRUE(AddConfiguration(c.Build()));
    ASSERT_TRUE(device->buildInternalAPIDeviceInfo());
    // The index is a position, not a setting number: the format declared on alternate setting 1 is
    // found at alternates[0].
    const APIStreamingInfo& format = device->getAPIDeviceInfoPtr()->configurations[0].interfaces[0].alternates[0].streaming;
    // The descriptor lists one rate, 96000. Three rates, with 32000 first and 48000 last, can only
    // come from the fixed list.
    ASSERT_EQ(format.numRates, 3);
    EXPECT_EQ(format.rates[0], 32000u);
    EXPECT_EQ(format.rates[2], 48000u);
}

TEST_F(DeviceModel, PersonalityRecordOfAnotherLengthIsTakenAsFarAsItGoes)
{
    // Ten bytes are less than the full record and are still accepted. The second byte lands in the
    // input channel count, and a field that was not supplied reads 0.
    uint8_t shortRecord[10] = {24, 6};
    device->setInitSettings(shortRecord, sizeof shortRecord);
    EXPECT_TRUE(device->hasValidRecord());
    EXPECT_EQ(device->mInitSettings.fullSpeedInput.bNrChannels, 6);
    EXPECT_EQ(device->mInitSettings.inputInterface, 0);
}

} // namespace

namespace {

TEST(InterfaceSearch, ChosenAlternateOpensItsInterfaceAndPipe)
{
    DriverBus b;
    // The test keeps its own reference to the simulated device, to ask it later which alternate
    // the host really selected.
    auto synth = std::make_shared<sim::Synthesizer>();
    DeviceId id = b.bus.Plug(synth, b.bus.RootHub(), 1);
    QvKernelDeviceTalvo* service = ServiceOn(b.Nub(id));
    ASSERT_NE(service, nullptr);
    QvDevice& d = *service->getDevice();
    Search(d, {48000, 2, 24, 2, 24, 0});
    QvInterfaceDescriptor* in = d.m_pcInInterface;
    ASSERT_NE(in, nullptr);

    IOUSBFindInterfaceRequest request = {kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare,
                                         kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare};
    IOUSBInterface* usbInterface = nullptr;
    // Each call continues after the interface it is given, beginning with null, and the walk ends
    // with null when none has the wanted number.
    while ((usbInterface = b.Nub(id)->FindNextInterface(usbInterface, &request)))
        if (usbInterface->GetInterfaceNumber() == in->bInterfaceNumber)
            break;
    ASSERT_NE(usbInterface, nullptr);
    // Counted after the interface is found and before it is opened, so the comparison at the end
    // covers exactly what opening the interface and its pipe created.
    const long objects = platform::iokit::LiveObjects();

    platform::log::Capture log;
    ASSERT_TRUE(in->setInterface(service, usbInterface, true));
    EXPECT_TRUE(usbInterface->isOpen(service));
    EXPECT_EQ(synth->Alternate(2), 1);
    EXPECT_TRUE(in->setInterface(service, usbInterface, true)); // the held one: nothing to do
    QvPipeDescriptor* pipe = in->getIsocInPipe();
    ASSERT_NE(pipe, nullptr);
    // The pipe can only be set up while its interface is open, hence after setInterface; the last
    // check of this test shows it refused once the interface is closed.
    EXPECT_TRUE(pipe->initPipe());
    ASSERT_NE(pipe->mUSBPipe, nullptr);
    EXPECT_EQ(pipe->mUSBPipe->GetMaxPacketSize(), 900);
    EXPECT_TRUE(pipe->isIsocInPipe());
    EXPECT_TRUE(log.Contains("USB: QvPipeDescriptor::isIsocInPipe maxPacketSize 900"));
    pipe->abort();

    // Taken down in the reverse order of opening: the pipe lets go of its USB pipe first, then the
    // interface is closed.
    pipe->closePipe();
    EXPECT_EQ(pipe->mUSBPipe, nullptr);
    in->close(true);
    EXPECT_FALSE(usbInterface->isOpen(service));
    EXPECT_EQ(synth->Alternate(2), 0); // alternate 0 selected before closing
    EXPECT_EQ(in->getInterface(), nullptr);
    EXPECT_EQ(platform::iokit::LiveObjects(), objects);
    // A pipe without an open interface is missing.
    EXPECT_FALSE(pipe->initPipe());
}

} // namespace
