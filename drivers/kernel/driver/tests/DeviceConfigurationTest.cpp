// Configuring the simulated synthesizer for a stream: the USB configuration
// with its reset retries, the sampling-rate requests and the pipe bandwidth;
// and the shared-memory holder under the user clients.
#include "drivers/kernel/driver/tests/DriverTestSupport.h"

#include "drivers/common/DeviceIdentities.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/usb/IOUSBInterface.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

using namespace kerneldrivertest;
using platform::usb::DeviceId;
using platform::usb::Fault;

namespace {

// The tests on this fixture call the driver service directly, without a user client. The simulated
// bus plays both sides: it injects faults into the transfers and records them for counting, while
// the outcome is read from the device object and its shared state.
class DeviceConfigurationTest : public ::testing::Test {
protected:
    DriverBus b;
    std::shared_ptr<sim::Synthesizer> synth = std::make_shared<sim::Synthesizer>();
    DeviceId id = 0;
    QvKernelDeviceTalvo* service = nullptr;

    void SetUp() override
    {
        id = b.bus.Plug(synth, b.bus.RootHub(), 1);
        service = ServiceOn(b.Nub(id));
        ASSERT_NE(service, nullptr);
    }
    // Counts SET_CONFIGURATION requests, which are request 9 on endpoint 0. The request type must
    // be 0 as well, since class requests may use the same number. Capturing has to be on, and
    // emptied beforehand, for the count to mean anything.
    size_t SetConfigurationsSent()
    {
        size_t n = 0;
        for (const auto& t : b.bus.Captured())
            n += t.endpoint == 0 && t.setup.bRequest == 9 && t.setup.bmRequestType == 0;
        return n;
    }
};

TEST_F(DeviceConfigurationTest, SetConfigurationIsRetriedAfterResets)
{
    // Here failures counts the failing attempts to set the configuration; the additional failure
    // injected below is used up by the read that precedes them.
    struct Case {
        const char* name;
        uint32_t failures;
        IOReturn status;
        bool logged;
    } cases[] = {
        {"fails once, succeeds after one reset", 1, kIOReturnSuccess, true},
        {"keeps failing: the code after five resets", 6, kIOReturnDeviceError, true},
        {"fails five times, the last reset helps", 5, kIOReturnSuccess, true},
    };
    for (const Case& k : cases) {
        platform::log::Capture log;
        b.bus.SetCapture(true);
        b.bus.ClearCapture();
        // The reading of the configuration in force fails too: the device
        // then counts as unconfigured.
        b.bus.InjectFault(id, 0, Fault::FailThenSucceed(k.failures + 1));
        EXPECT_EQ(service->reqConfigureDevice(), k.status) << k.name;
        // Removed before the device is unconfigured, so that no fault left over disturbs that step
        // or the next case.
        b.bus.ClearFaults(id);
        b.bus.SetCapture(false);
        EXPECT_EQ(service->mConfigureStatus, k.status) << k.name;
        EXPECT_EQ(log.Contains("try reset 1"), k.logged) << k.name;
        EXPECT_EQ(log.Contains("try reset 5"), k.failures >= 5) << k.name;
        // There is one first attempt and at most five repeats. One failure gives 2 requests and
        // five give 6; with six failures the driver gives up after the sixth request, so the count
        // stays at 6.
        EXPECT_EQ(SetConfigurationsSent(), std::min<size_t>(k.failures + 1, 6)) << k.name;
        DriverSM* sm = service->getDevice()->getDriverSM();
        // A configuration that failed was undone: the device is left
        // unconfigured.
        EXPECT_EQ(sm->bIsConfigured.load(), k.status == kIOReturnSuccess ? 1u : 0u) << k.name;
        // Brings the successful cases back to an unconfigured device too, so that every case
        // starts alike.
        service->unconfigureDevice(false);
        EXPECT_EQ(sm->bIsConfigured.load(), 0u) << k.name;
    }
}

TEST_F(DeviceConfigurationTest, SamplingRateIsSetAndReadOnTheStreamingPipe)
{
    // The streaming pipes are there only while the device is configured, so this has to come
    // before any use of them.
    ASSERT_EQ(service->reqConfigureDevice(), kIOReturnSuccess);
    QvDevice& d = *service->getDevice();
    ASSERT_NE(d.m_pcInPipeIsoc, nullptr);
    EXPECT_TRUE(service->setFrequency(d.m_pcInPipeIsoc, nullptr, 48000));
    EXPECT_EQ(service->getFrequency(d.m_pcInPipeIsoc, nullptr), 48000u);
    // A different rate from the one just set, so that the value read back cannot be left over from
    // the first call.
    EXPECT_TRUE(service->setFrequency(nullptr, d.m_pcInPipeIsoc, 44100)); // the other pipe stands in
    EXPECT_EQ(service->getFrequency(nullptr, d.m_pcInPipeIsoc), 44100u);

    // Without a pipe nothing is sent.
    EXPECT_FALSE(service->setFrequency(nullptr, nullptr, 48000));
    EXPECT_EQ(service->getFrequency(nullptr, nullptr), 0u);
    EXPECT_EQ(service->setBandwidth(nullptr, 64), kIOReturnError);

    EXPECT_EQ(service->setBandwidth(d.m_pcInPipeIsoc, 600), kIOReturnSuccess);
    EXPECT_EQ(d.m_pcInPipeIsoc->m_uAllocatedBandwidth, 600u);
    // Unlike getFrequency, which answers 0 without a pipe, this still answers a nonzero amount.
    EXPECT_NE(service->getBandwidth(nullptr), 0u);

    service->unconfigureDevice(false);
    // Unconfiguring clears the device's pipe pointer, so a pipe must be fetched again after each
    // new configuration.
    EXPECT_EQ(d.m_pcInPipeIsoc, nullptr);
}

TEST_F(DeviceConfigurationTest, TheMidiInterfaceStaysOpenAcrossConfigurations)
{
    // The system's MIDI drivers work on the synthesizer's MIDI interface:
    // a new stream configuration must not take it away from under them.
    ASSERT_EQ(service->reqConfigureDevice(), kIOReturnSuccess);
    QvDevice& d = *service->getDevice();
    QvInterfaceDescriptor* descriptor = d.m_pcMidiInterface;
    ASSERT_NE(descriptor, nullptr);
    // Kept for comparing identity: the rounds below require this very object, not merely an
    // equivalent interface.
    IOUSBInterface* midi = descriptor->getInterface();
    ASSERT_NE(midi, nullptr);
    ASSERT_TRUE(midi->isRegistered());
    // The interface is compared both while the device is unconfigured and after it is configured
    // again. The second check goes through the device's pointer anew and does not rely on the
    // earlier descriptor.
    for (int round = 0; round < 2; ++round) {
        service->unconfigureDevice(false);
        EXPECT_EQ(descriptor->getInterface(), midi) << round;
        ASSERT_EQ(service->reqConfigureDevice(), kIOReturnSuccess) << round;
        ASSERT_NE(d.m_pcMidiInterface, nullptr) << round;
        EXPECT_EQ(d.m_pcMidiInterface->getInterface(), midi) << round;
    }
}

TEST(DeviceConfiguration, The192kHzFamilyStartsWithItsFirstConfigurationOnly)
{
    const DeviceIdentity& karn = kKarnFallbackDevice;
    DuoShape shape;
    shape.speed = "high";
    shape.release = karn.bcdDevice;
    shape.withInput = false;
    // Adds a second configuration to the profile. The device thus offers two, and the counts of 1
    // below show that the driver dropped the other.
    shape.extra = "configuration value=2 power=100\ninterface number=0 class=1 subclass=1\n";
    ProfileBus b(DuoProfile(karn.idVendor, karn.idProduct, shape), karn.idVendor, karn.idProduct);
    QvKernelDeviceTalvo* service = b.service;
    ASSERT_NE(service, nullptr);
    QvDevice& d = *service->getDevice();
    ASSERT_TRUE(d.isKRN192Compatible());
    // The number is held in the shared state, in the descriptor and in the list of configurations,
    // and all three must agree.
    EXPECT_EQ(d.getDriverSM()->mNumConfigurations, 1u);
    EXPECT_EQ(d.m_DeviceDescriptor.bNumConfigurations, 1u);
    EXPECT_EQ(d.m_cConfigurations.getCount(), 1);
}

TEST_F(DeviceConfigurationTest, ASecondUnconfigureDoesNothing)
{
    ASSERT_EQ(service->reqConfigureDevice(), kIOReturnSuccess);
    // This call does the real work. Recording starts only after it, so the traffic and log lines
    // checked below belong to the second call alone.
    service->unconfigureDevice(true);
    platform::log::Capture log;
    b.bus.SetCapture(true);
    b.bus.ClearCapture();
    service->unconfigureDevice(true);
    const size_t sent = b.bus.Captured().size();
    b.bus.SetCapture(false);
    EXPECT_FALSE(log.Contains("ResetDevice"));
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(service->getDevice()->getDriverSM()->bIsConfigured.load(), 0u);
}

TEST(DeviceConfiguration, RatesReportedInSixteenBitsAreCorrected)
{
    // Some devices report only the low 16 bits of 88.2 and 96 kHz.
    struct Case {
        uint32_t reported, read;
    } cases[] = {{22664, 88200}, {30464, 96000}, {48000, 48000}, {88200, 88200}};
    // A rate above 65535 loses 65536 when cut to 16 bits: 88200 becomes 22664 and 96000 becomes
    // 30464, and those two values are mapped back. 48000 fits in 16 bits, and 88200 reported in
    // full must pass unchanged.
    for (const Case& k : cases) {
        char answer[128];
        // The rate is answered as three bytes, lowest first. 22664 is sent as 0x88, 0x58, 0x00,
        // while the full 88200 differs only in its third byte, 0x01.
        std::snprintf(answer, sizeof answer,
                      "request type=0xA2 request=0x81 value=0x0100 index=0x01 reply=0x%02X,0x%02X,0x%02X\n",
                      k.reported & 0xFF, (k.reported >> 8) & 0xFF, k.reported >> 16);
        DuoShape shape;
        shape.withInput = false;
        shape.extra = answer;
        ProfileBus b(DuoProfile(kNamedDeviceMakerVendorID, 0x0604, shape), kNamedDeviceMakerVendorID, 0x0604);
        ASSERT_NE(b.service, nullptr);
        ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
        QvDevice& d = *b.service->getDevice();
        ASSERT_NE(d.m_pcOutPipeIsoc, nullptr);
        EXPECT_EQ(b.service->getFrequency(d.m_pcOutPipeIsoc, nullptr), k.read) << k.reported;
        b.service->unconfigureDevice(false);
    }
}

TEST(DeviceConfiguration, AFeedbackPipeWithoutBandwidthDoesNotStopTheConfiguration)
{
    // A bulk-in, isochronous-out device (output interface 0, input 1): the
    // isochronous pipe of its input interface carries the feedback. The bus
    // has room for the output only.
    constexpr uint16_t kProduct = 0x0401;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "device vendor=0x%04X product=0x%04X release=0x0100 speed=high\n"
                  "configuration value=1 power=100\n"
                  "interface number=0 class=1 subclass=2\n"
                  "interface number=0 alternate=1 class=1 subclass=2\n"
                  "format channels=2 bits=24 rates=44100,48000\n"
                  "endpoint address=0x01 type=iso sync=adaptive size=48 interval=1\n"
                  "interface number=1 class=1 subclass=2\n"
                  "interface number=1 alternate=1 class=1 subclass=2\n"
                  "format channels=6 bits=24 rates=44100,48000\n"
                  "endpoint address=0x82 type=iso sync=async size=128 interval=1\n"
                  "endpoint address=0x83 type=bulk size=512\n",
                  kBulkInMakerVendorID, kProduct);
    ProfileBus b(text, kBulkInMakerVendorID, kProduct);
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = *b.service->getDevice();
    ASSERT_TRUE(d.isVantrelBulkInIsocOutDevice());
    // The output pipe takes 48 of these 100, which leaves 52, too little for the 128 of the
    // feedback pipe.
    b.bus.SetBandwidthAvailable(100);
    platform::log::Capture log;
    EXPECT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
    ASSERT_NE(d.m_pcInPipeFeedback, nullptr);
    EXPECT_TRUE(log.Contains("setBandwidth for feedback returns 0x"));
    // The feedback pipe exists but holds no bandwidth; the failed reservation is only logged, and
    // the configuration still succeeds.
    EXPECT_EQ(d.m_pcInPipeFeedback->m_uAllocatedBandwidth, 0u);
    ASSERT_NE(d.m_pcOutPipeIsoc, nullptr);
    EXPECT_EQ(d.m_pcOutPipeIsoc->m_uAllocatedBandwidth, 48u);
    b.service->unconfigureDevice(false);
}

TEST_F(DeviceConfigurationTest, ConfigurationIsRefusedInFirmwareUpdateModeAndWithoutDevice)
{
    QvDevice& d = *service->getDevice();
    // The flag is set directly, without the command that enters the mode, so the refusals come
    // from the configure calls themselves. Each of the two entry points logs its own message.
    d.mFirmwareUpdateMode = true;
    platform::log::Capture log;
    EXPECT_EQ(service->reqConfigureDevice(), kIOReturnError);
    EXPECT_EQ(service->configureDevice(), kIOReturnError);
    EXPECT_TRUE(log.Contains("abort configure - firmware update mode"));
    EXPECT_TRUE(log.Contains("abort configureDevice - firmware update mode"));
    d.mFirmwareUpdateMode = false;
}

TEST(SharedMemoryHolder, InitKeepsTheBlockAndLockIsExclusive)
{
    SharedMemory m;
    EXPECT_EQ(m.lock(), nullptr); // empty
    ASSERT_TRUE(m.init(5000));
    void* block = m.getBytes();
    EXPECT_TRUE(m.init(5000)); // size fits: the same block
    EXPECT_EQ(m.getBytes(), block);
    // Both sizes would take two pages of 4096 bytes, so the refusal shows that the requested size
    // is compared and not the rounded one.
    EXPECT_FALSE(m.init(6000)); // size mismatch: nothing reallocated
    EXPECT_EQ(m.getBytes(), block);

    EXPECT_EQ(m.lock(), block);
    // A lock already held answers null at once instead of waiting, so callers must check the
    // pointer. Unlocking reports whether there was a lock to give back.
    EXPECT_EQ(m.lock(), nullptr);
    EXPECT_TRUE(m.unlock());
    EXPECT_FALSE(m.unlock());

    IOMemoryDescriptor* d = nullptr;
    ASSERT_EQ(m.getMemory(&d), kIOReturnSuccess);
    EXPECT_EQ(d->getLength(), 5000u);
    // The descriptor comes with a reference for the caller, which has to be released here.
    d->release();
    m.term(true);
    EXPECT_EQ(m.getMemory(&d), kIOReturnNoMemory);
    m.term(true); // an empty holder: nothing to do
}

TEST(SharedMemoryHolder, FreeingWaitsForTheLockHolder)
{
    // Time moves only when the test advances it, so the waiting in term can be followed step by
    // step.
    platform::clock::ScopedVirtual clock(1'000'000'000, false);
    platform::log::Capture log;
    SharedMemory m;
    ASSERT_TRUE(m.init(4096));
    ASSERT_NE(m.lock(), nullptr);
    // Freeing needs its own thread: it waits until the lock is given back, and the lock is held by
    // this one.
    std::thread freeing([&] { m.term(true); });
    ASSERT_TRUE(platform::clock::WaitForSleepers(1));
    platform::clock::Advance(10'000'000);
    // After the first advance the thread is asleep again, which means that it woke, found the lock
    // still held and went back to waiting.
    ASSERT_TRUE(platform::clock::WaitForSleepers(1));
    EXPECT_NE(m.getBytes(), nullptr); // still there while the lock is held
    EXPECT_TRUE(m.unlock());
    // The unlock comes before this advance, so the next wake-up finds the lock free. Without the
    // advance the thread would sleep on and the join would not return.
    platform::clock::Advance(10'000'000);
    freeing.join();
    EXPECT_EQ(m.getBytes(), nullptr);
    EXPECT_GE(log.Count("SharedMemory::terminate() - wait for lock"), 1u);
}

} // namespace
