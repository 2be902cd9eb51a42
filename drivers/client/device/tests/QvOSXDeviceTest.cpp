// The library's device object against the kernel service stub, for what the
// real driver cannot be made to do: descriptions of any layout and maker
// served in chunks of any length, a kernel that never finishes configuring,
// refused state blocks and requests, control replies of a chosen length,
// state changes sent on demand and exact request logs. Set-up, removal and
// audio on the real driver are tested on the full-stack rig
// (OnTheDriverTest, drivers/client/api/tests/LibraryEndToEndTest).
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/testing/APIDeviceInfoBuilder.h"
#include "drivers/tools/OSXAsioRegistry.h"
#include "platform/system/DarwinRelease.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kernelstub;
namespace clk = platform::clock;

// A stub service serving `info`, whose Req_UserConfigChanged answers `mixerMode`.
int PublishServing(const APIDeviceInfo* info, uint8_t mixerMode = 0)
{
    // What is not set here keeps its ServiceSetup default; a test that needs a chunk limit, a
    // product name or a refused state block fills a setup of its own.
    ServiceSetup setup;
    setup.deviceInfo = info;
    setup.mixerMode = mixerMode;
    return PublishService(setup);
}

// Notes the name of each callback, so that a test can ask whether it came. A removal is reported
// from the device's IO thread while the test thread reads, so the list and the thread id are used
// under mLock.
class RecordingClient : public DeviceManagerClient {
public:
    void deviceAdded(OSXManagedDevice*) override { record("added"); }
    void deviceRemoved(OSXManagedDevice*) override
    {
        // Must come before the lock below: record() takes mLock itself, and a std::mutex locked
        // twice by one thread would hang the IO thread.
        record("removed");
        std::lock_guard lock(mLock);
        // Set under the lock and before the notify, so that waitRemoved() either sees the id in
        // its first check or is woken to look again.
        mRemovedOn = std::this_thread::get_id();
        mChanged.notify_all();
    }
    void onFramesizeChanged(OSXManagedDevice*) override { record("framesize"); }
    void onLatencyChanged(OSXManagedDevice*) override { record("latency"); }
    void onFormatChanged(OSXManagedDevice*) override { record("format"); }
    void onFrequencyChanged(OSXManagedDevice*) override { record("frequency"); }
    void onVolumeChanged(OSXManagedDevice*) override { record("volume"); }
    void onMuteChanged(OSXManagedDevice*) override { record("mute"); }
    void onMonitorChanged(OSXManagedDevice*) override { record("monitor"); }
    void onDataSourceChanged(OSXManagedDevice*) override { record("datasource"); }
    void onDeviceStopped(OSXManagedDevice*) override { record("stopped"); }
    void onOtherClientAttached(OSXManagedDevice*, int, int) override { record("attached"); }
    void onOtherClientDetached(OSXManagedDevice*, int) override { record("detached"); }
    void onJV_StateChange(OSXManagedDevice*, const JV_StateChange*) override { record("statechange"); }
    void onClockSourceChanged(OSXManagedDevice*) override { record("clocksource"); }

    void record(const char* what)
    {
        std::lock_guard lock(mLock);
        mEvents.push_back(what);
    }
    // Tells only that the callback came at least once since the last clear(), not how often or in
    // what order.
    bool saw(const std::string& what)
    {
        std::lock_guard lock(mLock);
        return std::find(mEvents.begin(), mEvents.end(), what) != mEvents.end();
    }
    void clear()
    {
        std::lock_guard lock(mLock);
        mEvents.clear();
    }
    // Blocks until a removal was reported (no clock involved).
    std::thread::id waitRemoved()
    {
        std::unique_lock lock(mLock);
        // The default id stands for "no removal yet". The predicate also covers a removal that was
        // reported before the wait began, which then returns at once.
        mChanged.wait(lock, [this] { return mRemovedOn != std::thread::id(); });
        return mRemovedOn;
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;
    // Keeps its value until a test resets it; clear() empties the events only. Whoever waits for a
    // second removal has to set it back to the default id first.
    std::thread::id mRemovedOn;
};

// A description the kernel serves: 16-bit stereo out on interface 1 and in
// on interface 2, with a recognisable last byte.
APIDeviceInfo SynthInfo(bool routing = false, uint16_t vendor = kMorvexVendorID, uint16_t product = kTalvoZNProductID)
{
    drivercommon::test::APIDeviceInfoBuilder builder(vendor, product, 0x0100);
    // Alternate 0 of both streaming interfaces has no channels, alternate 1 has 16 bits and two
    // channels. Endpoint 0x01 is an output and 0x82 an input, since the top bit of a USB endpoint
    // address gives the direction.
    builder.configuration()
        .interface(0, 1)
        .interface(1).alternate(0, 0, 0).alternate(1, 16, 2).rates({44100, 48000, 96000}).endpoint(0x01, 392)
        .interface(2).alternate(0, 0, 0).alternate(1, 16, 2).rates({44100, 48000, 96000}).endpoint(0x82, 392);
    if (routing)
        builder.feature(kSpecFeatureRouting);
    APIDeviceInfo info = builder.info();
    info.features.reserved376[3] = 0x5A; // the last byte of the record
    return info;
}

// A test publishes its services itself and then gets a device in one of two ways: Make() gives one
// without a manager, on which the test calls init(), while StartManager() lets discovery create it
// and set it up.
class QvOSXDeviceTest : public ServiceFixture {
protected:
    void SetUp() override { ServiceFixture::SetUp(); }
    void TearDown() override
    {
        // The manager goes before the base class tears down its part, and while mClient, which it
        // reports to, still exists.
        mManager.reset();
        // Undone here and not in the test body, because a failed ASSERT leaves the body early and
        // would carry the release into the next test.
        platform::darwin::SetRelease(nullptr);
        ServiceFixture::TearDown();
    }

    // A device object for the first service, made the way the manager makes one.
    std::unique_ptr<QvOSXDevice, void (*)(QvOSXDevice*)> Make()
    {
        // The device is returned without init(), since several tests expect the set-up to fail or
        // measure it.
        io_service_t service = FirstService();
        auto* device = new QvOSXDevice(nullptr, &mClient, service, nullptr);
        // This reference belongs to the returned pointer, and its deleter gives it back. The
        // object therefore ends through its reference count and is never deleted directly.
        device->incReferences();
        EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
        return {device, [](QvOSXDevice* d) { d->decReferences(); }};
    }

    // Services have to be published before this call: the tests read the device count right after
    // it, without pumping, and expect the device to be listed and set up.
    void StartManager()
    {
        mManager = std::make_unique<OSXDeviceManager>(
            nullptr, mClient, false,
            [](void* plugIn, DeviceManagerClient* client, io_service_t service, OSXDeviceManager* manager) {
                return static_cast<OSXManagedDevice*>(new QvOSXDevice(plugIn, client, service, manager));
            });
    }
    // The cast holds because the factory above makes nothing but QvOSXDevice objects. The pointer
    // carries no reference of its own, so a test that looks at a device after its removal takes
    // copyDevice() instead.
    QvOSXDevice* Listed(int index) { return static_cast<QvOSXDevice*>(mManager->getDevice(index)); }

    // The removal is reported from the device's IO thread, which then drops
    // the list's reference; the test's own reference ends the device.
    void ExpectRemovedByIOThread(OSXManagedDevice* held)
    {
        ASSERT_NE(held, nullptr);
        EXPECT_NE(mClient.waitRemoved(), std::this_thread::get_id());
        // The report comes before the list's reference is dropped, so having seen the report is
        // not enough. The loop ends when the caller's reference is the only one left.
        while (held->getReferences() != 1)
            std::this_thread::yield();
        EXPECT_EQ(mManager->getCountDevices(), 0);
        // State 0 means that the IO thread has stopped; after a set-up it is 2. The state can
        // still be read because the caller's reference keeps the object, which is why that
        // reference is dropped last.
        EXPECT_EQ(static_cast<QvOSXDevice*>(held)->mThreadState.load(), 0u);
        held->decReferences();
    }

    // Counts over everything the service has logged since it was published, the requests of the
    // set-up included.
    static size_t Count(const std::vector<uint32_t>& requests, uint32_t code)
    {
        return size_t(std::count(requests.begin(), requests.end(), code));
    }

    platform::test::TempRoot mRoot;
    clk::ScopedVirtual mClock{clk::kNsPerSec, true}; // sleeping moves the clock
    RecordingClient mClient;
    std::unique_ptr<OSXDeviceManager> mManager;
    // A member and not a local, because ServiceSetup takes its address and the service goes on
    // serving from it while the test runs.
    APIDeviceInfo mInfo = SynthInfo();
};

TEST_F(QvOSXDeviceTest, DiscoveredServiceIsSetUpWithDescriptionNamesStoreAndCommons)
{
    ServiceSetup setup;
    setup.deviceInfo = &mInfo;
    const int service = PublishService(setup);
    DriverSM* sm = StateBlock(service);
    // Written before the manager starts, because the set-up takes over the settings it finds in
    // the state block. The 48000 shows up again below in the true channels and in the requested
    // settings.
    sm->mChannelSettings.iFrequency = 48000;
    sm->mChannelSettings.iInChannels = 2;
    sm->mChannelSettings.iOutChannels = 2;
    StartManager();

    ASSERT_EQ(mManager->getCountDevices(), 1);
    QvOSXDevice* device = Listed(0);
    EXPECT_TRUE(mClient.saw("added"));
    EXPECT_TRUE(device->isDeviceOpen());
    // Names the members of the JvAudioPluginClassCommons base explicitly; the set-up has to have
    // filled them with the block and with the identity the service gave this client.
    EXPECT_NE(device->JvAudioPluginClassCommons::m_pDriverSM, nullptr);
    EXPECT_EQ(device->JvAudioPluginClassCommons::mClientID, ClientIdentity(service));
    EXPECT_STREQ(device->mVendorName, "Morvex");
    EXPECT_STREQ(device->mDeviceName, "Morvex Talvo ZN (Bit Accurate)");
    EXPECT_STREQ(device->mDeviceUID, "VID_7E4D_PID_0101_BUS_00000001");
    EXPECT_EQ(device->mDeviceInfo.idProduct, kTalvoZNProductID);
    EXPECT_EQ(device->mDeviceInfo.configurations[0].interfaces[2].alternates[1].streaming.bNrChannels, 2);
    // 386 chunks of 256 bytes cover 98816 of the 98964 bytes, so this last byte comes with the
    // final chunk, which brings the remaining 148.
    EXPECT_EQ(device->mDeviceInfo.features.reserved376[3], 0x5A); // every chunk arrived
    EXPECT_EQ(device->mVarnakDeviceUID, kStubVarnakUID);
    EXPECT_EQ(device->mHogID, -1);
    EXPECT_NE(device->mpRegistry, nullptr);
    EXPECT_NE(device->mpRegistryPrefs, nullptr);
    EXPECT_EQ(device->m_cTrueChannels.iFrequency, 48000u);
    EXPECT_EQ(device->mRequestedSettings.iFrequency, 48000u);
    EXPECT_EQ(device->mFrameSize.get(), QvOSXDevice::kDefaultFrameSize);
    EXPECT_EQ(device->mOutWriteAhead, 896u); // the latencies of 48 kHz and 256 frames
    // The IO thread is running; a closed device shows 0 here.
    EXPECT_EQ(device->mThreadState.load(), 2u);
    EXPECT_EQ(device->getOSXDeviceManager(), mManager.get());
    EXPECT_EQ(device->mAsyncPort, mManager->getNotifyPort());
    // A 98964-byte description takes 387 requests of 256 bytes.
    EXPECT_EQ(Count(Requests(service), Req_GetAPIDeviceInfo), 387u);
    // The caller owns the returned dictionary and has to release it. The test goes on after a
    // null, and CFRelease must not be given one.
    CFDictionaryRef properties = device->getProperties();
    EXPECT_NE(properties, nullptr);
    if (properties)
        CFRelease(properties);
}

TEST_F(QvOSXDeviceTest, DeviceNameFollowsTheDarwinReleaseAndTheProductNameQuirk)
{
    struct Case {
        const char* release;
        bool productNamed;
        const char* name;
    };
    // The addition to the name starts with release 13: 12.6.0 gives the plain name and 13.0.0 the
    // longer one. A product-named device takes the driver's product name and has its own spelling
    // of the addition.
    const Case cases[] = {
        {"12.6.0", false, "Morvex Talvo ZN"},
        {"13.0.0", false, "Morvex Talvo ZN (Bit Accurate)"},
        {"12.6.0", true, "Ostrel 2"},
        {"19.6.0", true, "Ostrel 2_Bit_Accurate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.release) + (c.productNamed ? " product named" : ""));
        // Set before the device is made, since the name is composed from the release during the
        // set-up.
        platform::darwin::SetRelease(c.release);
        APIDeviceInfo info = c.productNamed ? SynthInfo(false, kProductNamedDevices[1].idVendor,
                                                        kProductNamedDevices[1].idProduct)
                                            : SynthInfo();
        ServiceSetup setup;
        setup.deviceInfo = &info;
        // Given in every round, so the first two cases also show that a device outside the
        // product-named table ignores it.
        setup.productName = "Ostrel 2";
        PublishService(setup);
        {
            // The inner block ends the device before its service is removed, and while the
            // description of this round still exists.
            auto device = Make();
            ASSERT_TRUE(device->init());
            EXPECT_STREQ(device->mDeviceName, c.name);
        }
        // Without this the next round's Make() could pick up this round's service, because it
        // takes the first one. Pump() then delivers the notices that the removal left waiting.
        RemoveAllServices();
        Pump();
    }
}

TEST_F(QvOSXDeviceTest, SetUpWaitsForTheKernelConfigurationAndGivesUpAfterFiftyTries)
{
    ServiceSetup setup;
    setup.deviceInfo = &mInfo;
    setup.configured = false;
    PublishService(setup);
    auto device = Make();
    // Taken after Make(), so that only init() is measured.
    const uint64_t start = clk::Now();
    EXPECT_FALSE(device->init());
    // 50 tries with 500 ms after each are 25 seconds, all of them on the virtual clock, which
    // sleeping moves. The exact comparison also shows that giving up adds no other wait.
    EXPECT_EQ(clk::Now() - start, 50 * 500 * clk::kNsPerMs);
}

TEST_F(QvOSXDeviceTest, DescriptionReadingEndsOnShortChunksAndFailsOnRefusal)
{
    struct Case {
        const char* what;
        uint32_t chunkLimit;
        bool refuse;
        bool result;
        size_t requests;
    };
    // An answer of 100 bytes to a request for 256 is read as the end of the description, and the
    // set-up goes on with what it has. A refusal ends the set-up at once: the count of 1 shows
    // that the chunk is not asked for again.
    const Case cases[] = {
        {"a short chunk ends the reading", 100, false, true, 1},
        {"a refused chunk fails the set-up", 0, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceSetup setup;
        setup.deviceInfo = &mInfo;
        setup.chunkLimit = c.chunkLimit;
        const int service = PublishService(setup);
        // Needs the published service's number, and has to be in place before init() asks for the
        // first chunk.
        if (c.refuse)
            FailRequest(service, Req_GetAPIDeviceInfo);
        {
            auto device = Make();
            EXPECT_EQ(device->init(), c.result);
            EXPECT_EQ(Count(Requests(service), Req_GetAPIDeviceInfo), c.requests);
            if (c.refuse) {
                EXPECT_EQ(device->mThreadState.load(), 0u); // closed with the IO thread stopped
            }
        }
        RemoveAllServices();
        Pump();
    }
}

// The set-up's own waits hold no request record: while it sleeps the pause
// before asking a mixer-mode device for its mode, or the detach pause of the
// close that follows a refused description chunk, another thread's request
// is answered. Before, both waits were made with the record held.
TEST_F(QvOSXDeviceTest, TheSetUpWaitsWithTheRequestRecordFree)
{
    struct Case {
        const char* what;
        bool mixerModeDevice;
        bool refuseDescription;
        uint64_t pauseMs; // the set-up's first wait on the clock
        bool result;
    };
    const Case cases[] = {
        {"the pause before asking the mixer mode", true, false, 200, true},
        {"the detach pause of the close after a refused chunk", false, true, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const APIDeviceInfo info = c.mixerModeDevice ? SynthInfo(false, kMixerModeChannelsDevice.idVendor,
                                                                 kMixerModeChannelsDevice.idProduct)
                                                     : mInfo;
        const int service = PublishServing(&info);
        if (c.refuseDescription)
            FailRequest(service, Req_GetAPIDeviceInfo);
        {
            auto device = Make();
            clk::SetSleepAdvances(false); // the set-up stays in its wait until the test moves the clock
            // The clock stands still from here on, so the set-up's first timed wait must end at
            // exactly this time, for the first case 200 ms from now. That is how the loop below
            // recognises it.
            const uint64_t wake = clk::Now() + c.pauseMs * clk::kNsPerMs;
            // Starts as the opposite of what is expected, so the check at the end passes only if
            // init() has really returned the right answer.
            bool result = !c.result;
            std::atomic<bool> done{false};
            std::thread setUp([&] {
                result = device->init();
                done = true;
            });
            while (clk::NextWake() != wake && !done.load()) // every other wait has no wake time
                std::this_thread::yield();
            // An EXPECT and not an ASSERT: leaving the function here would destroy a thread that
            // was not joined, which ends the whole program.
            EXPECT_FALSE(done.load()) << "the set-up never waited";
            // Tried and not waited for, so that a record held by the sleeping set-up gives a
            // failed check and not a test that hangs.
            const bool recordFree = device->dispatchLock().try_lock();
            if (recordFree) { // asked only when free: a held record would keep this thread waiting for good
                // The lock was only a probe. The next line makes a complete request from this
                // thread while the set-up is still asleep.
                device->dispatchLock().unlock();
                EXPECT_EQ(device->getVersionUSB(), kDriverVersionWord);
            }
            // Switched back before the clock is moved. The other way round, the set-up could wake
            // and enter its next wait while sleeping does not yet move the clock, and the join
            // would never return.
            clk::SetSleepAdvances(true);
            clk::Advance(clk::kNsPerSec);
            // Only after the join may result be read, since it is a plain bool written by the
            // other thread.
            setUp.join();
            EXPECT_TRUE(recordFree) << "the set-up held the request record while it waited";
            EXPECT_EQ(result, c.result);
        }
        RemoveAllServices();
        Pump();
    }
}

TEST_F(QvOSXDeviceTest, SetUpFailsWithoutTheStateBlock)
{
    ServiceSetup setup;
    // No description is given, because the set-up ends at the missing block before it would read
    // one.
    setup.refuseStateBlock = true;
    PublishService(setup);
    auto device = Make();
    platform::log::Capture log;
    EXPECT_FALSE(device->init());
    EXPECT_TRUE(log.Contains("Could not open device - exit"));
    EXPECT_FALSE(device->isDeviceOpen());
}

TEST_F(QvOSXDeviceTest, ControlRequestsAreCheckedFilledAndAnswered)
{
    struct Case {
        const char* what;
        EDirection direction;
        int length;
        uint32_t replyLength;
        bool result;
        bool sent;
        int copied; // bytes of the kernel's answer in the caller's buffer
    };
    // 128 bytes is the most a request carries, so 129 is turned down before anything is sent. An
    // answer of 200 bytes for a 16-byte buffer is different: the request has gone out, but the
    // call fails and copies nothing.
    const Case cases[] = {
        {"too long", kDirectionOut, 129, 0, false, false, 0},
        {"longest out", kDirectionOut, 128, 0, true, true, 0},
        {"in", kDirectionIn, 16, 4, true, true, 4},
        {"answer longer than the buffer", kDirectionIn, 16, 200, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceSetup setup;
        setup.deviceInfo = &mInfo;
        setup.controlReplyLength = c.replyLength;
        const int service = PublishService(setup);
        {
            auto device = Make();
            ASSERT_TRUE(device->init());
            // Large enough for the refused case too, so that its length of 129 describes a real
            // buffer.
            char data[129];
            std::memset(data, 0x11, sizeof data);
            // Request and index are wider than their fields on purpose: 0x1A3 is sent as 0xA3 and
            // 0x56789 as 0x6789, while 0x1234 fits and stays whole.
            EXPECT_EQ(device->deviceRequest(c.direction, kLevelVendor, kRecipientInterface, 0x1A3, 0x1234, 0x56789,
                                            c.length, data),
                      c.result);
            EXPECT_EQ(Count(Requests(service), Req_stdOrVendorRequest), c.sent ? 1u : 0u);
            if (c.sent) {
                const OSXControlRequest sent = LastRecord(service, Req_stdOrVendorRequest).body.control;
                EXPECT_EQ(sent.direction, uint32_t(c.direction));
                // The type is sent in its place within the USB request type byte: vendor is 2, and
                // 2 shifted left by 5 is 64. The recipient, interface, is 1.
                EXPECT_EQ(sent.type, 64u);
                EXPECT_EQ(sent.recipient, 1u);
                EXPECT_EQ(sent.bRequest, 0xA3u);
                EXPECT_EQ(sent.wValue, 0x1234);
                EXPECT_EQ(sent.wIndex, 0x6789);
                EXPECT_EQ(sent.length, uint32_t(c.length));
                if (c.direction == kDirectionOut) {
                    // Index 127 is the last byte of the longest request, so the whole buffer was
                    // copied into the record.
                    EXPECT_EQ(sent.data[127], 0x11);
                }
            }
            // The stub answers with 0xA5 bytes over the 0x11 filling. With an answer of 4 bytes,
            // indexes 0 to 3 change and 4 to 15 must not. The cast is needed because a signed char
            // would turn 0xA5 into -91.
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(uint8_t(data[i]), i < c.copied ? 0xA5 : 0x11) << i;
        }
        RemoveAllServices();
        Pump();
    }
}

TEST_F(QvOSXDeviceTest, PrivateDataCommandsReportTheKernelsRefusal)
{
    ServiceSetup setup;
    setup.deviceInfo = &mInfo;
    const int service = PublishService(setup);
    // Refuses single commands and not the dispatch request as a whole, so the set-up below still
    // succeeds.
    FailCommand(service, EJV_GetPrivateDataClient);
    FailCommand(service, EJV_SetPrivateDataClient);
    auto device = Make();
    ASSERT_TRUE(device->init());
    // The getter has no separate error result; a refusal comes back as all ones.
    EXPECT_EQ(device->getPrivateDataClient(), 0xFFFFFFFFu);
    EXPECT_FALSE(device->setPrivateDataClient(3));
}

TEST_F(QvOSXDeviceTest, ConfigurationHookWritesTheSettingsAndAsksTheKernel)
{
    struct Case {
        const char* what;
        uint32_t storedRate; // 0: none stored
        uint32_t frequency;
        uint32_t inChannels;
    };
    const Case cases[] = {
        {"no stored rate", 0, 44100, 2}, // first: the store keeps what later cases set
        {"stored rate", 48000, 48000, 2},
        {"high rate on a full-speed bus keeps the outputs only", 96000, 96000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int service = PublishServing(&mInfo);
        {
            auto device = Make();
            ASSERT_TRUE(device->init());
            // Stored after the set-up and before the hook, so the rate checked below can only have
            // been picked up by the hook itself.
            if (c.storedRate) {
                EXPECT_TRUE(device->mpRegistry->setSampleRate(c.storedRate));
            }
            device->usbConfigureDevice();
            // The log covers the set-up as well, so one request in all means that init() did not
            // ask the kernel to configure.
            EXPECT_EQ(Count(Requests(service), Req_ConfigureDevice), 1u);
            const JvChannelSettings& settings = StateBlock(service)->mChannelSettings;
            EXPECT_EQ(settings.iFrequency, c.frequency);
            // At 96000 the inputs are given up, 0 channels, while the outputs keep their two
            // channels of 16 bits. The lower rates keep both directions.
            EXPECT_EQ(settings.iInChannels, c.inChannels);
            EXPECT_EQ(settings.iOutChannels, 2u);
            EXPECT_EQ(settings.iOutResolution, 16u);
            EXPECT_EQ(settings.uConfiguration, 0u);
        }
        RemoveAllServices();
        Pump();
    }
}

TEST_F(QvOSXDeviceTest, MappingAnswersTheRingsAndRefusesOtherTypesAndSizes)
{
    ServiceSetup setup;
    setup.deviceInfo = &mInfo;
    PublishService(setup);
    auto device = Make();
    ASSERT_TRUE(device->init());
    void* in = device->mapSharedMemory(SMT_AUDIO_IN, sizeof(AudioSM));
    EXPECT_NE(in, nullptr);
    // Mapping only returns the address. The test puts it into the member itself so that
    // unmapSharedMemory() has something to clear.
    device->mpAudioSM_In = static_cast<AudioSM*>(in);
    // Eight bytes short of the ring is refused although the type is right; the next line has the
    // right size and a type that is not served.
    EXPECT_EQ(device->mapSharedMemory(SMT_AUDIO_OUT, sizeof(AudioSM) - 8), nullptr);
    EXPECT_EQ(device->mapSharedMemory(SMT_AS_AUDIO_IN, sizeof(AudioSM)), nullptr);
    device->unmapSharedMemory();
    EXPECT_EQ(device->mpAudioSM_In, nullptr);
}

TEST_F(QvOSXDeviceTest, KernelEventsReachTheirHandling)
{
    ServiceSetup setup;
    setup.deviceInfo = &mInfo;
    const int service = PublishService(setup);
    StartManager();
    ASSERT_EQ(mManager->getCountDevices(), 1);
    QvOSXDevice* device = Listed(0);

    struct Case {
        uint32_t code;
        const char* reported;
    };
    const Case cases[] = {
        {STC_ChangeVolume, "volume"},   {STC_ChangeMute, "mute"},           {STC_ChangeMonitor, "monitor"},
        {STC_ChangeDataSource, "datasource"}, {STC_ClientAttached, "attached"}, {STC_ClientDetached, "detached"},
        {STC_StreamResumedAfterWake, "statechange"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        // Empties the list for each case, so that a callback from the set-up or from an earlier
        // code cannot pass for this one.
        mClient.clear();
        Announce(service, c.code, 2);
        Pump();
        EXPECT_TRUE(mClient.saw(c.reported));
    }

    // Messages of another type, of another size and without record are ignored.
    mClient.clear();
    platform::log::Capture log;
    // A valid record at first, so the first call is ignored for its message type alone. Changing
    // the size then leaves that as the only thing wrong in the second call.
    JV_StateChange bad = JV_StateChange::make(STC_ChangeVolume, 0, 0, 0);
    device->onServiceInterest(0, 0x1234, &bad);
    bad.size = 20;
    device->onServiceInterest(0, kStateChangeMessage, &bad);
    device->onServiceInterest(0, kStateChangeMessage, nullptr);
    EXPECT_TRUE(mClient.mEvents.empty());
    EXPECT_TRUE(log.Contains("pJV_StateChange->size != sizeof(JV_StateChange) "));
    EXPECT_TRUE(log.Contains("pJV_StateChange is NULL"));

    // Firmware-update mode removes the device from the library; the IO
    // thread, still running, finishes the removal.
    OSXManagedDevice* held = mManager->copyDevice(0);
    Announce(service, STC_FirmwareUpdateMode);
    Pump();
    // The reference was taken before the announcement, since afterwards the list may already have
    // let go of the device.
    ExpectRemovedByIOThread(held);
}

TEST_F(QvOSXDeviceTest, NewConfigurationFromTheKernelIsTakenAndReported)
{
    const int service = PublishServing(&mInfo);
    DriverSM* sm = StateBlock(service);
    // In place before the manager starts, so the device begins at 44100 and the later change is a
    // change of rate only, with two 16-bit channels each way before and after.
    sm->mChannelSettings = {44100, 2, 16, 2, 16, 0};
    StartManager();
    ASSERT_EQ(mManager->getCountDevices(), 1);
    QvOSXDevice* device = Listed(0);
    EXPECT_EQ(device->m_cTrueChannels.iFrequency, 44100u);

    // Another client configured the device for 48 kHz: the same shape at a
    // new rate is taken, reported and kept as the stored rate.
    mClient.clear();
    // Changes the shared block only; the device takes it up when the announcement below is pumped
    // to it.
    sm->mChannelSettings.iFrequency = 48000;
    Announce(service, STC_NewConfig);
    Pump();
    EXPECT_EQ(device->m_cTrueChannels.iFrequency, 48000u);
    EXPECT_TRUE(mClient.saw("format"));
    uint32_t stored = 0;
    // Read back from the device's own registry, the place from which usbConfigureDevice() takes
    // the rate for a later configuration.
    EXPECT_TRUE(device->mpRegistry->getSampleRate(stored));
    EXPECT_EQ(stored, 48000u);
}

TEST_F(QvOSXDeviceTest, TerminatedServiceIsRemovedFromTheEndingIOThread)
{
    ServiceSetup setup;
    setup.deviceInfo = &mInfo;
    const int service = PublishService(setup);
    StartManager();
    ASSERT_EQ(mManager->getCountDevices(), 1);
    // Keeps the object alive past its removal, so that its thread state and reference count can
    // still be read.
    OSXManagedDevice* held = mManager->copyDevice(0);
    TerminateService(service);
    Pump();
    ExpectRemovedByIOThread(held);
}

TEST_F(QvOSXDeviceTest, TerminatedServiceWithoutOtherReferenceIsDeletedByItsEndingIOThread)
{
    // The list holds the only reference: the IO thread's removal deletes the
    // device while the thread that stopped it may still be returning.
    for (int round = 0; round < 20; ++round) {
        ServiceSetup setup;
        setup.deviceInfo = &mInfo;
        const int service = PublishService(setup);
        StartManager();
        ASSERT_EQ(mManager->getCountDevices(), 1);
        // The id of the previous round would otherwise satisfy waitRemoved() at once, before this
        // round's removal has been reported.
        mClient.mRemovedOn = {};
        TerminateService(service);
        Pump();
        // Only the client and the manager are asked here; the device itself may already be deleted
        // and must not be touched.
        EXPECT_NE(mClient.waitRemoved(), std::this_thread::get_id());
        EXPECT_EQ(mManager->getCountDevices(), 0);
        // Ends this round's manager before its service goes; the next round starts a new one.
        mManager.reset();
        RemoveAllServices();
        Pump();
    }
}

TEST_F(QvOSXDeviceTest, RoutingIsRestoredAtSetUpAndKeptAtDestructionOnlyWithTheRoutingFeature)
{
    {
        // A store of its own in a block of its own, written out and closed before a device is
        // made, so the set-up finds the value 9 for the pair 0, 1.
        OSXAsioRegistry store(JvAudioPluginClassCommons::getIDRoot());
        EXPECT_TRUE(store.setRouting(0, 1, 9));
        EXPECT_TRUE(store.store());
    }
    // The round without routing has to come first. The other one leaves a value for the pair 1, 2
    // in the store when its device ends, and the check for an absent value would then fail.
    for (bool routing : {false, true}) {
        SCOPED_TRACE(routing ? "routing" : "no routing");
        APIDeviceInfo info = SynthInfo(routing);
        const int service = PublishServing(&info);
        platform::log::Capture log;
        {
            auto device = Make();
            ASSERT_TRUE(device->init());
            // Restoring is the last command the set-up dispatches when the description has the
            // feature, so the latest record tells whether it happened.
            const JV_Dispatch last = LastRecord(service, Req_Dispatch).body.dispatch;
            EXPECT_EQ(last.command() == EJV_SetRouting, routing);
            EXPECT_EQ(log.Contains("init: mpRegistry->getRouting(0,1,9)"), routing);
            if (routing) {
                EXPECT_EQ(last.words[1], 0u);
                EXPECT_EQ(last.words[2], 1u);
                EXPECT_EQ(last.words[3], 9u);
            }
        }
        // Opened after the device has ended, since its destruction is what writes the routing.
        OSXAsioRegistry store(JvAudioPluginClassCommons::getIDRoot());
        uint32_t value = 0;
        EXPECT_EQ(store.getRouting(1, 2, value), routing);
        if (routing) {
            // The value is the stub kernel's answer for this pair, so the destructor asked the
            // kernel for the routing and did not copy what was stored before.
            EXPECT_EQ(value, RoutingAnswer(1, 2));
        }
        RemoveAllServices();
        Pump();
    }
}

TEST_F(QvOSXDeviceTest, MixerModeSetsTheDescriptionsChannelCountsOfItsDevice)
{
    struct Case {
        uint8_t mode;
        uint8_t out;
        uint8_t in;
    };
    // Each case reads mode, outputs, inputs: mode 1 gives six out and four in, mode 2 the reverse,
    // and mode 3 no channels at all.
    const Case cases[] = {{0, 2, 2}, {1, 6, 4}, {2, 4, 6}, {3, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        APIDeviceInfo info = SynthInfo(false, kMixerModeChannelsDevice.idVendor, kMixerModeChannelsDevice.idProduct);
        const int service = PublishServing(&info, c.mode);
        {
            auto device = Make();
            ASSERT_TRUE(device->init());
            // The mode is asked for once in a set-up.
            EXPECT_EQ(Count(Requests(service), Req_UserConfigChanged), 1u);
            const APIConfigInfo& configuration = device->mDeviceInfo.configurations[0];
            // The description served gives alternate 0 no channels, so the 2, 6 or 4 found here
            // was written by the set-up. Interface 1 carries the outputs and interface 2 the
            // inputs.
            EXPECT_EQ(configuration.interfaces[1].alternates[0].streaming.bNrChannels, c.out);
            EXPECT_EQ(configuration.interfaces[2].alternates[0].streaming.bNrChannels, c.in);
        }
        RemoveAllServices();
        Pump();
    }
}

} // namespace
