// The client API against kernel services of the driver's class: listing and
// opening synthesizers, the answers without a device, the client table, two
// programs' objects in one process, kernel events and an unplug while the
// program keeps calling.
#include "drivers/client/api/TalvoClient.h"
#include "drivers/client/api/TalvoClientPrivate.h"
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "drivers/client/testing/ClientTestSupport.h"
#include "drivers/client/testing/OnTheSelfMovingClock.h"
#include "drivers/common/DeviceIdentities.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"
#include "platform/system/testing/TempRoot.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace clienttest;
using namespace kernelstub;
namespace clk = platform::clock;

class Program : public TalvoClient {
public:
    void talvoAttached(void* id) override { record("attached", id); }
    void talvoDetached(void* id) override
    {
        // The library closed the device before telling.
        closedBeforeDetach = tc_getCurrentDeviceID() == nullptr;
        record("detached", id);
    }
    void usbMessage(void* id, long kind, long a, long b) override
    {
        record("message " + std::to_string(kind) + " " + std::to_string(a) + " " + std::to_string(b), id);
        if (onMessage)
            onMessage();
    }
    void usbIOProc(unsigned long, unsigned long, unsigned long, int*, unsigned long, unsigned long, int*,
                   unsigned long) override
    {
        if (onCycle)
            onCycle();
    }

    void record(const std::string& what, void* id)
    {
        std::lock_guard lock(mLock);
        events.push_back(what);
        lastID = id;
        mChanged.notify_all();
    }
    bool saw(const std::string& what)
    {
        std::lock_guard lock(mLock);
        return std::find(events.begin(), events.end(), what) != events.end();
    }
    void waitFor(const std::string& what)
    {
        std::unique_lock lock(mLock);
        mChanged.wait(lock, [&] { return std::find(events.begin(), events.end(), what) != events.end(); });
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> events;
    void* lastID = nullptr;
    std::atomic<bool> closedBeforeDetach{false};
    // Runs inside usbIOProc, on the device's IO thread; set before streaming starts.
    std::function<void()> onCycle;
    // Runs inside usbMessage, after it was recorded.
    std::function<void()> onMessage;
};

class TalvoClientTest : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        mInfo = SynthesizerInfo();
    }
    void TearDown() override
    {
        mProgram.tc_term();
        ServiceFixture::TearDown();
    }

    int Publish()
    {
        ServiceSetup setup;
        setup.deviceInfo = &mInfo;
        const int service = PublishService(setup);
        DriverSM* sm = StateBlock(service);
        sm->mChannelSettings.iFrequency = 44100;
        sm->mChannelSettings.iInChannels = 6;
        sm->mChannelSettings.iOutChannels = 2;
        sm->mUniqueLocationID = 0x14200000;
        sm->mVendorID = kMorvexVendorID;
        sm->mProductID = kTalvoZNProductID;
        return service;
    }
    // Writes a used slot of the kernel's client table.
    static void Slot(int service, int index, uint64_t identity, uint32_t pid, uint32_t frames)
    {
        ClientData& slot = StateBlock(service)->mClients[index];
        slot.mClientID = identity;
        slot.mProcessID = pid;
        slot.mIOBufferSize = frames;
    }

    platform::test::TempRoot mRoot;
    clk::ScopedVirtual mClock{clk::kNsPerSec, true};
    APIDeviceInfo mInfo{};
    Program mProgram;
};

TEST_F(TalvoClientTest, WithoutDeviceEveryCallAnswersItsEmptyValue)
{
    // Before tc_init: no private record at all.
    unsigned long in = 7, out = 7;
    EXPECT_FALSE(mProgram.tc_getLatencies(in, out));
    EXPECT_EQ(in, 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(mProgram.tc_getNumDevices(), 0u);

    ASSERT_TRUE(mProgram.tc_init());
    EXPECT_EQ(mProgram.tc_getNumDevices(), 0u);
    EXPECT_EQ(mProgram.tc_getDeviceID(0), nullptr);
    EXPECT_EQ(mProgram.tc_start(256), 0);
    EXPECT_EQ(mProgram.tc_getIntParam(E_TC_INPUTS_EXCLUSIVE), -1);
    EXPECT_EQ(mProgram.tc_setIntParam(E_TC_OUTPUTS_EXCLUSIVE, 1), -1);
    EXPECT_EQ(mProgram.tc_getClientInfo(), nullptr);
    EXPECT_FALSE(mProgram.tc_isPluginMaster());
    EXPECT_EQ(mProgram.tc_getBuffersize(), 0u);
    EXPECT_EQ(mProgram.tc_getConfigStatus(), 0);
    EXPECT_FALSE(mProgram.tc_open(nullptr));
    EXPECT_EQ(mProgram.tc_getLibraryVersion(), 0x3030B00u);
    mProgram.tc_freeClientInfo(nullptr);
    mProgram.tc_stop();
    mProgram.tc_close();
}

TEST_F(TalvoClientTest, OpenFindsTheListedDeviceOnceAndCachesItsVersions)
{
    const int service = Publish();
    ASSERT_TRUE(mProgram.tc_init());
    ASSERT_EQ(mProgram.tc_getNumDevices(), 1u);
    void* id = mProgram.tc_getDeviceID(0);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(mProgram.events, std::vector<std::string>{"attached"}); // from within tc_init
    EXPECT_EQ(mProgram.lastID, id);

    TC_DeviceInfo info{};
    ASSERT_TRUE(mProgram.tc_getDeviceInfo(0, info));
    EXPECT_EQ(info.idVendor, kMorvexVendorID);
    EXPECT_EQ(info.uniqueLocationID, 0x14200000u);
    EXPECT_STREQ(info.productName, "Talvo ZN");
    EXPECT_FALSE(mProgram.tc_getDeviceInfo(1, info));

    int unknown = 0;
    EXPECT_FALSE(mProgram.tc_open(&unknown));
    ASSERT_TRUE(mProgram.tc_open(id));
    EXPECT_TRUE(mProgram.tc_isOpen());
    auto* device = static_cast<QvOSXDevice*>(static_cast<OSXManagedDevice*>(id));
    const int references = device->getReferences();
    EXPECT_TRUE(mProgram.tc_open(id)); // already open: nothing registered again
    EXPECT_EQ(device->getReferences(), references);
    EXPECT_EQ(device->mIOProcList.find([](IOProcEntry&) { return false; }), nullptr);

    const unsigned long version = mProgram.tc_getAudioDriverVersion();
    EXPECT_EQ(version, kDriverVersionWord);
    mProgram.tc_close();
    EXPECT_FALSE(mProgram.tc_isOpen());
    FailRequest(service, Reg_GetUSBversion);
    EXPECT_EQ(mProgram.tc_getAudioDriverVersion(), version); // cached at the last open
}

TEST_F(TalvoClientTest, ClientTableDecidesMasterBlockSizeAndClientList)
{
    const int service = Publish();
    ASSERT_TRUE(mProgram.tc_init());
    ASSERT_TRUE(mProgram.tc_open(mProgram.tc_getDeviceID(0)));
    ASSERT_TRUE(mProgram.tc_setSamplerate(44100));
    const uint64_t self = ClientIdentity(service);

    TC_ClientInfoList* list = mProgram.tc_getClientInfo();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0u);
    mProgram.tc_freeClientInfo(list);
    EXPECT_TRUE(mProgram.tc_isPluginMaster());

    struct Case {
        const char* what;
        uint32_t otherFrames; // 0: no other client
        bool master;
        unsigned long buffersize;
    };
    const Case cases[] = {
        {"self only", 0, true, QvOSXDevice::kDefaultFrameSize},
        {"another with a smaller block", 128, false, 128},
        {"another with a larger block", 512, false, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StateBlock(service)->mClients[0] = {};
        StateBlock(service)->mClients[5] = {};
        Slot(service, 5, self, 4242, 256);
        if (c.otherFrames)
            Slot(service, 0, self + 1, uint32_t(-7), c.otherFrames);
        EXPECT_EQ(mProgram.tc_isPluginMaster(), c.master);
        EXPECT_EQ(mProgram.tc_getBuffersize(), c.buffersize);
        list = mProgram.tc_getClientInfo();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count, c.otherFrames ? 2u : 1u);
        const TC_ClientInfo& own = list->entries[list->count - 1]; // slot order
        EXPECT_EQ(own.processID, 4242);
        EXPECT_TRUE(own.isSelf);
        if (c.otherFrames) {
            EXPECT_EQ(list->entries[0].processID, -7); // sign-extended
            EXPECT_EQ(list->entries[0].blockFrames, c.otherFrames);
            EXPECT_FALSE(list->entries[0].isSelf);
        }
        mProgram.tc_freeClientInfo(list);
    }
}

TEST_F(TalvoClientTest, IntParametersOtherThanTheTwoAnswerMinusOne)
{
    Publish();
    ASSERT_TRUE(mProgram.tc_init());
    ASSERT_TRUE(mProgram.tc_open(mProgram.tc_getDeviceID(0)));
    EXPECT_EQ(mProgram.tc_getIntParam(E_TC_INT_PARAM(3)), -1);
    EXPECT_EQ(mProgram.tc_setIntParam(E_TC_INT_PARAM(3), 1), -1);
    unsigned long in = 0, out = 0;
    EXPECT_TRUE(mProgram.tc_getLatencies(in, out));
    EXPECT_EQ(in, 150u);
    EXPECT_EQ(out, 321u);
}

TEST_F(TalvoClientTest, TwoProgramObjectsHearOfOtherClientsAndOfStreamResumption)
{
    const int service = Publish();
    Program second;
    ASSERT_TRUE(mProgram.tc_init());
    ASSERT_TRUE(second.tc_init());
    ASSERT_TRUE(mProgram.tc_open(mProgram.tc_getDeviceID(0)));
    ASSERT_TRUE(second.tc_open(second.tc_getDeviceID(0)));
    EXPECT_NE(mProgram.tc_getCurrentDeviceID(), second.tc_getCurrentDeviceID()); // one device object each

    Announce(service, STC_ClientAttached, 2);
    Announce(service, STC_ClientDetached, 1);
    Announce(service, STC_StreamResumedAfterWake);
    Pump();
    for (Program* program : {&mProgram, &second}) {
        EXPECT_TRUE(program->saw("message 1 2 0"));
        EXPECT_TRUE(program->saw("message 2 1 0"));
        EXPECT_TRUE(program->saw("message 3 0 0"));
    }
    second.tc_term();
}

TEST_F(TalvoClientTest, UnplugClosesBeforeDetachWhileTheProgramKeepsCalling)
{
    const int service = Publish();
    ASSERT_TRUE(mProgram.tc_init());
    void* id = mProgram.tc_getDeviceID(0);
    ASSERT_TRUE(mProgram.tc_open(id));

    std::atomic<bool> done{false};
    std::thread caller([&] {
        // The program's own thread keeps using the object meanwhile.
        while (!done.load()) {
            unsigned long in = 0, out = 0;
            (void)mProgram.tc_getLatencies(in, out); // any answer: the test looks at the record staying free
            mProgram.tc_isPluginMaster();
            mProgram.tc_getBuffersize();
            mProgram.tc_getCurrentDeviceID();
            // Calls that read the kernel's state block: it stays mapped
            // until the device object goes (the close unmaps the rings).
            (void)mProgram.tc_getSamplerate();
            mProgram.tc_freeClientInfo(mProgram.tc_getClientInfo());
            std::this_thread::yield();
        }
    });
    TerminateService(service);
    Pump();
    mProgram.waitFor("detached");
    done = true;
    caller.join();
    EXPECT_TRUE(mProgram.closedBeforeDetach.load());
    EXPECT_EQ(mProgram.lastID, id);
    EXPECT_EQ(mProgram.tc_getCurrentDeviceID(), nullptr);
    unsigned long in = 1, out = 1;
    EXPECT_FALSE(mProgram.tc_getLatencies(in, out));
    EXPECT_EQ(mProgram.tc_start(256), 0);
}

// The program's usbIOProc holds an IO cycle while another of its threads
// changes the rate. The change rebuilds the IO buffers, which waits for the
// cycle to end; meanwhile the held cycle asks the device something and must
// be answered, so both finish. Before, the change held the device's request
// record across its wait for the cycle, and the cycle's request waited for
// the record. (The client API refuses its calls that ask the kernel inside
// usbIOProc; the device's own request is made there, as a HAL IOProc's
// property read makes it.)
TEST_F(TalvoClientTest, ARateChangeWaitingForAHeldCycleLeavesTheRequestRecordToTheCycle)
{
    const int service = Publish();
    ASSERT_TRUE(mProgram.tc_init());
    ASSERT_TRUE(mProgram.tc_open(mProgram.tc_getDeviceID(0)));
    auto* device = static_cast<QvOSXDevice*>(static_cast<OSXManagedDevice*>(mProgram.tc_getCurrentDeviceID()));
    // The kernel's part: rings laid out for 6 in and 2 out, this client's
    // output ring synchronised (the start maps the same rings again).
    auto* in = static_cast<AudioSM*>(device->mapSharedMemory(SMT_AUDIO_IN, sizeof(AudioSM)));
    auto* out = static_cast<AudioSM*>(device->mapSharedMemory(SMT_AUDIO_OUT, sizeof(AudioSM)));
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    in->init(6, 44100);
    out->init(2, 44100);
    out->mClientState = 1;

    std::atomic<bool> held{false}, changeDone{false}, changeWaited{false}, recordFree{false};
    std::atomic<long> answer{-1};
    std::atomic<int> cycles{0};
    mProgram.onCycle = [&] {
        if (cycles++ != 0)
            return;
        held = true;
        // The change has asked this thread for new IO buffers: it waits for
        // this cycle from now on, taking no request of its own first.
        while (device->mPendingFrameSize.load() == 0 && !changeDone.load())
            std::this_thread::yield();
        changeWaited = !changeDone.load();
        // Asked only when free: while the change held the record this
        // request would have waited for good.
        recordFree = device->dispatchLock().try_lock();
        if (recordFree.load()) {
            device->dispatchLock().unlock();
            answer = long(device->getBandWidthAvailable());
        }
    };
    (void)mProgram.tc_start(256); // the loop below waits for the kernel's attach itself;
    while (device->mAttachState.load() != 2)
        std::this_thread::yield();
    std::vector<int32_t> frames(256 * 6, 7);
    in->writeFrames(frames.data(), 256, 0, nullptr); // the IO thread's next cycle calls usbIOProc
    while (!held.load())
        std::this_thread::yield();

    bool changed = false;
    std::thread other([&] {
        changed = mProgram.tc_setSamplerate(48000);
        changeDone = true;
    });
    other.join();

    EXPECT_TRUE(changeWaited.load()) << "the change went past the held cycle";
    EXPECT_TRUE(recordFree.load()) << "the change held the request record while it waited for the cycle";
    EXPECT_EQ(answer.load(), 1000) << "the held cycle's request was answered";
    EXPECT_TRUE(changed);
    EXPECT_EQ(LastRecord(service, Req_PrepareNewConfigRegular).body.settings.iFrequency, 48000u);
    mProgram.tc_close();
}

// The same services under the self-moving virtual clock, the test's thread
// taking part: the threads taking part run one at a time and hand on at
// every wait on the clock, so a hold in a callback orders them the same way
// on every run.
class TalvoClientOnTheClockTest : public OnTheSelfMovingClock<TalvoClientTest> {};

// A kernel event of a device is never told beside or after the device's
// talvoDetached. On the platform a message queued on the notification port
// before the device's interest notification is released is still
// delivered after the terminate, while the removal finishes on the device's
// IO thread; the stand-in drops such a message, so the test delivers the
// event on a thread of its own and the terminate on another. The program
// holds in usbMessage for 300 ms: before, the IO thread told talvoDetached
// meanwhile.
TEST_F(TalvoClientOnTheClockTest, AMessageIsNeverToldBesideOrAfterItsDevicesDetach)
{
    const int service = Publish();
    ASSERT_TRUE(mProgram.tc_init());
    IONotificationPortRef port = mProgram.mpPrivateData->mpDeviceManager->getNotifyPort();
    std::atomic<bool> inMessage{false}, detachedMeanwhile{false};
    mProgram.onMessage = [&] {
        inMessage = true;
        for (int ms = 0; ms < 300 && !mProgram.saw("detached"); ++ms)
            platform::SleepMs(1);
        detachedMeanwhile = mProgram.saw("detached");
        inMessage = false;
    };
    Announce(service, STC_StreamResumedAfterWake);
    platform::Thread message([port] { platform::iokit::test::DeliverPending(port); });
    while (!inMessage.load())
        platform::SleepMs(1);
    TerminateService(service);
    platform::Thread removal([port] { platform::iokit::test::DeliverPending(port); });
    removal.join();
    message.join();
    for (int ms = 0; ms < 1000 && !mProgram.saw("detached"); ++ms)
        platform::SleepMs(1);
    EXPECT_FALSE(detachedMeanwhile.load()) << "talvoDetached was told while usbMessage ran";
    std::lock_guard lock(mProgram.mLock);
    EXPECT_EQ(mProgram.events, (std::vector<std::string>{"attached", "message 3 0 0", "detached"}));
}

TEST(TalvoClientCallTraceTest, ReportsANestedCallAndRestoresTheRunningOne)
{
    const char* running = nullptr;
    {
        TalvoClientCallTrace outer(nullptr, &running, "tc_open");
        EXPECT_STREQ(running, "tc_open");
        {
            TalvoClientCallTrace inner(nullptr, &running, "tc_start");
            EXPECT_STREQ(running, "tc_start");
        }
        EXPECT_STREQ(running, "tc_open");
    }
    EXPECT_EQ(running, nullptr);
}

} // namespace
