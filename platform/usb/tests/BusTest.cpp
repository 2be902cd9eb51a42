/*
 * Tests the simulated bus against a fake device under a virtual clock, covering enumeration,
 * transfers, injected faults, device opens and re-enumeration. Most tests have no bus thread:
 * frames advance through Step or inside a synchronous DeviceRequest, and callbacks run from there
 * or from DeliverCompletions. A few start the bus thread and move the clock by hand, which needs
 * care about who is asleep before each advance. Tests that use pipes must first configure the
 * device, and the isochronous pipes also need alternate 1 of interface 0.
 */
#include "platform/usb/Bus.h"

#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/usb/UserDevice.h"
#include "platform/usb/tests/FakeDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <thread>

using namespace platform;
using namespace platform::usb;
using platform::usb::test::FakeDevice;

namespace {

// Arrivals and departures share one list, so a test can check their order relative to each other.
// The bus gets a plain pointer to a local object, hence the RemoveListener at the end of each test
// that uses it.
struct Recorder : Bus::Listener {
    std::vector<std::pair<char, DeviceId>> events;
    void DeviceArrived(Bus&, DeviceId id) override { events.push_back({'+', id}); }
    void DeviceGone(Bus&, DeviceId id) override { events.push_back({'-', id}); }
};

class BusTest : public ::testing::Test {
protected:
    // Declared before the bus, because members are built in order and destroyed in reverse: the
    // clock is already virtual when the bus is constructed and stays so until the bus is gone.
    clock::ScopedVirtual vt{1'000'000'000};
    Bus bus;
    std::shared_ptr<FakeDevice> dev = std::make_shared<FakeDevice>();
    DeviceId id = 0;

    // Runs before each test body, so a listener added later does not see this device arrive. Plug
    // returns 0 on refusal, which is why 0 can stand for no device.
    void SetUp() override { id = bus.Plug(dev, bus.RootHub(), 1); }

    // A value of 0 takes the device back to the unconfigured state, with no active pipes.
    Status Configure(uint8_t value = 1)
    {
        return bus.DeviceRequest(id, {0, request::kSetConfiguration, value, 0, 0}, nullptr);
    }
    Status SelectAlternate(uint8_t itf, uint8_t alt)
    {
        // SET_INTERFACE carries the alternate in wValue and the interface in wIndex, so the two
        // arguments appear here in reverse order.
        return bus.DeviceRequest(id, {request::kInterface, request::kSetInterface, alt, itf, 0}, nullptr);
    }
};

TEST_F(BusTest, PlugEnumeratesAndGivesLocationAndAddress)
{
    ASSERT_NE(id, 0u);
    auto info = bus.Info(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->VendorID(), 0x1234);
    EXPECT_EQ(info->ProductID(), 0x0001);
    // After the leading 0x14, each hub level adds one hex digit holding the port number. Root port
    // 1 gives 0x141 and zeros; root port 2 followed by hub port 3 gives 0x1423 and zeros.
    EXPECT_EQ(info->locationID, 0x14100000u);
    EXPECT_NE(info->address, bus.Info(bus.RootHub())->address);
    ASSERT_EQ(info->configurations.size(), 1u);
    EXPECT_EQ(info->configurations[0], FakeDevice::ConfigDescriptor());
    // A second device behind an external hub on root port 2, port 3.
    DeviceId hub = bus.AddHub(bus.RootHub(), 2);
    DeviceId behind = bus.Plug(std::make_shared<FakeDevice>(), hub, 3);
    EXPECT_EQ(bus.Info(behind)->locationID, 0x14230000u);
    EXPECT_EQ(bus.Info(behind)->parent, hub);
    EXPECT_EQ(bus.Info(hub)->deviceDescriptor[4], usbclass::kHub);
    // A taken port is refused.
    EXPECT_EQ(bus.Plug(std::make_shared<FakeDevice>(), hub, 3), 0u);
}

TEST(BusSpeed, DevicesRunAtTheSpeedTheirPathAllows)
{
    clock::ScopedVirtual vt;
    struct Case {
        bool usb2;
        Speed device;
        Speed runs;
    };
    // The controller caps the speed but does not raise it: a high-speed device falls to full speed
    // without USB 2, while a full-speed device stays at full speed on a USB 2 controller.
    const Case cases[] = {
        {true, Speed::High, Speed::High},
        {true, Speed::Full, Speed::Full},
        {false, Speed::High, Speed::Full},
    };
    for (const auto& c : cases) {
        // The controller kind is a construction option, so each case needs a bus of its own.
        Bus::Options options;
        options.usb2Controller = c.usb2;
        Bus bus(options);
        auto dev = std::make_shared<FakeDevice>();
        dev->speed = c.device;
        DeviceId id = bus.Plug(dev, bus.RootHub(), 1);
        EXPECT_EQ(bus.IsUSB2Controller(), c.usb2);
        EXPECT_EQ(bus.Info(id)->speed, c.runs);
    }
}

TEST_F(BusTest, UnpluggingAHubTakesItsDevicesAlong)
{
    Recorder rec;
    bus.AddListener(&rec);
    DeviceId hub = bus.AddHub(bus.RootHub(), 2);
    DeviceId behind = bus.Plug(std::make_shared<FakeDevice>(), hub, 1);
    ASSERT_NE(behind, 0u);
    // Starts as success so that kNoDevice below can only come from the callback.
    Status result = status::kSuccess;
    uint8_t buf[4];
    // No frame is stepped after this submission, so the request is still queued when the hub is
    // pulled.
    EXPECT_EQ(bus.SubmitControl(behind, {0xC0, 0x42, 0, 0, 4}, buf, 0, 0, [&](Status s, uint32_t) { result = s; }), status::kSuccess);
    ASSERT_TRUE(bus.Unplug(hub));
    bus.DeliverCompletions();
    EXPECT_EQ(result, status::kNoDevice);
    EXPECT_FALSE(bus.IsConnected(behind));
    // Devices leave from the bottom up: the one behind the hub is reported gone before the hub
    // itself, the reverse of their arrival.
    EXPECT_EQ(rec.events, (std::vector<std::pair<char, DeviceId>>{{'+', hub}, {'+', behind}, {'-', behind}, {'-', hub}}));
    // The port is free again; the root hub cannot be pulled.
    EXPECT_NE(bus.AddHub(bus.RootHub(), 2), 0u);
    EXPECT_FALSE(bus.Unplug(bus.RootHub()));
    // Five hubs may stand between the root hub and a device, not six.
    DeviceId chain = bus.RootHub();
    // The test on chain stops the loop at the first refused hub, so that 0 is not passed on as a
    // parent.
    for (int level = 0; level < 5 && chain; ++level)
        chain = bus.AddHub(chain, 4);
    ASSERT_NE(chain, 0u);
    EXPECT_EQ(bus.AddHub(chain, 1), 0u);
    DeviceId deepest = bus.Plug(std::make_shared<FakeDevice>(), chain, 3);
    ASSERT_NE(deepest, 0u);
    // Five hubs on port 4 and a device on port 3 fill the six digits after 0x14: 4, 4, 4, 4, 4, 3.
    EXPECT_EQ(bus.Info(deepest)->locationID, 0x14444443u);
    bus.RemoveListener(&rec);
}

TEST_F(BusTest, ControlRequestCompletesAtAFrameNotInTheSubmittingCall)
{
    uint8_t buf[4] = {};
    bool done = false;
    uint32_t got = 0;
    uint64_t before = bus.CurrentFrame();
    // 0xC0 is 0x80 (device to host) plus 0x40 (vendor) with the device as recipient. The buffer
    // and the captured variables must outlive the call, since they are written when the frame is
    // handled.
    ASSERT_EQ(bus.SubmitControl(id, {0xC0, 0x42, 0, 0, 4}, buf, 100, 500,
                                [&](Status s, uint32_t n) {
                                    EXPECT_EQ(s, status::kSuccess);
                                    got = n;
                                    done = true;
                                }),
              status::kSuccess);
    EXPECT_FALSE(done);
    bus.Step();
    EXPECT_TRUE(done);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buf[0], 0xDE);
    EXPECT_EQ(bus.CurrentFrame(), before + 1);
    // Step moves the virtual clock along with the frame counter, so host time matches the frame
    // just handled.
    EXPECT_EQ(clock::Now(), bus.FrameHostTime(before + 1));
}

struct ControlFaultCase {
    const char* name;
    Fault fault;
    Status first;    // status of the first request
    uint32_t frames; // frames the first request took
};

TEST_F(BusTest, ControlFaults)
{
    // A normal answer takes one frame, so Late(7) ends after 1 + 7 = 8. The time-out case ends at
    // the 500 ms completion limit, which is 500 frames of 1 ms, and not at the 100 ms no-data
    // limit.
    const ControlFaultCase cases[] = {
        {"stall", Fault::Stall(), status::kPipeStalled, 1},
        {"time-out at the completion time-out", Fault::Timeout(), status::kTransactionTimeout, 500},
        {"late by 7 frames", Fault::Late(7), status::kSuccess, 8},
        {"failure", Fault::FailThenSucceed(1, status::kDeviceError), status::kDeviceError, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.InjectFault(id, 0, c.fault);
        uint8_t buf[4];
        uint64_t start = bus.CurrentFrame();
        EXPECT_EQ(bus.DeviceRequest(id, {0xC0, 0x42, 0, 0, 4}, buf, nullptr, 100, 500), c.first);
        EXPECT_EQ(bus.CurrentFrame() - start, c.frames);
        // The fault was used up: the next request succeeds.
        EXPECT_EQ(bus.DeviceRequest(id, {0xC0, 0x42, 0, 0, 4}, buf, nullptr, 100, 500), status::kSuccess);
    }
}

TEST_F(BusTest, NFailuresThenSuccess)
{
    bus.InjectFault(id, 0, Fault::FailThenSucceed(3));
    uint8_t buf[4];
    int failures = 0;
    // The loop ends at the first success, so the count equals the number of injected failures,
    // here 3.
    while (bus.DeviceRequest(id, {0xC0, 0x42, 0, 0, 4}, buf) != status::kSuccess)
        ++failures;
    EXPECT_EQ(failures, 3);
}

TEST_F(BusTest, ShortControlReadReportsFewerBytes)
{
    bus.InjectFault(id, 0, Fault::Short(2));
    uint8_t buf[4] = {9, 9, 9, 9};
    uint32_t actual = 0;
    // On a control read a short answer is still a success, and only the actual count reveals it.
    // Isochronous entries differ: they report kUnderrun.
    EXPECT_EQ(bus.DeviceRequest(id, {0xC0, 0x42, 0, 0, 4}, buf, &actual), status::kSuccess);
    EXPECT_EQ(actual, 2u);
}

TEST_F(BusTest, UnplugDuringAControlRequestFailsIt)
{
    // Twenty frames of delay keep the request pending well past the fifth frame, when the
    // scheduled unplug takes place.
    bus.InjectFault(id, 0, Fault::Late(20));
    Recorder rec;
    bus.AddListener(&rec);
    bus.At(bus.CurrentFrame() + 5, [this](Bus& b) { EXPECT_TRUE(b.Unplug(id)); });
    uint8_t buf[4];
    // No bus thread runs here, so the request itself drives the frames, and the unplug callback
    // fires while this call is still waiting.
    EXPECT_EQ(bus.DeviceRequest(id, {0xC0, 0x42, 0, 0, 4}, buf), status::kNoDevice);
    EXPECT_FALSE(bus.IsConnected(id));
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0], std::make_pair('-', id));
    EXPECT_EQ(bus.DeviceRequest(id, {0xC0, 0x42, 0, 0, 4}, buf), status::kNoDevice);
    bus.RemoveListener(&rec);
}

TEST_F(BusTest, ConfigurationAndAlternateDecideTheActivePipes)
{
    EXPECT_TRUE(bus.ActiveEndpoints(id).empty());
    ASSERT_EQ(Configure(), status::kSuccess);
    EXPECT_EQ(bus.Info(id)->configuration, 1);
    EXPECT_EQ(bus.ActiveEndpoints(id).size(), 3u); // interface 1 only
    ASSERT_EQ(SelectAlternate(0, 1), status::kSuccess);
    // Alternate 1 of interface 0 adds two pipes to the three of interface 1. Pipes 0x81 and 0x02
    // are usable only after this step, while 0x83 and 0x04 need just the configuration.
    EXPECT_EQ(bus.ActiveEndpoints(id).size(), 5u);
    EXPECT_EQ(bus.CurrentAlternate(id, 0), 1);
    ASSERT_EQ(Configure(0), status::kSuccess);
    EXPECT_TRUE(bus.ActiveEndpoints(id).empty());
}

TEST_F(BusTest, IsochronousReadFillsEntriesWithTimeStampsAndUpdatesEveryNFrames)
{
    ASSERT_EQ(Configure(), status::kSuccess);
    ASSERT_EQ(SelectAlternate(0, 1), status::kSuccess);
    // Restarts the fake's data pattern at 0, which the buffer check at the end relies on.
    dev->nextByte = 0;
    uint8_t buffer[8 * 20];
    IOUSBLowLatencyIsocFrame frames[8];
    // The status is preset to a value the bus does not report here, so a later kUnderrun must have
    // been written by the transfer.
    for (auto& f : frames)
        f = {0xFFFFFFFF, 20, 0, 0};
    uint64_t start = bus.CurrentFrame() + 3;
    Status result = status::kError;
    bool done = false;
    // With an update interval of 4, the eight entries are published in two groups: 0 to 3, then 4
    // to 7.
    ASSERT_EQ(bus.SubmitIsoch(id, 0x81, buffer, start, 8, frames, 4, [&](Status s) {
        result = s;
        done = true;
    }),
              status::kSuccess);
    bus.Step(3 + 3); // frames start .. start+3 handled, published after the 4th
    EXPECT_EQ(frames[0].frActCount, 10);
    EXPECT_EQ(frames[3].frTimeStamp, bus.FrameHostTime(start + 3));
    bus.Step(1);
    // Frame start + 4 has been handled by now, but its group is complete only at start + 7, three
    // frames later.
    EXPECT_EQ(frames[4].frActCount, 0); // not yet published
    bus.Step(3);
    EXPECT_TRUE(done);
    EXPECT_EQ(result, status::kUnderrun); // 10 of 20 bytes per entry
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(frames[i].frStatus, status::kUnderrun);
        EXPECT_EQ(frames[i].frTimeStamp, bus.FrameHostTime(start + i));
        // The fake sends 10 bytes per entry although 20 are asked for. Entry 2 therefore begins at
        // offset 40 with value 20; a tightly packed buffer would have it at offset 20.
        EXPECT_EQ(buffer[i * 20], uint8_t(i * 10)); // entries lie one request count apart
    }
    // A start frame that has passed is refused.
    EXPECT_EQ(bus.SubmitIsoch(id, 0x81, buffer, bus.CurrentFrame(), 1, frames, 1, [](Status) {}),
              status::kIsoTooOld);
}

TEST_F(BusTest, IsochronousFaults)
{
    ASSERT_EQ(Configure(), status::kSuccess);
    ASSERT_EQ(SelectAlternate(0, 1), status::kSuccess);
    struct Case {
        const char* name;
        Fault fault;
        Status status;      // of every entry
        uint16_t actual;    // bytes per entry
        uint32_t extra;     // frames the completion comes after the last entry
    };
    // One injected fault covers the whole transfer, so all three entries share its status. Late(6)
    // leaves the entries with their normal 10 bytes and delays only the completion.
    const Case cases[] = {
        {"short", Fault::Short(4), status::kUnderrun, 4, 0},
        {"late", Fault::Late(6), status::kUnderrun, 10, 6},
        {"failure", Fault::FailThenSucceed(1, status::kTransactionTimeout), status::kTransactionTimeout, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.InjectFault(id, 0x81, c.fault);
        uint8_t buffer[3 * 20];
        IOUSBLowLatencyIsocFrame frames[3];
        for (auto& f : frames)
            f = {0, 20, 0, 0};
        uint64_t start = bus.CurrentFrame() + 1;
        uint64_t doneAt = 0;
        Status result = status::kSuccess;
        ASSERT_EQ(bus.SubmitIsoch(id, 0x81, buffer, start, 3, frames, 0, [&](Status s) {
            result = s;
            doneAt = bus.CurrentFrame();
        }),
                  status::kSuccess);
        bus.Step(3 + c.extra);
        // The last of three entries is handled at start + 2. The late case therefore completes at
        // start + 2 + 6 = start + 8.
        EXPECT_EQ(doneAt, start + 2 + c.extra);
        EXPECT_EQ(result, c.status);
        for (const auto& f : frames) {
            EXPECT_EQ(f.frStatus, c.status);
            EXPECT_EQ(f.frActCount, c.actual);
        }
    }
}

TEST_F(BusTest, SynchronousRequestWhileTheBusThreadRuns)
{
    bus.Start();
    // The bus thread must be asleep on the virtual clock before the clock moves, so that the
    // advance below wakes it.
    ASSERT_TRUE(clock::WaitForSleepers(1));
    Status result = status::kError;
    std::thread caller([&] {
        uint8_t buf[4];
        result = bus.DeviceRequest(id, {0xC0, 0x42, 0, 0, 4}, buf, nullptr, 100, 500);
    });
    // The clock is advanced only once, so the request has to be queued first. If the frame passed
    // without it, the caller would wait for a frame that never comes.
    while (bus.Pending(id, 0) == 0 && result == status::kError)
        std::this_thread::yield();
    clock::Advance(kFrameNs);
    // The caller is joined while the bus thread still runs, because its request depends on that
    // thread; after the join, result can be read.
    caller.join();
    bus.Stop();
    EXPECT_EQ(result, status::kSuccess);
}

TEST_F(BusTest, IsochronousWriteReadsTheBufferAtTransmitTime)
{
    ASSERT_EQ(Configure(), status::kSuccess);
    ASSERT_EQ(SelectAlternate(0, 1), status::kSuccess);
    uint8_t buffer[2 * 4] = {};
    IOUSBLowLatencyIsocFrame frames[2] = {{0, 4, 0, 0}, {0, 4, 0, 0}};
    uint64_t start = bus.CurrentFrame() + 2;
    ASSERT_EQ(bus.SubmitIsoch(id, 0x02, buffer, start, 2, frames, 1, [](Status) {}), status::kSuccess);
    std::fill_n(buffer, 4, 0x11); // written after queueing, before the transmit frame
    // Two steps reach the start frame, which sends entry 0 only. Entry 1 goes out one frame later,
    // so its bytes can still be changed after this step.
    bus.Step(2);
    std::fill_n(buffer + 4, 4, 0x22);
    bus.Step(1);
    ASSERT_EQ(dev->isochOut.size(), 2u);
    EXPECT_EQ(dev->isochOut[0], std::vector<uint8_t>(4, 0x11));
    EXPECT_EQ(dev->isochOut[1], std::vector<uint8_t>(4, 0x22));
}

TEST_F(BusTest, BulkPacketsAreVisibleBeforeTheReadCompletes)
{
    ASSERT_EQ(Configure(), status::kSuccess);
    uint8_t buffer[256] = {};
    Status result = status::kError;
    uint32_t remaining = 0;
    bool done = false;
    ASSERT_EQ(bus.SubmitStream(id, 0x83, buffer, sizeof buffer, 0, 0,
                               [&](Status s, uint32_t r, uint64_t) {
                                   result = s;
                                   remaining = r;
                                   done = true;
                               }),
              status::kSuccess);
    // One 64-byte packet neither fills the 256-byte buffer nor is short, so the read stays open
    // after the next frame although its data has already landed.
    dev->bulkIn.push_back(std::vector<uint8_t>(64, 0xA1));
    bus.Step();
    EXPECT_FALSE(done);
    EXPECT_EQ(buffer[63], 0xA1);
    EXPECT_EQ(buffer[64], 0);
    dev->bulkIn.push_back(std::vector<uint8_t>(64, 0xA2));
    dev->bulkIn.push_back(std::vector<uint8_t>(10, 0xA3)); // short packet ends the transfer
    bus.Step();
    EXPECT_TRUE(done);
    EXPECT_EQ(result, status::kSuccess);
    // The callback reports the bytes not transferred. Received are 64 + 64 + 10 = 138, which
    // leaves 118.
    EXPECT_EQ(remaining, 256u - 138u);
}

TEST_F(BusTest, AbortCompletesEveryQueuedTransferWithAborted)
{
    ASSERT_EQ(Configure(), status::kSuccess);
    uint8_t a[64], b[64];
    std::vector<Status> results;
    auto cb = [&](Status s, uint32_t, uint64_t) { results.push_back(s); };
    ASSERT_EQ(bus.SubmitStream(id, 0x83, a, 64, 0, 0, cb), status::kSuccess);
    ASSERT_EQ(bus.SubmitStream(id, 0x83, b, 64, 0, 0, cb), status::kSuccess);
    ASSERT_EQ(bus.Abort(id, 0x83), status::kSuccess);
    EXPECT_TRUE(results.empty()); // never inline
    // The queue is empty as soon as Abort returns, although the callbacks have not run yet. An
    // empty queue thus does not mean that the owners of the transfers have been told.
    EXPECT_EQ(bus.Pending(id, 0x83), 0u);
    bus.DeliverCompletions();
    EXPECT_EQ(results, (std::vector<Status>{status::kAborted, status::kAborted}));
}

TEST_F(BusTest, StreamFaults)
{
    ASSERT_EQ(Configure(), status::kSuccess);
    uint8_t buf[64];
    // Offers one full packet, submits a read and steps until it completes. The limit of 100 frames
    // turns a read that never completes into a kError result instead of an endless loop.
    auto read = [&](uint32_t timeoutMs) {
        Status result = status::kError;
        bool done = false;
        dev->bulkIn.push_back(std::vector<uint8_t>(64, 1));
        EXPECT_EQ(bus.SubmitStream(id, 0x83, buf, 64, 0, timeoutMs, [&](Status s, uint32_t, uint64_t) {
            result = s;
            done = true;
        }), status::kSuccess);
        for (int i = 0; i < 100 && !done; ++i)
            bus.Step();
        return result;
    };
    bus.InjectFault(id, 0x83, Fault::Stall());
    EXPECT_EQ(read(0), status::kPipeStalled);
    EXPECT_TRUE(bus.IsHalted(id, 0x83));
    // The halt belongs to the pipe and not to the injected fault, so a second read fails although
    // the fault is already used up.
    EXPECT_EQ(read(0), status::kPipeStalled); // stays halted
    // With true as the last argument the device is told as well, as the CLEAR_FEATURE request it
    // recorded shows.
    ASSERT_EQ(bus.ClearStall(id, 0x83, true), status::kSuccess);
    EXPECT_EQ(dev->requests.back().bRequest, request::kClearFeature);
    // Drops packets left over from the stalled reads, so the next read sees only the one it offers
    // itself.
    dev->bulkIn.clear();
    EXPECT_EQ(read(0), status::kSuccess);
    bus.InjectFault(id, 0x83, Fault::Timeout());
    // The 50 ms time-out lies below the helper's limit of 100 frames, so the read ends by its own
    // time-out.
    EXPECT_EQ(read(50), status::kTransactionTimeout);
}

TEST_F(BusTest, PipePolicyReservesBandwidth)
{
    ASSERT_EQ(Configure(), status::kSuccess);
    ASSERT_EQ(SelectAlternate(0, 1), status::kSuccess);
    bus.SetBandwidthAvailable(300);
    EXPECT_EQ(bus.SetPipePolicy(id, 0x81, 201, 0), status::kBadArgument); // above the packet size
    EXPECT_EQ(bus.SetPipePolicy(id, 0x83, 64, 0), status::kBadArgument);  // bulk
    // The packet size of 200 itself is allowed. It leaves 300 - 200 = 100, too little for the 150
    // asked for on the other pipe.
    EXPECT_EQ(bus.SetPipePolicy(id, 0x81, 200, 0), status::kSuccess);
    EXPECT_EQ(bus.BandwidthAvailable(), 100u);
    EXPECT_EQ(bus.SetPipePolicy(id, 0x02, 150, 0), status::kNoBandwidth);
    // A new policy replaces the pipe's earlier reservation and does not add to it: 300 - 50 = 250.
    EXPECT_EQ(bus.SetPipePolicy(id, 0x81, 50, 0), status::kSuccess); // shrinking gives back
    EXPECT_EQ(bus.BandwidthAvailable(), 250u);
    ASSERT_EQ(SelectAlternate(0, 0), status::kSuccess); // leaving the alternate frees it
    EXPECT_EQ(bus.BandwidthAvailable(), 300u);
}

TEST_F(BusTest, FrameNumberFailureIsInjectable)
{
    bus.FailFrameNumber(2);
    // UINT64_MAX marks a failed read, so a caller must test for it before computing a start frame
    // from the result. Each failing call uses up one of the two injected failures.
    EXPECT_EQ(bus.GetFrameNumber(), UINT64_MAX);
    EXPECT_EQ(bus.GetFrameNumber(), UINT64_MAX);
    EXPECT_EQ(bus.GetFrameNumber(), bus.CurrentFrame());
}

TEST_F(BusTest, SeizeRule)
{
    // Only the addresses of these variables matter: they serve as client identities, just as
    // UserDevice passes its own address.
    int driver = 0, installer = 0, other = 0;
    EXPECT_EQ(bus.Open(id, &installer, Bus::ClientKind::User, false), status::kSuccess);
    EXPECT_EQ(bus.Open(id, &other, Bus::ClientKind::User, false), status::kExclusiveAccess);
    // Being a kernel client is not enough to take the device from a user client; the seize flag is
    // needed too.
    EXPECT_EQ(bus.Open(id, &driver, Bus::ClientKind::Kernel, false), status::kExclusiveAccess);
    EXPECT_EQ(bus.Open(id, &driver, Bus::ClientKind::Kernel, true), status::kSuccess);
    EXPECT_FALSE(bus.IsOpenBy(id, &installer));
    EXPECT_EQ(bus.Open(id, &installer, Bus::ClientKind::User, false), status::kExclusiveAccess);
    // Seizing works against a user client but not against another kernel client.
    EXPECT_EQ(bus.Open(id, &other, Bus::ClientKind::Kernel, true), status::kExclusiveAccess);
    bus.Close(id, &driver);
    // The displaced client does not get the device back when the driver closes it; it has to open
    // it again.
    EXPECT_EQ(bus.Open(id, &installer, Bus::ClientKind::User, false), status::kSuccess);
}

TEST_F(BusTest, UserSpaceClientReachesTheDeviceWhereThePlatformLetsIt)
{
    int driver = 0;
    // Its destructor calls Close on the bus, which is safe to reach because the fixture outlives
    // the test body.
    UserDevice installer(bus, id);
    uint8_t buf[4];
    const SetupPacket vendor{0xC0, 0x42, 0, 0, 4};
    const SetupPacket configure{0, request::kSetConfiguration, 1, 0, 0};
    EXPECT_EQ(installer.VendorID(), 0x1234);
    EXPECT_EQ(installer.LocationID(), 0x14100000u);
    // Nobody holds it: vendor requests go, configuring needs an open.
    EXPECT_EQ(installer.DeviceRequest(vendor, buf), status::kSuccess);
    EXPECT_EQ(installer.DeviceRequest(configure, nullptr), status::kNotOpen);
    // A driver holds it: vendor requests still go, nothing else.
    ASSERT_EQ(bus.Open(id, &driver, Bus::ClientKind::Kernel, true), status::kSuccess);
    EXPECT_EQ(installer.DeviceRequest(vendor, buf), status::kSuccess);
    EXPECT_EQ(installer.DeviceRequest(configure, nullptr), status::kExclusiveAccess);
    EXPECT_EQ(installer.Open(), status::kExclusiveAccess);
    bus.Close(id, &driver);
    ASSERT_EQ(installer.Open(), status::kSuccess);
    EXPECT_EQ(installer.DeviceRequest(configure, nullptr), status::kSuccess);
    // A driver that seizes it takes it away again.
    ASSERT_EQ(bus.Open(id, &driver, Bus::ClientKind::Kernel, true), status::kSuccess);
    // UserDevice keeps no open flag but asks the bus, so the loss shows at once without any notice
    // to the client.
    EXPECT_FALSE(installer.IsOpen());
    EXPECT_EQ(installer.DeviceRequest(configure, nullptr), status::kExclusiveAccess);
}

TEST_F(BusTest, DeviceRequestedReenumerationBringsANewDevice)
{
    Recorder rec;
    bus.AddListener(&rec);
    dev->reenumerateOnVendorRequest = 0x00B0;
    ASSERT_EQ(bus.DeviceRequest(id, {0x40, 0x55, 0, 0, 0}, nullptr), status::kSuccess);
    // Both events are already recorded when the request returns: the old device left and the new
    // one arrived within the same call.
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0], std::make_pair('-', id));
    DeviceId fresh = rec.events[1].second;
    EXPECT_NE(fresh, id);
    EXPECT_EQ(bus.Info(fresh)->ProductID(), 0x00B0);
    // The port is unchanged, so the location stays while the id is new. Code that must find the
    // device again can match on the location but not on the old id.
    EXPECT_EQ(bus.Info(fresh)->locationID, 0x14100000u);
    bus.RemoveListener(&rec);
}

TEST_F(BusTest, DriverStartingOnAReenumeratedDeviceMayRequestWhileTheBusThreadRuns)
{
    // A device that restarts comes back while the bus thread handles the
    // frame; its new driver starts there and asks the device synchronously.
    struct StartingDriver : Bus::Listener {
        // Atomic because the listener may run on the bus thread while the test thread polls these
        // values.
        std::atomic<Status> result{status::kError};
        std::atomic<bool> answered{false};
        void DeviceArrived(Bus& bus, DeviceId id) override
        {
            uint8_t buf[4];
            // Called from within the bus thread's own frame handling, this can finish only if
            // waiting for the answer also lets later frames be processed.
            result = bus.DeviceRequest(id, {0xC0, 0x42, 0, 0, 4}, buf, nullptr, 100, 500);
            answered = true;
        }
        void DeviceGone(Bus&, DeviceId) override {}
    } driver;
    bus.AddListener(&driver);
    dev->reenumerateOnVendorRequest = 0x00B0;
    std::atomic<int> sent{0};
    // Encodes the outcome in one number: 0 means not completed, 1 success and 2 an error.
    EXPECT_EQ(bus.SubmitControl(id, {0x40, 0x55, 0, 0, 0}, nullptr, 0, 0, [&](Status st, uint32_t) { sent = 1 + int(st != 0); }), status::kSuccess);
    bus.Start();
    // One frame at a time: the clock moves once the bus thread processed the
    // frame before and waits again (in its loop, or inside the request).
    const uint64_t first = bus.CurrentFrame();
    for (uint64_t frame = first + 1; frame <= first + 20 && !driver.answered; ++frame) {
        clock::Advance(kFrameNs);
        // The limit uses real time, since virtual time stands still during this wait; a hang then
        // ends in a failed check.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The frame counter alone is not enough: a woken thread may still be working. Advancing
        // waits until none is busy and at least one sleeps again.
        while (!(bus.CurrentFrame() >= frame && clock::WokenBusy() == 0 && clock::Sleepers() >= 1) &&
               !driver.answered && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    }
    bus.Stop();
    bus.RemoveListener(&driver);
    EXPECT_EQ(sent.load(), 1);
    EXPECT_TRUE(driver.answered);
    EXPECT_EQ(driver.result.load(), status::kSuccess);
}

TEST_F(BusTest, ResetKeepsTheDeviceUnlessItsIdentityChanged)
{
    ASSERT_EQ(Configure(), status::kSuccess);
    DeviceId after = 0;
    ASSERT_EQ(bus.ResetDevice(id, &after), status::kSuccess);
    EXPECT_EQ(after, id);
    // The id survives the reset but the configuration does not, so a client has to configure the
    // device again.
    EXPECT_EQ(bus.Info(id)->configuration, 0);
    // Changing the product id between resets makes the device come back as a different one: the
    // old id is disconnected and the new one is returned through the second argument.
    dev->productId = 0x0002;
    ASSERT_EQ(bus.ResetDevice(id, &after), status::kSuccess);
    EXPECT_NE(after, id);
    EXPECT_FALSE(bus.IsConnected(id));
    EXPECT_EQ(bus.Info(after)->ProductID(), 0x0002);
}

TEST_F(BusTest, CaptureRecordsWhatCrossedTheBus)
{
    ASSERT_EQ(Configure(), status::kSuccess);
    // Switched on after Configure, so the SET_CONFIGURATION request is not among the two records
    // expected below.
    bus.SetCapture(true);
    uint8_t out[3] = {1, 2, 3};
    EXPECT_EQ(bus.SubmitStream(id, 0x04, out, 3, 0, 0, [](Status, uint32_t, uint64_t) {}), status::kSuccess);
    uint8_t buf[4];
    // This synchronous request also drives the frame that carries the bulk write queued above, so
    // no separate Step is needed.
    EXPECT_EQ(bus.DeviceRequest(id, {0xC0, 0x42, 7, 9, 4}, buf), status::kSuccess);
    auto cap = bus.Captured();
    ASSERT_EQ(cap.size(), 2u);
    // Records follow the order on the bus, not the order of submission: the control transfer was
    // submitted second but comes first.
    EXPECT_EQ(cap[0].type, TransferType::Control);
    EXPECT_EQ(cap[0].setup.wValue, 7);
    EXPECT_EQ(cap[0].data.size(), 4u);
    EXPECT_EQ(cap[1].endpoint, 0x04);
    EXPECT_EQ(cap[1].data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(BusTest, BusThreadProcessesFramesAsTheClockAdvances)
{
    uint8_t buf[4];
    bool done = false;
    EXPECT_EQ(bus.SubmitControl(id, {0xC0, 0x42, 0, 0, 4}, buf, 0, 0, [&](Status, uint32_t) { done = true; }), status::kSuccess);
    // Taken before the thread starts, while the frame counter cannot move yet.
    uint64_t target = bus.CurrentFrame() + 3;
    bus.Start();
    ASSERT_TRUE(clock::WaitForSleepers(1));
    // Jumps three frames at once, so the thread has to catch up through several frames after one
    // wake-up.
    clock::Advance(3 * kFrameNs);
    ASSERT_TRUE(bus.WaitForFrame(target));
    // The callback writes a plain bool on the bus thread, so the thread is stopped before the test
    // reads it.
    bus.Stop();
    EXPECT_TRUE(done);
}

} // namespace
