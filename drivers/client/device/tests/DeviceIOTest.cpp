// The device object's audio path against the kernel service stub, the test
// playing the kernel's part in the rings so that each cycle sees exactly the
// frames, positions and owners it sets: client IOProcs and their list, the
// IO cycle, latencies and the change reports. The same path on the real
// driver, streaming the synthesizer's audio both ways, is tested on the
// full-stack rig (drivers/client/api/tests/LibraryEndToEndTest).
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/client/device/testing/StubServiceDevice.h"
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "drivers/client/testing/ClientTestSupport.h"
#include "drivers/client/testing/OnTheSelfMovingClock.h"
#include "drivers/common/DeviceIdentities.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"
#include "platform/system/testing/TempRoot.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace clienttest;
using namespace kernelstub;
namespace clk = platform::clock;

class CountingClient : public NullDeviceManagerClient {
public:
    void onFramesizeChanged(OSXManagedDevice*) override { ++framesize; }
    void onLatencyChanged(OSXManagedDevice*) override
    {
        ++latency;
        if (onLatency)
            onLatency();
    }
    void onFormatChanged(OSXManagedDevice*) override
    {
        ++format;
        if (onFormat)
            onFormat();
    }
    int framesize = 0, latency = 0, format = 0;
    // Run inside each latency or format report, on the reporting thread;
    // set while no report can come.
    std::function<void()> onLatency;
    std::function<void()> onFormat;
};

// Records the HAL notifications as "device <sel> in|out", "stream <id> <sel>", "object <id> <sel>...".
class RecordingHAL : public platform::coreaudio::HALNotificationHost {
public:
    RecordingHAL() { platform::coreaudio::SetHALNotificationHost(this); }
    ~RecordingHAL() override { platform::coreaudio::SetHALNotificationHost(nullptr); }
    static std::string Code(uint32_t s)
    {
        return {char(s >> 24), char(s >> 16), char(s >> 8), char(s)};
    }
    OSStatus devicePropertyChanged(void*, AudioDeviceID, UInt32, bool in, AudioObjectPropertySelector s) override
    {
        calls.push_back("device " + Code(s) + (in ? " in" : " out"));
        return 0;
    }
    OSStatus streamPropertyChanged(void*, AudioDeviceID, AudioStreamID stream, UInt32,
                                   AudioObjectPropertySelector s) override
    {
        calls.push_back("stream " + std::to_string(stream) + " " + Code(s));
        return 0;
    }
    OSStatus objectPropertiesChanged(void*, AudioObjectID object, UInt32 count,
                                     const AudioObjectPropertyAddress* addresses) override
    {
        std::string text = "object " + std::to_string(object);
        for (UInt32 i = 0; i < count; ++i)
            text += " " + Code(addresses[i].mSelector);
        calls.push_back(text);
        return 0;
    }
    std::vector<std::string> calls;
};

// What an IOProc saw, and what it leaves in the output.
struct ProcLog {
    int calls = 0;
    UInt32 frames = 0;
    UInt32 inBuffers = 0, inChannels = 0, outChannels = 0, outBytes = 0;
    bool outData = false;
    int32_t firstInput = 0;
    double sampleTime = -1;
    int32_t fill = 256 * 1000;
    OSStatus answer = 0; // what the IOProc answers
};

OSStatus RecordingProc(UInt32 frames, const AudioTimeStamp* now, const AudioBufferList* in, const AudioTimeStamp*,
                       AudioBufferList* out, const AudioTimeStamp*, void* data)
{
    auto* log = static_cast<ProcLog*>(data);
    ++log->calls;
    log->frames = frames;
    log->sampleTime = now ? now->mSampleTime : -1;
    log->inBuffers = in->mNumberBuffers;
    log->inChannels = in->mNumberBuffers ? in->mBuffers[0].mNumberChannels : 0;
    log->firstInput = in->mNumberBuffers && in->mBuffers[0].mData ? static_cast<int32_t*>(in->mBuffers[0].mData)[0] : -1;
    log->outChannels = out->mBuffers[0].mNumberChannels;
    log->outBytes = out->mBuffers[0].mDataByteSize;
    log->outData = out->mBuffers[0].mData != nullptr;
    if (auto* samples = static_cast<int32_t*>(out->mBuffers[0].mData))
        std::fill(samples, samples + frames * out->mBuffers[0].mNumberChannels, log->fill);
    return log->answer;
}

OSStatus OtherProc(UInt32 f, const AudioTimeStamp* n, const AudioBufferList* i, const AudioTimeStamp* it,
                   AudioBufferList* o, const AudioTimeStamp* ot, void* d)
{
    return RecordingProc(f, n, i, it, o, ot, d);
}

class DeviceIOTest : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        mInfo = SynthesizerInfo();
        const StubServiceDevice opened = OpenStubServiceDevice(mInfo, mClient, [](int service) {
            StateBlock(service)->mChannelSettings = {44100, 6, 24, 2, 24, 0};
        });
        mService = opened.service;
        mDevice = opened.device;
        ASSERT_TRUE(mDevice->init());
    }
    void TearDown() override
    {
        if (mDevice)
            mDevice->decReferences();
        ServiceFixture::TearDown();
    }

    // Starts `proc` (an IOProc or its ID) and waits for the IO thread to
    // attach; the start maps the rings again.
    void StartAndAttach(void* proc)
    {
        ASSERT_TRUE(mDevice->onDeviceStartProcOrID(proc));
        while (mDevice->mAttachState.load() == 1)
            std::this_thread::yield();
        ASSERT_EQ(mDevice->mAttachState.load(), 2u);
        in = mDevice->mpAudioSM_In;
    }

    // Maps the rings and plays the kernel's synchronisation of this client.
    // The attach state stays 0: the IO thread sleeps, the test runs the cycles.
    void ConnectRings(unsigned inChannels = 6)
    {
        in = static_cast<AudioSM*>(mDevice->mapSharedMemory(SMT_AUDIO_IN, sizeof(AudioSM)));
        out = static_cast<AudioSM*>(mDevice->mapSharedMemory(SMT_AUDIO_OUT, sizeof(AudioSM)));
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        mDevice->mpAudioSM_In = in;
        mDevice->mpAudioSM_Out = out;
        in->init(inChannels, 44100);
        out->init(2, 44100);
        in->mMinTSFrames = 1; // every delivery publishes its time
        in->writeTimestamp(clk::Now());
        out->mClientState = 1;
        out->mClientFramePos = 0;
        mDevice->mAttachIndex = 3;
        StateBlock(mService)->mClients[3].mClientID = kSelf;
    }
    // Marks the entry of `procOrID` started as its start would, without
    // waking the IO thread for an attach.
    void StartEntry(void* procOrID)
    {
        IOProcEntry* entry = mDevice->mIOProcList.find([procOrID](IOProcEntry& e) {
            return static_cast<void*>(&e) == procOrID || reinterpret_cast<void*>(e.m_pIOProc) == procOrID;
        });
        ASSERT_NE(entry, nullptr);
        entry->m_bStarted = true;
        ++mDevice->mAttachedIOProcCount;
    }
    // Registers and starts `proc`, with the rings connected.
    void StartStreaming(AudioDeviceIOProc proc, ProcLog& log)
    {
        ASSERT_TRUE(mDevice->addIOProc(proc, &log));
        ConnectRings();
        StartEntry(reinterpret_cast<void*>(proc));
    }
    // The kernel delivers `frames` input frames whose samples all hold `value`.
    void Deliver(unsigned frames, int32_t value = 7)
    {
        std::vector<int32_t> samples(size_t(frames) * in->mChannelsPerFrame, value);
        in->writeFrames(samples.data(), frames, 0, nullptr);
        clk::Advance(uint64_t(frames) * 22'675);
        in->writeTimestamp(clk::Now());
    }
    size_t Count(uint32_t code) const
    {
        const auto r = Requests(mService);
        return size_t(std::count(r.begin(), r.end(), code));
    }

    static constexpr uint64_t kSelf = 0x5E1F;
    platform::test::TempRoot mRoot;
    clk::ScopedVirtual mClock{clk::kNsPerSec, true};
    APIDeviceInfo mInfo{};
    int mService = 0;
    CountingClient mClient;
    QvOSXDevice* mDevice = nullptr;
    AudioSM* in = nullptr;
    AudioSM* out = nullptr;
};

// ---- IOProc list --------------------------------------------------------------------------------

TEST_F(DeviceIOTest, RegisteringAgainKeepsOneEntryPerProcOrPerProcAndData)
{
    ProcLog a, b;
    EXPECT_FALSE(mDevice->addIOProc(nullptr, &a));
    EXPECT_EQ(mDevice->addIOProcID(nullptr, &a), nullptr);
    EXPECT_TRUE(mDevice->addIOProc(RecordingProc, &a));
    EXPECT_TRUE(mDevice->addIOProc(RecordingProc, &b)); // replaces the client data
    size_t entries = 0;
    IOProcEntry* only = mDevice->mIOProcList.find([&](IOProcEntry&) { return ++entries, false; });
    EXPECT_EQ(only, nullptr);
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(mDevice->mIOProcList.find([&](IOProcEntry& e) { return e.m_pClientData == &b; }) != nullptr, true);

    IOProcEntry* first = mDevice->addIOProcID(OtherProc, &a);
    EXPECT_EQ(mDevice->addIOProcID(OtherProc, &a), first);
    IOProcEntry* second = mDevice->addIOProcID(OtherProc, &b);
    EXPECT_NE(second, first);
    EXPECT_TRUE(mDevice->removeIOProcID(second));
    EXPECT_FALSE(mDevice->removeIOProcID(second));
    EXPECT_TRUE(mDevice->removeIOProc(RecordingProc));
    EXPECT_FALSE(mDevice->removeIOProc(RecordingProc));
    EXPECT_FALSE(mDevice->onDeviceStartProcOrID(reinterpret_cast<void*>(&RecordingProc)));
    EXPECT_FALSE(mDevice->onDeviceStopProcOrID(reinterpret_cast<void*>(&RecordingProc)));
}

TEST_F(DeviceIOTest, StartsAndStopsCountOnceAndTheLastStopDetaches)
{
    ProcLog a, b;
    ASSERT_TRUE(mDevice->addIOProc(RecordingProc, &a));
    IOProcEntry* id = mDevice->addIOProcID(OtherProc, &b);
    void* procA = reinterpret_cast<void*>(&RecordingProc);

    EXPECT_TRUE(mDevice->onDeviceStartProcOrID(procA));
    EXPECT_TRUE(mDevice->onDeviceStartProcOrID(procA));
    EXPECT_EQ(mDevice->mAttachedIOProcCount.load(), 1);
    EXPECT_NE(mDevice->mAttachState.load(), 0u); // the first start asks for the attach
    EXPECT_TRUE(mDevice->onDeviceStartProcOrID(id));
    EXPECT_EQ(mDevice->mAttachedIOProcCount.load(), 2);

    const size_t detaches = Count(Req_DetachClient);
    EXPECT_TRUE(mDevice->onDeviceStopProcOrID(procA));
    EXPECT_TRUE(mDevice->onDeviceStopProcOrID(procA));
    EXPECT_EQ(mDevice->mAttachedIOProcCount.load(), 1);
    EXPECT_EQ(Count(Req_DetachClient), detaches); // the other entry still streams
    EXPECT_TRUE(mDevice->removeIOProcID(id));     // removing a started entry stops it
    EXPECT_EQ(mDevice->mAttachedIOProcCount.load(), 0);
    EXPECT_EQ(mDevice->mAttachState.load(), 0u);
    EXPECT_EQ(Count(Req_DetachClient), detaches + 1);
}

// One thread registers and removes an IOProc while another starts and stops
// a second one: a start looks its entry up while it holds the IOProc lock,
// a removal takes that lock before the list, so neither waits for the other
// for good (taken the other way round, the two deadlocked).
TEST_F(DeviceIOTest, RemovingOneIOProcWhileAnotherStartsAndStopsNeverDeadlocks)
{
    ProcLog a, b;
    ASSERT_TRUE(mDevice->addIOProc(RecordingProc, &a));
    void* started = reinterpret_cast<void*>(&RecordingProc);
    std::atomic<bool> go{false};
    std::thread changer([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 3000; ++i) {
            EXPECT_TRUE(mDevice->addIOProc(OtherProc, &b));
            EXPECT_TRUE(mDevice->removeIOProc(OtherProc));
        }
    });
    go = true;
    for (int i = 0; i < 3000; ++i) {
        EXPECT_TRUE(mDevice->onDeviceStartProcOrID(started));
        EXPECT_TRUE(mDevice->onDeviceStopProcOrID(started));
    }
    changer.join();
    EXPECT_EQ(mDevice->mAttachedIOProcCount.load(), 0);
    EXPECT_TRUE(mDevice->removeIOProc(RecordingProc));
}

TEST_F(DeviceIOTest, NullStartsStreamWithoutCallbackUntilTheirCountReturnsToZero)
{
    RecordingHAL hal;
    mDevice->mPlugInRef = &hal;
    EXPECT_TRUE(mDevice->onDeviceStopProcOrID(nullptr)); // nothing outstanding: nothing happens
    EXPECT_TRUE(hal.calls.empty());

    EXPECT_TRUE(mDevice->onDeviceStartProcOrID(nullptr));
    EXPECT_EQ(hal.calls, (std::vector<std::string>{"device goin out", "device goin in", "device gone out",
                                                   "device gone in"}));
    EXPECT_NE(mDevice->mAttachState.load(), 0u);
    EXPECT_TRUE(mDevice->onDeviceStartProcOrID(nullptr)); // only counts
    EXPECT_EQ(mDevice->mNullIOProcStartStopCount, 2);

    const size_t detaches = Count(Req_DetachClient);
    hal.calls.clear();
    EXPECT_TRUE(mDevice->onDeviceStopProcOrID(nullptr));
    EXPECT_EQ(Count(Req_DetachClient), detaches);
    EXPECT_TRUE(mDevice->onDeviceStopProcOrID(nullptr));
    EXPECT_EQ(Count(Req_DetachClient), detaches + 1);
    EXPECT_EQ(mDevice->mAttachState.load(), 0u);
    EXPECT_EQ(hal.calls, (std::vector<std::string>{"device goin out", "device goin in"}));
    mDevice->mPlugInRef = nullptr;
}

TEST_F(DeviceIOTest, StreamUsageAndConfigurationQueries)
{
    ProcLog a;
    IOProcEntry* id = mDevice->addIOProcID(RecordingProc, &a);
    AudioHardwareIOProcStreamUsage usage{id, 1, {0}};
    EXPECT_EQ(mDevice->setStreamUsage(&usage, true), 0);
    EXPECT_FALSE(mDevice->ioprocHasAttachedIn());
    EXPECT_TRUE(mDevice->ioprocHasAttachedOut());
    usage.mStreamIsOn[0] = 7;
    EXPECT_EQ(mDevice->getStreamUsage(&usage, true), 0);
    EXPECT_EQ(usage.mNumberStreams, 1u);
    EXPECT_EQ(usage.mStreamIsOn[0], 0u);

    // The switch lasts until the entry's next cycle.
    ConnectRings();
    StartEntry(id);
    Deliver(256);
    mDevice->onUSBProc(true);
    EXPECT_EQ(a.calls, 1);
    EXPECT_TRUE(mDevice->ioprocHasAttachedIn());

    AudioHardwareIOProcStreamUsage unknown{reinterpret_cast<void*>(&OtherProc), 1, {1}};
    EXPECT_EQ(mDevice->getStreamUsage(&unknown, true), OSStatus(kIOReturnNoDevice));
    EXPECT_EQ(mDevice->setStreamUsage(&unknown, true), OSStatus(kIOReturnNoDevice));

    EXPECT_EQ(mDevice->getStreamConfiguration(true, nullptr), OSStatus(kIOReturnError));
    AudioBufferList list{};
    EXPECT_EQ(mDevice->getStreamConfiguration(true, &list), 0);
    EXPECT_EQ(list.mNumberBuffers, 1u);
    // The client side of the buffers: the channels reported to clients.
    const uint32_t reported = mDevice->mReportedSettings.iInChannels;
    EXPECT_EQ(list.mBuffers[0].mNumberChannels, reported);
    EXPECT_EQ(list.mBuffers[0].mDataByteSize, 256u * 4 * reported);
    EXPECT_EQ(list.mBuffers[0].mData, nullptr);
}

// The IO thread completes the attach that the first start asks for and
// marks only a slot the kernel handed out.
TEST_F(DeviceIOTest, TheIOThreadAttachesAndMarksItsSlotOnlyAfterASuccessfulAttach)
{
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "attach refused" : "attach answered");
        std::memset(StateBlock(mService)->mClients, 0, sizeof StateBlock(mService)->mClients);
        if (refused)
            FailRequest(mService, Req_AttachClient);
        ProcLog a;
        ASSERT_TRUE(mDevice->addIOProc(RecordingProc, &a));
        ASSERT_TRUE(mDevice->onDeviceStartProcOrID(reinterpret_cast<void*>(&RecordingProc)));
        while (mDevice->mAttachState.load() == 1)
            std::this_thread::yield();
        EXPECT_EQ(mDevice->mAttachState.load(), refused ? 0u : 2u);
        EXPECT_EQ(mDevice->mAttachIndex.load(), refused ? -1 : 0);
        for (unsigned slot = 0; slot < kDriverClientSlots; ++slot)
            EXPECT_EQ(StateBlock(mService)->mClients[slot].mAttached.load(), !refused && slot == 0 ? 1u : 0u);
        EXPECT_TRUE(mDevice->removeIOProc(RecordingProc));
        EXPECT_EQ(mDevice->mAttachState.load(), 0u);
    }
}

// The same device under the self-moving virtual clock.
class DeviceIOOnTheClockTest : public OnTheSelfMovingClock<DeviceIOTest> {};

// Another client's new configuration (a new rate) while streaming: the
// device detaches, reports the new format to its client, maps the rings
// again and asks for the attach anew. The IO thread, finding the device
// idle after the detach, waits for an attach request; the request wakes it
// and it attaches. Forced: the client's format report waits 20 ms, and the
// IO thread meanwhile goes to wait (before, the request was made without
// waking it, and the stream stayed off until something else woke it).
TEST_F(DeviceIOOnTheClockTest, AnAttachAskedForAgainByANewConfigurationWakesTheWaitingIOThread)
{
    ProcLog log;
    void* proc = reinterpret_cast<void*>(&RecordingProc);
    ASSERT_TRUE(mDevice->addIOProc(RecordingProc, &log));
    ASSERT_TRUE(mDevice->onDeviceStartProcOrID(proc));
    ASSERT_TRUE(mDevice->waitUntilAttached(proc));
    const size_t attaches = Count(Req_AttachClient);
    bool first = true;
    mClient.onFormat = [&] { // the first report, before the request
        if (std::exchange(first, false))
            platform::SleepMs(20);
    };
    StateBlock(mService)->mChannelSettings.iFrequency = 48000;
    JV_StateChange change = JV_StateChange::make(STC_NewConfig, 0, 0, 0);
    mDevice->onServiceInterestCallback(kStateChangeMessage, &change);
    mClient.onFormat = nullptr;
    EXPECT_FALSE(first) << "no format report";
    EXPECT_EQ(mDevice->m_cTrueChannels.iFrequency, 48000u);
    for (int ms = 0; ms < 1000 && mDevice->mAttachState.load() == 1; ++ms)
        platform::SleepMs(1);
    EXPECT_EQ(mDevice->mAttachState.load(), 2u) << "the attach asked for again was not made";
    EXPECT_EQ(Count(Req_AttachClient), attaches + 1);
    EXPECT_TRUE(mDevice->removeIOProc(RecordingProc));
}

// A new configuration (a new rate) while streaming asks for the attach
// again, then reports the new format and stores the new rate; the IO
// thread's attach rewrites the settings meanwhile (under the configuration
// lock). Forced: the report after the request holds until the IO thread has
// attached, watching it without synchronising with it (a relaxed load), so
// the handler's reads after the hold come after the attach's writes with
// nothing ordering them but what the device itself does. Under
// ThreadSanitizer the handler read the settings unlocked there (the rate it
// stores, the formats it compares) and was reported; each read is made
// under the lock or from a copy taken under it.
TEST_F(DeviceIOTest, ANewConfigurationReadsTheSettingsApartFromTheAttachItAskedFor)
{
    ProcLog log;
    void* proc = reinterpret_cast<void*>(&RecordingProc);
    ASSERT_TRUE(mDevice->addIOProc(RecordingProc, &log));
    ASSERT_TRUE(mDevice->onDeviceStartProcOrID(proc));
    ASSERT_TRUE(mDevice->waitUntilAttached(proc));
    std::atomic<int> reports{0};
    std::atomic<bool> attachedDuringTheReport{false};
    mClient.onFormat = [&] {
        if (++reports != 2) // the report after the request
            return;
        const uint64_t until = clk::Now() + 3 * clk::kNsPerSec;
        while (mDevice->mAttachState.load(std::memory_order_relaxed) != 2 && clk::Now() < until)
            std::this_thread::yield();
        attachedDuringTheReport = mDevice->mAttachState.load(std::memory_order_relaxed) == 2;
    };
    StateBlock(mService)->mChannelSettings.iFrequency = 48000;
    JV_StateChange change = JV_StateChange::make(STC_NewConfig, 0, 0, 0);
    mDevice->onServiceInterestCallback(kStateChangeMessage, &change);
    mClient.onFormat = nullptr;
    EXPECT_EQ(reports.load(), 2);
    EXPECT_TRUE(attachedDuringTheReport.load()) << "the IO thread did not attach during the report";
    EXPECT_EQ(mDevice->waitUntilAttached(proc), true);
    EXPECT_EQ(mDevice->m_cTrueChannels.iFrequency, 48000u);
    EXPECT_TRUE(mDevice->removeIOProc(RecordingProc));
}

// The attach finds settings in the state block that another client made
// meanwhile: building the IO buffers for them reports the new latencies to
// the client, from the IO thread. The attach holds the request record for
// its request alone, so a client that has another thread ask the device
// something there, and waits for the answer, goes on.
TEST_F(DeviceIOTest, TheAttachReportsNewLatenciesWithTheRequestRecordFree)
{
    ProcLog log;
    ASSERT_TRUE(mDevice->addIOProc(RecordingProc, &log));
    const std::thread::id testThread = std::this_thread::get_id();
    std::atomic<int> attachReports{0};
    std::atomic<bool> recordFree{false};
    std::atomic<long> answer{0};
    mClient.onLatency = [&] {
        if (std::this_thread::get_id() == testThread || attachReports++ != 0)
            return;
        std::thread asker([&] {
            // Asked only when free: a held record would keep both threads waiting for good.
            recordFree = mDevice->dispatchLock().try_lock();
            if (recordFree.load()) {
                mDevice->dispatchLock().unlock();
                answer = long(mDevice->getVersionUSB());
            }
        });
        asker.join();
    };
    StateBlock(mService)->mChannelSettings = {48000, 6, 24, 2, 24, 0};
    ASSERT_NO_FATAL_FAILURE(StartAndAttach(reinterpret_cast<void*>(&RecordingProc)));
    EXPECT_TRUE(mDevice->removeIOProc(RecordingProc));
    mClient.onLatency = nullptr; // detached: the IO thread reports nothing more

    ASSERT_GE(attachReports.load(), 1) << "the attach reported the new latencies";
    EXPECT_TRUE(recordFree.load()) << "the attach held the request record while it reported";
    EXPECT_EQ(answer.load(), long(kDriverVersionWord));
}

// An IOProc stops itself while another thread's start holds the IOProc lock
// and waits for that very cycle to end (the start takes held-back settings
// and rebuilds the IO buffers). The stop is made once the cycle is over, by
// the start before it answers; neither thread waits for the other for ever.
struct SelfStop {
    QvOSXDevice* device = nullptr;
    std::atomic<bool> inCycle{false};
    std::atomic<bool> startAsked{false};
    std::atomic<bool> startDone{false};
    std::atomic<bool> startDoneAtStop{true};
    std::atomic<int> stops{0};
    std::atomic<int> startedWhenTheStartAnswered{-1};
};

OSStatus SelfStoppingProc(UInt32, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                          AudioBufferList*, const AudioTimeStamp*, void* data)
{
    auto& s = *static_cast<SelfStop*>(data);
    if (s.stops.load() > 0)
        return 0;
    s.inCycle = true;
    // On once the other thread's start holds the lock (or is over).
    while (!s.startAsked.load() ||
           (std::atomic_ref<int>(s.device->mIOProcLock).load() == 0 && !s.startDone.load()))
        std::this_thread::yield();
    s.device->onDeviceStopProcOrID(reinterpret_cast<void*>(&SelfStoppingProc));
    s.startDoneAtStop = s.startDone.load();
    ++s.stops;
    return 0;
}

TEST_F(DeviceIOTest, AnIOProcStopsItselfWhileAnotherThreadsStartWaitsForTheCycle)
{
    SelfStop s;
    s.device = mDevice;
    ProcLog other;
    ASSERT_TRUE(mDevice->addIOProc(SelfStoppingProc, &s));
    ASSERT_TRUE(mDevice->addIOProc(OtherProc, &other));
    ConnectRings();
    ASSERT_NO_FATAL_FAILURE(StartAndAttach(reinterpret_cast<void*>(&SelfStoppingProc)));
    // A rate held back for the next start.
    ASSERT_EQ(mDevice->setSettings({48000, 6, 24, 2, 24, 0}, false, true, false), 0);

    std::thread starter([&] {
        while (!s.inCycle.load())
            std::this_thread::yield();
        s.startAsked = true;
        EXPECT_TRUE(mDevice->onDeviceStartProcOrID(reinterpret_cast<void*>(&OtherProc)));
        s.startedWhenTheStartAnswered = mDevice->mAttachedIOProcCount.load();
        s.startDone = true;
    });
    Deliver(256); // the IO thread's next cycle calls the IOProc
    starter.join();
    while (mDevice->mAttachedIOProcCount.load() != 1) // the stop, made after the cycle
        std::this_thread::yield();
    EXPECT_FALSE(s.startDoneAtStop.load()); // the start was waiting while the IOProc stopped
    // The stop asked meanwhile was made before the start answered: its
    // answer tells the IOProcs as they then are.
    EXPECT_EQ(s.startedWhenTheStartAnswered.load(), 1);
    EXPECT_EQ(s.stops.load(), 1);
    EXPECT_EQ(mDevice->mAttachState.load(), 2u); // the other IOProc streams on
    EXPECT_TRUE(mDevice->removeIOProc(OtherProc));
    EXPECT_EQ(mDevice->mAttachState.load(), 0u);
}

// The cycle sample times one IOProc saw, for a thread other than the IO
// thread to read.
struct TimeLine {
    std::atomic<int> calls{0};
    std::atomic<double> first{-1};
    std::atomic<double> last{-1};
};

OSStatus TimeLineProc(UInt32, const AudioTimeStamp* now, const AudioBufferList*, const AudioTimeStamp*,
                      AudioBufferList*, const AudioTimeStamp*, void* data)
{
    auto& line = *static_cast<TimeLine*>(data);
    if (line.calls.load() == 0)
        line.first = now->mSampleTime;
    line.last = now->mSampleTime;
    ++line.calls;
    return 0;
}

// The time-stamp filter is set up when the device is built and keeps its
// time line for the device's life: after a detach and a new attach the
// cycles go on counting where they were instead of starting again at 0.
TEST_F(DeviceIOTest, TheTimeStampFilterIsSetUpOnceAndGoesOnAcrossDetachAndAttach)
{
    const TimestampFilter& filter = mDevice->mTimestampFilter;
    EXPECT_EQ(filter.mSampleRate, 44100u);
    EXPECT_EQ(filter.mBufferSize, 256u);
    EXPECT_EQ(filter.mTicksPerFrame.load(), 22'675u);
    EXPECT_EQ(filter.mInOffset, 512u);
    EXPECT_EQ(filter.mFirstHostTime, 0u) << "not started before the first moved buffer";

    ConnectRings();
    void* proc = reinterpret_cast<void*>(&TimeLineProc);
    auto stream = [&](TimeLine& line) {
        ASSERT_TRUE(mDevice->addIOProc(TimeLineProc, &line));
        ASSERT_NO_FATAL_FAILURE(StartAndAttach(proc));
        for (int buffer = 0; buffer < 3; ++buffer) {
            const int before = line.calls.load();
            Deliver(256);
            while (line.calls.load() == before)
                std::this_thread::yield();
        }
        ASSERT_TRUE(mDevice->onDeviceStopProcOrID(proc));
        ASSERT_EQ(mDevice->mAttachState.load(), 0u);
    };
    TimeLine before, after;
    ASSERT_NO_FATAL_FAILURE(stream(before));
    EXPECT_EQ(before.first.load(), 0.0) << "the first moved buffer starts the time line";
    ASSERT_NO_FATAL_FAILURE(stream(after));
    EXPECT_GT(after.first.load(), before.last.load());
    EXPECT_TRUE(mDevice->removeIOProc(TimeLineProc));
}

// A null start and stop while an IOProc is started leave the IOProc
// streaming: the device detaches only with the IOProc's own stop.
TEST_F(DeviceIOTest, ANullStopKeepsStreamingWhileAnIOProcIsStarted)
{
    ConnectRings();
    TimeLine line;
    void* proc = reinterpret_cast<void*>(&TimeLineProc);
    ASSERT_TRUE(mDevice->addIOProc(TimeLineProc, &line));
    ASSERT_NO_FATAL_FAILURE(StartAndAttach(proc));

    const size_t detaches = Count(Req_DetachClient);
    EXPECT_TRUE(mDevice->onDeviceStartProcOrID(nullptr));
    EXPECT_TRUE(mDevice->onDeviceStopProcOrID(nullptr));
    ASSERT_EQ(mDevice->mAttachState.load(), 2u);
    ASSERT_EQ(Count(Req_DetachClient), detaches);
    Deliver(256);
    while (line.calls.load() == 0) // the IO thread's next cycle calls it
        std::this_thread::yield();

    EXPECT_TRUE(mDevice->onDeviceStopProcOrID(proc));
    EXPECT_EQ(mDevice->mAttachState.load(), 0u);
    EXPECT_EQ(Count(Req_DetachClient), detaches + 1);
    EXPECT_TRUE(mDevice->removeIOProc(TimeLineProc));
}

// ---- IO cycle -----------------------------------------------------------------------------------

TEST_F(DeviceIOTest, ACycleMovesAtMostTwoBuffersOfThoseAvailable)
{
    ProcLog a;
    StartStreaming(RecordingProc, a);
    EXPECT_EQ(mDevice->onUSBProc(true), 1'000'000u); // nothing delivered yet

    struct Case {
        unsigned delivered;
        int calls;
        uint64_t readPosition;
    };
    const Case cases[] = {{256, 1, 256}, {512, 2, 768}, {768, 2, 1280}, {0, 1, 1536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delivered);
        a.calls = 0;
        Deliver(c.delivered);
        mDevice->onUSBProc(true);
        EXPECT_EQ(a.calls, c.calls);
        EXPECT_EQ(out->mClientFramePos.load(), c.readPosition);
    }
    EXPECT_EQ(a.frames, 256u);
    EXPECT_EQ(a.inChannels, 6u);
    EXPECT_EQ(a.firstInput, 7);
    EXPECT_EQ(a.outChannels, 2u);
    EXPECT_EQ(a.sampleTime, 256.0 * 5); // the sixth buffer since the filter started
    EXPECT_EQ(out->getFramePos(), 1536u);
    EXPECT_EQ(out->mWriteOffset.load(), mDevice->getOutWriteAhead());
    EXPECT_EQ(StateBlock(mService)->mClients[3].mIOCycles.load(), 6u);
    // The output reached the ring divided by 256, ahead of the ring position.
    const uint64_t at = (1280 + mDevice->getOutWriteAhead()) % out->mMaxFrames.load();
    EXPECT_EQ(out->mBuffer[at * 2], 1000);
}

// The IO thread stalled longer than the input ring: the frames at its read
// position are written over. The cycle jumps to the newest whole buffer and
// counts the overrun, logging nothing; the IOProc gets that buffer with its
// own sample time (the cycle time line skips the frames lost). The stop logs
// the count and the frames lost, once.
TEST_F(DeviceIOTest, AReaderMoreThanARingBehindJumpsToTheNewestBufferAndCountsTheOverrun)
{
    ProcLog a;
    StartStreaming(RecordingProc, a);
    Deliver(256);
    mDevice->onUSBProc(true);
    ASSERT_EQ(a.calls, 1);
    const uint64_t ringFrames = in->mMaxFrames.load();
    Deliver(unsigned(ringFrames), 5); // the stall
    Deliver(256, 9);                  // the newest buffer
    a.calls = 0;
    platform::log::Capture log;

    mDevice->onUSBProc(true);

    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.firstInput, 9) << "frames written over";
    EXPECT_EQ(out->mClientFramePos.load(), in->getFramePos());
    EXPECT_EQ(a.sampleTime, double(in->getFramePos() - 256)) << "the buffer's own sample time";
    EXPECT_EQ(mDevice->mInputOverruns.load(), 1u);
    EXPECT_EQ(log.Count("overrun"), 0u) << "logged from the cycle: " << log.Text();

    EXPECT_TRUE(mDevice->onDeviceStopProcOrID(reinterpret_cast<void*>(&RecordingProc)));
    const std::string line = "XRLIB: 1 input overruns, " + std::to_string(ringFrames) + " frames lost (1 since";
    EXPECT_EQ(log.Count(line), 1u) << log.Text();
    EXPECT_TRUE(mDevice->onDeviceStopProcOrID(reinterpret_cast<void*>(&RecordingProc)));
    EXPECT_EQ(log.Count("overrun"), 1u) << "reported once: " << log.Text();
}

// A reader is jumped ahead as soon as the kernel's next writes (a buffer at
// most) could reach the frames it is about to read, not only once they have
// been written over: at exactly one ring behind, the oldest frame waiting is
// the slot the kernel writes next. One frame less is still read in place.
TEST_F(DeviceIOTest, AReaderThatTheKernelsNextBufferWouldReachJumpsAhead)
{
    const struct {
        const char* name;
        int64_t behindRing; // frames waiting beyond a whole ring (negative: short of it)
        bool jumps;
    } cases[] = {
        {"a ring and a buffer", 256, true},
        {"exactly a ring", 0, true},
        {"a ring less a buffer, and a frame", -255, true},
        {"a ring less a buffer", -256, false},
    };
    ProcLog a;
    StartStreaming(RecordingProc, a);
    const uint64_t ringFrames = in->mMaxFrames.load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Deliver(unsigned(int64_t(ringFrames) + c.behindRing));
        const uint64_t from = out->mClientFramePos.load();
        const uint32_t overruns = mDevice->mInputOverruns.load();
        a.calls = 0;
        mDevice->onUSBProc(true);
        EXPECT_EQ(mDevice->mInputOverruns.load() - overruns, c.jumps ? 1u : 0u);
        EXPECT_EQ(out->mClientFramePos.load(), c.jumps ? in->getFramePos() : from + 512);
        while (in->getFramePos() != out->mClientFramePos.load())
            mDevice->onUSBProc(true); // the rest read before the next case
    }
}

// Nothing on the IO thread writes to the log or to standard output. An
// IOProc that answers an error, and IO buffers that no longer fit their ring
// (another client had it laid out wider and the kernel synchronised this
// client on it), are kept and counted by the cycle; the stop writes them out,
// one line per error and one for the widths while they differ.
TEST_F(DeviceIOTest, TheCycleLogsAndPrintsNothingTheStopWritesWhatItKept)
{
    ProcLog a;
    StartStreaming(RecordingProc, a);
    a.answer = kAudioHardwareIllegalOperationError;
    platform::log::Capture log;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 2; ++i) {
        Deliver(256);
        mDevice->onUSBProc(true);
    }
    in->init(8, 44100);
    in->mMinTSFrames = 1;
    out->mClientFramePos = 0;
    out->mFramePos = 0;
    for (int i = 0; i < 3; ++i) {
        Deliver(256);
        mDevice->onUSBProc(true);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(log.Records().size(), 0u) << log.Text();
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(mDevice->mIOEvents.count(IOEventLog::kIOProcStatus), 2u);
    EXPECT_EQ(mDevice->mIOEvents.count(IOEventLog::kBufferWidth), 1u);

    EXPECT_TRUE(mDevice->onDeviceStopProcOrID(reinterpret_cast<void*>(&RecordingProc)));
    EXPECT_EQ(log.Count("XRLIB: IO: m_pIOProc returned status osStatus 0x6E6F7065\n"), 2u) << log.Text();
    EXPECT_EQ(log.Count("mAudioBufferIn.mBufferChannels:6 != mpAudioSM_In->mChannelsPerFrame:8\n"), 1u) << log.Text();
}

TEST_F(DeviceIOTest, InputsHeldByAnotherClientReadAsSilenceWhileThePositionAdvances)
{
    ProcLog a;
    StartStreaming(RecordingProc, a);
    StateBlock(mService)->mInputsExclusiveOwner = kSelf + 1;
    Deliver(256, 99);
    mDevice->onUSBProc(true);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.firstInput, 0);
    EXPECT_EQ(out->mClientFramePos.load(), 256u);

    StateBlock(mService)->mInputsExclusiveOwner = kSelf; // our own claim
    Deliver(256, 99);
    mDevice->onUSBProc(true);
    EXPECT_EQ(a.firstInput, 99);
}

TEST_F(DeviceIOTest, DeviceWithoutInputChannelsCallsWithAnEmptyInputList)
{
    ProcLog a;
    StartStreaming(RecordingProc, a);
    mDevice->m_cTrueChannels.iInChannels = 0;
    ASSERT_TRUE(mDevice->mAudioBufferIn.create(0, 0, 256));
    platform::log::Capture log;
    Deliver(256);
    mDevice->onUSBProc(true);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.inBuffers, 0u);
    EXPECT_EQ(a.outChannels, 2u);
    EXPECT_EQ(out->mClientFramePos.load(), 256u);
}

TEST_F(DeviceIOTest, DeviceWithoutOutputChannelsCallsWithADatalessOutputList)
{
    ProcLog a;
    StartStreaming(RecordingProc, a);
    mDevice->m_cTrueChannels.iOutChannels = 0;
    ASSERT_TRUE(mDevice->mAudioBufferOut.create(0, 0, 256));
    Deliver(256);
    mDevice->onUSBProc(true);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.outChannels, mDevice->mRequestedSettingsOut.iOutChannels);
    EXPECT_EQ(a.outBytes, 4 * mDevice->mRequestedSettingsOut.iOutChannels);
    EXPECT_FALSE(a.outData);
}

TEST_F(DeviceIOTest, TwoEntriesFillTheOutputWhichIsDividedOnce)
{
    ProcLog a, b;
    a.fill = 256 * 3;
    b.fill = 256 * 5;
    ASSERT_TRUE(mDevice->addIOProc(RecordingProc, &a));
    ASSERT_TRUE(mDevice->addIOProc(OtherProc, &b));
    ConnectRings();
    StartEntry(reinterpret_cast<void*>(&RecordingProc));
    StartEntry(reinterpret_cast<void*>(&OtherProc));
    Deliver(256);
    mDevice->onUSBProc(true);
    const uint64_t at = mDevice->getOutWriteAhead() % out->mMaxFrames.load();
    EXPECT_EQ(out->mBuffer[at * 2], 5); // the last writer's samples, divided once
}

TEST_F(DeviceIOTest, APendingFrameSizeIsAppliedByTheCycle)
{
    ProcLog a;
    StartStreaming(RecordingProc, a);
    // While attached a new frame size is held back for the IO thread.
    mDevice->mAttachState = 2;
    ASSERT_EQ(mDevice->setFrameSize(128, true, false), 0);
    mDevice->mAttachState = 0;
    EXPECT_EQ(mDevice->mFrameSize.get(), 256u);
    EXPECT_EQ(mDevice->mPendingFrameSize.load(), 128u);
    const int framesizeReports = mClient.framesize;
    Deliver(128);
    mDevice->onUSBProc(true);
    EXPECT_EQ(mDevice->mFrameSize.get(), 128u);
    EXPECT_EQ(mDevice->mPendingFrameSize.load(), 0u);
    EXPECT_EQ(mClient.framesize, framesizeReports + 1);
    EXPECT_EQ(a.frames, 128u);
    EXPECT_EQ(mDevice->getLatency(false), 233u); // (4 + 2) x 44.1 - 31
}

// A larger frame size taken while fewer frames than it are available: the
// cycle waits for the missing frames (the time-stamp filter follows the new
// size first), rather than answering no wait and spinning, which on the
// rig's clock stops time for good.
TEST_F(DeviceIOTest, AfterALargerFrameSizeTheCycleWaitsForTheMissingFrames)
{
    ProcLog a;
    StartStreaming(RecordingProc, a);
    Deliver(256);
    mDevice->onUSBProc(true);
    ASSERT_EQ(a.calls, 1);
    mDevice->mAttachState = 2;
    ASSERT_EQ(mDevice->setFrameSize(512, true, false), 0);
    mDevice->mAttachState = 0;
    Deliver(384); // more than the old size, less than the new one
    EXPECT_GT(mDevice->onUSBProc(true), 0u);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(mDevice->mTimestampFilter.mBufferSize, 512u);
}

// ---- latencies and reports ------------------------------------------------------------------------

TEST_F(DeviceIOTest, LatenciesAndWriteAheadOfTheSynthesizer)
{
    struct Case {
        uint32_t rate, frames;
        uint32_t in, out;
        uint64_t writeAhead;
    };
    const Case cases[] = {
        {44100, 256, 150, 321, 864},
        {48000, 256, 150, 360, 896},
        {96000, 512, 150, 1224, 2176},
        {44100, 64, 150, 189, 348},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        mDevice->m_cTrueChannels.iFrequency = c.rate;
        StateBlock(mService)->mChannelSettings.iFrequency = c.rate;
        EXPECT_EQ(mDevice->setFrameSize(c.frames, true, true), noErr);
        mDevice->updateLatencies();
        EXPECT_EQ(mDevice->getLatency(true), c.in);
        EXPECT_EQ(mDevice->getLatency(false), c.out);
        EXPECT_EQ(mDevice->getOutWriteAhead(), c.writeAhead);
    }
    const int reports = mClient.latency;
    mDevice->updateLatencies();
    EXPECT_EQ(mClient.latency, reports); // equal values report nothing
    mDevice->m_cTrueChannels.iFrequency = 48000;
    mDevice->updateLatencies();
    EXPECT_EQ(mClient.latency, reports + 1);
}

TEST_F(DeviceIOTest, ChangeReportsReachTheClientAndWithAPlugInReferenceTheHAL)
{
    RecordingHAL hal;
    // Without a plug-in reference only the client hears.
    const int before = mClient.latency;
    mDevice->mInLatency.set(77, true);
    EXPECT_EQ(mClient.latency, before + 1);
    EXPECT_TRUE(hal.calls.empty());

    mDevice->mPlugInRef = &hal;
    mDevice->setAudioIDs(40, 41, 42);
    mDevice->mInLatency.set(78, true);
    EXPECT_EQ(hal.calls, (std::vector<std::string>{"device ltnc in", "device saft in", "stream 41 ltnc",
                                                   "stream 41 saft"}));

    // Unchanged formats: no client call, only 'diff' to the HAL.
    hal.calls.clear();
    JvStreamFormats formats{};
    mDevice->readStreamFormats(formats);
    const int formatReports = mClient.format;
    mDevice->checkReportFormatChange(formats);
    EXPECT_EQ(mClient.format, formatReports);
    EXPECT_EQ(hal.calls, (std::vector<std::string>{"object 40 diff"}));

    // Only the input's physical format changed.
    hal.calls.clear();
    JvStreamFormats older = formats;
    older.inputPhysical.mBitsPerChannel = 16;
    mDevice->checkReportFormatChange(older);
    EXPECT_EQ(mClient.format, formatReports + 1);
    EXPECT_EQ(hal.calls, (std::vector<std::string>{"object 40 diff", "device ltnc in", "device ltnc out",
                                                   "stream 41 pft ", "stream 41 ltnc", "stream 42 ltnc"}));

    // The running state is reported once per change.
    hal.calls.clear();
    mDevice->checkRunningStream();
    mDevice->checkRunningStream();
    EXPECT_TRUE(hal.calls.empty());
    StateBlock(mService)->mAttachedClients = 1;
    mDevice->checkRunningSomewhere();
    mDevice->checkRunningSomewhere();
    EXPECT_EQ(hal.calls, (std::vector<std::string>{"device gone out", "device gone in"}));
    mDevice->mPlugInRef = nullptr;
}

// ---- vendor async transport -----------------------------------------------------------------------

struct Completion {
    void* refCon;
    eJV_IO_RESULT result;
    int length;
};

void Collect(void* context, void* refCon, eJV_IO_RESULT result, int length)
{
    static_cast<std::vector<Completion>*>(context)->push_back({refCon, result, length});
}

// The transport's two areas in local memory, the kernel side already
// running (a submission pending), given to the device for the test's scope.
struct LocalVendorAreas {
    explicit LocalVendorAreas(QvOSXDevice* d) : device(d)
    {
        for (AsyncTransportData* area : {read.get(), write.get()}) {
            area->init();
            area->mPending = 1;
        }
        device->mpAsyncIn = read.get();
        device->mpAsyncOut = write.get();
    }
    ~LocalVendorAreas()
    {
        device->mpAsyncIn = nullptr;
        device->mpAsyncOut = nullptr;
    }
    LocalVendorAreas(const LocalVendorAreas&) = delete;
    LocalVendorAreas& operator=(const LocalVendorAreas&) = delete;

    QvOSXDevice* device;
    std::unique_ptr<AsyncTransportData> read = std::make_unique<AsyncTransportData>();
    std::unique_ptr<AsyncTransportData> write = std::make_unique<AsyncTransportData>();
};

TEST_F(DeviceIOTest, VendorTransportCannotOpenOnThisDriver)
{
    EXPECT_EQ(mDevice->vendorAsyncOpen(), QvOSXDevice::kAsyncNotPossible);
    EXPECT_EQ(mDevice->mpAsyncIn.load(), nullptr);
    EXPECT_EQ(mDevice->mpAsyncOut.load(), nullptr);
    char byte = 0;
    EXPECT_EQ(mDevice->vendorAsyncWrite(&byte, 1, nullptr), QvOSXDevice::kAsyncNotPossible);
    EXPECT_EQ(mDevice->vendorAsyncRead(&byte, 1, nullptr), QvOSXDevice::kAsyncNotPossible);
    EXPECT_EQ(mDevice->vendorAsyncClose(), 0u);
}

TEST_F(DeviceIOTest, VendorTransportQueuesBlocksAndReportsCompletionsInSubmissionOrder)
{
    LocalVendorAreas areas(mDevice);
    AsyncTransportData* read = areas.read.get();
    AsyncTransportData* write = areas.write.get();

    std::vector<uint8_t> data(1025, 0x5A);
    EXPECT_EQ(mDevice->vendorAsyncWrite(data.data(), 1025, nullptr), QvOSXDevice::kAsyncBadArgument);
    EXPECT_EQ(mDevice->vendorAsyncWrite(nullptr, 4, nullptr), QvOSXDevice::kAsyncBadArgument);
    EXPECT_EQ(mDevice->vendorAsyncWrite(data.data(), 0, nullptr), QvOSXDevice::kAsyncBadArgument);
    int tags[33];
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(mDevice->vendorAsyncWrite(data.data(), i == 0 ? 1024 : 8, &tags[i]), QvOSXDevice::kAsyncQueued);
    EXPECT_EQ(mDevice->vendorAsyncWrite(data.data(), 8, &tags[32]), QvOSXDevice::kAsyncNoFreeBlock);
    EXPECT_EQ(write->mBlocks[0].mLength, 1024u);
    EXPECT_EQ(write->mBlocks[0].mState, AsyncTransportBlock::kSubmitted);

    // The second completes before the first: nothing is reported until the first is done.
    std::vector<Completion> reported;
    write->mBlocks[1].mState = AsyncTransportBlock::kCompleted;
    write->mBlocks[0].mState = AsyncTransportBlock::kPending;
    EXPECT_EQ(mDevice->vendorAsyncCheck(Collect, Collect, &reported), 0);
    EXPECT_TRUE(reported.empty());
    write->mBlocks[0].mState = AsyncTransportBlock::kCompleted;
    write->mBlocks[2].mState = 5;
    write->mBlocks[3].mState = 9;
    (void)mDevice->vendorAsyncCheck(Collect, Collect, &reported); // what it reported is checked through the callbacks;
    ASSERT_EQ(reported.size(), 4u);
    EXPECT_EQ(reported[0].refCon, &tags[0]);
    EXPECT_EQ(reported[0].length, 1024);
    EXPECT_EQ(reported[1].refCon, &tags[1]);
    EXPECT_EQ(reported[2].result, kJVIOFailed5);
    EXPECT_EQ(reported[3].result, kJVIOFailed);
    EXPECT_EQ(mDevice->vendorAsyncWrite(data.data(), 8, &tags[32]), QvOSXDevice::kAsyncQueued); // a block is free again

    // A completed read lands at its destination before it is reported.
    char destination[4] = {};
    ASSERT_EQ(mDevice->vendorAsyncRead(destination, 4, &tags[0]), QvOSXDevice::kAsyncQueued);
    std::memcpy(read->mBlocks[0].mData, "abc", 4);
    read->mBlocks[0].mLength = 4;
    read->mBlocks[0].mState = AsyncTransportBlock::kCompleted;
    reported.clear();
    (void)mDevice->vendorAsyncCheck(Collect, Collect, &reported); // what it reported is checked through the callbacks;
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_STREQ(destination, "abc");

    // While another thread holds the completion side, a check returns at once.
    mDevice->mAsyncLock = 1;
    EXPECT_NE(mDevice->vendorAsyncCheck(Collect, Collect, &reported), 0);
    mDevice->mAsyncLock = 0;
}

// A completion whose callback closes the device (and with it the
// transport): the check reports nothing more and makes the close once it is
// done, instead of waiting in the close for itself.
struct ClosingCollector {
    QvOSXDevice* device = nullptr;
    std::vector<Completion> reported;
};

void CollectAndClose(void* context, void* refCon, eJV_IO_RESULT result, int length)
{
    auto& collector = *static_cast<ClosingCollector*>(context);
    collector.reported.push_back({refCon, result, length});
    collector.device->closeDevice(false);
}

TEST_F(DeviceIOTest, ACompletionThatClosesTheDeviceEndsTheCheckThenTheTransport)
{
    LocalVendorAreas areas(mDevice);
    AsyncTransportData* read = areas.read.get();
    AsyncTransportData* write = areas.write.get();
    char destinations[2][4] = {};
    const char data[4] = {1, 2, 3, 4};
    ASSERT_EQ(mDevice->vendorAsyncRead(destinations[0], 4, destinations[0]), QvOSXDevice::kAsyncQueued);
    ASSERT_EQ(mDevice->vendorAsyncRead(destinations[1], 4, destinations[1]), QvOSXDevice::kAsyncQueued);
    ASSERT_EQ(mDevice->vendorAsyncWrite(data, 4, nullptr), QvOSXDevice::kAsyncQueued);
    for (AsyncTransportBlock* block : {&read->mBlocks[0], &read->mBlocks[1], &write->mBlocks[0]}) {
        block->mLength = 4;
        block->mState = AsyncTransportBlock::kCompleted;
    }
    const size_t closesBefore = Count(Req_CloseAsyncVendorInterface);

    ClosingCollector collector;
    collector.device = mDevice;
    std::atomic<bool> done{false};
    std::thread check([&] {
        (void)mDevice->vendorAsyncCheck(CollectAndClose, CollectAndClose, &collector); // what it reported is checked through the callbacks;
        done = true;
    });
    // Each try of a waiting close sleeps 1 ms of the clock, which its sleep moves.
    const uint64_t start = clk::Now();
    while (!done.load() && clk::Now() - start < 10 * clk::kNsPerSec)
        std::this_thread::yield();
    EXPECT_TRUE(done.load()) << "the close waits for the check it was called from";
    if (!done.load())
        --mDevice->mAsyncLock; // lets the waiting close go on
    check.join();
    mDevice->mAsyncLock = 0;

    ASSERT_EQ(collector.reported.size(), 1u);
    EXPECT_EQ(collector.reported[0].refCon, destinations[0]);
    EXPECT_EQ(mDevice->mpAsyncIn.load(), nullptr);
    EXPECT_EQ(mDevice->mpAsyncOut.load(), nullptr);
    EXPECT_EQ(Count(Req_CloseAsyncVendorInterface), closesBefore + 1);
}

TEST_F(DeviceIOTest, AFailedStartRequestUndoesTheSubmission)
{
    auto write = std::make_unique<AsyncTransportData>();
    write->init();
    mDevice->mpAsyncOut = write.get();
    const char data[4] = {1, 2, 3, 4};
    // Nothing pending: the submission starts the kernel side, which this driver refuses.
    EXPECT_EQ(mDevice->vendorAsyncWrite(data, 4, nullptr), QvOSXDevice::kAsyncNotPossible);
    EXPECT_EQ(write->mPending, 0);
    EXPECT_EQ(write->mBlocks[0].mState, AsyncTransportBlock::kFree);
    EXPECT_EQ(write->mWriteIndex, 0u);
    mDevice->mpAsyncOut = nullptr;
}

} // namespace
