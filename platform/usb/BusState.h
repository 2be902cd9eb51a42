#pragma once
// Internal to the bus: the state of devices, endpoints and transfers.
#include "platform/usb/Bus.h"

#include "platform/system/Condition.h"
#include "platform/system/Thread.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace platform::usb {

struct ControlTransfer {
    SetupPacket setup;
    uint8_t* data = nullptr;
    uint64_t submitTime = 0;
    uint64_t deadline = 0;  // host time; 0 = none
    uint64_t notBefore = 0; // frame before which it is not handled
    std::optional<Fault> fault;
    ControlCallback done;
};

struct StreamTransfer {
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    uint32_t moved = 0;
    uint32_t limit = 0;     // bytes after which it ends (short-transfer fault)
    uint64_t submitTime = 0;
    uint64_t lastData = 0;
    uint32_t noDataTimeoutMs = 0;
    uint32_t completionTimeoutMs = 0;
    std::optional<Fault> fault;
    StreamCallback done;
};

struct IsochTransfer {
    uint8_t* buffer = nullptr;
    uint64_t startFrame = 0;
    uint32_t numFrames = 0;
    IOUSBLowLatencyIsocFrame* frames = nullptr;
    uint32_t updateFrequency = 0;
    std::vector<uint32_t> offsets;  // byte offset of each entry
    std::vector<uint16_t> requests; // request counts as submitted
    std::vector<IOUSBLowLatencyIsocFrame> results;
    std::vector<bool> handled;
    uint32_t handledCount = 0;
    uint32_t published = 0; // entries copied to the caller's list
    std::optional<Fault> fault;
    IsochCallback done;
};

struct EndpointState {
    EndpointLayout layout;
    uint8_t interfaceNumber = 0;
    bool halted = false;
    uint32_t bandwidth = 0;
    std::deque<std::shared_ptr<StreamTransfer>> streams;
    std::vector<std::shared_ptr<IsochTransfer>> isochs;
};

struct BusDevice;

class Link final : public DeviceLink {
public:
    Link(Bus::Impl& bus, DeviceId id) : mBus(bus), mId(id) {}
    void RequestReenumeration() override;
    uint64_t Frame() const override;
    uint64_t FrameHostTime() const override;

private:
    Bus::Impl& mBus;
    DeviceId mId;
};

struct BusDevice {
    DeviceId id = 0;
    std::shared_ptr<DeviceModel> model;
    std::unique_ptr<Link> link;
    DeviceId parent = 0;
    uint8_t port = 0;
    uint8_t depth = 0; // root hub 0
    uint8_t address = 0;
    Speed speed = Speed::Full;
    uint32_t locationID = 0;
    bool isHub = false;
    uint8_t hubPorts = 0;
    std::map<uint8_t, DeviceId> children; // port -> device
    std::vector<uint8_t> deviceDescriptor;
    std::vector<std::vector<uint8_t>> configDescriptors;
    std::vector<ConfigurationLayout> layouts;
    uint8_t configuration = 0;
    std::map<uint8_t, uint8_t> alternates; // interface -> alternate
    std::map<uint8_t, EndpointState> endpoints;
    std::deque<std::shared_ptr<ControlTransfer>> control;
    std::map<uint8_t, std::deque<Fault>> faults;
    const void* kernelOwner = nullptr;
    const void* userOwner = nullptr;
};

struct Bus::Impl {
    explicit Impl(Bus& bus, Options o);

    Bus& self;
    Options options;
    mutable std::mutex mutex;       // all state below
    std::recursive_mutex stepMutex; // one thread processes frames at a time
    platform::Condition frameDone;

    // Last processed frame, and the frame-number reads still to fail. Both
    // are written under `mutex` but read without it: the kernel reads the
    // frame number on every completion and service pass, and should not
    // queue behind a frame being processed.
    std::atomic<uint64_t> frame{0};
    uint64_t firstFrame = 0;
    uint64_t startTime = 0;         // host time of firstFrame
    std::atomic<uint32_t> frameNumberFailures{0};
    uint32_t bandwidth = 0;
    DeviceId nextId = 1;
    DeviceId rootHub = 0;
    std::map<DeviceId, BusDevice> devices;
    std::vector<Listener*> listeners;
    std::vector<std::function<void()>> completions;
    std::multimap<uint64_t, std::function<void()>> late; // frame -> completion
    std::multimap<uint64_t, std::function<void(Bus&)>> actions;
    std::mutex deferredMutex;
    std::vector<DeviceId> reenumerate;
    bool capture = false;
    std::vector<CapturedTransfer> captured;

    platform::Thread thread;
    bool running = false;
    bool stopRequested = false;
    platform::Condition threadWake;

    // Helpers; callers hold `mutex` unless noted.
    BusDevice* Find(DeviceId id);
    // The endpoint of the configuration in force; null with the reason in `why`.
    EndpointState* FindEndpoint(DeviceId id, uint8_t address, Status& why);
    const BusDevice* Find(DeviceId id) const;
    uint64_t TimeOf(uint64_t f, uint32_t microframe = 0) const;
    uint8_t FreeAddress() const;
    ControlReply Direct(BusDevice& d, const SetupPacket& setup, uint8_t* data);
    bool Enumerate(BusDevice& d);
    DeviceId Attach(std::shared_ptr<DeviceModel> model, DeviceId hub, uint8_t port, bool isHub, uint8_t ports);
    void Detach(DeviceId id, std::vector<DeviceId>& gone);
    void FailAll(BusDevice& d, Status s);
    void Deactivate(BusDevice& d, uint8_t interfaceNumber, bool all, Status s);
    void Activate(BusDevice& d, uint8_t interfaceNumber, uint8_t alternate);
    void Snoop(BusDevice& d, const SetupPacket& setup);
    std::optional<Fault> TakeFault(BusDevice& d, uint8_t address);
    void Record(BusDevice& d, uint8_t address, TransferType type, const SetupPacket* setup, const uint8_t* data,
                size_t length, Status s, uint32_t microframe);
    void Queue(std::function<void()> completion, uint64_t lateFrames = 0);

    // Frame processing (frames.cpp).
    void ProcessFrame(uint64_t f);
    void ProcessControl(BusDevice& d, uint64_t f);
    void ProcessStream(BusDevice& d, EndpointState& ep, uint64_t f, uint32_t m);
    void ProcessIsoch(BusDevice& d, EndpointState& ep, uint64_t f, uint32_t m);
    void PublishIsoch(IsochTransfer& t, uint32_t upTo);
    // Takes the transfer by value: callers pass elements of ep.isochs, which this erases.
    void FinishIsoch(BusDevice& d, EndpointState& ep, std::shared_ptr<IsochTransfer> t, Status forced);
    void FinishStream(EndpointState& ep, Status s, uint64_t when, uint64_t lateFrames);
    void CheckTimeouts(BusDevice& d, uint64_t now);

    // Runs one frame and everything after it (outside `mutex`).
    void StepOne();
    void Deliver();
    void Notify(const std::vector<DeviceId>& arrived, const std::vector<DeviceId>& gone);
    void ThreadMain();
    // The bus thread's step: processes the next frame once the host clock
    // reached it (waiting for that); false when the thread is to stop.
    bool StepWhenDue();
    bool OnBusThread() const { return std::this_thread::get_id() == thread.get_id(); }
};

} // namespace platform::usb
