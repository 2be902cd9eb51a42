// The user-side USB interface interface: who may open an interface, and bulk
// transfers whose completions arrive on the owner's run loop.
// Kernel headers first: the user header's string macros share names with the
// kernel's constants.
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/IOUSBInterface.h"
#include "platform/usb/USBFamily.h"

#include "platform/corefoundation/CFRunLoop.h"
#include "platform/iokit/user/IOCFPlugIn.h"
#include "platform/system/HostClock.h"
#include "platform/usb/tests/FakeDevice.h"
#include "platform/usb/user/IOUSBInterfaceInterface.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;
using namespace platform::usb;
using platform::usb::test::FakeDevice;

namespace {

// Collects what an asynchronous call reports. Calls are counted and not just flagged, so a
// completion delivered twice is noticed. The byte count arrives in the pointer argument itself.
struct Result {
    int calls = 0;
    IOReturn status = kIOReturnError;
    uintptr_t bytes = 0;
    static void Done(void* refcon, IOReturn status, void* arg0)
    {
        auto* r = static_cast<Result*>(refcon);
        ++r->calls;
        r->status = status;
        r->bytes = uintptr_t(arg0);
    }
};

// Sets up a device held by a kernel driver that has opened interface 0 and left interface 1 free,
// then looks up both from the user side.
class InterfaceInterfaceTest : public ::testing::Test {
protected:
    clock::ScopedVirtual vt{2'000'000'000};
    size_t namesBefore = iokit::test::LiveNames();
    Bus bus;
    USBFamily family{bus};
    std::shared_ptr<FakeDevice> fake = std::make_shared<FakeDevice>();
    DeviceId id = bus.Plug(fake, bus.RootHub(), 2);
    IOService* driver = nullptr; // stands for a kernel driver holding the device
    IOUSBFindInterfaceRequest mAny{kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare,
                                   kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare};

    void SetUp() override
    {
        ASSERT_NE(id, 0u);
        driver = OSTypeAlloc(IOService);
        EXPECT_TRUE(driver->init());
        IOUSBDevice* device = family.Device(id);
        ASSERT_TRUE(device->open(driver));
        // As the synthesizer's driver does: configured without publishing,
        // then it opens one interface and publishes both.
        ASSERT_EQ(device->SetConfiguration(driver, 1, false), kIOReturnSuccess);
        // A search from null gives the first interface, number 0, which is the one the driver
        // keeps open.
        IOUSBInterface* streaming = device->FindNextInterface(nullptr, &mAny);
        ASSERT_NE(streaming, nullptr);
        ASSERT_TRUE(streaming->open(driver));
        // Each interface found is the starting point for the next search, and null ends the loop.
        // Registering makes them visible to the matching calls in Interface.
        for (IOUSBInterface* itf = nullptr; (itf = device->FindNextInterface(itf, &mAny));)
            itf->registerService();
    }

    void TearDown() override
    {
        // A test may have unplugged the device, in which case there is no nub left to close.
        if (IOUSBDevice* device = family.Device(id)) {
            // Closed in the reverse of the order used in SetUp: the interface first, then the
            // device, and the driver released last.
            if (IOUSBInterface* streaming = device->FindNextInterface(nullptr, &mAny))
                streaming->close(driver);
            device->close(driver);
        }
        driver->release();
        // These counts balance only if the test body has released the interfaces it got from
        // Interface.
        EXPECT_EQ(iokit::test::LiveNames(), namesBefore);
        EXPECT_EQ(iokit::test::LivePlugIns(), 0u);
        EXPECT_EQ(user::test::LiveInterfaceInterfaces(), 0u);
    }

    // The interface interface of interface `number` (one reference).
    IOUSBInterfaceInterface** Interface(int number)
    {
        io_iterator_t it = 0;
        EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBInterface"), &it),
                  kIOReturnSuccess);
        IOUSBInterfaceInterface** result = nullptr;
        while (io_service_t s = IOIteratorNext(it)) {
            CFTypeRef value = IORegistryEntryCreateCFProperty(s, CFSTR("bInterfaceNumber"), nullptr, 0);
            // Starts at -1, as 0 is a real interface number and an unreadable property must not
            // match it.
            SInt32 n = -1;
            // Once a result is found, later matches are skipped. The loop still runs to the end so
            // that the remaining names are released.
            if (value && CFNumberGetValue(CFNumberRef(value), kCFNumberSInt32Type, &n) && n == number && !result) {
                IOCFPlugInInterface** plugIn = nullptr;
                SInt32 score = 0;
                EXPECT_EQ(IOCreatePlugInInterfaceForService(s, kIOUSBInterfaceUserClientTypeID,
                                                            kIOCFPlugInInterfaceID, &plugIn, &score),
                          kIOReturnSuccess);
                if (plugIn) {
                    EXPECT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID),
                                                        reinterpret_cast<LPVOID*>(&result)),
                              S_OK);
                    // The queried interface has its own reference, so neither the plug-in nor the
                    // service name is needed afterwards.
                    EXPECT_EQ(IODestroyPlugInInterface(plugIn), kIOReturnSuccess);
                }
            }
            if (value)
                CFRelease(value);
            EXPECT_EQ(IOObjectRelease(s), kIOReturnSuccess);
        }
        EXPECT_EQ(IOObjectRelease(it), kIOReturnSuccess);
        return result;
    }

    // A timeout of zero handles what is ready and returns without waiting, so a missing completion
    // shows up as a failed check and not as a hang.
    static void RunLoop() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); }
};

TEST_F(InterfaceInterfaceTest, AnInterfaceTheDriverPublishedButDidNotOpenIsTheClientsAlone)
{
    IOUSBInterfaceInterface** held = Interface(0);
    IOUSBInterfaceInterface** data = Interface(1);
    ASSERT_TRUE(held && data);
    // The kernel driver's hold and a user client's hold exclude each other in the same way, and
    // both give the same error.
    EXPECT_EQ((*held)->USBInterfaceOpen(held), kIOReturnExclusiveAccess) << "the driver holds interface 0";
    ASSERT_EQ((*data)->USBInterfaceOpen(data), kIOReturnSuccess);
    // Opening is not counted: a second open is refused even for the client that already has the
    // interface.
    EXPECT_EQ((*data)->USBInterfaceOpen(data), kIOReturnExclusiveAccess);

    // A second, independent handle on the same interface. Getting it is allowed; opening has to
    // wait until the first client closes.
    IOUSBInterfaceInterface** second = Interface(1);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)->USBInterfaceOpen(second), kIOReturnExclusiveAccess) << "one user-space client at a time";
    ASSERT_EQ((*data)->USBInterfaceClose(data), kIOReturnSuccess);
    EXPECT_EQ((*second)->USBInterfaceOpen(second), kIOReturnSuccess);

    UInt32 location = 0;
    EXPECT_EQ((*second)->GetLocationID(second, &location), kIOReturnSuccess);
    EXPECT_EQ(location, bus.Info(id)->locationID);
    UInt8 direction = 0, number = 0, type = 0, interval = 0;
    UInt16 packet = 0;
    // Pipe references start at 1, in descriptor order, so 1 is the bulk IN endpoint 0x83:
    // direction in, number 3. Reference 0 is refused below.
    ASSERT_EQ((*second)->GetPipeProperties(second, 1, &direction, &number, &type, &packet, &interval),
              kIOReturnSuccess);
    EXPECT_EQ(direction, kUSBIn);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(type, kUSBBulk);
    EXPECT_EQ(packet, 64);
    EXPECT_EQ((*second)->GetPipeProperties(second, 0, &direction, &number, &type, &packet, &interval),
              kIOReturnBadArgument);

    for (auto** itf : {held, data, second})
        (*itf)->Release(itf);
}

TEST_F(InterfaceInterfaceTest, BulkTransfersCompleteOnTheOwnersRunLoop)
{
    IOUSBInterfaceInterface** itf = Interface(1);
    ASSERT_TRUE(itf);
    std::vector<uint8_t> in(64);
    Result read, write;
    // The open state is checked before the event source: neither is there yet, and the answer is
    // kIOReturnNotOpen.
    EXPECT_EQ((*itf)->ReadPipeAsync(itf, 1, in.data(), 64, &Result::Done, &read), kIOReturnNotOpen);
    ASSERT_EQ((*itf)->USBInterfaceOpen(itf), kIOReturnSuccess);
    EXPECT_EQ((*itf)->ReadPipeAsync(itf, 1, in.data(), 64, &Result::Done, &read), kIOReturnNotReady)
        << "no event source to complete on";
    CFRunLoopSourceRef source = nullptr;
    ASSERT_EQ((*itf)->CreateInterfaceAsyncEventSource(itf, &source), kIOReturnSuccess);
    // Completions are called from the run loop that holds this source, so it has to be added
    // before they can arrive.
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);

    // The read is posted while the device has nothing to send, so it stays pending until the
    // packet is queued below.
    ASSERT_EQ((*itf)->ReadPipeAsync(itf, 1, in.data(), 64, &Result::Done, &read), kIOReturnSuccess);
    uint8_t out[8] = {0x09, 0x90, 60, 100, 0x08, 0x80, 60, 0};
    // Pipe 2 is the bulk OUT endpoint 0x04. Eight bytes fit in one 64-byte packet, hence the
    // single entry expected in bulkOut.
    ASSERT_EQ((*itf)->WritePipeAsync(itf, 2, out, sizeof out, &Result::Done, &write), kIOReturnSuccess);
    fake->bulkIn.push_back({0x19, 0x91, 64, 90});
    bus.Step(2);
    // The bus has already moved the data, but the callbacks run on the owner's run loop and not
    // inside Step.
    EXPECT_EQ(read.calls + write.calls, 0) << "completions wait for the run loop";
    RunLoop();
    EXPECT_EQ(read.calls, 1);
    EXPECT_EQ(read.status, kIOReturnSuccess);
    EXPECT_EQ(read.bytes, 4u) << "a short packet ends the read";
    EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 4), (std::vector<uint8_t>{0x19, 0x91, 64, 90}));
    EXPECT_EQ(write.calls, 1);
    EXPECT_EQ(write.bytes, sizeof out);
    ASSERT_EQ(fake->bulkOut.size(), 1u);
    EXPECT_EQ(fake->bulkOut[0], std::vector<uint8_t>(out, out + sizeof out));

    // A pending read ends when the pipe is aborted, and when the device goes.
    ASSERT_EQ((*itf)->ReadPipeAsync(itf, 1, in.data(), 64, &Result::Done, &read), kIOReturnSuccess);
    // An aborted read takes two hops: the bus delivers the completion, then the run loop calls the
    // client back.
    EXPECT_EQ((*itf)->AbortPipe(itf, 1), kIOReturnSuccess);
    bus.DeliverCompletions();
    RunLoop();
    // The same Result is reused, so the count goes on from the first read: 2 after the abort and 3
    // after the unplug.
    EXPECT_EQ(read.calls, 2);
    EXPECT_EQ(read.status, kIOReturnAborted);
    ASSERT_EQ((*itf)->ReadPipeAsync(itf, 1, in.data(), 64, &Result::Done, &read), kIOReturnSuccess);
    EXPECT_TRUE(bus.Unplug(id));
    bus.DeliverCompletions();
    RunLoop();
    EXPECT_EQ(read.calls, 3);
    EXPECT_EQ(read.status, kIOReturnNoDevice);
    // With the device gone, a new read is refused by the call itself, unlike the pending one,
    // which ended through its callback.
    EXPECT_EQ((*itf)->ReadPipeAsync(itf, 1, in.data(), 64, &Result::Done, &read), kIOReturnNoDevice);
    (*itf)->Release(itf);
}

} // namespace
