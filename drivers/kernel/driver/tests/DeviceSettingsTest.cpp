// Device settings on simulated devices of the framework's own family and of
// other makers: the status byte and digital lock, clock source, USB 1 mode,
// the transmitter, codec registers, the CPLD byte, the firmware scan, the
// Varnak name, microcontroller commands and the clock-select start-up.
#include "drivers/kernel/driver/tests/DriverTestSupport.h"
#include "drivers/kernel/driver/tests/UserSpaceConnections.h"

#include "platform/system/Log.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace kerneldrivertest;

namespace {

constexpr uint16_t kKarnDeviceProduct = 0x6A30;

APISpecificFeatures KarnRecord(std::initializer_list<eSpecFeatureEnum> flags)
{
    APISpecificFeatures r{};
    r.setFeature(kSpecFeatureKarn);
    for (eSpecFeatureEnum f : flags)
        r.setFeature(f);
    r.setFeature(kSpecFeatureValid);
    return r;
}

// A device of the framework's family with a digital input locked at 48 kHz,
// its status byte on internal clock, firmware 3/1/24 with extended data and
// a version text, and a transmitter in S/PDIF mode.
std::string KarnProfile(uint16_t product, const char* lockRate, const char* more)
{
    static std::string extra;
    extra = std::string("request type=0xC0 request=0x56 length=8 reply=3,1,24,0,0,0,0,0\n"
                        "request type=0xC0 request=0x56 length=5 reply=0,0,0,0xFF,0xFF\n"
                        "request type=0xC0 request=0x56 length=15 reply=0,0,0,0,0x4B,0x2D,0x31\n"
                        "register request=0x49 index=0 value=0x06\n"
                        "register request=0x49 index=2 value=0\n"
                        "request type=0xC0 request=0x41 value=0x0D00 index=0x101 reply=0x04,0,0,0x52,0x0B\n"
                        "request type=0x40 request=0x41 reply=ok\n"
                        "request type=0xA2 request=0x81 value=0x0100 index=0 reply=") +
            lockRate + "\nrequest type=0x40 request=0x44 reply=ok\n" + more;
    DuoShape shape;
    shape.extra = extra.c_str();
    return DuoProfile(kVantrelVendorID, product, shape);
}

// Devices of the KRN192 kind have their streaming formats described by the
// record: 2 x 24 bits at 44.1 and 48 kHz on alternate 1 of the output
// interface 1 and the input interface 2 (and, with `input192k`, the input
// at 192 kHz as well).
void DescribeStreams(APISpecificFeatures& r, bool input192k)
{
    r.outputInterface = 1;
    r.outputAlternate = 1;
    r.inputInterface = 2;
    r.inputAlternate = 1;
    r.setEveryFormat(2, 24, {44100, 48000}, 44100);
    if (input192k) {
        r.fullSpeedInput.rates[r.fullSpeedInput.numRates++] = 192000;
        r.highSpeedInput.rates[r.highSpeedInput.numRates++] = 192000;
    }
}

struct KarnDevice {
    APISpecificFeatures record;
    ProfileBus b;
    QvDevice* d = nullptr;
    static constexpr const char* k48k = "0x80,0xBB,0x00";
    explicit KarnDevice(std::initializer_list<eSpecFeatureEnum> flags, const char* more = "",
                        const char* lockRate = k48k, uint16_t product = kKarnDeviceProduct, bool input192k = false)
        : record(Described(KarnRecord(flags), input192k)),
          b(KarnProfile(product, lockRate, more), kVantrelVendorID, product, &record)
    {
        if (b.service)
            d = b.service->getDevice();
    }
    static APISpecificFeatures Described(APISpecificFeatures r, bool input192k)
    {
        if (r.hasFeature(kSpecFeatureKRN192))
            DescribeStreams(r, input192k);
        return r;
    }
    // The vendor OUT requests with `request`: (wValue, wIndex).
    std::vector<std::pair<uint16_t, uint16_t>> Writes(uint8_t request) const
    {
        std::vector<std::pair<uint16_t, uint16_t>> out;
        for (const auto& r : b.device->Requests())
            if (r.setup.bmRequestType == 0x40 && r.setup.bRequest == request)
                out.emplace_back(r.setup.wValue, r.setup.wIndex);
        return out;
    }
};

TEST(DeviceSettings, FirmwareScanAtServiceStart)
{
    KarnDevice k({kSpecFeatureExtendedChannelData, kSpecFeatureFirmwareVersionText});
    ASSERT_NE(k.d, nullptr);
    EXPECT_EQ(k.d->mFirmwareVersion, 0x01020403u);
    // The counts go where the interface search takes them.
    EXPECT_EQ(k.d->mInitSettings.highSpeedOutput.bNrChannels, 16);
    EXPECT_EQ(k.d->mInitSettings.highSpeedInput.bNrChannels, 32);
    EXPECT_STREQ(reinterpret_cast<const char*>(k.d->mFirmwareVersionReply + 4), "K-1");
}

TEST(DeviceSettings, ExtendedDataModelsCorrectTheirInputs)
{
    struct Case {
        uint16_t product;
        uint8_t reportedPairs;
        int inputs;
    } cases[] = {
        {0x0C01, 3, 6}, {0x0D02, 8, 2}, {0x0D04, 0, 4}, {0x0D04, 1, 2}, {0x0D08, 2, 2}, {0x0D08, 3, 6},
    };
    for (const Case& k : cases) {
        const uint16_t vendor = k.product < 0x0D00 ? kExtendedDataMakerA : kExtendedDataMakerB;
        const std::string reply = "request type=0xC0 request=0x56 length=5 reply=0,0,0,1," +
                                  std::to_string(k.reportedPairs) + "\n";
        DuoShape shape;
        shape.extra = reply.c_str();
        APISpecificFeatures record = KarnRecord({});
        ProfileBus b(DuoProfile(vendor, k.product, shape), vendor, k.product, &record);
        ASSERT_NE(b.service, nullptr);
        const APISpecificFeatures& r = b.service->getDevice()->mInitSettings;
        EXPECT_EQ(r.highSpeedInput.bNrChannels, k.inputs) << std::hex << k.product;
        EXPECT_EQ(r.highSpeedOutput.bNrChannels, 2) << std::hex << k.product;
    }
}

TEST(DeviceSettings, ClockSourceAndUSB1ModeReachTheStatusByte)
{
    KarnDevice k({kSpecFeatureUSB1ModeInStatus});
    ASSERT_NE(k.d, nullptr);
    QvDevice& d = *k.d;
    EXPECT_EQ(d.setClockSource(1), 1u);
    EXPECT_EQ(k.b.device->Register(0x49, 0) & 0x02, 0); // external clock: bit 1 clear
    EXPECT_EQ(d.getZkExtData().mDigitalLock, 1);
    EXPECT_EQ(d.getZkExtData().mDigitalLockFrequency, 48000u);
    EXPECT_EQ(d.getCurrentSettings().iFrequency, 48000u); // the stream follows the lock
    EXPECT_EQ(d.setClockSource(5), 0u);                   // validated to internal
    EXPECT_EQ(d.getZkExtData().mClockSource, 0u);
    EXPECT_EQ(k.b.device->Register(0x49, 0) & 0x02, 0x02);
    // The USB 1 mode is kept as asked and, at full speed, goes to bit 0.
    EXPECT_EQ(d.setUSB1Mode(1), 1u);
    EXPECT_EQ(k.b.device->Register(0x49, 0) & 0x01, 0x01);
    // 7 is answered as asked; the status byte then reports the mode in force.
    EXPECT_EQ(d.setUSB1Mode(7), 7u);
    EXPECT_EQ(k.b.device->Register(0x49, 0) & 0x01, 0);
    EXPECT_EQ(d.getZkExtData().mUSB1Mode, 0u);
}

// Rule: every re-layout of the rings is announced. A setting applied with the
// stream suspended restarts a running stream, and the restart lays the input
// ring (and every client's ring) out again: the clients hear of a new
// configuration, sent by nobody, whether or not the settings changed. A
// setting applied without a restart (the digital output mode of a device of
// the KRN192 kind, any setting while nothing streams) lays nothing out and
// says nothing.
TEST(DeviceSettings, ASettingThatRestartsTheStreamAnnouncesTheNewLayout)
{
    struct Case {
        const char* name;
        // The setting's answer is not asked: the case looks at what the
        // stream announces.
        void (*apply)(QvDevice&);
        bool streaming;
        bool restarts;
    };
    const Case cases[] = {
        {"clock source", [](QvDevice& d) { (void)d.setClockSource(1); }, true, true},
        {"USB 1 mode at full speed", [](QvDevice& d) { (void)d.setUSB1Mode(1); }, true, true},
        {"digital output selector", [](QvDevice& d) { d.setDigitalOutSelector(1); }, true, true},
        {"digital output mode, written while streaming", [](QvDevice& d) { (void)d.setDigitalOutMode(1); }, true, false},
        {"clock source, nothing streaming", [](QvDevice& d) { (void)d.setClockSource(1); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The synthesizer with a record that puts it into the framework's own
        // family (of the KRN192 kind), whose settings suspend the stream.
        DriverBus b;
        removeDriverPersonalities();
        APISpecificFeatures record = talvoBehaviourRecord();
        for (eSpecFeatureEnum f : {kSpecFeatureKarn, kSpecFeatureKRN192, kSpecFeatureUSB1ModeInStatus,
                                   kSpecFeatureDigitalOutSelector})
            record.setFeature(f);
        OSDictionary* personality = createDriverPersonality(kMorvexVendorID, kTalvoZNProductID, record);
        platform::iokit::AddPersonality(personality);
        personality->release();
        QvKernelDeviceTalvo* service =
            ServiceOn(b.Nub(b.bus.Plug(std::make_shared<sim::Synthesizer>(), b.bus.RootHub(), 1)));
        ASSERT_NE(service, nullptr);
        QvDevice& d = *service->getDevice();
        ASSERT_EQ(service->reqConfigureDevice(), kIOReturnSuccess);
        d.getDriverSM()->bIsConfigured = 1u;
        if (c.streaming) {
            d.startStreaming();
            ASSERT_TRUE(d.m_bStreamingStarted);
        }
        AudioSM& input = *static_cast<AudioSM*>(d.mcAudioSM_In.getBytes());
        input.setFramePos(12345); // frames of the layout before
        StateChanges changes;
        changes.Listen(service);
        c.apply(d);
        size_t announced = 0;
        for (const JV_StateChange& change : changes.received)
            if (change.code == uint32_t(STC_NewConfig)) {
                ++announced;
                EXPECT_EQ(change.sender.load(), 0u) << "sent by nobody";
            }
        EXPECT_EQ(announced, c.restarts ? 1u : 0u);
        EXPECT_EQ(input.getFramePos() != 12345, c.restarts) << "the input ring laid out again";
        EXPECT_EQ(d.m_bStreamingStarted, c.streaming);
        if (c.streaming)
            d.stopStreaming(true);
        service->unconfigureDevice(false);
    }
}

TEST(DeviceSettings, NoDigitalInputNeedsNoRequest)
{
    KarnDevice k({kSpecFeatureNoDigitalInput});
    ASSERT_NE(k.d, nullptr);
    k.b.device->ClearRequests();
    uint32_t status = 7;
    EXPECT_TRUE(k.d->updateZkInputSelector(&status));
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(k.b.device->Requests().empty());
}

size_t RateReads(const sim::ProfileDevice& device)
{
    size_t reads = 0;
    for (const auto& r : device.Requests())
        if (r.setup.bmRequestType == 0xA2 && r.setup.bRequest == 0x81)
            ++reads;
    return reads;
}

// The input-pipe rate sets (SET_CUR of the sampling frequency to 0x82).
std::vector<uint32_t> InputRateSets(const sim::ProfileDevice& device)
{
    std::vector<uint32_t> rates;
    for (const auto& r : device.Requests())
        if (r.setup.bmRequestType == 0x22 && r.setup.bRequest == 0x01 && r.setup.wIndex == 0x82 && r.data.size() == 3)
            rates.push_back(r.data[0] | (r.data[1] << 8) | (r.data[2] << 16));
    return rates;
}

// A lock at 192 kHz: a device that cannot stream it reads the rate 20 times,
// 10 ms apart, then takes its own rate as the lock rate; a 192 kHz capable
// device, or one whose configured input interface offers 192 kHz in the
// stream's format, follows the lock at the first read. (Of the framework's
// family only the KRN192 kind is found by its audio-class interfaces, so
// that device is one; its record describes its streams.)
TEST(DeviceSettings, ALockAt192kHzIsFollowedOnlyByADeviceThatCanStreamIt)
{
    struct Case {
        const char* name;
        std::initializer_list<eSpecFeatureEnum> flags;
        bool input192k; // configured on an input interface that offers 192 kHz
        size_t lockReads;
        uint32_t frequency;
    } const cases[] = {
        {"cannot stream 192 kHz", {}, false, 20, 44100},
        {"192 kHz capable", {kSpecFeature192k}, false, 1, 192000},
        {"configured without a 192 kHz alternate", {kSpecFeatureKRN192}, false, 20, 44100},
        {"the input interface has a 192 kHz alternate", {kSpecFeatureKRN192}, true, 1, 192000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KarnDevice k(c.flags, "", "0x00,0xEE,0x02", kKarnDeviceProduct, c.input192k); // 192 kHz
        ASSERT_NE(k.d, nullptr);
        if (k.record.hasFeature(kSpecFeatureKRN192)) {
            platform::log::Capture configuration;
            ASSERT_EQ(k.b.service->reqConfigureDevice(), kIOReturnSuccess) << configuration.Text();
            ASSERT_NE(k.d->m_pcInInterface, nullptr);
        }
        JvChannelSettings& s = k.d->getCurrentSettings();
        s.iFrequency = 44100;
        s.iInChannels = 2;
        s.iInResolution = 24;
        s.iOutChannels = 2;
        s.iOutResolution = 24;
        k.b.device->ClearRequests();
        platform::log::Capture log;
        const uint64_t before = platform::clock::Now();
        EXPECT_TRUE(k.d->updateZkInputSelector(nullptr));
        const uint64_t waited = (platform::clock::Now() - before) / platform::clock::kNsPerMs;
        EXPECT_EQ(log.Count("cZkExt.mDigitalLockFrequency: 192000\n"), c.lockReads);
        EXPECT_EQ(RateReads(*k.b.device), c.lockReads + 1); // and the final read
        EXPECT_EQ(log.Count("will retry...\n"), c.lockReads - 1);
        EXPECT_EQ(log.Count("failed to measure digital input samplerate\n"), c.lockReads == 20 ? 20u : 0u);
        EXPECT_EQ(s.iFrequency, c.frequency);
        EXPECT_EQ(log.Count("...found in 192k\n"), c.input192k ? 1u : 0u);
        if (c.frequency == 44100) {
            EXPECT_EQ(k.d->getZkExtData().mDigitalLockFrequency, 44100u);
            EXPECT_GE(waited, 19u * 10);
        } else {
            EXPECT_EQ(k.d->getZkExtData().mDigitalLockFrequency, 192000u);
        }
        // A lock rate was kept either way: no rate is set again.
        EXPECT_TRUE(InputRateSets(*k.b.device).empty());
    }
}

TEST(DeviceSettings, LockRateSetsTheChannelsOfTheDevicesThatFollowIt)
{
    struct Case {
        uint16_t product;
        uint32_t in, out;
    } cases[] = {{0x6A04, 2, 6}, {0x6B16, 32, 32}};
    for (const Case& c : cases) {
        KarnDevice k({}, "", KarnDevice::k48k, c.product);
        ASSERT_NE(k.d, nullptr);
        JvChannelSettings& s = k.d->getCurrentSettings();
        s.iFrequency = 44100;
        s.iInChannels = 2;
        s.iOutChannels = 2;
        EXPECT_TRUE(k.d->updateZkInputSelector(nullptr));
        EXPECT_EQ(s.iFrequency, 48000u) << std::hex << c.product;
        EXPECT_EQ(s.iInChannels, c.in) << std::hex << c.product;
        EXPECT_EQ(s.iOutChannels, c.out) << std::hex << c.product;
    }
}

TEST(DeviceSettings, CodecWritesAreSentAndRefusedWhileStreaming)
{
    KarnDevice k({});
    ASSERT_NE(k.d, nullptr);
    QvDevice& d = *k.d;
    StateChanges changes;
    changes.Listen(k.b.service);
    k.b.device->ClearRequests();
    EXPECT_EQ(d.writeWolfsonRegister(1, 5, 0x1FF), kIOReturnSuccess);
    EXPECT_EQ(k.Writes(0x41), (std::vector<std::pair<uint16_t, uint16_t>>{{0x0BFF, 0x106}}));
    ASSERT_EQ(changes.received.size(), 1u);
    EXPECT_EQ(changes.received[0].code, uint32_t(STC_ChangeWolfson));
    EXPECT_EQ(changes.received[0].value, 1);
    EXPECT_EQ(changes.received[0].extra, (5 << 16) | 0x1FF);

    // Refused while streaming: nothing sent, the dispatcher's cache unchanged.
    d.m_bStreamingStarted = true;
    k.b.device->ClearRequests();
    JV_Dispatch c{};
    c.words[0] = EJV_SetWMCodecValues;
    c.halves[2] = 0;
    c.halves[3] = 3;
    c.halves[4] = 0x55;
    EXPECT_EQ(d.dispatchFunction(0, c), IOReturn(-1));
    EXPECT_EQ(d.mWolfsonRegisters[0][3], 0);
    EXPECT_TRUE(k.b.device->Requests().empty());
    d.m_bStreamingStarted = false;
}

TEST(DeviceSettings, TransmitterRegistersFollowModeAndRate)
{
    // Registers read: 0x0D=0x04, 0x0E=0, 0x0F=0, 0x10=0x52, 0x11=0x0B.
    struct Case {
        uint32_t mode, rate;
        std::vector<std::pair<uint16_t, uint16_t>> writes;
    } cases[] = {
        {0, 44100, {{0x1050, 0x101}}},
        {0, 96000, {{0x105A, 0x101}}},
        {1, 22050, {{0x0F2C, 0x101}, {0x1000, 0x101}, {0x1100, 0x101}}},
        {1, 48000, {{0x0D81, 0x101}, {0x0F2C, 0x101}, {0x1000, 0x101}, {0x1100, 0x101}}},
        {1, 96000, {{0x0D01, 0x101}, {0x0F2C, 0x101}, {0x1000, 0x101}, {0x1110, 0x101}}},
    };
    KarnDevice k({kSpecFeatureDigitalOutTransmitter});
    ASSERT_NE(k.d, nullptr);
    for (const Case& c : cases) {
        k.d->getZkExtData().mDigitalOutMode = c.mode;
        k.d->getCurrentSettings().iFrequency = c.rate;
        k.b.device->ClearRequests();
        k.d->writeDigitalOutMode();
        EXPECT_EQ(k.Writes(0x41), c.writes) << c.mode << " " << c.rate;
    }
}

TEST(DeviceSettings, CpldByteAndSelector)
{
    ProfileBus b(DuoProfile(kRoleMakerVendorID, 0x0810, {.extra = "request type=0x40 request=0x49 reply=ok\n"}),
                 kRoleMakerVendorID, 0x0810);
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = *b.service->getDevice();
    struct Case {
        uint8_t value;
        uint8_t stored;
        size_t sent;
    } cases[] = {{0, 0xE7, 1}, {0x18, 0xFF, 1}, {0x18, 0xFF, 0}, {0x08, 0xEF, 1}};
    for (const Case& k : cases) {
        b.device->ClearRequests();
        EXPECT_EQ(d.setCpldByte(k.value), kIOReturnSuccess);
        EXPECT_EQ(d.getCpldByte(), k.stored) << int(k.value);
        EXPECT_EQ(b.device->Requests().size(), k.sent) << int(k.value);
    }
    d.setDigitalOutSelector(3);
    EXPECT_EQ(d.getZkExtData().mDigitalOutSelector, 3u);
    d.setDigitalOutSelector(4);
    EXPECT_EQ(d.getZkExtData().mDigitalOutSelector, 3u);
}

// A CPLD byte the device refuses (it takes only 0xE7 here) is answered as an
// error to the control client and not recorded: the byte read back is the
// one the device took last, and the refused one is sent again when asked
// again.
TEST(DeviceSettings, ARefusedCpldByteIsNotRecorded)
{
    ProfileBus b(DuoProfile(kRoleMakerVendorID, 0x0810,
                            {.extra = "request type=0x40 request=0x49 value=0xE7 index=1 reply=ok\n"}),
                 kRoleMakerVendorID, 0x0810);
    ASSERT_NE(b.service, nullptr);
    task_t task = platform::iokit::test::CreateTask("control");
    const io_connect_t control = OpenConnection(UCT_CTRL, task);
    ASSERT_NE(control, 0u);
    struct Case {
        uint8_t value;
        bool taken;
        uint8_t held;
        bool sent;
    } cases[] = {{0, true, 0xE7, true}, {0x18, false, 0xE7, true}, {0x18, false, 0xE7, true}, {0, true, 0xE7, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.value));
        b.device->ClearRequests();
        JV_Dispatch set{};
        set.words[0] = EJV_SetCpldByte;
        set.bytes[4] = k.value;
        EXPECT_EQ(Command(control, set) == kIOReturnSuccess, k.taken);
        EXPECT_EQ(!b.device->Requests().empty(), k.sent);
        JV_Dispatch get{};
        get.words[0] = EJV_GetCpldByte;
        ASSERT_EQ(Command(control, get), kIOReturnSuccess);
        EXPECT_EQ(get.bytes[4], k.held);
    }
    EXPECT_EQ(IOServiceClose(control), kIOReturnSuccess);
    platform::iokit::test::ReleaseTask(task);
}

TEST(DeviceSettings, DigitalOutSelectorWithTheFlagTakesOnlyTheTwoOutputs)
{
    KarnDevice k({kSpecFeatureDigitalOutSelector}, "request type=0x40 request=0x49 reply=ok\n");
    ASSERT_NE(k.d, nullptr);
    k.d->setDigitalOutSelector(2);
    EXPECT_EQ(k.d->getZkExtData().mDigitalOutSelector, 0u);
    k.d->setDigitalOutSelector(1);
    EXPECT_EQ(k.d->getZkExtData().mDigitalOutSelector, 1u);
    EXPECT_EQ(k.b.device->Register(0x49, 2), 1);
}

TEST(DeviceSettings, VarnakDeviceNames)
{
    const uint16_t product = kVarnakFarlinkProducts[0];
    ProfileBus b(DuoProfile(kVarnakVendorID, product,
                            {.extra = "request type=0x40 request=0x01 value=0 index=0 length=32 reply=ok\n"}),
                 kVarnakVendorID, product);
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = *b.service->getDevice();
    const std::string name31(31, 'a'), name32(32, 'b');
    EXPECT_EQ(d.setVarnakDeviceName(name31.c_str()), kIOReturnSuccess);
    EXPECT_STREQ(d.mVarnakDeviceName, name31.c_str());
    EXPECT_EQ(d.setVarnakDeviceName(name32.c_str()), kIOReturnBadArgument);
    EXPECT_EQ(d.setVarnakDeviceName(""), kIOReturnBadArgument);
    EXPECT_EQ(d.setVarnakDeviceName(nullptr), kIOReturnBadArgument);
    EXPECT_STREQ(d.mVarnakDeviceName, name31.c_str());
}

TEST(DeviceSettings, AStalledVarnakNameIsReportedAndNotKept)
{
    const uint16_t product = kVarnakFarlinkProducts[0];
    ProfileBus b(DuoProfile(kVarnakVendorID, product), kVarnakVendorID, product);
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = *b.service->getDevice();
    EXPECT_NE(d.setVarnakDeviceName("Studio"), kIOReturnSuccess);
    EXPECT_EQ(d.mVarnakDeviceName[0], 0);
}

TEST(DeviceSettings, ReplugAndDeepSleepOnlyForTheFamily)
{
    KarnDevice k({});
    ASSERT_NE(k.d, nullptr);
    EXPECT_TRUE(k.d->sendDeepSleep());
    EXPECT_FALSE(k.d->sendReplugCommand()); // the device stalls it
    ProfileBus other(DuoProfile(kLayoutMakerVendorID, 0x0B01), kLayoutMakerVendorID, 0x0B01);
    ASSERT_NE(other.service, nullptr);
    other.device->ClearRequests();
    EXPECT_FALSE(other.service->getDevice()->sendDeepSleep());
    EXPECT_TRUE(other.device->Requests().empty());
}

TEST(DeviceSettings, ReadChannelsWhileStreamingBreakTheStreamLater)
{
    KarnDevice k({});
    ASSERT_NE(k.d, nullptr);
    QvDevice& d = *k.d;
    d.setReadChannels(4, 6);
    EXPECT_FALSE(d.mChannelsChanged);
    EXPECT_EQ(d.getCurrentSettings().iInChannels, 4u);
    d.m_bStreamingStarted = true;
    d.setReadChannels(2, 2);
    EXPECT_TRUE(d.mChannelsChanged);
    EXPECT_EQ(d.getCurrentSettings().iOutChannels, 2u);
    d.m_bStreamingStarted = false;
    d.mChannelsChanged = false;
}

TEST(DeviceSettings, MicrocontrollerCommands)
{
    ProfileBus b(DuoProfile(kRoleMakerVendorID, 0x0860,
                            {.extra = "request type=0x40 request=0x01 value=0xF0 index=0x1F0 reply=ok\n"
                                      "request type=0xC0 request=0x81 value=0xF0 index=0 reply=0xC0\n"}),
                 kRoleMakerVendorID, 0x0860);
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = *b.service->getDevice();
    b.device->ClearRequests();
    EXPECT_TRUE(d.sendPicCommand(picCommandForRate(32000)));
    const auto log = b.device->Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].data, std::vector<uint8_t>{194});
    EXPECT_EQ(log[1].setup.bRequest, 0x81);
    EXPECT_EQ(picCommandForRate(48000), XePicCommand::Rate48000);
    EXPECT_EQ(picCommandForRate(96000), XePicCommand::Rate44100);
    // Another device is not asked.
    KarnDevice k({});
    ASSERT_NE(k.d, nullptr);
    k.b.device->ClearRequests();
    EXPECT_FALSE(k.d->sendSetPicCommand(XePicCommand::PowerOn));
    EXPECT_TRUE(k.b.device->Requests().empty());
}

} // namespace

namespace {

// Class SET_CUR requests to endpoints: (endpoint, rate).
std::vector<std::pair<uint16_t, uint32_t>> RateSets(const sim::ProfileDevice& device)
{
    std::vector<std::pair<uint16_t, uint32_t>> out;
    for (const auto& r : device.Requests())
        if (r.setup.bmRequestType == 0x22 && r.setup.bRequest == 0x01 && r.data.size() == 3)
            out.emplace_back(r.setup.wIndex, uint32_t(r.data[0] | r.data[1] << 8 | r.data[2] << 16));
    return out;
}

TEST(DeviceSettings, RoutingRegisterDevicesRewriteTheirStatusByte)
{
    struct Case {
        uint16_t product;
        uint8_t status;
        uint16_t register2;
        std::vector<std::pair<uint16_t, uint16_t>> writes;
    } cases[] = {
        {0x0901, 0x02, 0x00, {{0x1A, 0}}}, // RR-A forces the routing bits
        {0x0901, 0x1A, 0x00, {}},          // and writes only a change
        {0x0902, 0x13, 0x10, {{0x12, 0}}}, // RR-B: routing kept, USB 1 bit cleared
        {0x0903, 0x0A, 0x10, {{0x12, 0}}}, // RR-C: routing from register 2, always written
        {0x0904, 0x12, 0x10, {{0x12, 0}}}, // RR-D: always written
    };
    for (const Case& c : cases) {
        char registers[128];
        std::snprintf(registers, sizeof registers, "register request=0x49 index=0 value=%u\n", c.status);
        DuoShape shape;
        shape.extra = registers;
        APISpecificFeatures record = KarnRecord({});
        ProfileBus b(DuoProfile(kRoutingMakerVendorID, c.product, shape), kRoutingMakerVendorID, c.product, &record);
        ASSERT_NE(b.service, nullptr);
        QvDevice& d = *b.service->getDevice();
        d.mRegisters[2] = c.register2;
        b.device->ClearRequests();
        (void)d.updateZkInputSelector(nullptr); // the writes it made are what the case checks
        std::vector<std::pair<uint16_t, uint16_t>> writes;
        for (const auto& r : b.device->Requests())
            if (r.setup.bmRequestType == 0x40 && r.setup.bRequest == 0x49)
                writes.emplace_back(r.setup.wValue, r.setup.wIndex);
        EXPECT_EQ(writes, c.writes) << std::hex << c.product << " " << int(c.status);
    }
}

TEST(DeviceSettings, ClockSelectStartUpPollEndsAtTheFirstTwo)
{
    ProfileBus b(DuoProfile(kRoleMakerVendorID, 0x0840,
                            {.extra = "request type=0xC0 request=0x85 value=1 index=1 reply=2\n"
                                      "request type=0x22 request=0x01 reply=ok\n"}),
                 kRoleMakerVendorID, 0x0840);
    ASSERT_NE(b.service, nullptr);
    // The start-up poll ended at the first answer of 2.
    size_t polls = 0;
    for (const auto& r : b.device->Requests())
        polls += r.setup.bRequest == 0x85;
    EXPECT_EQ(polls, 1u);
}

// The clock-select device's interfaces: output on 2 (endpoint 0x03), 3, and
// the analog and digital inputs on 4 and 5 (0x85, 0x86), each with
// alternates 1 to 3.
std::string ClockSelectProfile()
{
    char head[128];
    std::snprintf(head, sizeof head, "device vendor=0x%04X product=0x0840 release=0x0100 speed=full\n",
                  unsigned(kRoleMakerVendorID));
    std::string text = std::string(head) +
                       "configuration value=1 power=100\n"
                       "interface number=1 class=1 subclass=1\n";
    const struct {
        int number;
        const char* endpoint;
    } interfaces[] = {{2, "0x03"}, {3, nullptr}, {4, "0x85"}, {5, "0x86"}};
    for (const auto& i : interfaces) {
        const std::string n = std::to_string(i.number);
        text += "interface number=" + n + " class=1 subclass=2\n";
        for (int a = 1; a <= 3; ++a) {
            text += "interface number=" + n + " alternate=" + std::to_string(a) + " class=1 subclass=2\n";
            if (i.endpoint)
                text += std::string("format channels=2 bits=24 rates=44100,48000\nendpoint address=") + i.endpoint +
                        " type=iso sync=async size=300 interval=1\n";
        }
    }
    return text + "request type=0xC0 request=0x85 value=1 index=1 reply=2\n"
                  "request type=0x22 request=0x01 reply=ok\n";
}

// SET_INTERFACE to alternate 0 on interfaces 2, 3, 5, 4, 300 ms, then the
// alternate of the clock source (3 for the internal clock, 2 otherwise) on
// 2, 5 and 4 with 0 on 3, then the rate to each endpoint and 300 ms more.
TEST(DeviceSettings, ClockSelectSetInterfaceSequence)
{
    struct Case {
        uint32_t clockSource;
        uint16_t alternate;
    } const cases[] = {{0, 3}, {1, 2}};
    for (const Case& c : cases) {
        ProfileBus b(ClockSelectProfile(), kRoleMakerVendorID, 0x0840);
        ASSERT_NE(b.service, nullptr);
        QvDevice& d = *b.service->getDevice();
        d.getZkExtData().mClockSource = c.clockSource;
        d.getCurrentSettings().iFrequency = 48000;
        b.bus.SetCapture(true);
        b.device->ClearRequests();
        const uint64_t before = platform::clock::Now();
        d.initClockSelectDevice();
        const uint64_t waited = (platform::clock::Now() - before) / platform::clock::kNsPerMs;
        std::vector<std::pair<uint16_t, uint16_t>> selects; // interface, alternate
        for (const platform::usb::CapturedTransfer& t : b.bus.Captured())
            if (t.type == platform::usb::TransferType::Control && t.setup.bmRequestType == 0x01 &&
                t.setup.bRequest == 0x0B) {
                EXPECT_EQ(t.status, platform::usb::status::kSuccess);
                selects.emplace_back(t.setup.wIndex, t.setup.wValue);
            }
        const uint16_t a = c.alternate;
        EXPECT_EQ(selects, (std::vector<std::pair<uint16_t, uint16_t>>{
                               {2, 0}, {3, 0}, {5, 0}, {4, 0}, {2, a}, {3, 0}, {5, a}, {4, a}}))
            << c.clockSource;
        EXPECT_EQ(RateSets(*b.device),
                  (std::vector<std::pair<uint16_t, uint32_t>>{{0x03, 48000}, {0x85, 48000}, {0x86, 48000}}));
        EXPECT_GE(waited, 600u);
    }
}

// The sync-select device (the three-source interface) taking the input
// selector and sampling-frequency requests.
std::string SyncSelectProfile()
{
    return DuoProfile(kMonitorMatrixMakerVendorID, kThreeSourceProductID,
                      {.extra = "request type=0x21 request=0x01 reply=ok\n"
                                "request type=0x22 request=0x01 reply=ok\n"});
}

TEST(DeviceSettings, SyncSelectDeviceFollowsItsInputAndSyncChoice)
{
    ProfileBus b(SyncSelectProfile(), kMonitorMatrixMakerVendorID, kThreeSourceProductID);
    ASSERT_NE(b.service, nullptr);
    ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
    QvDevice& d = *b.service->getDevice();
    ASSERT_NE(d.m_pcInPipeIsoc, nullptr);
    ASSERT_NE(d.m_pcOutPipeIsoc, nullptr);
    DriverSM& sm = *d.getDriverSM();
    const uint32_t rate = d.getCurrentSettings().iFrequency;
    struct Case {
        uint8_t input, sync;
        bool digitalInput;
        uint32_t second; // the second rate sent to each side
    } cases[] = {{2, 2, true, 0}, {1, 1, false, rate}};
    for (const Case& c : cases) {
        // The choice as a client asks it (the device follows the controls
        // in force, never a client's block).
        XsDeviceControls wish = sm.mControls;
        wish.cIn.iSelector = c.input;
        wish.cSync.iCurrent = c.sync;
        ASSERT_TRUE(d.setSelectors(wish)) << int(c.input);
        b.device->ClearRequests();
        d.initDigitalSyncDevice();
        size_t selects = 0;
        for (const auto& r : b.device->Requests())
            selects += r.setup.bmRequestType == 0x21 && r.setup.wIndex == 0x0500 && r.data == std::vector<uint8_t>{2};
        EXPECT_EQ(selects, c.digitalInput ? 1u : 0u) << int(c.input);
        EXPECT_EQ(RateSets(*b.device), (std::vector<std::pair<uint16_t, uint32_t>>{
                                           {0x82, rate}, {0x82, c.second}, {0x01, rate}, {0x01, c.second}}))
            << int(c.sync);
    }
    b.service->unconfigureDevice(false);
}

// A new sync choice restarts the sync-select device while it streams: the
// stream stops, its request blocks end (those the bus still holds go with
// their completions), the device is configured again and streams with new
// blocks, and the clients hear of the new configuration.
TEST(DeviceSettings, SyncChoiceRestartEndsTheBlocksAndStreamsAgain)
{
    ProfileBus b(SyncSelectProfile(), kMonitorMatrixMakerVendorID, kThreeSourceProductID);
    ASSERT_NE(b.service, nullptr);
    ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
    QvDevice& d = *b.service->getDevice();
    DriverSM& sm = *d.getDriverSM();
    sm.bIsConfigured = 1u;
    const auto run = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            b.bus.Step(1);
            d.mRTThread.step();
        }
    };
    d.startStreaming();
    ASSERT_TRUE(d.m_bStreamingStarted);
    run(60);
    StateChanges changes;
    changes.Listen(b.service);
    platform::log::Capture log;
    XsDeviceControls wish = sm.mControls;
    ASSERT_NE(wish.cSync.iCurrent, 2);
    wish.cSync.iCurrent = 2;
    EXPECT_TRUE(d.setSelectors(wish)); // blocks of the old stream are still on the bus
    EXPECT_TRUE(log.Contains("QvDevice::terminateIsocRBs()"));
    EXPECT_TRUE(log.Contains("done"));
    EXPECT_EQ(sm.mControls.cSync.iCurrent, 2);
    ASSERT_TRUE(d.m_bStreamingStarted);
    bool newConfig = false;
    for (const JV_StateChange& c : changes.received)
        newConfig = newConfig || c.code == uint32_t(STC_NewConfig);
    EXPECT_TRUE(newConfig);
    const uint64_t before = static_cast<AudioSM*>(d.mcAudioSM_In.getBytes())->getFramePos();
    run(60);
    EXPECT_TRUE(d.m_bStreamingStarted);
    EXPECT_GT(static_cast<AudioSM*>(d.mcAudioSM_In.getBytes())->getFramePos(), before);
    uint32_t queued = 0;
    for (QvIsocRB* rb : d.mIsocIn.mRBs)
        queued += rb && rb->isInUse() ? 1 : 0;
    EXPECT_EQ(queued, 3u);
    d.stopStreaming(true);
    b.service->unconfigureDevice(false);
    b.bus.DeliverCompletions();
}

} // namespace

namespace {

TEST(DeviceSettings, RoutingChannelConfigurationFromRegisterTwo)
{
    struct Case {
        uint16_t product;
        uint8_t register2;
        uint8_t mixerMode;
        uint8_t routingByte;
        int inputs, outputs; // RR-B only; 0: not changed
    } cases[] = {
        {0x0901, 0x10, 0, 0x10, 0, 0}, // RR-A, no mixer: the default routing part
        {0x0901, 0x00, 1, 0x10, 0, 0},
        {0x0902, 0x10, 0, 0x10, 2, 2}, // RR-B
        {0x0902, 0x08, 1, 0x34, 4, 6},
        {0x0902, 0x00, 2, 0x24, 6, 4}, // pairs of 0x34: 0, 1, 3 -> 2
        {0x0903, 0x00, 2, 0x34, 0, 0}, // RR-C
        {0x0904, 0x10, 2, 0x04, 0, 0}, // RR-D: its first read drops bit 4
    };
    for (const Case& c : cases) {
        char registers[160];
        std::snprintf(registers, sizeof registers,
                      "request type=0xC0 request=0x49 value=0 index=1 reply=%u\n"
                      "request type=0x40 request=0x4D reply=ok\n",
                      c.register2);
        DuoShape shape;
        shape.extra = registers;
        ProfileBus b(DuoProfile(kRoutingMakerVendorID, c.product, shape), kRoutingMakerVendorID, c.product);
        ASSERT_NE(b.service, nullptr);
        QvDevice& d = *b.service->getDevice();
        b.device->ClearRequests();
        d.readRoutingChannelConfig();
        const std::string at = std::to_string(c.product) + "/" + std::to_string(c.register2);
        EXPECT_EQ(d.mOutMixerMode, c.mixerMode) << at;
        EXPECT_EQ(d.mRoutingBlock[56], c.routingByte) << at;
        if (c.inputs) {
            EXPECT_EQ(d.getCurrentSettings().iInChannels, uint32_t(c.inputs)) << at;
            EXPECT_EQ(d.getCurrentSettings().iOutChannels, uint32_t(c.outputs)) << at;
        }
        const auto log = b.device->Requests();
        ASSERT_FALSE(log.empty()) << at;
        EXPECT_EQ(log.back().setup.bRequest, 0x4D) << at;
        EXPECT_EQ(log.back().data.size(), 64u) << at;
    }
}

} // namespace
