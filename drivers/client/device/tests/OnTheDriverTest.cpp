// The device library on the full-stack rig, against the real kernel driver
// on the simulated synthesizer: the driver connection (process id, identity,
// state block, requests, attach and detach), and discovery with the
// library's device object (the synthesizer present at start is set up from
// the driver's own description, pulling it removes the device, plugging it
// in again brings a new one). What the driver cannot be made to do (refused
// user clients or blocks, replies of other sizes, hostile state changes)
// stays with the test service of drivers/client/testing.
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/client/testing/ClientTestSupport.h"
#include "sim/rig/FullStackRig.h"

#include "platform/iokit/user/IOKitLib.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Counts the devices the manager reports; every other callback does nothing.
class NullClient : public clienttest::NullDeviceManagerClient {
public:
    void deviceAdded(OSXManagedDevice*) override { ++mAdded; }
    void deviceRemoved(OSXManagedDevice*) override { ++mRemoved; }
    std::atomic<int> mAdded{0};
    std::atomic<int> mRemoved{0}; // reported from the device's IO thread
};

// A client whose removal report holds the thread that makes it (the
// device's IO thread) in real time, as a loaded machine may, and notes
// whether the rig's virtual time moved meanwhile.
class SlowRemovalClient : public NullClient {
public:
    void deviceRemoved(OSXManagedDevice* device) override
    {
        const uint64_t start = platform::clock::Now();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until && platform::clock::Now() == start)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mTimeMovedWhileReporting = platform::clock::Now() != start;
        NullClient::deviceRemoved(device);
    }
    std::atomic<bool> mTimeMovedWhileReporting{false};
};

// The library waits for a configured device: another client (the Core
// Audio server driver, on the platform) has configured it.
bool ConfigureFirstDevice()
{
    io_service_t service = sim::rig::CopyFirstDriverService();
    DriverConnection other(service);
    EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
    return other.ioIsOpen() && other.callDriver(Req_ConfigureDevice);
}

// A manager that makes the library's device object for each synthesizer.
std::unique_ptr<OSXDeviceManager> MakeManager(NullClient& client)
{
    return std::make_unique<OSXDeviceManager>(
        nullptr, client, false, [](void* plugIn, DeviceManagerClient* c, io_service_t service, OSXDeviceManager* m) {
            return static_cast<OSXManagedDevice*>(new QvOSXDevice(plugIn, c, service, m));
        });
}

TEST(DriverConnectionOnTheDriver, OpensTellsItsProcessLearnsItsIdentityRequestsAttachesAndDetaches)
{
    sim::rig::FullStackRig rig;
    platform::log::Capture log;
    io_service_t service = sim::rig::CopyFirstDriverService();
    ASSERT_NE(service, 0u);
    DriverConnection c(service);
    EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
    ASSERT_TRUE(c.ioIsOpen());
    ASSERT_NE(c.m_pDriverSM, nullptr);
    EXPECT_EQ(c.m_pDriverSM->mBlockVersion, kDriverSMBlockVersion);
    EXPECT_STREQ(c.m_pDriverSM->mProductName, "Talvo ZN");
    EXPECT_TRUE(log.Contains("*** Connected to client " + std::to_string(getpid()) + " ***"));
    EXPECT_NE(c.mClientID, 0u);

    // A request travels in the record and its answer comes back in it.
    {
        DriverConnection::DispatchScope scope(c);
        ASSERT_TRUE(c.callDriver(Req_getDriverClientID));
        uint64_t id = 0;
        std::memcpy(&id, c.mDispatch.body.bytes, sizeof id);
        EXPECT_EQ(id, c.mClientID);
    }
    {
        DriverConnection::DispatchScope scope(c);
        ASSERT_TRUE(c.callDriver(Reg_GetUSBversion));
        EXPECT_EQ(c.mDispatch.iReq, uint32_t(Reg_GetUSBversion));
        EXPECT_EQ(c.mDispatch.body.words[0], kDriverVersionWord);
    }
    // The driver refuses a code it does not know; the connection says so.
    EXPECT_FALSE(c.callDriver(0));
    EXPECT_TRUE(log.Contains("XRLIB: IOConnectMethodStructureIStructureO returned."));

    // Attaching needs the client's output ring, mapped first.
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory(c.mConnection, SMT_AUDIO_OUT, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    c.mDispatch.body.words[0] = uint32_t(getpid());
    ASSERT_TRUE(c.callAttach(256));
    EXPECT_EQ(c.mAttachIndex.load(), 0);
    EXPECT_EQ(c.m_pDriverSM->mAttachedClients.load(), 1u);
    EXPECT_TRUE(c.callDetach());
    EXPECT_EQ(c.mAttachIndex.load(), -1);
    EXPECT_EQ(c.m_pDriverSM->mAttachedClients.load(), 0u);
    EXPECT_EQ(IOConnectUnmapMemory(c.mConnection, SMT_AUDIO_OUT, mach_task_self(), address), KERN_SUCCESS);

    // Opening an open connection changes nothing.
    DriverSM* const block = c.m_pDriverSM;
    const uint64_t id = c.mClientID;
    EXPECT_TRUE(c.ioOpenConnection());
    EXPECT_EQ(c.m_pDriverSM, block);
    EXPECT_EQ(c.mClientID, id);

    c.ioCloseConnection();
    EXPECT_FALSE(c.ioIsOpen());
    EXPECT_EQ(c.m_pDriverSM, nullptr);
    EXPECT_EQ(c.mClientID, 0u);
    EXPECT_EQ(c.mAttachIndex.load(), -1);
    c.ioCloseConnection();
    EXPECT_TRUE(log.Contains("already closed"));
    // A closed connection sends nothing, and opens again.
    EXPECT_FALSE(c.callDriver(Reg_GetUSBversion));
    ASSERT_TRUE(c.ioOpenConnection());
    EXPECT_NE(c.m_pDriverSM, nullptr);
    EXPECT_NE(c.mClientID, 0u);
}

TEST(DiscoveryOnTheDriver, TheSynthesizerIsSetUpRemovedWhenPulledAndFoundAgain)
{
    platform::test::TempRoot root;
    sim::rig::FullStackRig rig;
    ASSERT_TRUE(ConfigureFirstDevice());
    NullClient client;
    auto manager = MakeManager(client);
    ASSERT_EQ(manager->getCountDevices(), 1);
    auto* device = static_cast<QvOSXDevice*>(manager->getDevice(0));
    EXPECT_TRUE(device->isDeviceOpen());
    EXPECT_STREQ(device->mVendorName, "Morvex");
    EXPECT_EQ(device->mDeviceInfo.idVendor, kMorvexVendorID);
    // The description the driver serves: the synthesizer's six inputs.
    EXPECT_EQ(device->m_cTrueChannels.iInChannels, 6u);
    EXPECT_EQ(device->m_cTrueChannels.iFrequency, 44100u);

    ASSERT_TRUE(rig.Unplug(rig.SynthId()));
    EXPECT_TRUE(rig.RunUntil([&] { return manager->getCountDevices() == 0 && client.mRemoved == 1; }, 1000));

    // Plugged in again; configured before the library hears of it.
    ASSERT_NE(rig.Bus().Plug(rig.SynthModel(), rig.Bus().RootHub(), 1), 0u);
    ASSERT_TRUE(ConfigureFirstDevice());
    EXPECT_TRUE(rig.RunUntil([&] { return manager->getCountDevices() == 1; }, 1000));
    EXPECT_EQ(client.mAdded, 2);
    manager.reset();
    rig.Run(10);
}

// The removal is reported from the device's IO thread, which runs for real
// while the rig steps its milliseconds. However long that thread takes in
// real time, the rig's time waits for it: on a loaded machine the rig once
// stepped its whole second past a removal still under way (the test above).
TEST(DiscoveryOnTheDriver, TimeWaitsForTheRemovalTheDevicesThreadReports)
{
    platform::test::TempRoot root;
    sim::rig::FullStackRig rig;
    ASSERT_TRUE(ConfigureFirstDevice());
    SlowRemovalClient client;
    auto manager = MakeManager(client);
    ASSERT_EQ(manager->getCountDevices(), 1);

    ASSERT_TRUE(rig.Unplug(rig.SynthId()));
    EXPECT_TRUE(rig.RunUntil([&] { return client.mRemoved == 1; }, 1000));
    EXPECT_FALSE(client.mTimeMovedWhileReporting);
    EXPECT_EQ(manager->getCountDevices(), 0);
    manager.reset();
    rig.Run(10);
}

} // namespace
