// The stream gate against the device's end and system sleep, which run on
// threads of their own and take no dispatch lock: each is run to its end at
// the points where the gate lets it in while a stream start or a transfer
// completion is under way (every wait a start opens the gate for, a
// completion's entry). The gate's test hook stops the thread there.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/BulkRequestBlocks.h"
#include "drivers/kernel/driver/StreamGate.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"

#include "platform/iokit/testing/IOKitTesting.h"
#include "sim/bulk/BulkAudioEndpoints.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

using namespace kerneldrivertest;

namespace {

// From the gate's hook, on the thread that set the trap: at its event
// `nth` (from 0) of `kind`, runs `action` to its end on a thread of its
// own. `nth` -1 only counts.
class GateTrap {
public:
    GateTrap(StreamGate::Event kind, int nth, std::function<void()> action = {})
        : mKind(kind), mNth(nth), mAction(std::move(action)), mThread(std::this_thread::get_id())
    {
        StreamGate::setTestHook(&Hook, this);
    }
    ~GateTrap() { StreamGate::setTestHook(nullptr, nullptr); }
    GateTrap(const GateTrap&) = delete;
    GateTrap& operator=(const GateTrap&) = delete;
    int Seen() const { return mSeen; }
    bool Fired() const { return mFired; }

private:
    static void Hook(StreamGate&, StreamGate::Event event, void* context)
    {
        auto* self = static_cast<GateTrap*>(context);
        if (event != self->mKind || std::this_thread::get_id() != self->mThread || self->mSeen++ != self->mNth)
            return;
        self->mFired = true;
        std::thread other(self->mAction);
        other.join();
    }

    StreamGate::Event mKind;
    int mNth;
    std::function<void()> mAction;
    std::thread::id mThread;
    int mSeen = 0;
    bool mFired = false;
};

// A device of one transfer mode on the bus, the driver configured on it.
struct Subject {
    std::unique_ptr<StreamingDevice> streaming; // bulk and interrupt modes
    std::unique_ptr<DriverBus> own;             // the synthesizer's bus
    platform::usb::Bus* bus = nullptr;
    platform::usb::DeviceId id = 0;
    QvKernelDeviceTalvo* service = nullptr;
    QvDevice* d = nullptr;

    void Run(uint32_t frames)
    {
        for (uint32_t i = 0; i < frames; ++i) {
            bus->Step(1);
            if (service)
                d->mRTThread.step();
        }
    }
    // The device is pulled; a kept service goes with the last reference.
    void Pull() { EXPECT_TRUE(bus->Unplug(id)); }
    void Forget()
    {
        service = nullptr;
        d = nullptr;
        if (streaming) {
            streaming->b->service = nullptr;
            streaming->d = nullptr;
        }
    }
    ~Subject()
    {
        if (own && service)
            service->unconfigureDevice(false);
    }
    // Queued bulk or interrupt transfers of the stream (isochronous: 0).
    int32_t QueuedTransfers() const
    {
        int32_t n = 0;
        const auto add = [&](const auto& blocks) {
            for (AudioBulkIRP* irp : blocks)
                n += irp ? irp->useCount() : 0;
        };
        add(d->mBulkInIRP);
        add(d->mBulkOutIRP);
        add(d->mInterruptInIRP);
        add(d->mInterruptOutIRP);
        return n;
    }
};

std::unique_ptr<Subject> FromStreamingDevice(std::unique_ptr<StreamingDevice> dev)
{
    auto s = std::make_unique<Subject>();
    s->streaming = std::move(dev);
    if (s->streaming->d) {
        s->bus = &s->streaming->b->bus;
        s->id = s->streaming->b->id;
        s->service = s->streaming->b->service;
        s->d = s->streaming->d;
    }
    return s;
}

// The bulk device whose pipes' stalls are cleared at each stream start.
std::unique_ptr<Subject> BulkSubject()
{
    constexpr uint16_t kStallClearProduct = 0x6B30;
    sim::BulkAudioShape shape;
    shape.inChannels = 2;
    shape.outChannels = 2;
    return FromStreamingDevice(std::make_unique<StreamingDevice>(
        sim::BulkDeviceProfile(kVantrelVendorID, kStallClearProduct, shape), kVantrelVendorID, kStallClearProduct,
        bulkStreamingRecord(2, 2), shape));
}

std::unique_ptr<Subject> InterruptSubject()
{
    return FromStreamingDevice(std::make_unique<StreamingDevice>(sim::ThirtySeriesProfile(), kVantrelVendorID,
                                                                 kKRN30ProductID, thirtySeriesRecord(),
                                                                 sim::ThirtySeriesShape(), 48000));
}

std::unique_ptr<Subject> SynthesizerSubject()
{
    auto s = std::make_unique<Subject>();
    s->own = std::make_unique<DriverBus>();
    s->bus = &s->own->bus;
    s->id = s->bus->Plug(std::make_shared<sim::Synthesizer>(), s->bus->RootHub(), 1);
    s->service = ServiceOn(s->own->Nub(s->id));
    if (!s->service)
        return s;
    s->d = s->service->getDevice();
    EXPECT_EQ(s->service->reqConfigureDevice(), kIOReturnSuccess);
    s->d->getDriverSM()->bIsConfigured = 1u;
    return s;
}

struct Kind {
    const char* name;
    std::unique_ptr<Subject> (*make)();
};

// Whatever a stream start read before a wait it opened the gate for, it
// reads again inside the gate afterwards: a sleep or the device's end that
// ran meanwhile stopped the stream and forgot (and released) its pipes, and
// the start then queues nothing and reports no stream.
TEST(GateInterleaving, ASleepOrTheDevicesEndDuringEachWaitOfAStreamStartLeavesNoStream)
{
    enum class End { Sleep, Pull };
    const Kind kinds[] = {{"bulk", &BulkSubject}, {"interrupt", &InterruptSubject}};
    for (const Kind& kind : kinds) {
        int waits = 0;
        {
            std::unique_ptr<Subject> s = kind.make();
            ASSERT_NE(s->d, nullptr) << kind.name;
            GateTrap count(StreamGate::Event::Opened, -1);
            s->d->startStreaming();
            waits = count.Seen();
            EXPECT_TRUE(s->d->m_bStreamingStarted) << kind.name;
        }
        ASSERT_GE(waits, 3) << kind.name; // the rate requests, the settle time, the stall clearing
        for (int wait = 0; wait < waits; ++wait) {
            for (End end : {End::Sleep, End::Pull}) {
                SCOPED_TRACE(testing::Message() << kind.name << ", wait " << wait << ", "
                                                << (end == End::Sleep ? "sleep" : "device's end"));
                std::unique_ptr<Subject> s = kind.make();
                ASSERT_NE(s->d, nullptr);
                QvKernelDeviceTalvo* service = s->service;
                service->retain(); // as the client's request holds it
                {
                    GateTrap trap(StreamGate::Event::Opened, wait, [&] {
                        if (end == End::Sleep)
                            platform::iokit::test::SystemSleep();
                        else
                            s->Pull();
                    });
                    s->d->startStreaming();
                    EXPECT_TRUE(trap.Fired());
                }
                EXPECT_FALSE(s->d->m_bStreamingStarted);
                EXPECT_EQ(s->d->mRTThread.mService, nullptr);
                EXPECT_EQ(s->QueuedTransfers(), 0);
                EXPECT_EQ(s->d->getDriverSM() ? s->d->getDriverSM()->bIsConfigured.load() : 0u, 0u);
                s->bus->DeliverCompletions();
                service->release();
                if (end == End::Pull)
                    s->Forget();
            }
        }
    }
}

// A completion enters its device's gate, and finds its block orphaned
// there when the device went while it waited: it touches nothing of the
// device (the device's memory is gone) and gives its block back.
TEST(GateInterleaving, ACompletionWhoseDeviceGoesBeforeItEntersTheGateTouchesNothingOfIt)
{
    const Kind kinds[] = {
        {"isochronous", &SynthesizerSubject}, {"bulk", &BulkSubject}, {"interrupt", &InterruptSubject}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const long before = platform::iokit::LiveObjects();
        {
            std::unique_ptr<Subject> s = kind.make();
            ASSERT_NE(s->d, nullptr);
            s->d->startStreaming();
            ASSERT_TRUE(s->d->m_bStreamingStarted);
            s->Run(2);
            bool fired = false;
            {
                GateTrap trap(StreamGate::Event::Entering, 0, [&] { s->Pull(); });
                for (int frame = 0; frame < 200 && !trap.Fired(); ++frame)
                    s->bus->Step(1);
                fired = trap.Fired();
            }
            EXPECT_TRUE(fired);
            s->Forget();
            s->bus->DeliverCompletions();
        }
        EXPECT_EQ(platform::iokit::LiveObjects(), before);
    }
}

} // namespace
