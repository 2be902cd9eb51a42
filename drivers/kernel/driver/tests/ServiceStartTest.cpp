/*
 * Runs the driver's service on a simulated USB bus and checks what it publishes, logs and sends.
 * Plugging a device model into a DriverBus matches and starts the driver before Plug() returns, so
 * log captures, bus captures and allocation faults have to be set up first. ServiceOn() then gives
 * the service on the device's nub, or null when the start failed. Tests that must change the
 * device or nub between enumeration and matching use StartPrepared(), often with FlakyDescriptors
 * as the device. Leak checks count objects before the bus exists and again once its scope has
 * ended.
 */
#include "drivers/kernel/driver/tests/DriverTestSupport.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/support/KernelMemory.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/iokit/kernel/IOUserClient.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/system/Log.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

using namespace kerneldrivertest;
using platform::usb::DeviceId;

namespace {

TEST(DriverService, MatchedFromItsPersonalityAndStarted)
{
    // Opened before the plug, because the lines checked below are written while Plug() runs the
    // start.
    platform::log::Capture log;
    DriverBus b;
    auto synth = std::make_shared<sim::Synthesizer>();
    DeviceId id = b.bus.Plug(synth, b.bus.RootHub(), 1);
    QvKernelDeviceTalvo* service = ServiceOn(b.Nub(id));
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->isRegistered());

    EXPECT_TRUE(log.Contains("Found kConfiguration length=380 (380)"));
    // A location ID holds the bus in its top byte and then one hex digit for each port on the way:
    // 14, then port 1 of the root hub.
    EXPECT_TRUE(log.Contains("locationID is 14100000"));
    EXPECT_TRUE(log.Contains("NO USB2"));
    EXPECT_TRUE(log.Contains("USB: Start SetConfiguration Number  0x1"));
    EXPECT_TRUE(log.Contains("USB: m_pUSBDevice->SetConfiguration returned  0x0"));
    EXPECT_TRUE(log.Contains("...1 HUB(s) in path detected (including root hub)"));
    EXPECT_TRUE(log.Contains("start QvKernelDeviceTalvo v3.3.2.b.1 Aug 21 2015 success Darwin kernel 19.6.0"));
    EXPECT_FALSE(log.Contains("failed. reason"));

    auto* uid = OSDynamicCast(OSString, service->getProperty(kPropertyDeviceUID));
    ASSERT_NE(uid, nullptr);
    // rfind with position 0 can match only at the beginning, so this tests for a prefix.
    EXPECT_EQ(std::string(uid->getCStringNoCopy()).rfind("Talvo-", 0), 0u);

    QvDevice* device = service->getDevice();
    DriverSM* sm = device->getDriverSM();
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(sm->mBlockVersion, kDriverSMBlockVersion);
    EXPECT_EQ(sm->mVendorID, kMorvexVendorID);
    EXPECT_EQ(sm->mProductID, kTalvoZNProductID);
    EXPECT_EQ(sm->mSpeed, 1);
    EXPECT_EQ(sm->mHighSpeed, 0u);
    EXPECT_STREQ(sm->mVendorName, "Morvex");
    EXPECT_STREQ(sm->mProductName, "Talvo ZN");
    EXPECT_STREQ(sm->mDisplayName, "Morvex Talvo ZN");
    EXPECT_STREQ(sm->mDeviceUID, "VID_7E4D_PID_0101_BUS_14100000");
    // The log line above includes the root hub and says 1; this field counts only the hubs between
    // the root hub and the device.
    EXPECT_EQ(device->mHubCount, 0u);
    // The behaviour record sets the first stream settings.
    const JvChannelSettings& s = sm->mChannelSettings;
    EXPECT_EQ(s.iFrequency, 44100u);
    EXPECT_EQ(s.iInChannels, 6u);
    EXPECT_EQ(s.iOutChannels, 2u);
    EXPECT_EQ(s.iInResolution, 24u);

    APIDeviceInfo* info = service->getAPIDeviceInfoPtr();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->idVendor, kMorvexVendorID);
    EXPECT_EQ(info->numConfigurations, 1);
    EXPECT_EQ(info->configurations[0].bConfigurationValue, 1);
    EXPECT_EQ(info->configurations[0].interfaces[2].numAlternates, 4);
    EXPECT_EQ(b.bus.Info(id)->configuration, 1); // the first configuration is set

    // The driver holds the device for itself.
    int other = 0;
    EXPECT_EQ(b.bus.Open(id, &other, platform::usb::Bus::ClientKind::User, false),
              platform::usb::status::kExclusiveAccess);
}

TEST(DriverService, HubCountBehindAnExternalHub)
{
    DriverBus b;
    DeviceId hub = b.bus.AddHub(b.bus.RootHub(), 2);
    DeviceId id = b.bus.Plug(std::make_shared<sim::Synthesizer>(), hub, 3);
    QvKernelDeviceTalvo* service = ServiceOn(b.Nub(id));
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->getDevice()->mHubCount, 1u);
    // The path shows in the location: bus 14, port 2 of the root hub, then port 3 of the external
    // hub.
    EXPECT_STREQ(service->getDevice()->getDriverSM()->mDeviceUID, "VID_7E4D_PID_0101_BUS_14230000");
}

TEST(DriverService, StartUnplugAndStopLeaveNothingBehind)
{
    // Counted before the bus is built and compared after the inner scope has destroyed it, so
    // whatever the bus, its nubs and the services still held would show as a difference.
    const long before = platform::iokit::LiveObjects();
    MemoryState memory{};
    memSnapshot(&memory);
    {
        DriverBus b;
        auto synth = std::make_shared<sim::Synthesizer>();
        DeviceId first = b.bus.Plug(synth, b.bus.RootHub(), 1);
        // A second model beside the first, so two services run at once and each has to keep its
        // own identity.
        DeviceId second = b.bus.Plug(std::make_shared<sim::Synthesizer>(sim::SynthIdentity::ForModel(
                                         kTalvoModelIdentities[2])),
                                     b.bus.RootHub(), 2);
        ASSERT_NE(ServiceOn(b.Nub(first)), nullptr);
        ASSERT_NE(ServiceOn(b.Nub(second)), nullptr);
        EXPECT_EQ(ServiceOn(b.Nub(second))->getDevice()->getDriverSM()->mProductID, kTalvoZN2ProductID);

        QvKernelDeviceTalvo* service = ServiceOn(b.Nub(first));
        // Keeps the object valid past the unplug, which ends the service; without this reference
        // the checks below could use freed memory.
        service->retain();
        EXPECT_TRUE(b.bus.Unplug(first));
        EXPECT_TRUE(service->isInactive());
        EXPECT_TRUE(service->isTerminateRequested());
        // A kept reference sees a service without device state or clients.
        IOUserClient* client = nullptr;
        EXPECT_EQ(service->newUserClient(kernel_task, nullptr, UCT_CTRL, &client), kIOReturnNoDevice);
        // Gives back the reference taken above; otherwise the service would still be counted in
        // the live objects at the end.
        service->release();

        // Removing the driver stops the one still plugged in.
        EXPECT_TRUE(b.bus.Unplug(second));
        // A re-plugged device gets a fresh service.
        DeviceId again = b.bus.Plug(synth, b.bus.RootHub(), 1);
        ASSERT_NE(ServiceOn(b.Nub(again)), nullptr);
    }
    EXPECT_EQ(platform::iokit::LiveObjects(), before);
    MemoryState after{};
    memSnapshot(&after);
    // The counters run on from earlier tests, so only their growth is compared: as many frees as
    // allocations, and as many bytes given back as taken.
    EXPECT_EQ(after.countAlloc - memory.countAlloc, after.countFree - memory.countFree);
    EXPECT_EQ(after.allocatedBytes - memory.allocatedBytes, after.freedBytes - memory.freedBytes);
}

TEST(DriverService, AFailedStartIsReportedAndLeavesNothingBehind)
{
    const long before = platform::iokit::LiveObjects();
    platform::log::Capture log;
    {
        DriverBus b;
        // Every allocation in turn refused: each start either fails cleanly
        // or succeeds, and nothing leaks either way.
        bool sawFailure = false;
        for (int after = 0; after < 80; ++after) {
            // Set before the plug, since the start runs inside it: 0 refuses the first allocation,
            // 5 the sixth. It is switched off right after the plug, so that a refusal not yet used
            // up does not hit the unplug or the next round.
            platform::iokit::test::FailKernelAllocations(1, after);
            DeviceId id = b.bus.Plug(std::make_shared<sim::Synthesizer>(), b.bus.RootHub(), 1);
            platform::iokit::test::FailKernelAllocations(0);
            // The capture lasts for all rounds, so once one start has failed this stays true.
            sawFailure |= log.Contains("failed. reason:");
            // A service that did start has everything its clients rely on.
            if (QvKernelDeviceTalvo* service = ServiceOn(b.Nub(id))) {
                EXPECT_NE(service->getDevice()->getDriverData(), nullptr) << after;
            }
            // The plug itself may fail under a refused allocation and give no id; then there is
            // nothing to unplug.
            if (id) {
                EXPECT_TRUE(b.bus.Unplug(id));
            }
        }
        // Without this the loop could pass with no start ever having met a refused allocation.
        EXPECT_TRUE(sawFailure);
    }
    EXPECT_EQ(platform::iokit::LiveObjects(), before);
}

TEST(DriverService, UserClientRequestsOfTypesNotServed)
{
    platform::log::Capture log;
    DriverBus b;
    DeviceId id = b.bus.Plug(std::make_shared<sim::Synthesizer>(), b.bus.RootHub(), 1);
    QvKernelDeviceTalvo* service = ServiceOn(b.Nub(id));
    ASSERT_NE(service, nullptr);
    // A pointer that is neither null nor usable, so the check for null below proves that the
    // refused call clears the result.
    IOUserClient* client = reinterpret_cast<IOUserClient*>(1);
    EXPECT_EQ(service->newUserClient(kernel_task, nullptr, 4, &client), kIOReturnBadArgument);
    EXPECT_EQ(client, nullptr);
    EXPECT_TRUE(log.Contains("USBDriver: newUserClient Invalid type 4"));
    // Here the type is one the driver serves; the missing place for the result is what makes the
    // call fail.
    EXPECT_EQ(service->newUserClient(kernel_task, nullptr, UCT_CTRL, nullptr), kIOReturnBadArgument);

    // The flag is set directly instead of running an update; while it is set, audio and MIDI
    // clients are turned away, each with its own log line.
    service->getDevice()->mFirmwareUpdateMode = true;
    EXPECT_EQ(service->newUserClient(kernel_task, nullptr, UCT_AUDIO, &client), kIOReturnBadArgument);
    EXPECT_TRUE(log.Contains("USBDriver: abort Audio - FirmwareUpdater is active"));
    EXPECT_EQ(service->newUserClient(kernel_task, nullptr, UCT_MIDI, &client), kIOReturnBadArgument);
    EXPECT_TRUE(log.Contains("USBDriver: abort Midi - FirmwareUpdater is active"));
}

TEST(DriverService, SleepAndWakeAreAnnouncedOnce)
{
    DriverBus b;
    DeviceId id = b.bus.Plug(std::make_shared<sim::Synthesizer>(), b.bus.RootHub(), 1);
    QvKernelDeviceTalvo* service = ServiceOn(b.Nub(id));
    ASSERT_NE(service, nullptr);
    StateChanges changes;
    changes.Listen(service);

    platform::iokit::test::SystemWake(); // no sleep before: nothing to announce
    platform::iokit::test::SystemSleep();
    // The system is already asleep for the driver, so this second notice must not add a second
    // state change.
    platform::iokit::test::SystemSleep();
    ASSERT_EQ(changes.received.size(), 1u);
    EXPECT_EQ(changes.received[0].code, uint32_t(STC_SystemSleep));
    EXPECT_EQ(changes.received[0].size, 36u);
    EXPECT_EQ(changes.received[0].sender.load(), 0u);
    const uint8_t zero[12] = {};
    EXPECT_EQ(std::memcmp(changes.received[0].zero, zero, sizeof zero), 0);

    // Before kernel 12 a power-on without the restart capability is no wake-up.
    platform::iokit::test::SetKernelVersion(11, 4, 2);
    // The ignored power-on also leaves the sleep pending: the next one, with the restart
    // capability, is still announced as the wake-up.
    platform::iokit::test::SystemWake(kIOPMPowerOn);
    EXPECT_EQ(changes.received.size(), 1u);
    platform::iokit::test::SystemWake(kIOPMPowerOn | kIOPMRestartCapability);
    ASSERT_EQ(changes.received.size(), 2u);
    EXPECT_EQ(changes.received[1].code, uint32_t(STC_STREAM_AT_POWER_ON));
    EXPECT_TRUE(service->getDevice()->mbWasPowerDownMode);
    platform::iokit::test::SetKernelVersion(19, 6, 0);
}

TEST(DriverService, PublishedSettingsDictionaries)
{
    DriverBus b;
    DeviceId id = b.bus.Plug(std::make_shared<sim::Synthesizer>(), b.bus.RootHub(), 1);
    QvKernelDeviceTalvo* service = ServiceOn(b.Nub(id));
    ASSERT_NE(service, nullptr);
    // Both dictionaries are published once before the objects are counted, so the loop only
    // replaces existing ones and the count has to stay the same.
    service->setChannelSettingsProperty();
    service->setZkExtDataProperty();
    const long objects = platform::iokit::LiveObjects();
    for (int i = 0; i < 3; ++i) {
        service->setZkExtDataProperty();
        service->setChannelSettingsProperty();
    }
    EXPECT_EQ(platform::iokit::LiveObjects(), objects); // each publication replaces the last
    // getProperty() and getObject() hand out borrowed references, so nothing read here is
    // released.
    auto* settings = OSDynamicCast(OSDictionary, service->getProperty(kPropertyChannelSettings));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(OSDynamicCast(OSNumber, settings->getObject("InChannels"))->unsigned32BitValue(), 6u);
    auto* ext = OSDynamicCast(OSDictionary, service->getProperty(kPropertyZkExtData));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->getCount(), 11u);
    EXPECT_EQ(OSDynamicCast(OSNumber, ext->getObject("RoutingIn2"))->unsigned32BitValue(), 2u);
}

} // namespace

namespace {

// Checks how often deviceRequest() sends a request under different faults. The cases show the
// tries limited to 1 to 5, with one more send than tries when each send times out: 0 tries give 2
// sends and 9 give 6. A device error ends the request after the first send, while a stall is
// followed by another send.
TEST(DriverService, ControlRequestRetries)
{
    using platform::usb::Fault;
    DriverBus b;
    DeviceId id = b.bus.Plug(std::make_shared<sim::Synthesizer>(), b.bus.RootHub(), 1);
    QvKernelDeviceTalvo* service = ServiceOn(b.Nub(id));
    ASSERT_NE(service, nullptr);
    struct Case {
        const char* name;
        Fault fault;
        int tries;
        size_t sends;
        IOReturn result;
    } cases[] = {
        {"tries 0 counts as 1", Fault::FailThenSucceed(9, platform::usb::status::kTransactionTimeout), 0, 2,
         kIOUSBTransactionTimeout},
        {"tries 9 counts as 5", Fault::FailThenSucceed(9, platform::usb::status::kTransactionTimeout), 9, 6,
         kIOUSBTransactionTimeout},
        {"a device error ends the retries", Fault::FailThenSucceed(9), 5, 1, kIOReturnDeviceError},
        {"a stall is cleared and retried", Fault::Stall(1), 3, 2, kIOReturnSuccess},
    };
    for (const Case& k : cases) {
        // A fault may outlive its case: the first one refuses nine sends and only two are made, so
        // seven refusals would spill into the next case.
        b.bus.ClearFaults(id);
        b.bus.InjectFault(id, 0, k.fault);
        b.bus.SetCapture(true);
        b.bus.ClearCapture();
        uint8_t data[18];
        // A filler that is neither 0 nor 18, so a buffer cleared by the driver, one filled by the
        // device and one left alone can be told apart.
        std::memset(data, 0xEE, sizeof data);
        uint32_t length = sizeof data;
        IOReturn result =
            service->deviceRequest(kDirectionIn, kLevelStandard, kRecipientDevice, 6, 0x0100, 0, data, length, false,
                                   k.tries);
        size_t sends = 0;
        for (const auto& t : b.bus.Captured())
            sends += t.endpoint == 0 && t.setup.bRequest == 6;
        b.bus.SetCapture(false);
        EXPECT_EQ(result, k.result) << k.name;
        EXPECT_EQ(sends, k.sends) << k.name;
        if (result == kIOReturnSuccess) {
            EXPECT_EQ(length, 18u) << k.name;
            // The first byte of a descriptor is its own length.
            EXPECT_EQ(data[0], 18) << k.name;
        } else {
            EXPECT_EQ(data[0], 0) << k.name; // cleared before each attempt
        }
    }
    b.bus.ClearFaults(id);
    EXPECT_NE(service->getCurrentFrame(), 0xFFFFFFFFu);
}

} // namespace

namespace {

// Wraps a simulated device; once armed (after the bus enumerated it) it
// refuses the device descriptor a number of times and chosen configuration
// descriptors always, the way a device that is slow to answer does.
class FlakyDescriptors final : public platform::usb::DeviceModel {
public:
    explicit FlakyDescriptors(std::shared_ptr<platform::usb::DeviceModel> inner) : mInner(std::move(inner)) {}

    // Off at first, because the bus has to read the descriptors itself to enumerate the device;
    // refusing them then would leave no nub to start on.
    bool armed = false;
    uint32_t deviceRefusals = 0;   // device descriptor reads still to refuse
    int refusedConfiguration = -1; // configuration index to refuse, -1 none

    platform::usb::Speed MaxSpeed() const override { return mInner->MaxSpeed(); }
    void Attached(platform::usb::DeviceLink& link, platform::usb::Speed speed) override
    {
        mInner->Attached(link, speed);
    }
    void Detached() override { mInner->Detached(); }
    void BusReset() override { mInner->BusReset(); }
    platform::usb::ControlReply Control(const platform::usb::SetupPacket& setup, std::span<uint8_t> data) override
    {
        // 0x80 with request 6 is a standard GET_DESCRIPTOR sent to the device; every other request
        // goes on to the wrapped model.
        if (armed && setup.bmRequestType == 0x80 && setup.bRequest == 6) {
            // The high byte of wValue is the descriptor type and the low byte its index: 0x0201
            // asks for configuration descriptor 1.
            const uint8_t type = uint8_t(setup.wValue >> 8);
            if (type == 1 && deviceRefusals > 0) {
                // Each refusal uses one up, so after the chosen number the wrapped model answers
                // again.
                --deviceRefusals;
                return platform::usb::ControlReply::Stall();
            }
            // This refusal is not counted down, so retries never get past it. The low byte is 0 to
            // 255 and cannot equal -1, which therefore refuses nothing.
            if (type == 2 && int(setup.wValue & 0xFF) == refusedConfiguration)
                return platform::usb::ControlReply::Stall();
        }
        return mInner->Control(setup, data);
    }
    void StartOfFrame(uint64_t frame, uint32_t microframe) override { mInner->StartOfFrame(frame, microframe); }
    size_t IsochronousIn(uint8_t address, std::span<uint8_t> packet) override
    {
        return mInner->IsochronousIn(address, packet);
    }
    void IsochronousOut(uint8_t address, std::span<const uint8_t> packet) override
    {
        mInner->IsochronousOut(address, packet);
    }
    int PacketIn(uint8_t address, std::span<uint8_t> packet) override { return mInner->PacketIn(address, packet); }
    bool PacketOut(uint8_t address, std::span<const uint8_t> packet) override
    {
        return mInner->PacketOut(address, packet);
    }

private:
    std::shared_ptr<platform::usb::DeviceModel> mInner;
};

// Plugs a device while no personality of the driver is installed, lets the
// test prepare the device and its nub, then installs `personality` (the
// synthesizer's when null), which starts the driver on it.
template <class Prepare>
QvKernelDeviceTalvo* StartPrepared(DriverBus& b, std::shared_ptr<platform::usb::DeviceModel> device,
                                   OSDictionary* personality, Prepare prepare, DeviceId* plugged = nullptr)
{
    // With a personality still installed the plug would start the driver at once, before the test
    // could prepare anything.
    removeDriverPersonalities();
    const DeviceId id = b.bus.Plug(std::move(device), b.bus.RootHub(), 1);
    // Stored before prepare() and the start run, so the caller has the id even when the start
    // fails.
    if (plugged)
        *plugged = id;
    // Proves that the driver is not running yet, so what prepare() changes is in place before its
    // first read.
    EXPECT_EQ(ServiceOn(b.Nub(id)), nullptr);
    prepare(b.Nub(id));
    if (personality) {
        platform::iokit::AddPersonality(personality);
        // The caller's reference ends here: a personality passed in belongs to this function and
        // must not be released again by the test.
        personality->release();
    } else {
        installTalvoPersonalities();
    }
    // Installing the personality runs the matching and the start, so the outcome is known by now;
    // null means that the start failed.
    return ServiceOn(b.Nub(id));
}

TEST(DriverServiceStart, TheDeviceDescriptorReadIsRetried)
{
    // Each read sends up to six requests; five reads are made, 50 ms apart.
    struct Case {
        uint32_t refusals;
        bool started;
        // 5 refusals are used up within the first read, whose sixth request is answered. 7 cost
        // one full read and one request of the second, so one wait. 25 are four full reads and one
        // request of the fifth. 30 use up all five reads of six requests; there are still four
        // waits, as none follows the last read.
        size_t waits;
    } cases[] = {{5, true, 0}, {7, true, 1}, {25, true, 4}, {30, false, 4}};
    for (const Case& k : cases) {
        platform::log::Capture log;
        DriverBus b;
        auto flaky = std::make_shared<FlakyDescriptors>(std::make_shared<sim::Synthesizer>());
        QvKernelDeviceTalvo* service = StartPrepared(b, flaky, nullptr, [&](IOUSBDevice*) {
            // Armed by the prepare step, after the enumeration and before the driver starts, so
            // each refusal falls on one of the driver's own reads.
            flaky->armed = true;
            flaky->deviceRefusals = k.refusals;
        });
        EXPECT_EQ(service != nullptr, k.started) << k.refusals;
        EXPECT_EQ(log.Count("wait a little"), k.waits) << k.refusals;
        EXPECT_EQ(log.Contains("Load DeviceDescriptor failed"), !k.started) << k.refusals;
    }
}

TEST(DriverServiceStart, AFailedConfigurationReadCutsTheCountOrFailsTheStart)
{
    DuoShape shape;
    shape.withInput = false;
    // Adds a second configuration to the profile, so that one can fail while the other still
    // loads.
    shape.extra = "configuration value=2 power=100\ninterface number=0 class=1 subclass=1\n";
    const std::string text = DuoProfile(kNamedDeviceMakerVendorID, 0x0603, shape);
    struct Case {
        int refused;
        bool started;
    } cases[] = {{1, true}, {0, false}};
    for (const Case& k : cases) {
        platform::log::Capture log;
        DriverBus b;
        auto flaky = std::make_shared<FlakyDescriptors>(sim::ProfileDevice::Load(text));
        QvKernelDeviceTalvo* service =
            StartPrepared(b, flaky, createDriverPersonality(kNamedDeviceMakerVendorID, 0x0603, false),
                          [&](IOUSBDevice*) {
                              flaky->armed = true;
                              flaky->refusedConfiguration = k.refused;
                          });
        ASSERT_EQ(service != nullptr, k.started) << k.refused;
        if (!service) {
            EXPECT_TRUE(log.Contains("usbLoadConfigurations failed"));
            continue;
        }
        // The second configuration's failure leaves a device of one configuration.
        EXPECT_TRUE(log.Contains("...XMOS bug: continue with 1 configurations"));
        QvDevice& d = *service->getDevice();
        // The shared block, the kept device descriptor and the list of configurations each hold
        // the number, and all three have to agree on the reduced one.
        EXPECT_EQ(d.getDriverSM()->mNumConfigurations, 1u);
        EXPECT_EQ(d.m_DeviceDescriptor.bNumConfigurations, 1u);
        EXPECT_EQ(d.m_cConfigurations.getCount(), 1);
    }
}

TEST(DriverServiceStart, ACustomNameFromThePersonalityNamesTheProduct)
{
    DriverBus b;
    OSDictionary* personality = createDriverPersonality(kMorvexVendorID, kTalvoZNProductID, true);
    // The entry is borrowed from the personality and changed in place, before the driver is
    // matched with it.
    auto* specific = OSDynamicCast(OSDictionary, personality->getObject(kPropertyJvSpecific));
    ASSERT_NE(specific, nullptr);
    OSString* name = OSString::withCString("Studio Talvo");
    EXPECT_TRUE(specific->setObject("kCustomName", name));
    // The dictionary keeps its own reference to the name, so the one from withCString() is given
    // back.
    name->release();
    QvKernelDeviceTalvo* service =
        StartPrepared(b, std::make_shared<sim::Synthesizer>(), personality, [](IOUSBDevice*) {});
    ASSERT_NE(service, nullptr);
    DriverSM* sm = service->getDevice()->getDriverSM();
    EXPECT_STREQ(sm->mProductName, "Studio Talvo");
    // The display name is the vendor's name, a space and the product name, so the custom name
    // appears in it while the vendor name stays as it was.
    EXPECT_STREQ(sm->mDisplayName, "Morvex Studio Talvo");
    EXPECT_STREQ(sm->mVendorName, "Morvex");
}

TEST(DriverServiceStart, AZeroLocationIdFailsTheStart)
{
    platform::log::Capture log;
    DriverBus b;
    QvKernelDeviceTalvo* service =
        StartPrepared(b, std::make_shared<sim::Synthesizer>(), nullptr, [](IOUSBDevice* nub) {
            OSNumber* zero = OSNumber::withNumber(0ull, 32);
            // Overwrites the value the bus gave the nub. This works only between the plug and the
            // start, when the driver has not read it yet.
            EXPECT_TRUE(nub->setProperty("locationID", zero));
            zero->release();
        });
    EXPECT_EQ(service, nullptr);
    EXPECT_TRUE(log.Contains("locationID is 00000000"));
    EXPECT_TRUE(log.Contains("onServiceStart() failed"));
}

} // namespace

namespace {

TEST(DriverServiceStart, AResetThatFailsDuringConfigurationReportsItsOwnCode)
{
    using platform::usb::Fault;
    DriverBus b;
    auto flaky = std::make_shared<FlakyDescriptors>(std::make_shared<sim::Synthesizer>());
    DeviceId id = 0;
    // The wrapper is not armed, so this start is an ordinary one; the faults are set only for the
    // configuration that follows.
    QvKernelDeviceTalvo* service = StartPrepared(b, flaky, nullptr, [](IOUSBDevice*) {}, &id);
    ASSERT_NE(service, nullptr);
    // The device no longer gives its descriptor (a reset's enumeration fails)
    // and refuses the configuration once.
    flaky->armed = true;
    // Far more refusals than the retries can use up, so the device stays unreadable for the whole
    // request.
    flaky->deviceRefusals = 1000;
    b.bus.InjectFault(id, 0, Fault::FailThenSucceed(2));
    // Opened only now, so that lines from the start cannot satisfy the check below.
    platform::log::Capture log;
    const IOReturn result = service->reqConfigureDevice();
    b.bus.ClearFaults(id);
    EXPECT_NE(result, kIOReturnSuccess);
    // The generic error would hide the cause; the status has to keep the code that the reset
    // itself failed with.
    EXPECT_NE(service->mConfigureStatus, kIOReturnError);
    char line[64];
    // The expected line is built from the stored status, so the log and the status must carry the
    // same code, whatever it is.
    std::snprintf(line, sizeof line, "ResetDevice failed with error 0x%08X", unsigned(service->mConfigureStatus));
    EXPECT_TRUE(log.Contains(line)) << log.Text();
    flaky->armed = false;
}

} // namespace

namespace {

// The standard control requests of a capture (type, request, value, index),
// leaving out the family's enumeration (descriptor reads, addresses).
std::vector<std::array<uint16_t, 4>> StandardRequests(const platform::usb::Bus& bus)
{
    std::vector<std::array<uint16_t, 4>> out;
    // The mask 0x60 picks the type bits of bmRequestType, where 0 means a standard request.
    // Request 9 is SET_CONFIGURATION and 11 is SET_INTERFACE, whose value is the alternate and
    // whose index is the interface.
    for (const platform::usb::CapturedTransfer& t : bus.Captured())
        if (t.type == platform::usb::TransferType::Control && (t.setup.bmRequestType & 0x60) == 0 &&
            (t.setup.bRequest == 9 || t.setup.bRequest == 11))
            out.push_back({t.setup.bmRequestType, t.setup.bRequest, t.setup.wValue, t.setup.wIndex});
    return out;
}

// The microcontroller-command device gets its power-on command in its first
// configuration, with its lines in the log, at the service's start.
TEST(DriverServiceStart, TheMicrocontrollerDeviceIsPoweredOnInItsFirstConfiguration)
{
    platform::log::Capture log;
    DriverBus b;
    OSDictionary* personality = createDriverPersonality(kRoleMakerVendorID, 0x0860, nullptr);
    platform::iokit::AddPersonality(personality);
    personality->release();
    // The profile answers the two vendor requests the driver makes here: 0x40 sends a command to
    // the device and 0xC0 reads from it, with 0xC0 as the status byte returned.
    auto device = sim::ProfileDevice::Load(DuoProfile(
        kRoleMakerVendorID, 0x0860,
        {.extra = "request type=0x40 request=0x01 value=0xF0 index=0x1F0 reply=ok\n"
                  "request type=0xC0 request=0x81 value=0xF0 index=0 reply=0xC0\n"}));
    ASSERT_TRUE(device);
    // Switched on before the plug, since the transfers of interest are sent while it runs.
    b.bus.SetCapture(true);
    const DeviceId id = b.bus.Plug(device, b.bus.RootHub(), 1);
    ASSERT_NE(ServiceOn(b.Nub(id)), nullptr);
    // SET_CONFIGURATION 1 comes before the power-on command (0x81 through
    // vendor request 1), then the status command's read (vendor request 0x81).
    std::vector<std::string> order;
    for (const platform::usb::CapturedTransfer& t : b.bus.Captured()) {
        if (t.type != platform::usb::TransferType::Control)
            continue;
        if (t.setup.bmRequestType == 0 && t.setup.bRequest == 9)
            order.push_back("configuration " + std::to_string(t.setup.wValue));
        // The command is the first data byte, 0x81 or 129 in decimal; -1 marks a request that
        // carried no data.
        if (t.setup.bmRequestType == 0x40 && t.setup.bRequest == 0x01)
            order.push_back("command " + std::to_string(t.data.empty() ? -1 : t.data[0]));
        if (t.setup.bmRequestType == 0xC0 && t.setup.bRequest == 0x81)
            order.push_back("status");
    }
    // Stops the test when fewer than three were sent, as taking the first three below would then
    // run past the end of the list.
    ASSERT_GE(order.size(), 3u);
    // Only the first three are compared; the start goes on to send more, among them the power-off
    // command that the log shows.
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
              (std::vector<std::string>{"configuration 1", "command 129", "status"}));
    EXPECT_TRUE(log.Contains("The Power available to the device is 250 \n"));
    EXPECT_TRUE(log.Contains("Sent Power On command\n"));
    EXPECT_TRUE(log.Contains("Sent Power Off command\n"));
    EXPECT_TRUE(log.Contains("The power available to the device after booting is 250 \n"));
    EXPECT_FALSE(log.Contains("no power-on command"));
}

// A device of the 192 kHz family is left in alternate 2 of interfaces 1 and
// 2 after the start's SET_CONFIGURATION; other devices get no alternate at
// start.
TEST(DriverServiceStart, The192kHzFamilyStartsInAlternate2OfItsStreamingInterfaces)
{
    constexpr uint16_t kProduct = 0x6A51;
    // Gives interface 1 an alternate 2 with an output endpoint and interface 2 one with an input
    // endpoint, so the driver has something to select on both.
    const std::string alternates2 = "interface number=1 alternate=2 class=1 subclass=2\n"
                                    "format channels=2 bits=24 rates=96000\n"
                                    "endpoint address=0x01 type=iso sync=adaptive size=600 interval=1\n"
                                    "interface number=2 alternate=2 class=1 subclass=2\n"
                                    "format channels=2 bits=24 rates=96000\n"
                                    "endpoint address=0x82 type=iso sync=async size=600 interval=1\n";
    const APISpecificFeatures krn192 = karnStereoRecord();
    struct Case {
        const char* name;
        const APISpecificFeatures* record;
        uint8_t alternate; // of interfaces 1 and 2 after the start
    } const cases[] = {{"192 kHz family", &krn192, 2}, {"other device", nullptr, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DriverBus b;
        OSDictionary* personality = createDriverPersonality(kVantrelVendorID, kProduct, k.record);
        platform::iokit::AddPersonality(personality);
        personality->release();
        auto device = sim::ProfileDevice::Load(sim::StereoDeviceProfile(kVantrelVendorID, kProduct, alternates2));
        ASSERT_TRUE(device);
        b.bus.SetCapture(true);
        const DeviceId id = b.bus.Plug(device, b.bus.RootHub(), 1);
        ASSERT_NE(ServiceOn(b.Nub(id)), nullptr);
        // Asks the device model for its current alternate, so the result is checked on the device
        // as well as in the captured requests.
        EXPECT_EQ(device->Alternate(1), k.alternate);
        EXPECT_EQ(device->Alternate(2), k.alternate);
        // SET_CONFIGURATION 1 is expected in both cases. The family adds two SET_INTERFACE
        // requests, where {1, 11, 2, 1} selects alternate 2 of interface 1.
        std::vector<std::array<uint16_t, 4>> expected = {{0, 9, 1, 0}};
        if (k.alternate)
            expected.insert(expected.end(), {{1, 11, 2, 1}, {1, 11, 2, 2}});
        // The whole list is compared, so a request too many, one missing or a different order
        // fails the test.
        EXPECT_EQ(StandardRequests(b.bus), expected);
    }
}

} // namespace
