// The bus: topology, ownership, bandwidth, submission and the frame clock.
// Frame processing itself is in BusFrames.cpp.
#include "platform/usb/Bus.h"

#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"
#include "platform/usb/BusState.h"
#include "platform/usb/HubModel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <syslog.h>

namespace platform::usb {

namespace {
// Deliver sets this around the callbacks it runs, and DeviceRequest reads it to refuse a wait that
// would block the very thread that has to deliver the answer. It is per thread, so other threads
// may still wait on the same bus.
thread_local const Bus::Impl* tProcessing = nullptr; // bus whose frames this thread is processing

// Used by SubmitControl only when a Timeout fault meets a request without a timeout of its own;
// with no deadline such a request would have nothing to end it.
constexpr uint64_t kDefaultUnansweredTimeoutMs = 5000;
constexpr uint8_t kMaxHubs = 5; // external hubs between the root hub and a device
} // namespace

// The strings are literals, so the pointer stays valid for good. Values without a case give
// "unknown status", never null.
const char* StatusName(Status s)
{
    switch (s) {
    case status::kSuccess: return "success";
    case status::kError: return "error";
    case status::kNoMemory: return "no memory";
    case status::kNoDevice: return "no device";
    case status::kBadArgument: return "bad argument";
    case status::kExclusiveAccess: return "exclusive access";
    case status::kIOError: return "I/O error";
    case status::kNotOpen: return "not open";
    case status::kBusy: return "busy";
    case status::kUnderrun: return "underrun";
    case status::kOverrun: return "overrun";
    case status::kDeviceError: return "device error";
    case status::kAborted: return "aborted";
    case status::kNoBandwidth: return "no bandwidth";
    case status::kIsoTooOld: return "isochronous start too old";
    case status::kPipeStalled: return "pipe stalled";
    case status::kTransactionTimeout: return "transaction timeout";
    case status::kUnknownPipe: return "unknown pipe";
    default: return "unknown status";
    }
}

// The field is little-endian: bytes 0x34 0x12 at offsets 8 and 9 give 0x1234. A descriptor shorter
// than the full 18 bytes gives 0.
uint16_t Bus::DeviceInfo::VendorID() const
{
    return deviceDescriptor.size() >= 18 ? uint16_t(deviceDescriptor[8] | (deviceDescriptor[9] << 8)) : 0;
}

uint16_t Bus::DeviceInfo::ProductID() const
{
    return deviceDescriptor.size() >= 18 ? uint16_t(deviceDescriptor[10] | (deviceDescriptor[11] << 8)) : 0;
}

// --- Link -------------------------------------------------------------------

void Link::RequestReenumeration()
{
    std::lock_guard<std::mutex> g(mBus.deferredMutex);
    mBus.reenumerate.push_back(mId);
}

uint64_t Link::Frame() const { return mBus.frame; }
uint64_t Link::FrameHostTime() const { return mBus.TimeOf(mBus.frame); }

// --- Impl helpers -------------------------------------------------------------

Bus::Impl::Impl(Bus& bus, Options o) : self(bus), options(o)
{
    frame = o.firstFrame;
    firstFrame = o.firstFrame;
    startTime = clock::Now();
    bandwidth = o.bandwidth;
}

// The caller holds the mutex. The pointer is good only until the device is detached, so it must
// not be kept once the mutex is released.
BusDevice* Bus::Impl::Find(DeviceId id)
{
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : &it->second;
}

// Writes why only on failure, telling a missing device (kNoDevice) from an endpoint that the
// present configuration and alternates do not activate (kUnknownPipe). Endpoint 0 has no entry
// here; its transfers are in BusDevice::control.
EndpointState* Bus::Impl::FindEndpoint(DeviceId id, uint8_t address, Status& why)
{
    BusDevice* d = Find(id);
    if (!d) {
        why = status::kNoDevice;
        return nullptr;
    }
    auto it = d->endpoints.find(address);
    if (it == d->endpoints.end()) {
        why = status::kUnknownPipe;
        return nullptr;
    }
    return &it->second;
}

const BusDevice* Bus::Impl::Find(DeviceId id) const
{
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : &it->second;
}

// Frame times are computed from the start and not added up step by step, so they do not drift.
// With firstFrame 100, frame 103 starts three frame lengths after startTime.
uint64_t Bus::Impl::TimeOf(uint64_t f, uint32_t microframe) const
{
    return startTime + (f - firstFrame) * kFrameNs + microframe * kMicroframeNs;
}

// Hands out the lowest address from 1 to 127 that no attached device has; a detached device's
// address is thus used again, unlike its id. 0 is the USB default address and here means that all
// are taken.
uint8_t Bus::Impl::FreeAddress() const
{
    for (uint8_t a = 1; a < 128; ++a) {
        bool used = std::any_of(devices.begin(), devices.end(),
                                [a](const auto& kv) { return kv.second.address == a; });
        if (!used)
            return a;
    }
    return 0;
}

// Asks the model at once, without waiting for a frame, which is why enumeration can finish within
// one call. A null data pointer gives the model an empty span whatever wLength says. The capture
// gets the bytes returned for an IN request and the bytes sent for an OUT one.
ControlReply Bus::Impl::Direct(BusDevice& d, const SetupPacket& setup, uint8_t* data)
{
    ControlReply r = d.model->Control(setup, std::span<uint8_t>(data, data ? setup.wLength : 0));
    Record(d, 0, TransferType::Control, &setup, data, setup.IsIn() ? r.length : setup.wLength, r.status, 0);
    return r;
}

// Resets the model, then reads its descriptors afresh, so the result reflects what the model
// reports now. Only a bad device descriptor makes this fail; a configuration that cannot be read
// ends the loop and the device keeps those read before it. It does not choose a configuration or
// activate endpoints.
bool Bus::Impl::Enumerate(BusDevice& d)
{
    d.model->BusReset();
    uint8_t buf[4096];
    SetupPacket get{request::kIn, request::kGetDescriptor, uint16_t(descriptor::kDevice << 8), 0, 18};
    ControlReply r = Direct(d, get, buf);
    if (r.status != status::kSuccess || r.length < 18 || buf[1] != descriptor::kDevice) {
        log::Writef(log::Channel::Kernel, LOG_ERR, "USB bus: device on port %u does not give its device descriptor\n",
                    unsigned(d.port));
        return false;
    }
    d.deviceDescriptor.assign(buf, buf + 18);
    Direct(d, SetupPacket{0, request::kSetAddress, d.address, 0, 0}, nullptr);

    d.configDescriptors.clear();
    d.layouts.clear();
    // Byte 17 of the device descriptor is the number of configurations.
    for (uint8_t i = 0; i < d.deviceDescriptor[17]; ++i) {
        SetupPacket head{request::kIn, request::kGetDescriptor, uint16_t((descriptor::kConfiguration << 8) | i), 0, 9};
        r = Direct(d, head, buf);
        if (r.status != status::kSuccess || r.length < 9)
            break;
        // The 9-byte head carries the length of the whole set in bytes 2 and 3: 0x20 0x01 means
        // 0x0120, or 288 bytes. It is capped at the size of buf, since the second read asks for
        // that many bytes.
        uint16_t total = std::min<uint16_t>(uint16_t(buf[2] | (buf[3] << 8)), sizeof buf);
        SetupPacket whole = head;
        whole.wLength = total;
        r = Direct(d, whole, buf);
        if (r.status != status::kSuccess)
            break;
        d.configDescriptors.emplace_back(buf, buf + r.length);
        auto layout = ConfigurationLayout::Parse(d.configDescriptors.back());
        // A set that does not parse still gets an empty layout, so that layouts and
        // configDescriptors keep matching indexes.
        d.layouts.push_back(layout ? *layout : ConfigurationLayout{});
    }
    return true;
}

// Puts a model on the bus and returns its new id, or 0 when it is refused. The caller holds the
// mutex and calls Notify after releasing it. hub 0 means no parent, as for the root hub; otherwise
// the parent must be a hub and the port must lie within 1 to its port count and be free.
DeviceId Bus::Impl::Attach(std::shared_ptr<DeviceModel> model, DeviceId hub, uint8_t port, bool isHub, uint8_t ports)
{
    if (!model)
        return 0;
    BusDevice* parent = hub ? Find(hub) : nullptr;
    if (hub && (!parent || !parent->isHub || port == 0 || port > parent->hubPorts || parent->children.count(port))) {
        log::Writef(log::Channel::Kernel, LOG_ERR, "USB bus: port %u of hub %u is not free\n", unsigned(port),
                    unsigned(hub));
        return 0;
    }
    uint8_t depth = parent ? uint8_t(parent->depth + 1) : 0;
    // The root hub has depth 0, so external hubs may have depths 1 to 5 and a device behind the
    // fifth has depth 6. The same call with a hub at depth 6 is refused.
    if (depth > kMaxHubs + 1 || (isHub && depth > kMaxHubs)) {
        log::Writef(log::Channel::Kernel, LOG_ERR, "USB bus: more than %u hubs in a chain\n", unsigned(kMaxHubs));
        return 0;
    }
    uint8_t address = FreeAddress();
    if (address == 0)
        return 0;

    // Ids count upwards and are spent even if enumeration fails below, so an old id does not come
    // to mean another device.
    DeviceId id = nextId++;
    // parent is used again after this insertion, so the container has to keep the addresses of its
    // elements when it grows.
    BusDevice& d = devices[id];
    d.id = id;
    d.model = std::move(model);
    d.link = std::make_unique<Link>(*this, id);
    d.parent = hub;
    d.port = port;
    d.depth = depth;
    d.address = address;
    d.isHub = isHub;
    d.hubPorts = ports;
    Speed top = options.usb2Controller ? Speed::High : Speed::Full;
    if (parent)
        top = std::min(top, parent->speed);
    // The speed is the lowest of what the controller, the parent hub and the device allow: a
    // high-speed device behind a full-speed hub runs at full speed. This relies on Speed's values
    // being ordered from slow to fast.
    d.speed = std::min(top, d.model->MaxSpeed());
    // Each level below the root writes its port into the next four bits down. On bus 0x14, port 2
    // of the root hub gives 0x14200000 and port 3 of a hub there gives 0x14230000. At the greatest
    // depth, 6, the shift reaches 0.
    d.locationID = parent ? parent->locationID | (uint32_t(port & 0xF) << (20 - 4 * (depth - 1)))
                          : uint32_t(options.busNumber) << 24;
    d.model->Attached(*d.link, d.speed);
    if (!Enumerate(d)) {
        // The parent does not list the child yet, so erasing the entry is enough to leave the port
        // free.
        d.model->Detached();
        devices.erase(id);
        return 0;
    }
    if (parent)
        parent->children[port] = id;
    return id;
}

// Removes a device and everything behind it, children first, and adds the ids to gone in that
// order for Notify. The caller holds the mutex. Pending transfers end with kNoDevice, but control
// callbacks only run at a later Deliver.
void Bus::Impl::Detach(DeviceId id, std::vector<DeviceId>& gone)
{
    BusDevice* d = Find(id);
    if (!d)
        return;
    // Walks a copy, because each nested Detach erases its own entry from d->children.
    for (auto [port, child] : std::map<uint8_t, DeviceId>(d->children))
        Detach(child, gone);
    FailAll(*d, status::kNoDevice);
    if (BusDevice* parent = Find(d->parent))
        parent->children.erase(d->port);
    d->model->Detached();
    gone.push_back(id);
    devices.erase(id);
}

// Ends all of a device's transfers with s and drops its endpoints. The lambdas hold their own
// shared pointer to the transfer, so clearing the list does not destroy it before its callback has
// run.
void Bus::Impl::FailAll(BusDevice& d, Status s)
{
    for (auto& c : d.control)
        Queue([c, s] { c->done(s, 0); });
    d.control.clear();
    Deactivate(d, 0, true, s);
}

// Removes the endpoints of one interface, or of the whole device when all is set. FinishStream and
// FinishIsoch have to take the transfer off its list, or these loops would not end. The bandwidth
// that an endpoint had reserved goes back to the pool before its entry is erased.
void Bus::Impl::Deactivate(BusDevice& d, uint8_t interfaceNumber, bool all, Status s)
{
    for (auto it = d.endpoints.begin(); it != d.endpoints.end();) {
        EndpointState& ep = it->second;
        if (!all && ep.interfaceNumber != interfaceNumber) {
            ++it;
            continue;
        }
        while (!ep.streams.empty())
            FinishStream(ep, s, TimeOf(frame), 0);
        while (!ep.isochs.empty())
            FinishIsoch(d, ep, ep.isochs.front(), s);
        bandwidth += ep.bandwidth;
        it = d.endpoints.erase(it);
    }
}

// Fills in the endpoints of one alternate setting from the active configuration's layout. The
// alternate is noted even if it has no endpoints or is not in the layout. No bandwidth is taken
// here; SetPipePolicy does that. Snoop calls Deactivate first, so that entries of the former
// alternate do not linger.
void Bus::Impl::Activate(BusDevice& d, uint8_t interfaceNumber, uint8_t alternate)
{
    d.alternates[interfaceNumber] = alternate;
    for (const auto& layout : d.layouts) {
        if (layout.value != d.configuration)
            continue;
        if (const InterfaceLayout* itf = layout.Find(interfaceNumber, alternate)) {
            for (const auto& e : itf->endpoints) {
                EndpointState& ep = d.endpoints[e.address];
                ep.layout = e;
                ep.interfaceNumber = interfaceNumber;
            }
        }
    }
}

// Keeps the bus's own picture in step with standard requests that change a device's endpoints:
// choosing a configuration, choosing an alternate, and clearing a halt. Class and vendor requests
// pass without effect.
void Bus::Impl::Snoop(BusDevice& d, const SetupPacket& setup)
{
    if (setup.Type() != request::kStandard)
        return;
    if (setup.bRequest == request::kSetConfiguration && setup.Recipient() == request::kDevice) {
        // Endpoints go before the configuration value changes, so their transfers end with
        // kAborted and their bandwidth is returned. Configuration 0 then activates nothing, which
        // leaves the device unconfigured; any other starts each interface at alternate 0.
        Deactivate(d, 0, true, status::kAborted);
        d.alternates.clear();
        d.configuration = uint8_t(setup.wValue);
        for (const auto& layout : d.layouts)
            if (layout.value == d.configuration && d.configuration != 0)
                for (uint8_t n : layout.InterfaceNumbers())
                    Activate(d, n, 0);
    } else if (setup.bRequest == request::kSetInterface && setup.Recipient() == request::kInterface) {
        uint8_t n = uint8_t(setup.wIndex);
        Deactivate(d, n, false, status::kAborted);
        Activate(d, n, uint8_t(setup.wValue));
    } else if (setup.bRequest == request::kClearFeature && setup.Recipient() == request::kEndpoint &&
               setup.wValue == request::kEndpointHalt) {
        auto it = d.endpoints.find(uint8_t(setup.wIndex));
        if (it != d.endpoints.end())
            it->second.halted = false;
    }
}

// Takes one use of the oldest fault for this address. A fault with count 2 hits two transfers and
// is then dropped, so the third gets the next in the queue. The submit functions call this, so a
// fault is bound to a transfer when it is submitted and not when its frame comes.
std::optional<Fault> Bus::Impl::TakeFault(BusDevice& d, uint8_t address)
{
    auto it = d.faults.find(address);
    if (it == d.faults.end() || it->second.empty())
        return std::nullopt;
    Fault f = it->second.front();
    if (--it->second.front().count == 0)
        it->second.pop_front();
    return f;
}

// Does nothing unless capture is on. The bytes are copied, so the entry does not depend on the
// caller's buffer; with a null pointer or length 0 the data stays empty.
void Bus::Impl::Record(BusDevice& d, uint8_t address, TransferType type, const SetupPacket* setup,
                       const uint8_t* data, size_t length, Status s, uint32_t microframe)
{
    if (!capture)
        return;
    CapturedTransfer c;
    c.frame = frame;
    c.microframe = microframe;
    c.device = d.id;
    c.endpoint = address;
    c.type = type;
    if (setup)
        c.setup = *setup;
    if (data && length)
        c.data.assign(data, data + length);
    c.status = s;
    captured.push_back(std::move(c));
}

// The caller holds the mutex. With lateFrames 0 the completion goes out at the next Deliver;
// otherwise it is filed under an absolute frame number, such as 103 for three frames late at frame
// 100.
void Bus::Impl::Queue(std::function<void()> completion, uint64_t lateFrames)
{
    if (lateFrames)
        late.emplace(frame + lateFrames, std::move(completion));
    else
        completions.push_back(std::move(completion));
}

// Takes the whole list under the mutex and runs it after release, since callbacks may submit or
// abort and those calls lock the same non-recursive mutex. What a callback queues waits for the
// next Deliver.
void Bus::Impl::Deliver()
{
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> g(mutex);
        ready.swap(completions);
    }
    // The former value is put back afterwards, so a delivery nested in another bus's callback
    // leaves the outer mark intact.
    const Impl* outer = tProcessing;
    tProcessing = this;
    for (auto& c : ready)
        c();
    tProcessing = outer;
}

// Must be called without the mutex, because listeners get the bus and may call it. Departures come
// before arrivals, so a re-enumerated device is seen to leave before it returns under its new id.
void Bus::Impl::Notify(const std::vector<DeviceId>& arrived, const std::vector<DeviceId>& gone)
{
    std::vector<Listener*> ls;
    {
        std::lock_guard<std::mutex> g(mutex);
        ls = listeners;
    }
    for (DeviceId id : gone)
        for (Listener* l : ls)
            l->DeviceGone(self, id);
    for (DeviceId id : arrived)
        for (Listener* l : ls)
            l->DeviceArrived(self, id);
}

namespace {
std::atomic<Bus::StepWaitHook> gStepWaitHook{nullptr};
std::atomic<void*> gStepWaitContext{nullptr};
} // namespace

void Bus::SetStepWaitHook(StepWaitHook hook, void* context)
{
    // The context is stored first and the hook released after it; StepOne's acquire load of the
    // hook therefore also sees the matching context.
    gStepWaitContext.store(context, std::memory_order_relaxed);
    gStepWaitHook.store(hook, std::memory_order_release);
}

// Processes exactly one frame: clock, due actions, the frame itself, completions, then
// re-enumerations. stepMutex keeps whole steps of different threads apart; it is recursive because
// an action may itself step the bus, for example through DeviceRequest. The inner mutex is held
// only in short sections, so that actions, callbacks and listeners can use the bus.
void Bus::Impl::StepOne()
{
    // The hook runs only when another thread is in a step, just before this one blocks.
    if (!stepMutex.try_lock()) {
        if (StepWaitHook hook = gStepWaitHook.load(std::memory_order_acquire))
            hook(gStepWaitContext.load(std::memory_order_relaxed));
        stepMutex.lock();
    }
    std::lock_guard<std::recursive_mutex> step(stepMutex, std::adopt_lock);
    uint64_t next;
    {
        std::lock_guard<std::mutex> g(mutex);
        next = frame + 1;
    }
    // A virtual clock is moved first, so that actions and callbacks read the time of the frame
    // being processed.
    if (clock::IsVirtual())
        clock::AdvanceTo(TimeOf(next));

    std::vector<std::function<void(Bus&)>> due;
    {
        std::lock_guard<std::mutex> g(mutex);
        // upper_bound takes in entries for earlier frames too, so an action set for a frame
        // already past runs now. Actions run before ProcessFrame: one set for frame 100 runs while
        // frame is still 99 and can submit an isochronous transfer that starts at 100.
        auto end = actions.upper_bound(next);
        for (auto it = actions.begin(); it != end; ++it)
            due.push_back(std::move(it->second));
        actions.erase(actions.begin(), end);
    }
    for (auto& a : due)
        a(self);

    {
        std::lock_guard<std::mutex> g(mutex);
        ProcessFrame(next);
    }
    Deliver();

    std::vector<DeviceId> again;
    {
        std::lock_guard<std::mutex> g(deferredMutex);
        again.swap(reenumerate);
    }
    // Reenumerate locks the mutex itself and calls listeners, so the ids are taken out first and
    // no lock but stepMutex is held here.
    for (DeviceId id : again)
        self.Reenumerate(id);
    frameDone.notify_all();
}

// Does one thing per call: waits towards the next frame's time, or processes that frame if it is
// due. A bus that has fallen behind catches up frame by frame without waiting. False means that a
// stop was requested. DeviceRequest also calls this when it runs on the bus thread.
bool Bus::Impl::StepWhenDue()
{
    uint64_t next;
    {
        std::lock_guard<std::mutex> g(mutex);
        if (stopRequested)
            return false;
        next = frame + 1;
    }
    if (clock::Now() < TimeOf(next)) {
        std::unique_lock<std::mutex> lock(mutex);
        WaitUntil(threadWake, lock, TimeOf(next), [this] { return stopRequested; });
        return !stopRequested;
    }
    StepOne();
    return true;
}

void Bus::Impl::ThreadMain()
{
    while (StepWhenDue()) {
    }
}

// --- Bus ----------------------------------------------------------------------

Bus::Bus() : Bus(Options{}) {}

// The root hub goes through the same Attach as other devices and so is enumerated like them.
// Nobody is notified, as no listener can be registered yet.
Bus::Bus(Options options) : mImpl(std::make_unique<Impl>(*this, options))
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    Speed speed = options.usb2Controller ? Speed::High : Speed::Full;
    mImpl->rootHub = mImpl->Attach(std::make_shared<HubModel>(speed, options.rootPorts), 0, 0, true, options.rootPorts);
}

// The thread is stopped first so that no step runs during the teardown. Detaching the root hub
// takes the whole tree with it, and Deliver then gives waiting control callbacks their kNoDevice.
// Listeners are not told.
Bus::~Bus()
{
    Stop();
    std::vector<DeviceId> gone;
    {
        std::lock_guard<std::mutex> g(mImpl->mutex);
        mImpl->Detach(mImpl->rootHub, gone);
    }
    mImpl->Deliver();
}

DeviceId Bus::RootHub() const { return mImpl->rootHub; }

DeviceId Bus::AddHub(DeviceId hub, uint8_t port, uint8_t ports)
{
    DeviceId id;
    {
        std::lock_guard<std::mutex> g(mImpl->mutex);
        const BusDevice* parent = mImpl->Find(hub);
        // For an unknown parent the speed does not matter, since Attach refuses the hub.
        Speed speed = parent ? parent->speed : Speed::Full;
        id = mImpl->Attach(std::make_shared<HubModel>(speed, ports), hub, port, true, ports);
    }
    if (id)
        mImpl->Notify({id}, {});
    return id;
}

DeviceId Bus::Plug(std::shared_ptr<DeviceModel> model, DeviceId hub, uint8_t port)
{
    DeviceId id;
    {
        std::lock_guard<std::mutex> g(mImpl->mutex);
        id = mImpl->Attach(std::move(model), hub, port, false, 0);
    }
    if (id)
        mImpl->Notify({id}, {});
    return id;
}

// Returns false for an unknown id and for the root hub. Listeners hear of the device and of those
// behind it before this returns, while queued completions wait for the next step or
// DeliverCompletions.
bool Bus::Unplug(DeviceId id)
{
    std::vector<DeviceId> gone;
    {
        std::lock_guard<std::mutex> g(mImpl->mutex);
        if (id == mImpl->rootHub || !mImpl->Find(id))
            return false;
        mImpl->Detach(id, gone);
    }
    mImpl->Notify({}, gone);
    return true;
}

// Aborts the transfers, returns the device to the unconfigured state and enumerates it again; its
// owner stays. If the device descriptor is now different, the device is replaced under a new id,
// which newId receives, or 0 if attaching it failed. Hubs are refused.
Status Bus::ResetDevice(DeviceId id, DeviceId* newId)
{
    if (newId)
        *newId = id;
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(mImpl->mutex);
        BusDevice* d = mImpl->Find(id);
        if (!d || d->isHub)
            return d ? status::kBadArgument : status::kNoDevice;
        std::vector<uint8_t> before = d->deviceDescriptor;
        mImpl->FailAll(*d, status::kAborted);
        d->configuration = 0;
        d->alternates.clear();
        if (!mImpl->Enumerate(*d))
            return status::kDeviceError;
        changed = d->deviceDescriptor != before;
    }
    if (changed) {
        DeviceId fresh = Reenumerate(id);
        if (newId)
            *newId = fresh;
        if (!fresh)
            return status::kNoDevice;
    }
    return status::kSuccess;
}

// Detaches the model and attaches it again at the same port, as if it had been replugged. The id
// changes, and owners, faults and endpoint state are lost with the old entry. Returns 0 if the
// device is unknown, is the root hub or does not enumerate.
DeviceId Bus::Reenumerate(DeviceId id)
{
    std::vector<DeviceId> gone;
    DeviceId fresh = 0;
    {
        std::lock_guard<std::mutex> g(mImpl->mutex);
        BusDevice* d = mImpl->Find(id);
        if (!d || id == mImpl->rootHub)
            return 0;
        // These copies are needed because Detach destroys *d, and the shared pointer keeps the
        // model alive until Attach has it again.
        std::shared_ptr<DeviceModel> model = d->model;
        DeviceId hub = d->parent;
        uint8_t port = d->port;
        bool isHub = d->isHub;
        uint8_t ports = d->hubPorts;
        mImpl->Detach(id, gone);
        fresh = mImpl->Attach(model, hub, port, isHub, ports);
    }
    mImpl->Notify(fresh ? std::vector<DeviceId>{fresh} : std::vector<DeviceId>{}, gone);
    return fresh;
}

std::optional<Bus::DeviceInfo> Bus::Info(DeviceId id) const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    const BusDevice* d = mImpl->Find(id);
    if (!d)
        return std::nullopt;
    DeviceInfo info;
    info.id = d->id;
    info.parent = d->parent;
    info.port = d->port;
    info.address = d->address;
    info.speed = d->speed;
    info.locationID = d->locationID;
    info.isHub = d->isHub;
    info.configuration = d->configuration;
    info.deviceDescriptor = d->deviceDescriptor;
    info.configurations = d->configDescriptors;
    return info;
}

std::vector<DeviceId> Bus::Devices() const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    std::vector<DeviceId> ids;
    for (const auto& kv : mImpl->devices)
        ids.push_back(kv.first);
    return ids;
}

bool Bus::IsConnected(DeviceId id) const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    return mImpl->Find(id) != nullptr;
}

void Bus::AddListener(Listener* listener)
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    mImpl->listeners.push_back(listener);
}

void Bus::RemoveListener(Listener* listener)
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    std::erase(mImpl->listeners, listener);
}

// --- Ownership ------------------------------------------------------------------

Status Bus::Open(DeviceId id, const void* client, ClientKind kind, bool seize)
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    BusDevice* d = mImpl->Find(id);
    if (!d)
        return status::kNoDevice;
    if (d->kernelOwner == client || d->userOwner == client)
        return status::kSuccess;
    if (d->kernelOwner)
        return status::kExclusiveAccess;
    if (kind == ClientKind::User) {
        if (d->userOwner)
            return status::kExclusiveAccess;
        d->userOwner = client;
        return status::kSuccess;
    }
    if (d->userOwner) {
        if (!seize)
            return status::kExclusiveAccess;
        log::Writef(log::Channel::Kernel, LOG_NOTICE, "USB bus: device %u seized from its user-space client\n",
                    unsigned(id));
        d->userOwner = nullptr;
    }
    d->kernelOwner = client;
    return status::kSuccess;
}

// Has an effect only for the present owner, so a client whose device was seized cannot close it
// for the new one. Transfers in flight are not aborted.
void Bus::Close(DeviceId id, const void* client)
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    BusDevice* d = mImpl->Find(id);
    if (!d)
        return;
    if (d->kernelOwner == client)
        d->kernelOwner = nullptr;
    if (d->userOwner == client)
        d->userOwner = nullptr;
}

bool Bus::IsOpenBy(DeviceId id, const void* client) const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    const BusDevice* d = mImpl->Find(id);
    // The test of client is needed because a free owner slot is null and would match a null
    // client.
    return d && client && (d->kernelOwner == client || d->userOwner == client);
}

bool Bus::IsOpen(DeviceId id) const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    const BusDevice* d = mImpl->Find(id);
    return d && (d->kernelOwner || d->userOwner);
}

bool Bus::HeldByKernel(DeviceId id) const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    const BusDevice* d = mImpl->Find(id);
    return d && d->kernelOwner;
}

// --- Frame clock -------------------------------------------------------------------

uint64_t Bus::CurrentFrame() const { return mImpl->frame.load(std::memory_order_acquire); }

// UINT64_MAX stands for a failed read. The count is first checked without the mutex to keep the
// usual path free of locking, then again under it, since another thread may have used up the last
// failure in between.
uint64_t Bus::GetFrameNumber()
{
    if (mImpl->frameNumberFailures.load(std::memory_order_acquire) != 0) {
        std::lock_guard<std::mutex> g(mImpl->mutex);
        if (mImpl->frameNumberFailures != 0) {
            --mImpl->frameNumberFailures;
            return UINT64_MAX;
        }
    }
    return mImpl->frame.load(std::memory_order_acquire);
}

void Bus::FailFrameNumber(uint32_t times)
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    // Replaces the count and does not add to it: with 2, the next two GetFrameNumber calls fail
    // and the third gives the frame.
    mImpl->frameNumberFailures = times;
}

uint64_t Bus::FrameHostTime(uint64_t frame) const { return mImpl->TimeOf(frame); }

void Bus::Step(uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i)
        mImpl->StepOne();
}

// Processes frames until the next one lies in the clock's future, so it may run many frames or
// none. The time is read again on each round, so frames that fall due during the loop are
// included.
void Bus::RunUntilNow()
{
    for (;;) {
        uint64_t next;
        {
            std::lock_guard<std::mutex> g(mImpl->mutex);
            next = mImpl->frame + 1;
        }
        if (mImpl->TimeOf(next) > clock::Now())
            return;
        mImpl->StepOne();
    }
}

void Bus::DeliverCompletions() { mImpl->Deliver(); }

// A second call while running does nothing. The new thread's first step waits for the mutex held
// here.
void Bus::Start()
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    if (mImpl->running)
        return;
    mImpl->running = true;
    mImpl->stopRequested = false;
    mImpl->thread = platform::Thread([this] { mImpl->ThreadMain(); });
}

// The mutex is released before join, because the thread needs it to see stopRequested and finish.
// Not to be called from the bus thread, which cannot join itself. running stays true until the
// join is over, so a Start in the meantime has no effect.
void Bus::Stop()
{
    {
        std::lock_guard<std::mutex> g(mImpl->mutex);
        if (!mImpl->running)
            return;
        mImpl->stopRequested = true;
    }
    mImpl->threadWake.notify_all();
    mImpl->thread.join();
    std::lock_guard<std::mutex> g(mImpl->mutex);
    mImpl->running = false;
}

bool Bus::Running() const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    return mImpl->running;
}

// The timeout is in real milliseconds even when the clock is virtual. Returns at once if the frame
// has been reached, and false if the time runs out.
bool Bus::WaitForFrame(uint64_t frame, uint64_t realTimeoutMs)
{
    std::unique_lock<std::mutex> lock(mImpl->mutex);
    return mImpl->frameDone.native().wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                              [&] { return mImpl->frame >= frame; });
}

// --- Bandwidth ----------------------------------------------------------------------

bool Bus::IsUSB2Controller() const { return mImpl->options.usb2Controller; }

uint32_t Bus::BandwidthAvailable() const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    return mImpl->bandwidth;
}

void Bus::SetBandwidthAvailable(uint32_t bytes)
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    // Sets what is left in the pool, not its total: reservations already made stay and are added
    // back when their endpoints go.
    mImpl->bandwidth = bytes;
}

// Reserves bytes for a periodic endpoint, replacing what it held; 0 gives everything back. On
// refusal nothing changes.
Status Bus::SetPipePolicy(DeviceId id, uint8_t address, uint16_t bytes, uint8_t /*interval*/)
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    Status why = status::kSuccess;
    EndpointState* found = mImpl->FindEndpoint(id, address, why);
    if (!found)
        return why;
    EndpointState& ep = *found;
    TransferType type = ep.layout.Type();
    if (type != TransferType::Isochronous && type != TransferType::Interrupt)
        return status::kBadArgument;
    // The limit is what the endpoint can move at most: packets of 1024 bytes with 3 transactions
    // allow 3072.
    if (bytes > uint32_t(ep.layout.PacketSize()) * ep.layout.Transactions())
        return status::kBadArgument;
    // Only the increase has to fit. With 500 left and 200 held, a request for 600 needs 400 more
    // and passes, leaving 500 + 200 - 600 = 100. A smaller or equal request is not checked against
    // the pool.
    if (bytes > ep.bandwidth && bytes - ep.bandwidth > mImpl->bandwidth)
        return status::kNoBandwidth;
    mImpl->bandwidth = mImpl->bandwidth + ep.bandwidth - bytes;
    ep.bandwidth = bytes;
    return status::kSuccess;
}

uint32_t Bus::PipeBandwidth(DeviceId id, uint8_t address) const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    const BusDevice* d = mImpl->Find(id);
    if (!d)
        return 0;
    auto it = d->endpoints.find(address);
    return it == d->endpoints.end() ? 0 : it->second.bandwidth;
}

// --- Transfers -------------------------------------------------------------------------

Status Bus::SubmitControl(DeviceId id, const SetupPacket& setup, void* data, uint32_t noDataTimeoutMs,
                          uint32_t completionTimeoutMs, ControlCallback done)
{
    if (setup.wLength && !data)
        return status::kBadArgument;
    std::lock_guard<std::mutex> g(mImpl->mutex);
    BusDevice* d = mImpl->Find(id);
    if (!d)
        return status::kNoDevice;
    auto t = std::make_shared<ControlTransfer>();
    t->setup = setup;
    t->data = static_cast<uint8_t*>(data);
    t->submitTime = mImpl->TimeOf(mImpl->frame);
    t->fault = mImpl->TakeFault(*d, 0);
    // One deadline serves both timeouts: the completion timeout if given, else the no-data one. It
    // counts from the bus's frame time and not from the clock, and 0 means no deadline.
    uint64_t timeoutMs = completionTimeoutMs ? completionTimeoutMs : noDataTimeoutMs;
    if (!timeoutMs && t->fault && t->fault->kind == Fault::Kind::Timeout)
        timeoutMs = kDefaultUnansweredTimeoutMs;
    t->deadline = timeoutMs ? t->submitTime + timeoutMs * clock::kNsPerMs : 0;
    // The next frame is the earliest that can carry the request. At frame 100 that is 101, or 104
    // with a Late fault whose param is 3.
    t->notBefore = mImpl->frame + 1 + (t->fault && t->fault->kind == Fault::Kind::Late ? t->fault->param : 0);
    t->done = std::move(done);
    d->control.push_back(std::move(t));
    return status::kSuccess;
}

// Submits a control request and waits for its answer. Who drives the frames decides how: the bus
// thread steps by itself, another thread waits for the running bus, and with a stopped bus the
// caller steps it. actual is written only once the request has completed.
Status Bus::DeviceRequest(DeviceId id, const SetupPacket& setup, void* data, uint32_t* actual,
                          uint32_t noDataTimeoutMs, uint32_t completionTimeoutMs)
{
    if (tProcessing == mImpl.get()) {
        log::Writef(log::Channel::Kernel, LOG_ERR,
                    "USB bus: synchronous request from a completion routine refused\n");
        return status::kError;
    }
    struct Result {
        std::mutex m;
        platform::Condition cv;
        bool done = false;
        Status s = status::kError;
        uint32_t n = 0;
    };
    // Shared with the callback, because this function can return on a stop before the callback has
    // run; a local object would then be gone.
    auto result = std::make_shared<Result>();
    Status s = SubmitControl(id, setup, data, noDataTimeoutMs, completionTimeoutMs, [result](Status st, uint32_t n) {
        std::lock_guard<std::mutex> g(result->m);
        result->s = st;
        result->n = n;
        result->done = true;
        result->cv.notify_all();
    });
    if (s != status::kSuccess)
        return s;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(result->m);
            if (result->done)
                break;
            if (Running() && mImpl->OnBusThread()) {
                // Asked while the bus thread handles a frame's aftermath (a
                // re-enumerated device's driver starting): it goes on
                // processing frames itself, as they fall due, until the
                // request completes.
                lock.unlock();
                // The lock is released first, since the callback may run inside this step on this
                // same thread and locks result->m.
                if (!mImpl->StepWhenDue())
                    return status::kAborted;
                continue;
            }
            if (Running()) {
                if (clock::IsVirtual() && clock::SleepAdvances())
                    clock::AdvanceTo(FrameHostTime(CurrentFrame() + 1));
                if (clock::IsVirtual() && !clock::SleepAdvances()) {
                    // A virtual sleeper while it waits: a clock that steps
                    // once every thread it woke waits again (the full-stack
                    // rig's) goes on to the frames that answer the request.
                    WaitUntil(result->cv, lock, UINT64_MAX, [&] { return result->done || !Running(); });
                    continue;
                }
                // The short limit makes the loop look at Running() again, so if the bus is stopped
                // meanwhile the caller goes on to step it.
                result->cv.native().wait_for(lock, std::chrono::milliseconds(1));
                continue;
            }
        }
        // Reached only when the bus is not running, and after the lock's scope has ended, for the
        // same reason as above.
        Step(1);
    }
    if (actual)
        *actual = result->n;
    return result->s;
}

// Queues a transfer of one packet per frame from startFrame on. buffer and frames are kept as
// pointers, so both must last until done has run.
Status Bus::SubmitIsoch(DeviceId id, uint8_t address, void* buffer, uint64_t startFrame, uint32_t numFrames,
                        IOUSBLowLatencyIsocFrame* frames, uint32_t updateFrequency, IsochCallback done)
{
    if (!buffer || !frames || numFrames == 0)
        return status::kBadArgument;
    std::lock_guard<std::mutex> g(mImpl->mutex);
    Status why = status::kSuccess;
    EndpointState* ep = mImpl->FindEndpoint(id, address, why);
    if (!ep)
        return why;
    if (ep->layout.Type() != TransferType::Isochronous)
        return status::kUnknownPipe;
    BusDevice* d = mImpl->Find(id);
    // The current frame is already too late: at frame 100 the earliest start is 101.
    if (startFrame <= mImpl->frame)
        return status::kIsoTooOld;
    auto t = std::make_shared<IsochTransfer>();
    t->buffer = static_cast<uint8_t*>(buffer);
    t->startFrame = startFrame;
    t->numFrames = numFrames;
    t->frames = frames;
    t->updateFrequency = updateFrequency;
    uint32_t offset = 0;
    t->offsets.reserve(numFrames);
    t->requests.reserve(numFrames);
    for (uint32_t i = 0; i < numFrames; ++i) {
        // Packets lie back to back by requested size, whatever arrives: requests of 180, 176 and
        // 180 bytes start at 0, 180 and 356.
        t->offsets.push_back(offset);
        t->requests.push_back(frames[i].frReqCount);
        offset += frames[i].frReqCount;
        frames[i].frActCount = 0;
        frames[i].frTimeStamp = 0;
    }
    // Copied after the loop, so that the results start with the cleared counts and time stamps.
    t->results.assign(frames, frames + numFrames);
    t->handled.assign(numFrames, false);
    t->fault = mImpl->TakeFault(*d, address);
    t->done = std::move(done);
    ep->isochs.push_back(std::move(t));
    return status::kSuccess;
}

Status Bus::SubmitStream(DeviceId id, uint8_t address, void* buffer, uint32_t length, uint32_t noDataTimeoutMs,
                         uint32_t completionTimeoutMs, StreamCallback done)
{
    if (length && !buffer)
        return status::kBadArgument;
    std::lock_guard<std::mutex> g(mImpl->mutex);
    Status why = status::kSuccess;
    EndpointState* ep = mImpl->FindEndpoint(id, address, why);
    if (!ep)
        return why;
    BusDevice* d = mImpl->Find(id);
    TransferType type = ep->layout.Type();
    if (type != TransferType::Bulk && type != TransferType::Interrupt)
        return status::kUnknownPipe;
    auto t = std::make_shared<StreamTransfer>();
    t->buffer = static_cast<uint8_t*>(buffer);
    t->length = length;
    t->limit = length;
    t->submitTime = t->lastData = mImpl->TimeOf(mImpl->frame);
    t->noDataTimeoutMs = noDataTimeoutMs;
    t->completionTimeoutMs = completionTimeoutMs;
    t->fault = mImpl->TakeFault(*d, address);
    // A Short fault lowers the limit and leaves length as requested: 64 bytes with param 10 give a
    // limit of 10. A param above the length changes nothing.
    if (t->fault && t->fault->kind == Fault::Kind::Short)
        t->limit = std::min(length, t->fault->param);
    t->done = std::move(done);
    ep->streams.push_back(std::move(t));
    return status::kSuccess;
}

// Ends the transfers of one endpoint with kAborted; address 0 means the control requests. The
// endpoint stays active and keeps its bandwidth. Control callbacks are only queued here and run at
// the next Deliver.
Status Bus::Abort(DeviceId id, uint8_t address)
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    BusDevice* d = mImpl->Find(id);
    if (!d)
        return status::kNoDevice;
    if (address == 0) {
        for (auto& c : d->control)
            mImpl->Queue([c] { c->done(status::kAborted, 0); });
        d->control.clear();
        return status::kSuccess;
    }
    auto it = d->endpoints.find(address);
    if (it == d->endpoints.end())
        return status::kUnknownPipe;
    EndpointState& ep = it->second;
    while (!ep.streams.empty())
        mImpl->FinishStream(ep, status::kAborted, mImpl->TimeOf(mImpl->frame), 0);
    while (!ep.isochs.empty())
        mImpl->FinishIsoch(*d, ep, ep.isochs.front(), status::kAborted);
    return status::kSuccess;
}

// Clears the halt on the bus's side and, if asked, tells the device with a CLEAR_FEATURE request.
// The mutex has to be released before that, because DeviceRequest locks it again. From a
// completion routine the request is refused with kError, though the local halt is already cleared.
Status Bus::ClearStall(DeviceId id, uint8_t address, bool sendRequest)
{
    {
        std::lock_guard<std::mutex> g(mImpl->mutex);
        BusDevice* d = mImpl->Find(id);
        if (!d)
            return status::kNoDevice;
        if (address != 0) {
            auto it = d->endpoints.find(address);
            if (it == d->endpoints.end())
                return status::kUnknownPipe;
            it->second.halted = false;
        }
    }
    if (!sendRequest || address == 0)
        return status::kSuccess;
    SetupPacket clear{request::kEndpoint, request::kClearFeature, request::kEndpointHalt, address, 0};
    return DeviceRequest(id, clear, nullptr);
}

bool Bus::IsHalted(DeviceId id, uint8_t address) const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    const BusDevice* d = mImpl->Find(id);
    if (!d)
        return false;
    auto it = d->endpoints.find(address);
    return it != d->endpoints.end() && it->second.halted;
}

// Address 0 counts control requests. Those already ended but still waiting for Deliver are no
// longer included.
size_t Bus::Pending(DeviceId id, uint8_t address) const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    const BusDevice* d = mImpl->Find(id);
    if (!d)
        return 0;
    if (address == 0)
        return d->control.size();
    auto it = d->endpoints.find(address);
    return it == d->endpoints.end() ? 0 : it->second.streams.size() + it->second.isochs.size();
}

std::vector<EndpointLayout> Bus::ActiveEndpoints(DeviceId id) const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    std::vector<EndpointLayout> eps;
    if (const BusDevice* d = mImpl->Find(id))
        for (const auto& kv : d->endpoints)
            eps.push_back(kv.second.layout);
    return eps;
}

// 0 is also the answer for an unknown device or interface, so it does not prove that alternate 0
// is active.
uint8_t Bus::CurrentAlternate(DeviceId id, uint8_t interfaceNumber) const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    const BusDevice* d = mImpl->Find(id);
    if (!d)
        return 0;
    auto it = d->alternates.find(interfaceNumber);
    return it == d->alternates.end() ? 0 : it->second;
}

// --- Tests ---------------------------------------------------------------------------------

void Bus::InjectFault(DeviceId id, uint8_t address, Fault fault)
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    // A count of 0 is refused, since TakeFault decrements before it compares with 0 and would
    // never drop such a fault. The address need not belong to an active endpoint yet.
    if (BusDevice* d = mImpl->Find(id); d && fault.count)
        d->faults[address].push_back(fault);
}

// Transfers already submitted keep the fault they took.
void Bus::ClearFaults(DeviceId id)
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    if (BusDevice* d = mImpl->Find(id))
        d->faults.clear();
}

// Turning capture off keeps what was recorded; ClearCapture empties it.
void Bus::SetCapture(bool on)
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    mImpl->capture = on;
}

std::vector<CapturedTransfer> Bus::Captured() const
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    return mImpl->captured;
}

void Bus::ClearCapture()
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    mImpl->captured.clear();
}

// The action runs on whichever thread steps the bus, without the mutex, so it may call the bus
// freely. A frame that has already passed means the next step.
void Bus::At(uint64_t frame, std::function<void(Bus&)> action)
{
    std::lock_guard<std::mutex> g(mImpl->mutex);
    mImpl->actions.emplace(frame, std::move(action));
}

} // namespace platform::usb
