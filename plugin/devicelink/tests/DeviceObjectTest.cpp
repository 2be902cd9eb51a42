// The device object on the device library: finding and opening the
// synthesizer, status, versions, the reopen request after a wake-up, and
// the sizes it chooses.
#include "plugin/devicelink/DeviceLinkSizes.h"
#include "plugin/devicelink/tests/DeviceObjectFixture.h"
#include "platform/coremidi/DriverBundle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace devicelinktest;
namespace clk = platform::clock;

class DeviceObjectTest : public DeviceObjectFixture {};

TEST_F(DeviceObjectTest, ConnectionCheckOpensTheDeviceAtTheRecordsLocation)
{
    Publish();
    for (int kind = 0; kind <= 4; ++kind)
        EXPECT_TRUE(mLink->getHardwareStatus(kind)) << kind; // closed: every kind is a problem
    ASSERT_TRUE(mLink->initialize());
    TalvoDeviceInstanceInfo elsewhere;
    elsewhere.mLocationID = kLocation + 1;
    EXPECT_FALSE(mLink->isConnected(&elsewhere));
    EXPECT_TRUE(mLink->isConnected(&mRecord));
    EXPECT_TRUE(mLink->isOpened());
    EXPECT_FALSE(mLink->isReady()); // the owner has not resumed
    mLink->resume();
    EXPECT_TRUE(mLink->isReady());
    EXPECT_FALSE(mLink->getHardwareStatus(TalvoDeviceObject::kStatusBandwidth));
    EXPECT_FALSE(mLink->getHardwareStatus(4));
}

// The unplug's callback (on the device library's removal thread, under the
// link's lock while it tells the listeners) and a block size or rate the
// host sets on another thread meanwhile: the link's suspend and resume for
// it wait for the callback's end (a thread waiting for the lock waits on
// the clock). Before, they ran beside it.
TEST_F(DeviceObjectTest, ABlockSizeOrRateSetDuringTheUnplugsCallbackWaitsForItsEnd)
{
    Publish();
    ASSERT_TRUE(mLink->initialize());
    ASSERT_TRUE(mLink->isConnected(&mRecord));
    mLink->resume();
    struct Held : CHardwareInterfaceListener {
        std::function<void()> told;
        void deviceDisconnected(CHardwareInterface*) override { told(); }
    } held;
    const std::function<void()> changes[] = {[this] { mLink->setBlockSize(1024); },
                                            [this] { mLink->setSampleRate(96000.0f); }};
    for (const auto& change : changes) {
        std::mutex lock;
        std::condition_variable changed;
        bool inside = false, go = false;
        held.told = [&] {
            std::unique_lock hold(lock);
            inside = true;
            changed.notify_all();
            changed.wait(hold, [&] { return go; });
        };
        mLink->addListener(&held);
        std::thread unplug([&] { mLink->talvoDetached(nullptr); }); // another device's: only told
        {
            std::unique_lock hold(lock);
            changed.wait(hold, [&] { return inside; });
        }
        const size_t sleepers = clk::Sleepers();
        std::atomic<bool> done{false};
        std::thread host([&] {
            change();
            done = true;
        });
        while (!done && clk::Sleepers() == sleepers)
            std::this_thread::yield();
        EXPECT_FALSE(done) << "the change ran beside the unplug's callback";
        {
            std::lock_guard hold(lock);
            go = true;
        }
        changed.notify_all();
        unplug.join();
        host.join();
        mLink->removeListener(&held);
    }
}

TEST_F(DeviceObjectTest, AStartRefusedForWantOfBandwidthReportsTheBandwidthAndTheAudioProblem)
{
    Publish(uint32_t(TalvoClient::kNoBandwidth));
    // The kernel takes no stream: a start that streams answers 0 whatever
    // status word a failed configuration left.
    kernelstub::FailRequest(mService, Req_AttachClient);
    ASSERT_TRUE(mLink->initialize());
    ASSERT_TRUE(mLink->isConnected(&mRecord));
    EXPECT_FALSE(mLink->getHardwareStatus(TalvoDeviceObject::kStatusAudio)); // suspended: not a problem yet
    mLink->resume();
    EXPECT_TRUE(mLink->getHardwareStatus(TalvoDeviceObject::kStatusAudio));
    EXPECT_TRUE(mLink->getHardwareStatus(TalvoDeviceObject::kStatusBandwidth));
}

} // namespace

namespace {

TEST_F(DeviceObjectTest, DeviceRateFollowsTheHostRateByOctavesAndIgnoresRatesThatAreNotPositive)
{
    struct Case {
        float host;
        unsigned long device;
    } cases[] = {{22050, 44100}, {32000, 48000}, {96000, 48000}, {88200, 44100}, {176400, 44100},
                 {192000, 48000}, {0, 48000},    {-1, 48000}};
    for (const Case& c : cases) {
        mLink->setSampleRate(c.host);
        EXPECT_EQ(mLink->getDeviceSampleRate(), c.device) << c.host;
    }
}

TEST_F(DeviceObjectTest, UsbBlockAndDelaysFollowTheHostAndIOBlockSizes)
{
    struct Block {
        bool master;
        long host, io, library, usb;
    } blocks[] = {{true, 64, 0, 512, 128},  {true, 512, 0, 512, 256}, {true, 64, 100, 512, 64},
                  {true, 64, 512, 512, 256}, {true, 64, 128, 0, 128},  {false, 64, 0, 512, 512}};
    for (const Block& b : blocks)
        EXPECT_EQ(CDeviceLinkSizes::USBBlockSize(b.master, b.host, b.io, b.library), b.usb) << b.host << " " << b.io;

    // 96 kHz host, 48 kHz device: a 256-frame host block is 128 device samples.
    EXPECT_EQ(CDeviceLinkSizes::InternalInitialDelay(256, 0, 0.5, 128), 128 + 256 + 256);
    EXPECT_EQ(CDeviceLinkSizes::InternalInitialDelay(256, 100, 0.5, 128), 50 + 256 + 256);
    EXPECT_EQ(CDeviceLinkSizes::ReportedDelay(0, 640, 2.0, 128), 256);
    EXPECT_EQ(CDeviceLinkSizes::ReportedDelay(1000, 1640, 2.0, 128), 3280);

    // The object at 96 kHz with a luxury offset: its delays in device and host samples.
    mLink->setSampleRate(96000);
    mLink->setBlockSize(256);
    mLink->setLuxuryLatencyOffset(1000);
    mLink->updateTalvoSampleRate(); // closed: only the rate ratios follow
    const long reported = mLink->getInitialDelay();
    EXPECT_EQ(mLink->getInternalInitialDelay(), 128 + 256);
    EXPECT_EQ(reported, 2 * (1000 + 128 + 256));
}

TEST_F(DeviceObjectTest, WakeUpMessageRequestsAReopenASecondLaterOnlyWhileOpen)
{
    Publish();
    ASSERT_TRUE(mLink->initialize());
    mLink->usbMessage(nullptr, TalvoClient::kStreamResumedAfterWake, 0, 0);
    EXPECT_FALSE(mOwner.reopenRequested);
    ASSERT_TRUE(mLink->isConnected(&mRecord));
    const uint64_t before = clk::Now();
    mLink->usbMessage(nullptr, TalvoClient::kStreamResumedAfterWake, 0, 0);
    EXPECT_TRUE(mOwner.reopenRequested);
    EXPECT_GE(clk::Now() - before, 1000 * clk::kNsPerMs);
}

TEST_F(DeviceObjectTest, DriverVersionsNameAMissingHostInterfaceAndTheInstalledMIDIDriver)
{
    EXPECT_EQ(TalvoDeviceObject::convertVersionToString(0x01080200), "1.8.2.0");
    // A driver without a host interface answers version 0.
    kernelstub::FailRequest(Publish(), Reg_GetHALversion);
    ASSERT_TRUE(mLink->initialize());
    ASSERT_TRUE(mLink->isConnected(&mRecord));
    std::string audio, library, host, midi;
    mLink->getDriverVersions(audio, library, host, midi);
    EXPECT_EQ(library, "3.3.11.0");
    EXPECT_EQ(host, "n/a");
    EXPECT_EQ(midi, "");
    ASSERT_TRUE(platform::coremidi::InstallDriverBundle());
    EXPECT_EQ(TalvoDeviceObject::getMIDIDriverVersion(), "1.8.2.0");
    ASSERT_TRUE(platform::coremidi::InstallDriverBundle("2.0.1.7"));
    EXPECT_EQ(TalvoDeviceObject::getMIDIDriverVersion(), "2.0.1.7");
}

} // namespace

namespace {

TEST_F(DeviceObjectTest, MonitorSwitchesAreOneVendorRequestToTheInterface)
{
    const int service = Publish();
    ASSERT_TRUE(mLink->initialize());
    ASSERT_TRUE(mLink->isConnected(&mRecord));
    for (const auto& [on, value] : {std::pair{true, 0x00}, std::pair{false, 0xC0}}) {
        ASSERT_TRUE(on ? mLink->monitorOn() : mLink->monitorOff());
        const OSXControlRequest request = kernelstub::LastRecord(service, Req_stdOrVendorRequest).body.control;
        EXPECT_EQ(request.direction, uint32_t(REQ_OUT));
        EXPECT_EQ(request.type, uint32_t(REQ_VENDOR));
        EXPECT_EQ(request.recipient, uint32_t(REQ_INTERFACE));
        EXPECT_EQ(request.bRequest, uint32_t(REQ_SETCUR));
        EXPECT_EQ(request.wValue, 0);
        EXPECT_EQ(request.wIndex, 32);
        ASSERT_EQ(request.length, 1u);
        EXPECT_EQ(request.data[0], value);
    }
}

} // namespace

namespace {

// A link whose look-up of the library's list runs `unplug` after its n-th
// look-up (counted from 1; 0: never).
class UnpluggingLink : public TalvoDeviceObject {
public:
    int unplugAfter = 0;
    std::function<void()> unplug;
    int lookUps = 0;

protected:
    void listLookedUp() override
    {
        if (++lookUps == unplugAfter && unplug)
            unplug();
    }
};

class DeviceObjectLookUpTest : public DeviceObjectFixture {
protected:
    std::unique_ptr<TalvoDeviceObject> MakeLink() override { return std::make_unique<UnpluggingLink>(); }
    UnpluggingLink& Link() { return static_cast<UnpluggingLink&>(*mLink); }
};

// Two synthesizers are listed; the record names one of them. While the
// link looks for it, a synthesizer is unplugged after any one of the
// look-ups of the library's list (its removal shifts the devices after it).
// The link opens the record's synthesizer or none, never the one that
// moved into the unplugged one's place (before, a look-up that read the
// record's description and then the ID at the same index, after an unplug
// between the two, opened the next synthesizer for the record); and when
// the record's synthesizer stays, a later connection check opens it.
TEST_F(DeviceObjectLookUpTest, TheLinkOpensTheSynthesizerItsRecordNamesWhateverIsUnpluggedMeanwhile)
{
    constexpr uint32_t kOther = kLocation + 0x00100000;
    struct Case {
        const char* what;
        uint32_t record;    // the location the link looks for
        int unplugged;      // index in the list: 0 the first synthesizer
    };
    const Case cases[] = {
        {"the record's synthesizer, listed first, unplugged", kLocation, 0},
        {"the synthesizer before the record's unplugged", kOther, 0},
        {"the synthesizer after the record's unplugged", kLocation, 1},
    };
    for (const Case& c : cases) {
        // After each look-up the connection checks make (the search's and
        // the open's), until one passes without an unplug.
        for (int after = 1;; ++after) {
            SCOPED_TRACE(std::string(c.what) + ", after look-up " + std::to_string(after));
            const int services[2] = {Publish(), Publish()};
            kernelstub::StateBlock(services[1])->mUniqueLocationID = kOther;
            mLink = MakeLink();
            mLink->setOwner(&mOwner);
            mLink->setDefaultMidiQueue(&mSink);
            ASSERT_TRUE(mLink->initialize());
            ASSERT_EQ(2u, mLink->tc_getNumDevices());
            void* ids[2] = {mLink->tc_getDeviceID(0), mLink->tc_getDeviceID(1)};
            const size_t recordIndex = c.record == kLocation ? 0 : 1;
            bool unplugged = false;
            Link().unplugAfter = after;
            Link().unplug = [&] {
                unplugged = true;
                kernelstub::TerminateService(services[c.unplugged]);
                Pump();
                while (mLink->tc_getNumDevices() != 1)
                    std::this_thread::yield(); // the removal runs on the device's IO thread
            };
            TalvoDeviceInstanceInfo record;
            record.mLocationID = c.record;
            if (mLink->isConnected(&record)) {
                EXPECT_EQ(ids[recordIndex], mLink->tc_getCurrentDeviceID()) << "the record's synthesizer";
            }
            const bool gone = unplugged && size_t(c.unplugged) == recordIndex;
            if (!gone) {
                // The record's synthesizer stays: the next checks open it.
                for (int check = 0; check < 2 && !mLink->isOpened(); ++check)
                    (void)mLink->isConnected(&record);
                EXPECT_TRUE(mLink->isOpened());
                EXPECT_EQ(ids[recordIndex], mLink->tc_getCurrentDeviceID()) << "the record's synthesizer";
            } else {
                EXPECT_FALSE(mLink->isConnected(&record)) << "its synthesizer is gone";
                EXPECT_EQ(nullptr, mLink->tc_getCurrentDeviceID());
            }
            if (mLink->isOpened())
                mLink->closeDevice();
            mLink->terminate();
            kernelstub::RemoveAllServices();
            Pump();
            if (!unplugged)
                break;
        }
    }
}

} // namespace
