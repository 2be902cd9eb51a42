// The user-side USB device interface, reached through the plug-in layer.
// Kernel headers first: the user header's string macros share names with the
// kernel's constants.
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/USBFamily.h"

#include "platform/iokit/user/IOCFPlugIn.h"
#include "platform/system/HostClock.h"
#include "platform/usb/tests/FakeDevice.h"
#include "platform/usb/user/IOUSBDeviceInterface.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::usb;
using platform::usb::test::FakeDevice;

namespace {

// Members are built in the order they are declared. The count of live names is taken before the
// bus, the family and the device exist, so TearDown compares against a state in which this test
// holds nothing.
class DeviceInterfaceTest : public ::testing::Test {
protected:
    clock::ScopedVirtual vt{2'000'000'000};
    size_t namesBefore = iokit::test::LiveNames();
    Bus bus;
    USBFamily family{bus};
    std::shared_ptr<FakeDevice> fake = std::make_shared<FakeDevice>();
    DeviceId id = bus.Plug(fake, bus.RootHub(), 2);
    io_service_t service = 0;

    // Finds the registry entry of the plugged fake and keeps one reference to it in service. The
    // class name alone does not single it out, because hubs are IOUSBDevice entries too, so the
    // location decides.
    void SetUp() override
    {
        ASSERT_NE(id, 0u);
        io_iterator_t it = 0;
        ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"), &it),
                  kIOReturnSuccess);
        const uint32_t location = bus.Info(id)->locationID;
        while (io_service_t s = IOIteratorNext(it)) {
            CFTypeRef value = IORegistryEntryCreateCFProperty(s, CFSTR("locationID"), nullptr, 0);
            SInt32 n = 0;
            // The number is read as a signed 32-bit value and compared as unsigned. A location
            // with its top bit set would otherwise compare as negative.
            if (value && CFNumberGetValue(CFNumberRef(value), kCFNumberSInt32Type, &n) && uint32_t(n) == location)
                service = s;
            else {
                // Each name from the iterator is a reference of its own. The matching one is kept
                // for TearDown, the others go back here or the name count would not balance.
                EXPECT_EQ(IOObjectRelease(s), kIOReturnSuccess);
            }
            // The property comes from a Create call, so it is released whether or not it matched.
            if (value)
                CFRelease(value);
        }
        EXPECT_EQ(IOObjectRelease(it), kIOReturnSuccess);
        ASSERT_NE(service, 0u);
    }

    // Runs after a failed SetUp as well, so service may still be 0. The bus and the family are
    // still alive at this point, so the counts show what the test itself gave back, not what
    // destruction cleaned up.
    void TearDown() override
    {
        if (service) {
            EXPECT_EQ(IOObjectRelease(service), kIOReturnSuccess);
        }
        EXPECT_EQ(iokit::test::LiveNames(), namesBefore);
        EXPECT_EQ(iokit::test::LivePlugIns(), 0u);
        EXPECT_EQ(user::test::LiveDeviceInterfaces(), 0u);
    }

    // The device interface for the service (one reference), through the plug-in.
    IOUSBDeviceInterface245** Open()
    {
        // The plug-in is a stepping stone: the device interface is queried from it and carries its
        // own reference, so it stays usable once the plug-in is destroyed.
        IOCFPlugInInterface** plugIn = nullptr;
        SInt32 score = 0;
        EXPECT_EQ(IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID,
                                                    &plugIn, &score),
                  kIOReturnSuccess);
        // EXPECT_EQ does not end the function, so a failed creation has to be caught here before
        // the pointer is used.
        if (!plugIn)
            return nullptr;
        IOUSBDeviceInterface245** device = nullptr;
        EXPECT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID245),
                                            reinterpret_cast<LPVOID*>(&device)),
                  S_OK);
        EXPECT_EQ(IODestroyPlugInInterface(plugIn), kIOReturnSuccess);
        return device;
    }
};

TEST_F(DeviceInterfaceTest, IdentityDescriptorAndVendorRequests)
{
    IOUSBDeviceInterface245** device = Open();
    ASSERT_TRUE(device);
    UInt16 vendor = 0, product = 0;
    UInt32 location = 0;
    // Starts at a value the check below does not accept, so a call that succeeds without writing
    // the speed is noticed.
    UInt8 speed = 9;
    EXPECT_EQ((*device)->GetDeviceVendor(device, &vendor), kIOReturnSuccess);
    EXPECT_EQ((*device)->GetDeviceProduct(device, &product), kIOReturnSuccess);
    EXPECT_EQ((*device)->GetLocationID(device, &location), kIOReturnSuccess);
    EXPECT_EQ((*device)->GetDeviceSpeed(device, &speed), kIOReturnSuccess);
    EXPECT_EQ(product, fake->productId);
    EXPECT_EQ(location, bus.Info(id)->locationID);
    EXPECT_EQ(speed, kUSBDeviceSpeedFull);

    uint8_t descriptor[18] = {};
    // A standard IN request for descriptor type 1, index 0: the high byte of 0x0100 is the type
    // and the low byte the index. The fake answers with its 18-byte device descriptor.
    IOUSBDevRequest get{0x80, 6, 0x0100, 0, 18, descriptor, 0};
    ASSERT_EQ((*device)->DeviceRequest(device, &get), kIOReturnSuccess);
    EXPECT_EQ(get.wLenDone, 18u);
    // The vendor id is stored low byte first: 0x34 | 0x12 << 8 gives 0x1234. This ties the value
    // kept by the nub to what the device itself sends.
    EXPECT_EQ(descriptor[8] | descriptor[9] << 8, vendor);

    uint8_t answer[4] = {};
    // 0xC0 is a vendor request towards the host. The fake answers request 0x42 with four bytes
    // beginning 0xDE, and the last two fields are the timeouts.
    IOUSBDevRequestTO vendorIn{0xC0, 0x42, 0, 0, 4, answer, 0, 50, 50};
    ASSERT_EQ((*device)->DeviceRequestTO(device, &vendorIn), kIOReturnSuccess);
    EXPECT_EQ(vendorIn.wLenDone, 4u);
    EXPECT_EQ(answer[0], 0xDE);

    // The fake does not know vendor request 0x77 and stalls it. A null buffer is accepted because
    // the length is 0, so the stall comes from the device and not from the argument check.
    IOUSBDevRequestTO refused{0x40, 0x77, 0, 0, 0, nullptr, 0, 50, 50};
    EXPECT_EQ((*device)->DeviceRequestTO(device, &refused), kIOUSBPipeStalled);
    (*device)->Release(device);
}

// A kernel driver that took the device with seize owns it: control requests
// still reach the device, configuration changes are refused.
TEST_F(DeviceInterfaceTest, SeizedDeviceStillAnswersControlRequests)
{
    // This service is never started. It serves as the identity that holds the nub open.
    IOService* driver = OSTypeAlloc(IOService);
    EXPECT_TRUE(driver->init());
    IOUSBDevice* nub = family.Device(id);
    ASSERT_TRUE(nub->open(driver, kIOServiceSeize));

    // Getting the interface does not open the device, so it succeeds while the driver holds the
    // nub.
    IOUSBDeviceInterface245** device = Open();
    ASSERT_TRUE(device);
    uint8_t answer[4] = {};
    IOUSBDevRequestTO vendorIn{0xC0, 0x42, 0, 0, 4, answer, 0, 50, 50};
    EXPECT_EQ((*device)->DeviceRequestTO(device, &vendorIn), kIOReturnSuccess);
    // Request 9 is SET_CONFIGURATION with value 1. It would change the device under its owner, so
    // it is refused although the vendor request above went through.
    IOUSBDevRequest configure{0x00, 9, 1, 0, 0, nullptr, 0};
    EXPECT_EQ((*device)->DeviceRequest(device, &configure), kIOReturnExclusiveAccess);
    (*device)->Release(device);

    // The nub is closed before the driver is released, so it is not left with an owner that no
    // longer exists.
    nub->close(driver);
    driver->release();
}

TEST_F(DeviceInterfaceTest, UnpluggedDeviceAnswersNoDevice)
{
    // The interface is obtained while the device is present. It retains the nub, which is why it
    // can still be called after the unplug.
    IOUSBDeviceInterface245** device = Open();
    ASSERT_TRUE(device);
    ASSERT_TRUE(bus.Unplug(id));
    uint8_t answer[4] = {};
    IOUSBDevRequestTO vendorIn{0xC0, 0x42, 0, 0, 4, answer, 0, 50, 50};
    EXPECT_EQ((*device)->DeviceRequestTO(device, &vendorIn), kIOReturnNoDevice);
    UInt16 product = 0;
    EXPECT_EQ((*device)->GetDeviceProduct(device, &product), kIOReturnSuccess); // kept from enumeration
    (*device)->Release(device);
}

// Covers the separate points of refusal: an unknown plug-in type, an unknown interface on a known
// type, a service of the wrong class, and a query to a working plug-in for something it does not
// offer.
TEST_F(DeviceInterfaceTest, RefusedPlugInsAndInterfaces)
{
    IOCFPlugInInterface** plugIn = nullptr;
    SInt32 score = 0;
    // An id that nothing registers, used first as a plug-in type and then as an interface id. A
    // constant UUID is not released by its user.
    CFUUIDRef unknownType = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                                           16);
    EXPECT_EQ(IOCreatePlugInInterfaceForService(service, unknownType, kIOCFPlugInInterfaceID, &plugIn, &score),
              kIOReturnUnsupported);
    EXPECT_EQ(IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, unknownType, &plugIn, &score),
              kIOReturnBadArgument);
    // Neither refusal may leave something in the out pointer that a caller could take for a
    // plug-in.
    EXPECT_EQ(plugIn, nullptr);

    // The controller is no USB device.
    io_service_t controller =
        IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("IOUSBController"));
    ASSERT_NE(controller, 0u);
    // The type is registered this time, but it serves devices, so the provider's class leads to
    // the same answer as an unknown type.
    EXPECT_EQ(IOCreatePlugInInterfaceForService(controller, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID,
                                                &plugIn, &score),
              kIOReturnUnsupported);
    EXPECT_EQ(IOObjectRelease(controller), kIOReturnSuccess);

    ASSERT_EQ(IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID,
                                                &plugIn, &score),
              kIOReturnSuccess);
    // Starts non-null so that the check below proves the refused query cleared it.
    LPVOID other = reinterpret_cast<LPVOID>(1);
    EXPECT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(unknownType), &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // The plug-in answers for itself with one more reference.
    LPVOID self = nullptr;
    // Asking the plug-in for its own interface id yields the same pointer and raises its count
    // from 1 to 2.
    ASSERT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOCFPlugInInterfaceID), &self), S_OK);
    EXPECT_EQ(self, plugIn);
    // Release returns the references that remain: 2 - 1 = 1. That last one is dropped by
    // IODestroyPlugInInterface.
    EXPECT_EQ((*plugIn)->Release(plugIn), 1u);
    EXPECT_EQ(IODestroyPlugInInterface(plugIn), kIOReturnSuccess);
}

} // namespace
