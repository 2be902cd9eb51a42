#include "sim/rig/FullStackRig.h"
#include "sim/rig/ReleaseHeld.h"
#include "platform/system/testing/SetupStep.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/records/DeviceDescription.h"
#include "drivers/common/records/DriverProtocol.h"

#include "sim/profile/DeviceProfile.h"
#include "sim/rig/KernelDriverAccess.h"

#include "platform/corefoundation/CFRunLoop.h"
#include "platform/iokit/user/KextLoad.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/usb/USBFamily.h"

#include <syslog.h>

#include <algorithm>

#if defined(__SANITIZE_THREAD__)
// The rig holds in one process what are two processes and a device on the
// platform. The sample copies of a mapped audio ring (kernel side and user
// side) run without a common lock, each side trusting the positions the
// other publishes (that is the ring's protocol across the process
// boundary), and a configuration clears the rings in place. A simulated
// bulk or interrupt device reads and writes the packets of transfers the bus
// holds, as the device's DMA does, while the driver may still fill later
// packets of the same transfer. ThreadSanitizer sees those copies as races;
// the ring's positions, time stamps and locks, and everything else, are
// checked as usual.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:AudioSM::writeParts\n"
           "race:AudioSM::readParts\n"
           "race:AudioSM::init\n"
           "race:sim::BulkAudioEndpoints::PacketIn\n"
           "race:sim::BulkAudioEndpoints::PacketOut\n";
}
#endif

namespace sim::rig {

namespace clk = platform::clock;
using platform::usb::DeviceId;
using platform::usb::Fault;


io_service_t CopyFirstDriverService()
{
    io_iterator_t it = 0;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass), &it) !=
        kIOReturnSuccess)
        return 0;
    io_service_t service = IOIteratorNext(it);
    while (io_service_t other = IOIteratorNext(it))
        sim::ReleaseHeld(other);
    sim::ReleaseHeld(it);
    return service;
}

struct FullStackRig::Impl {
    // In both modes the calling thread takes part in the simulation, and
    // the clock moves by itself only while every participant waits on it:
    // virtual time never passes while the test works, nor while a thread
    // the system code started (a device's IO thread, a kernel thread call)
    // works. Manual mode only adds the rig's own steps: its thread moves
    // the bus a frame at a time and then lets the others run (Run).
    // (Manual mode keeps the clock's sleep-advances flag, which tests read:
    // it still moves time for threads outside the simulation.)
    Impl(const RigOptions& options)
        : clock(options.startTime, options.mode == ServiceMode::Manual), bus(options.bus)
    {
    }
    clk::ScopedVirtual clock;
    clk::ScopedParticipant participant;
    platform::usb::Bus bus;
    std::unique_ptr<platform::usb::USBFamily> family;
};

FullStackRig::FullStackRig(RigOptions options) : mOptions(options), mImpl(std::make_unique<Impl>(options))
{
    kernel::SetManualServiceThreads(mOptions.mode == ServiceMode::Manual);
    if (mOptions.driverBundle.empty())
        kernel::InstallPersonalities();
    else
        platform::test::RequireStep(platform::iokit::LoadKernelExtension(mOptions.driverBundle), "LoadKernelExtension"); // logs why it fails
    mImpl->family = std::make_unique<platform::usb::USBFamily>(mImpl->bus);
    if (mOptions.mode == ServiceMode::Threads)
        mImpl->bus.Start();
    clk::SetAutoAdvance(true);
    mSynth = std::make_shared<sim::Synthesizer>();
    if (mOptions.plugSynthesizer)
        PlugSynthesizer(1);
}

FullStackRig::~FullStackRig()
{
    // The bus thread ends first. Then the family withdraws every nub: each
    // driver stops (waiting on the host clock, which still moves by itself
    // in threads mode) and its user clients are told; then the bus delivers
    // what its pipes gave back. The MIDI driver, a user-space client of the
    // interfaces, goes before all of them.
    mMidiDriver.reset();
    if (mImpl->bus.Running())
        mImpl->bus.Stop();
    mImpl->family.reset();
    clk::SetAutoAdvance(false);
    mImpl->bus.DeliverCompletions();
    Pump();
    kernel::RemovePersonalities();
    kernel::SetManualServiceThreads(false);
}

platform::usb::Bus& FullStackRig::Bus() { return mImpl->bus; }

platform::coremidi::MidiDriver* FullStackRig::StartMidiDriver()
{
    if (mMidiDriver)
        return mMidiDriver.get();
    auto driver = std::make_unique<platform::coremidi::MidiDriver>();
    if (!driver->Running() || !driver->ServeUsbDevices(sim::Synthesizer::kEngineMidiInterface)) {
        platform::log::Writef(platform::log::Channel::Console, LOG_ERR, "rig: the MIDI driver did not start\n");
        return nullptr;
    }
    mMidiDriver = std::move(driver);
    Pump();
    return mMidiDriver.get();
}

DeviceId FullStackRig::PlugSynthesizer(uint8_t port)
{
    mSynthPort = port;
    mSynthId = mImpl->bus.Plug(mSynth, mImpl->bus.RootHub(), port);
    if (!mSynthId)
        platform::log::Writef(platform::log::Channel::Console, LOG_ERR, "rig: the synthesizer did not enumerate on port %u\n",
                              unsigned(port));
    Pump();
    return mSynthId;
}

DeviceId FullStackRig::Plug(std::shared_ptr<platform::usb::DeviceModel> model, uint16_t vendor, uint16_t product,
                            uint8_t port)
{
    kernel::AddPersonality(vendor, product);
    const DeviceId id = mImpl->bus.Plug(std::move(model), mImpl->bus.RootHub(), port);
    Pump();
    return id;
}

DeviceId FullStackRig::Plug(std::shared_ptr<platform::usb::DeviceModel> model, uint16_t vendor, uint16_t product,
                            uint8_t port, const APISpecificFeatures& record)
{
    kernel::AddPersonality(vendor, product, &record, sizeof record);
    const DeviceId id = mImpl->bus.Plug(std::move(model), mImpl->bus.RootHub(), port);
    Pump();
    return id;
}

DeviceId FullStackRig::PlugProfile(const std::string& profile, uint16_t vendor, uint16_t product, uint8_t port,
                                   std::string* error)
{
    std::string why;
    auto device = sim::ProfileDevice::Load(profile, &why);
    if (!device) {
        if (error)
            *error = why;
        return 0;
    }
    return Plug(std::move(device), vendor, product, port);
}

DeviceId FullStackRig::PlugBulkDevice(std::shared_ptr<sim::BulkAudioEndpoints> endpoints,
                                      const sim::BulkAudioShape& shape, uint16_t vendor, uint16_t product,
                                      uint8_t port)
{
    kernel::AddBulkPersonality(vendor, product, uint8_t(shape.inChannels), uint8_t(shape.outChannels));
    return PlugWithEndpoints(sim::BulkDeviceProfile(vendor, product, shape), std::move(endpoints), port);
}

DeviceId FullStackRig::PlugThirtySeriesDevice(std::shared_ptr<sim::BulkAudioEndpoints> endpoints, uint8_t port,
                                              uint32_t midiPacket, std::shared_ptr<sim::ProfileDevice>* model)
{
    kernel::AddThirtySeriesPersonality(midiPacket != 0);
    return PlugWithEndpoints(sim::ThirtySeriesProfile(midiPacket), std::move(endpoints), port, model);
}

DeviceId FullStackRig::PlugRawMidiDevice(std::shared_ptr<sim::ProfileDevice>& model, unsigned outPacket,
                                         uint8_t port)
{
    kernel::AddRawMidiPersonality(kVantrelVendorID, kRawMidiProduct);
    const std::string midi = "interface number=3 class=1 subclass=3\n"
                             "endpoint address=0x84 type=bulk size=64\n"
                             "endpoint address=0x04 type=bulk size=" +
                             std::to_string(outPacket) + "\n";
    model = sim::ProfileDevice::Load(sim::StereoDeviceProfile(kVantrelVendorID, kRawMidiProduct, midi));
    if (!model)
        return 0;
    const DeviceId id = mImpl->bus.Plug(model, mImpl->bus.RootHub(), port);
    Pump();
    return id;
}

DeviceId FullStackRig::PlugKarnStereoDevice(std::shared_ptr<sim::ProfileDevice> model, uint16_t product, uint8_t port)
{
    kernel::AddKarnStereoPersonality(kVantrelVendorID, product);
    const DeviceId id = mImpl->bus.Plug(std::move(model), mImpl->bus.RootHub(), port);
    Pump();
    return id;
}

DeviceId FullStackRig::PlugWithEndpoints(const std::string& profile, std::shared_ptr<sim::BulkAudioEndpoints> endpoints,
                                         uint8_t port, std::shared_ptr<sim::ProfileDevice>* model)
{
    auto device = sim::ProfileDevice::Load(profile);
    if (!device)
        return 0;
    device->AddBehaviour(std::move(endpoints));
    if (model)
        *model = device;
    const DeviceId id = mImpl->bus.Plug(std::move(device), mImpl->bus.RootHub(), port);
    Pump();
    return id;
}

DeviceId FullStackRig::SynthId() const
{
    if (!mSynthId)
        return 0;
    // A restart re-enumerates the synthesizer under a new device on its port.
    const DeviceId hub = mImpl->bus.RootHub();
    for (DeviceId id : mImpl->bus.Devices()) {
        const auto info = mImpl->bus.Info(id);
        if (info && info->parent == hub && info->port == mSynthPort)
            return id;
    }
    return 0;
}

bool FullStackRig::Unplug(DeviceId id)
{
    const bool synth = mSynthId && id == SynthId();
    const bool gone = mImpl->bus.Unplug(id);
    if (synth)
        mSynthId = 0;
    mImpl->bus.DeliverCompletions();
    Pump();
    return gone;
}

DeviceId FullStackRig::ReplugSynthesizer()
{
    if (const DeviceId id = SynthId())
        platform::test::RequireStep(Unplug(id), "unplugging the synthesizer");
    return PlugSynthesizer(mSynthPort);
}

IOService* FullStackRig::DriverService(DeviceId id) const
{
    if (!id || !mImpl->family)
        return nullptr;
    return kernel::ServiceOn(mImpl->family->Device(id));
}

size_t FullStackRig::DriverCount() const
{
    size_t n = 0;
    for (DeviceId id : mImpl->bus.Devices())
        n += DriverService(id) ? 1 : 0;
    return n;
}

void FullStackRig::Pump() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); }

uint64_t FullStackRig::Now() const { return clk::Now(); }

uint64_t FullStackRig::Frame() { return mImpl->bus.CurrentFrame(); }

void FullStackRig::StepBusFrame() { mImpl->bus.Step(1); }

bool FullStackRig::StepDriverService(DeviceId id)
{
    IOService* service = DriverService(id);
    return service && kernel::StepService(service);
}

void FullStackRig::StepManual()
{
    StepBusFrame();
    for (DeviceId id : mImpl->bus.Devices())
        StepDriverService(id);
}

void FullStackRig::Run(uint32_t ms)
{
    if (mOptions.mode == ServiceMode::Manual) {
        // Each millisecond ends once every thread it gave work to (a sleep
        // it ended, a notification its run loop delivered) waits on the
        // clock again: what a test asks next never depends on how far a
        // thread of the system code got in real time.
        for (uint32_t i = 0; i < ms; ++i) {
            StepManual();
            Pump();
            clk::Settle();
        }
        return;
    }
    // The calling thread serves its run loop whenever it has work and waits
    // on the clock otherwise; time moves once every other thread waits too.
    const uint64_t until = clk::Now() + uint64_t(ms) * clk::kNsPerMs;
    for (;;) {
        Pump();
        if (clk::Now() >= until)
            return;
        platform::cf::WaitForRunLoopWork(until);
    }
}

bool FullStackRig::RunUntil(const std::function<bool()>& done, uint32_t timeoutMs)
{
    if (mOptions.mode == ServiceMode::Manual) {
        for (uint32_t i = 0; i < timeoutMs; ++i) {
            if (done())
                return true;
            Run(1);
        }
        return done();
    }
    // As in manual mode, `done` is asked at least once every millisecond of
    // virtual time, and after the run loop served anything.
    const uint64_t until = clk::Now() + uint64_t(timeoutMs) * clk::kNsPerMs;
    for (;;) {
        if (done())
            return true;
        if (clk::Now() >= until)
            return done();
        Pump();
        if (done())
            return true;
        platform::cf::WaitForRunLoopWork(std::min(until, clk::Now() + clk::kNsPerMs));
    }
}

void FullStackRig::InjectFault(DeviceId id, uint8_t endpoint, Fault fault)
{
    mImpl->bus.InjectFault(id, endpoint, fault);
}

void FullStackRig::Stall(DeviceId id, uint8_t endpoint, uint32_t count)
{
    InjectFault(id, endpoint, Fault::Stall(count));
}

void FullStackRig::TimeOut(DeviceId id, uint8_t endpoint, uint32_t count)
{
    InjectFault(id, endpoint, Fault::Timeout(count));
}

void FullStackRig::ShortTransfer(DeviceId id, uint8_t endpoint, uint32_t bytes, uint32_t count)
{
    InjectFault(id, endpoint, Fault::Short(bytes, count));
}

void FullStackRig::LateTransfer(DeviceId id, uint8_t endpoint, uint32_t frames, uint32_t count)
{
    InjectFault(id, endpoint, Fault::Late(frames, count));
}

void FullStackRig::ClearFaults(DeviceId id) { mImpl->bus.ClearFaults(id); }

void FullStackRig::UnplugAtFrame(DeviceId id, uint64_t frame)
{
    if (mSynthId && id == SynthId())
        mSynthId = 0;
    // A device already gone at that frame is the same end.
    mImpl->bus.At(frame, [id](platform::usb::Bus& bus) { (void)bus.Unplug(id); });
}

void FullStackRig::PowerLoss(DeviceId id, uint32_t framesUntilGone)
{
    constexpr uint32_t kForever = 0xFFFFFFFFu;
    InjectFault(id, 0, Fault::Timeout(kForever));
    for (const auto& endpoint : mImpl->bus.ActiveEndpoints(id))
        InjectFault(id, endpoint.address, Fault::Timeout(kForever));
    UnplugAtFrame(id, mImpl->bus.CurrentFrame() + framesUntilGone);
}

} // namespace sim::rig
