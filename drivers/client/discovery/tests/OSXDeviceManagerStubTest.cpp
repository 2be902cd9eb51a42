// Device discovery against the kernel service stub, for what the real driver
// cannot be made to do: a user client refused in firmware-update mode and a
// state block of another size leave their devices unlisted. Everything the
// driver serves is tested on the full-stack rig (OSXDeviceManagerTest).
#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/client/discovery/tests/ManagerDoubles.h"
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"

namespace {

using namespace clienttest;
using namespace kernelstub;
using OSXDeviceManagerStubTest = ServiceFixture;

TEST_F(OSXDeviceManagerStubTest, DevicesTheStubRefusesStayUnlisted)
{
    platform::clock::ScopedVirtual clock{platform::clock::kNsPerSec, true};
    FakeDevice::sRefuseInit = false;
    ServiceSetup firmwareUpdate;
    firmwareUpdate.firmwareUpdateMode = true;
    ServiceSetup wrongSize;
    wrongSize.stateBlockSize = sizeof(DriverSM) + 4096;
    const int refused = PublishService(firmwareUpdate);
    const int mismatched = PublishService(wrongSize);
    PublishService();
    platform::log::Capture log;
    RecordingManagerClient client;
    std::vector<FakeDevice*> created;
    const bool refuse = false;
    auto manager = StartFakeManager(client, false, created, refuse);
    ASSERT_EQ(created.size(), 3u); // created for each, deleted when init fails
    EXPECT_EQ(Seen(client.mEvents), (ExpectedEvents{{"added", created[2]}}));
    EXPECT_EQ(manager->getCountDevices(), 1);
    EXPECT_EQ(log.Count("device init failed"), 2u);
    EXPECT_EQ(OpenClients(refused), 0);
    EXPECT_EQ(OpenClients(mismatched), 0);
    EXPECT_EQ(FakeDevice::sLive, 1);
    manager.reset();
    EXPECT_EQ(FakeDevice::sLive, 0);
}

} // namespace
