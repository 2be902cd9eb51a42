/*
 * Exercises the kernel-side USB classes against a simulated bus with the fake device plugged in
 * behind a hub. Tests reach the device's nub through the family and go on from there to its
 * interfaces, pipes and controller. The bus is moved by hand: Step runs frames and
 * DeliverCompletions calls finished transfers back, so a test can look at the state between the
 * two. A driver started by matching reports through a global event list, which is cleared before
 * each test.
 */
#include "platform/iokit/kernel/IOMemoryDescriptor.h"
#include "platform/system/HostClock.h"
#include "platform/usb/IOUSBController.h"
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/IOUSBInterface.h"
#include "platform/usb/IOUSBPipe.h"
#include "platform/usb/USBFamily.h"
#include "platform/usb/tests/FakeDevice.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::usb;
using platform::usb::test::FakeDevice;

namespace {

// Matching creates the driver by class name, so the test holds no pointer to it and follows it
// through this list.
std::vector<std::string> gEvents;

// A driver that matches the fake device and takes it with seize.
class FakeDriver : public IOService {
    OSDeclareDefaultStructors(FakeDriver)
public:
    // The checks run in order, so open is tried on a real USB device after the base class has
    // started. The event is recorded last: a failed start leaves no trace in the list.
    bool start(IOService* provider) override
    {
        auto* device = OSDynamicCast(IOUSBDevice, provider);
        if (!IOService::start(provider) || !device || !device->open(this, kIOServiceSeize))
            return false;
        gEvents.push_back("start " + std::to_string(device->GetProductID()));
        return true;
    }
    // Gives up the seized device before the base class stops, while the provider is still
    // attached.
    void stop(IOService* provider) override
    {
        gEvents.push_back("stop");
        provider->close(this);
        IOService::stop(provider);
    }
};
// Defines the metaclass that lets the personality's class string create a driver.
OSDefineMetaClassAndStructors(FakeDriver, IOService)

class IOUSBFamilyTest : public ::testing::Test {
protected:
    clock::ScopedVirtual vt{2'000'000'000};
    Bus bus;
    // Held by pointer so that TearDown can destroy the family at a chosen moment, ahead of the bus
    // it refers to.
    std::unique_ptr<USBFamily> family;
    std::shared_ptr<FakeDevice> fake = std::make_shared<FakeDevice>();
    DeviceId hub = 0, id = 0;
    IOService* client = nullptr;

    // The family is created before the hub and the device are plugged in. The ports, 3 on the root
    // hub and then 2 on the hub, determine the location checked below.
    void SetUp() override
    {
        gEvents.clear();
        family = std::make_unique<USBFamily>(bus);
        hub = bus.AddHub(bus.RootHub(), 3);
        id = bus.Plug(fake, hub, 2);
        client = OSTypeAlloc(IOService);
        EXPECT_TRUE(client->init());
    }
    // The personality table outlives the fixture. Without the removal, FakeDriver would also be
    // matched in later tests and seize their device.
    void TearDown() override
    {
        client->release();
        family.reset();
        iokit::RemovePersonalities("FakeDriver");
    }
    // Looked up on each call. A test that needs the nub after an unplug has to retain it first.
    IOUSBDevice* Nub() { return family->Device(id); }
};

// Records one transfer's outcome. The status starts as an error so that a completion that never
// ran cannot pass for success. The object is the callback's target and must outlive the transfer.
struct Completion {
    bool done = false;
    IOReturn status = kIOReturnError;
    UInt32 remaining = 0;
    static void Action(void* target, void*, IOReturn s, UInt32 remaining)
    {
        auto* c = static_cast<Completion*>(target);
        c->done = true;
        c->status = s;
        c->remaining = remaining;
    }
};

TEST_F(IOUSBFamilyTest, PersonalityStartsTheDriverOnItsDeviceAndUnplugStopsIt)
{
    OSDictionary* p = OSDictionary::withCapacity(4);
    OSString* cls = OSString::withCString("FakeDriver");
    OSString* provider = OSString::withCString("IOUSBDevice");
    OSNumber* vendor = OSNumber::withNumber(0x1234, 16);
    OSNumber* product = OSNumber::withNumber(0x0001, 16);
    EXPECT_TRUE(p->setObject(kIOClassKey, cls));
    EXPECT_TRUE(p->setObject(kIOProviderClassKey, provider));
    EXPECT_TRUE(p->setObject("idVendor", vendor));
    EXPECT_TRUE(p->setObject("idProduct", product));
    // The device has been plugged in since SetUp, so this also shows that a personality added late
    // is matched against nubs already present. The driver has started by the time the call
    // returns.
    iokit::AddPersonality(p);
    // The dictionary retains what was put in it, so the test gives back its own reference to each
    // object.
    for (OSObject* o : std::initializer_list<OSObject*>{p, cls, provider, vendor, product})
        o->release();
    EXPECT_EQ(gEvents, (std::vector<std::string>{"start 1"}));
    // The driver holds the device: a user-space client cannot open it.
    int installer = 0;
    // Only the address of installer matters: it identifies the client to the bus.
    EXPECT_EQ(bus.Open(id, &installer, Bus::ClientKind::User, false), status::kExclusiveAccess);

    // Walking the USB plane from the device: its hub, then the root hub.
    int hubs = 0;
    IORegistryEntry* e = Nub();
    // The walk ends at the first entry that is not an IOUSBDevice. It passes the fake and two
    // hubs, and the fake's class is 0, so the count is 2.
    for (IOUSBDevice* d; (d = OSDynamicCast(IOUSBDevice, e)); e = e->getParentEntry(gIOUSBPlane))
        hubs += d->GetDeviceClass() == 9;
    EXPECT_EQ(hubs, 2);
    auto* location = OSDynamicCast(OSNumber, Nub()->getProperty("locationID"));
    ASSERT_TRUE(location);
    // After the leading 0x14, each hexadecimal digit is a port on the way down: 3 for the hub,
    // then 2 for the device.
    EXPECT_EQ(location->unsigned32BitValue(), 0x14320000u);

    IOUSBDevice* kept = Nub();
    // Unplugging drops the family's hold on the nub. This reference keeps the object valid for the
    // checks that follow.
    kept->retain();
    EXPECT_TRUE(bus.Unplug(id));
    EXPECT_EQ(gEvents.back(), "stop");
    EXPECT_TRUE(kept->isInactive());
    IOUSBDevRequest get{0x80, 6, 0x0100, 0, 18, nullptr, 0};
    uint8_t buf[18];
    get.pData = buf;
    EXPECT_EQ(kept->DeviceRequest(&get), kIOReturnNoDevice);
    kept->release();
}

TEST_F(IOUSBFamilyTest, ConfigurationInterfacesAndPipes)
{
    IOUSBDevice* dev = Nub();
    ASSERT_TRUE(dev);
    // A configuration change needs an open nub, so the same call is refused here and succeeds
    // after open.
    EXPECT_EQ(dev->SetConfiguration(client, 1), kIOReturnNotOpen);
    ASSERT_TRUE(dev->open(client));
    // The last argument leaves the new interfaces unpublished, so they are reached by searching
    // from the nub.
    ASSERT_EQ(dev->SetConfiguration(client, 1, false), kIOReturnSuccess);
    UInt8 value = 0;
    EXPECT_EQ(dev->GetConfiguration(&value), kIOReturnSuccess);
    EXPECT_EQ(value, 1);

    IOUSBFindInterfaceRequest any{kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare,
                                  kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare};
    // The search continues after the interface passed in. Null starts from the beginning, and a
    // null result marks the end.
    IOUSBInterface* first = dev->FindNextInterface(nullptr, &any);
    ASSERT_TRUE(first);
    IOUSBInterface* second = dev->FindNextInterface(first, &any);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetInterfaceNumber(), 1);
    EXPECT_EQ(dev->FindNextInterface(second, &any), nullptr);
    IOUSBFindInterfaceRequest alt1 = any;
    alt1.bAlternateSetting = 1;
    // The request looks at the alternates an interface offers, not the selected one: interface 0
    // still has alternate 0 active but is found, and interface 1 has no alternate 1.
    EXPECT_EQ(dev->FindNextInterface(nullptr, &alt1), first);
    EXPECT_EQ(dev->FindNextInterface(first, &alt1), nullptr);

    // Opening with an alternate selects it and gives its pipes.
    EXPECT_EQ(first->GetPipeObj(0), nullptr);
    ASSERT_TRUE(first->open(client, kIOUSBInterfaceOpenAlt, (void*)uintptr_t(1)));
    EXPECT_EQ(first->GetAlternateSetting(), 1);
    ASSERT_EQ(first->GetNumEndpoints(), 2);
    IOUSBPipe* in = first->GetPipeObj(0);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->GetDirection(), kUSBIn);
    EXPECT_EQ(in->GetType(), kUSBIsoc);
    EXPECT_EQ(in->GetEndpointNumber(), 1);
    EXPECT_EQ(in->GetMaxPacketSize(), 200);
    // The policy lowers the limit below the endpoint's own 200 bytes, and the pipe then reports
    // 100.
    EXPECT_EQ(in->SetPipePolicy(100, 0), kIOReturnSuccess);
    EXPECT_EQ(in->GetMaxPacketSize(), 100);
    // Alternate 0 has no endpoints, so its pipes disappear. The pointer in belongs to alternate 1
    // and is not used past this line.
    EXPECT_EQ(first->SetAlternateInterface(client, 0), kIOReturnSuccess);
    EXPECT_EQ(first->GetPipeObj(0), nullptr);
    first->close(client);

    // Bulk read through a memory descriptor; abort completes it as aborted.
    ASSERT_TRUE(second->open(client));
    IOUSBPipe* bulkIn = second->GetPipeObj(0);
    ASSERT_TRUE(bulkIn);
    IOBufferMemoryDescriptor* buffer = IOBufferMemoryDescriptor::withCapacity(128, kIODirectionIn);
    Completion read;
    IOUSBCompletion c{&read, &Completion::Action, nullptr};
    // A packet of 64 bytes is a full one for this endpoint, so it does not end the 128-byte read.
    // A shorter one would complete it and leave nothing to abort.
    fake->bulkIn.push_back(std::vector<uint8_t>(64, 7));
    ASSERT_EQ(bulkIn->Read(buffer, 0, 0, 128, &c), kIOReturnSuccess);
    bus.Step();
    EXPECT_FALSE(read.done);
    // The data is already in the buffer although the transfer is still pending.
    EXPECT_EQ(static_cast<uint8_t*>(buffer->getBytesNoCopy())[63], 7);
    EXPECT_EQ(bulkIn->Abort(), kIOReturnSuccess);
    // Abort ends the transfer but does not call back from within itself. The completion waits for
    // DeliverCompletions.
    EXPECT_FALSE(read.done);
    bus.DeliverCompletions();
    EXPECT_TRUE(read.done);
    EXPECT_EQ(read.status, kIOReturnAborted);
    // 128 bytes requested less 64 received leaves 64.
    EXPECT_EQ(read.remaining, 64u);
    // 256 bytes do not fit in the 128-byte buffer. The refusal comes from the call itself.
    EXPECT_EQ(bulkIn->Read(buffer, 0, 0, 256, &c), kIOReturnBadArgument); // beyond the buffer
    buffer->release();
    second->close(client);
    dev->close(client);
}

TEST_F(IOUSBFamilyTest, ControllerFrameNumberAndBandwidth)
{
    IOUSBController* controller = Nub()->GetBus();
    ASSERT_TRUE(OSDynamicCast(IOUSBControllerV2, controller));
    UInt64 before = controller->GetFrameNumber();
    bus.Step(3);
    EXPECT_EQ(controller->GetFrameNumber(), before + 3);
    // Makes the next frame number read fail, which GetFrameNumber32 reports as all bits set.
    bus.FailFrameNumber(1);
    EXPECT_EQ(controller->GetFrameNumber32(), 0xFFFFFFFFu);
    EXPECT_EQ(controller->GetBandwidthAvailable(), bus.BandwidthAvailable());
}

TEST_F(IOUSBFamilyTest, StringsAndDescriptorsThroughTheNub)
{
    IOUSBDevice* dev = Nub();
    uint8_t config[128] = {};
    // This call takes the configuration's value, 1, while GetFullConfigurationDescriptor below
    // takes its index, 0. Both name the same configuration.
    EXPECT_EQ(dev->GetConfigurationDescriptor(1, config, sizeof config), kIOReturnSuccess);
    EXPECT_EQ(std::vector<uint8_t>(config, config + FakeDevice::ConfigDescriptor().size()),
              FakeDevice::ConfigDescriptor());
    EXPECT_EQ(dev->GetConfigurationDescriptor(2, config, sizeof config), kIOReturnBadArgument);
    EXPECT_NE(dev->GetFullConfigurationDescriptor(0), nullptr);
    EXPECT_EQ(dev->GetFullConfigurationDescriptor(1), nullptr);
    char text[16];
    EXPECT_EQ(dev->GetStringDescriptor(1, text, sizeof text), kIOUSBPipeStalled); // the fake has no strings
    // Stalls the next transfer on endpoint 0. After ClearPipeStall the same request goes through,
    // so the fault does not outlast the recovery.
    bus.InjectFault(id, 0, Fault::Stall());
    IOUSBDevRequest get{0x80, 6, 0x0100, 0, 18, config, 0};
    EXPECT_EQ(dev->DeviceRequest(&get, 100, 500), kIOUSBPipeStalled);
    EXPECT_EQ(dev->GetPipeZero()->ClearPipeStall(true), kIOReturnSuccess);
    EXPECT_EQ(dev->DeviceRequest(&get, 100, 500), kIOReturnSuccess);
    EXPECT_EQ(get.wLenDone, 18u);
}

} // namespace
