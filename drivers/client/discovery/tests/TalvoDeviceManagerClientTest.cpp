// The client API's discovery client: which program callbacks follow which
// discovery and kernel events.
#include "drivers/client/discovery/TalvoDeviceManagerClient.h"
#include "drivers/client/discovery/OSXManagedDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The calls a program's client object receives, as text.
class ProgramClient {
public:
    void talvoAttached(void* id) { mCalls.push_back("attached " + Name(id)); }
    void talvoDetached(void* id) { mCalls.push_back("detached " + Name(id)); }
    void usbMessage(void* id, long kind, long a, long b)
    {
        mCalls.push_back("message " + Name(id) + " " + std::to_string(kind) + " " + std::to_string(a) + " " +
                         std::to_string(b));
    }
    void closeIfOpen(void* id)
    {
        if (id != mOpen)
            return;
        mCalls.push_back("close " + Name(mOpen));
        mOpen = nullptr;
    }

    std::string Name(void* id) const { return id == mDevice ? "dev" : "other"; }

    void* mDevice = nullptr;
    void* mOpen = nullptr;
    std::vector<std::string> mCalls;
};

using Calls = std::vector<std::string>;

class TalvoDeviceManagerClientTest : public ::testing::Test {
protected:
    // Any address serves as a device: the client never touches the object.
    OSXManagedDevice* mDevice = reinterpret_cast<OSXManagedDevice*>(&mStorage);
    OSXManagedDevice* mOther = reinterpret_cast<OSXManagedDevice*>(&mOtherStorage);
    ProgramClient mProgram;
    TalvoDeviceManagerClient<ProgramClient> mClient{&mProgram};
    void SetUp() override { mProgram.mDevice = mDevice; }

private:
    alignas(16) char mStorage[16] = {};
    alignas(16) char mOtherStorage[16] = {};
};

TEST_F(TalvoDeviceManagerClientTest, ArrivalAndRemovalCloseTheOpenDeviceFirst)
{
    mClient.deviceAdded(mDevice);
    mClient.deviceRemoved(mOther); // not the open device: no close
    mProgram.mOpen = mDevice;
    mClient.deviceRemoved(mDevice);
    EXPECT_EQ(mProgram.mCalls, (Calls{"attached dev", "detached other", "close dev", "detached dev"}));
    EXPECT_EQ(mProgram.mOpen, nullptr);

    mProgram.mCalls.clear();
    mClient.deviceAdded(nullptr);
    mClient.deviceRemoved(nullptr);
    TalvoDeviceManagerClient<ProgramClient> unbound(nullptr);
    unbound.deviceAdded(mDevice);
    unbound.deviceRemoved(mDevice);
    unbound.onJV_StateChange(mDevice, nullptr);
    EXPECT_TRUE(mProgram.mCalls.empty());
}

TEST_F(TalvoDeviceManagerClientTest, OtherClientsWakeUpAndAStoppedStreamBecomeMessagesOtherStateChangesNothing)
{
    mClient.deviceAdded(mDevice);
    mProgram.mCalls.clear();
    mClient.onOtherClientAttached(mDevice, 2, 128);
    mClient.onOtherClientDetached(mDevice, 1);
    for (uint32_t code : {uint32_t(STC_NewConfig), uint32_t(STC_ChangeVolume), uint32_t(STC_INITCOMPLETE),
                          uint32_t(STC_StreamResumedAfterWake)}) {
        JV_StateChange change = JV_StateChange::make(code, 7, 0, 9);
        mClient.onJV_StateChange(mDevice, &change);
    }
    mClient.onJV_StateChange(mDevice, nullptr);
    mClient.onVolumeChanged(mDevice);
    mClient.onDeviceStopped(mDevice);
    EXPECT_EQ(mProgram.mCalls,
              (Calls{"message dev 1 2 128", "message dev 2 1 0", "message dev 3 0 0", "message dev 4 0 0"}));
}

// A message is told only between the device's arrival and removal reports:
// before the one and after the other (an event of the device delivered on
// the run loop while its removal finished on its IO thread) it is dropped.
TEST_F(TalvoDeviceManagerClientTest, MessagesAreToldOnlyBetweenArrivalAndRemoval)
{
    const JV_StateChange wake = JV_StateChange::make(STC_StreamResumedAfterWake, 0, 0, 0);
    mClient.onOtherClientAttached(mDevice, 2, 128); // not told of yet
    mClient.deviceAdded(mDevice);
    mClient.onOtherClientDetached(mDevice, 1);
    mClient.deviceRemoved(mDevice);
    mClient.onOtherClientAttached(mDevice, 2, 128);
    mClient.onJV_StateChange(mDevice, &wake);
    // A new device at the same address is another device.
    mClient.deviceAdded(mDevice);
    mClient.onJV_StateChange(mDevice, &wake);
    mClient.onOtherClientDetached(mOther, 1); // never told of
    EXPECT_EQ(mProgram.mCalls,
              (Calls{"attached dev", "message dev 2 1 0", "detached dev", "attached dev", "message dev 3 0 0"}));
}

} // namespace
