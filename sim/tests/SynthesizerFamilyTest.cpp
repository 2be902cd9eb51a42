// The synthesizer as the kernel's USB family shows it to a driver.
#include "platform/iokit/kernel/IOMemoryDescriptor.h"
#include "platform/system/HostClock.h"
#include "platform/usb/IOUSBController.h"
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/IOUSBInterface.h"
#include "platform/usb/IOUSBPipe.h"
#include "platform/usb/USBFamily.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::usb;
using namespace sim;

namespace {

// Plugs one synthesizer into a simulated bus and opens it through the family's device object, as a
// driver would. Member order matters: the virtual clock comes first, so it is in place before the
// bus and the family are built and goes away after them, and the initializer of `id` uses the bus
// and the synthesizer above it.
class SynthesizerFamilyTest : public ::testing::Test {
protected:
    clock::ScopedVirtual vt{3'000'000'000};
    Bus bus;
    USBFamily family{bus};
    std::shared_ptr<Synthesizer> synth = std::make_shared<Synthesizer>();
    DeviceId id = bus.Plug(synth, bus.RootHub(), 1);
    IOService* driver = nullptr;
    IOUSBDevice* device = nullptr;

    void SetUp() override
    {
        driver = OSTypeAlloc(IOService);
        EXPECT_TRUE(driver->init());
        device = family.Device(id);
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->open(driver, kIOServiceSeize));
    }
    void TearDown() override
    {
        // A test may have unplugged the device; the family then returns null for it and there is
        // nothing left to close.
        if (family.Device(id))
            device->close(driver);
        driver->release();
    }

    // Protocol and alternate are left open, so class and subclass decide; passing the previous
    // match as `after` continues the search with the next interface of that kind.
    IOUSBInterface* Find(UInt16 cls, UInt16 sub, IOUSBInterface* after = nullptr)
    {
        IOUSBFindInterfaceRequest r{cls, sub, kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare};
        return device->FindNextInterface(after, &r);
    }
};

TEST_F(SynthesizerFamilyTest, IdentityAndStringsAsTheDriverReadsThem)
{
    EXPECT_EQ(device->GetVendorID(), kMorvexVendorID);
    EXPECT_EQ(device->GetProductID(), kTalvoZNProductID);
    EXPECT_EQ(device->GetSpeed(), kUSBDeviceSpeedFull);
    EXPECT_EQ(device->GetNumConfigurations(), 1);
    char text[256];
    ASSERT_EQ(device->GetStringDescriptor(device->GetProductStringIndex(), text, sizeof text), kIOReturnSuccess);
    EXPECT_STREQ(text, "Talvo ZN");
    ASSERT_EQ(device->GetStringDescriptor(device->GetManufacturerStringIndex(), text, sizeof text), kIOReturnSuccess);
    EXPECT_STREQ(text, "Morvex");
    uint8_t descriptor[18] = {};
    // Standard GET_DESCRIPTOR for the device descriptor: type 1 in the high byte of the value, 18
    // bytes long, with the product ID at offset 10, low byte first.
    IOUSBDevRequest get{0x80, 6, 0x0100, 0, 18, descriptor, 0};
    ASSERT_EQ(device->DeviceRequest(&get, 100, 500), kIOReturnSuccess);
    EXPECT_EQ(get.wLenDone, 18u);
    EXPECT_EQ(descriptor[10] | descriptor[11] << 8, kTalvoZNProductID);
}

TEST_F(SynthesizerFamilyTest, SetConfigurationThenInterfacesAndPipes)
{
    EXPECT_EQ(Find(1, 2), nullptr); // no interfaces before a configuration
    ASSERT_EQ(device->SetConfiguration(driver, 1, false), kIOReturnSuccess);

    IOUSBInterface* control = Find(1, 1);
    // Both streaming interfaces are class 1, subclass 2, so they are told apart by order:
    // from-host comes first, to-host second.
    IOUSBInterface* fromHost = Find(1, 2);
    IOUSBInterface* toHost = Find(1, 2, fromHost);
    IOUSBInterface* midiPorts = Find(1, 3);
    IOUSBInterface* engine = Find(1, 3, midiPorts);
    ASSERT_TRUE(control && fromHost && toHost && midiPorts && engine);
    EXPECT_EQ(control->GetInterfaceNumber(), Synthesizer::kControlInterface);
    EXPECT_EQ(fromHost->GetInterfaceNumber(), Synthesizer::kFromHostInterface);
    EXPECT_EQ(toHost->GetInterfaceNumber(), Synthesizer::kToHostInterface);
    EXPECT_EQ(engine->GetInterfaceNumber(), Synthesizer::kEngineMidiInterface);
    EXPECT_EQ(Find(1, 3, engine), nullptr);

    struct Case {
        IOUSBInterface* itf;
        UInt16 alternate;
        UInt8 direction;
        UInt8 type;
        UInt16 packet;
    };
    // The isochronous packet sizes are room for 50 sample frames: 6 channels x 3 bytes x 50 = 900,
    // 2 x 3 x 50 = 300, 2 x 2 x 50 = 200. Alternate 2 must stay the last one opened on fromHost,
    // as the check after the loop relies on it.
    const Case cases[] = {
        {toHost, 1, kUSBIn, kUSBIsoc, 900},
        {toHost, 3, kUSBIn, kUSBIsoc, 300},
        {fromHost, 1, kUSBOut, kUSBIsoc, 300},
        {fromHost, 2, kUSBOut, kUSBIsoc, 200},
        {engine, 0, kUSBOut, kUSBBulk, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.itf->GetInterfaceNumber() * 10 + c.alternate);
        IOOptionBits options = c.alternate ? kIOUSBInterfaceOpenAlt : 0;
        ASSERT_TRUE(c.itf->open(driver, options, (void*)uintptr_t(c.alternate)));
        EXPECT_EQ(c.itf->GetAlternateSetting(), c.alternate);
        IOUSBPipe* pipe = c.itf->GetPipeObj(0);
        ASSERT_TRUE(pipe);
        EXPECT_EQ(pipe->GetDirection(), c.direction);
        EXPECT_EQ(pipe->GetType(), c.type);
        EXPECT_EQ(pipe->GetMaxPacketSize(), c.packet);
        c.itf->close(driver);
    }
    // Closing left the alternate in force on the device.
    EXPECT_EQ(synth->Alternate(Synthesizer::kFromHostInterface), 2);
}

// Records the completion of an isochronous transfer. The completion holds a plain function
// pointer, so Action is static and gets its record back through `target`.
struct IsocCompletion {
    bool done = false;
    IOReturn status = kIOReturnError;
    static void Action(void* target, void*, IOReturn s, IOUSBLowLatencyIsocFrame*)
    {
        auto* c = static_cast<IsocCompletion*>(target);
        c->done = true;
        c->status = s;
    }
};

TEST_F(SynthesizerFamilyTest, IsochronousReadThroughThePipeShowsThe44And45Pattern)
{
    ASSERT_EQ(device->SetConfiguration(driver, 1, false), kIOReturnSuccess);
    // The inner search yields the from-host interface; the outer one goes on from there to the
    // to-host interface.
    IOUSBInterface* toHost = Find(1, 2, Find(1, 2));
    ASSERT_TRUE(toHost->open(driver, kIOUSBInterfaceOpenAlt, (void*)uintptr_t(1)));
    IOUSBPipe* pipe = toHost->GetPipeObj(0);
    ASSERT_TRUE(pipe);
    uint8_t rate[3] = {0x44, 0xAC, 0x00}; // 44100
    IOUSBDevRequest set{0x22, 1, 0x0100, pipe->GetAddress(), 3, rate, 0};
    ASSERT_EQ(device->DeviceRequest(&set, 100, 500), kIOReturnSuccess);

    constexpr UInt32 kFrames = 40;
    const UInt16 packet = pipe->GetMaxPacketSize();
    IOBufferMemoryDescriptor* buffer = IOBufferMemoryDescriptor::withCapacity(kFrames * packet, kIODirectionIn);
    IOUSBLowLatencyIsocFrame frames[kFrames];
    for (auto& f : frames)
        f = {0, packet, 0, 0};
    IsocCompletion done;
    IOUSBLowLatencyIsocCompletion completion{&done, &IsocCompletion::Action, nullptr};
    // The 50 frames of lead fix the stepping below: Step(49 + 20) reaches start + 19, the
    // twentieth entry, and 20 more steps end with entry 39, the last.
    UInt64 start = device->GetBus()->GetFrameNumber() + 50;
    ASSERT_EQ(pipe->Read(buffer, start, kFrames, frames, &completion, 1), kIOReturnSuccess);
    bus.Step(49 + 20); // up to and including the frame of entry 19
    EXPECT_FALSE(done.done);
    EXPECT_EQ(frames[19].frTimeStamp, bus.FrameHostTime(start + 19)); // updated every frame while running
    EXPECT_EQ(frames[20].frTimeStamp, 0u);
    bus.Step(20);
    ASSERT_TRUE(done.done);
    EXPECT_EQ(done.status, kIOReturnUnderrun); // every packet shorter than the maximum
    UInt32 total = 0, larger = 0;
    for (UInt32 i = 0; i < kFrames; ++i) {
        // 18 bytes are one sample frame, 6 channels x 3 bytes, so 45 sample frames fill 810 of the
        // 900 bytes offered.
        UInt32 n = frames[i].frActCount / 18;
        EXPECT_TRUE(n == 44 || n == 45) << n;
        larger += n == 45;
        total += n;
        EXPECT_EQ(frames[i].frTimeStamp, bus.FrameHostTime(start + i));
    }
    // 40 ms at 44100 Hz: 36 packets of 44 and 4 of 45 make 1764.
    EXPECT_EQ(total, 4u * 441u);
    EXPECT_EQ(larger, 4u);
    buffer->release();
    toHost->close(driver);
}

struct ControlCompletion {
    bool done = false;
    // Starts as success so that the kIOReturnNoDevice expected later can come only from the
    // callback.
    IOReturn status = kIOReturnSuccess;
    static void Action(void* target, void*, IOReturn s, UInt32)
    {
        auto* c = static_cast<ControlCompletion*>(target);
        c->done = true;
        c->status = s;
    }
};

TEST_F(SynthesizerFamilyTest, UnplugDuringAControlRequest)
{
    // The device takes its time to answer; it is pulled before it does.
    bus.InjectFault(id, 0, Fault::Late(10));
    bus.InjectFault(id, 0, Fault::Late(10));
    // Scheduled ahead of the requests because nothing here steps the bus: frames pass inside the
    // blocking request below, and the unplug fires during it.
    bus.At(bus.CurrentFrame() + 4, [this](Bus& b) { EXPECT_TRUE(b.Unplug(id)); });
    uint8_t descriptor[18];
    IOUSBDevRequest get{0x80, 6, 0x0100, 0, 18, descriptor, 0};
    ControlCompletion async;
    IOUSBCompletion completion{&async, &ControlCompletion::Action, nullptr};
    // Success here means the request was queued; its outcome arrives in `async`.
    ASSERT_EQ(device->DeviceRequest(&get, 100, 500, &completion), kIOReturnSuccess);
    IOUSBDevRequest sync = get;
    // The unplug makes the family drop the device; this reference keeps the object alive for the
    // checks after it, until the matching release.
    device->retain();
    EXPECT_EQ(device->DeviceRequest(&sync, 100, 500), kIOReturnNoDevice);
    EXPECT_TRUE(async.done);
    EXPECT_EQ(async.status, kIOReturnNoDevice);
    EXPECT_EQ(family.Device(id), nullptr);
    EXPECT_TRUE(device->isInactive());
    EXPECT_EQ(device->DeviceRequest(&sync, 100, 500), kIOReturnNoDevice);
    device->release();
}

} // namespace
