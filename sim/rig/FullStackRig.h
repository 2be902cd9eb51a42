#pragma once
// The full-stack rig: one process holding the whole stack on the simulated
// bus. It creates the bus with its USB 2 controller and the USB family,
// registers the kernel driver's personalities, plugs in the simulated
// synthesizer (or a profile device) so that the IOKit stand-in matches and
// starts the real kernel driver, runs the driver's service threads (stepped
// by the rig, or as real threads), moves virtual time and pumps the calling
// thread's run loop. User-side code reaches the driver only through the
// IOKit stand-in's user side, as on the platform.
//
// Test support only: linked by tests, the demo and benchmarks, never by a
// deliverable. The header names no kernel type, so a source of any driver
// build includes it.
#include "platform/coremidi/MidiDriver.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/usb/Bus.h"
#include "platform/usb/Faults.h"
#include "sim/bulk/BulkAudioEndpoints.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/talvo/Synthesizer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IOService;
struct APISpecificFeatures;

namespace sim::rig {

// The first service of the kernel driver's class as the IOKit user side
// sees it, with a reference for the caller; 0 when there is none.
[[nodiscard]] io_service_t CopyFirstDriverService();

enum class ServiceMode {
    // No service thread runs: every rig millisecond processes one bus frame,
    // then one pass of each started driver's service loop, on the calling
    // thread, serves its run loop, and then lets every other thread taking
    // part in the simulation (a device's IO thread of the user-side
    // library) run until it waits on the clock again (clock::Settle).
    // Sleeping on the calling thread advances the virtual clock (it moves by
    // itself while every participant waits, as in Threads). Deterministic.
    Manual,
    // The bus thread, the drivers' service threads and the user-side
    // threads run for real; virtual time moves by itself to the next wake
    // time whenever every thread taking part in the simulation waits on the
    // clock (platform::Thread's threads and the rig's creator among them;
    // see platform/system/HostClock.h). The creating thread takes part: time
    // stands still while the test works and passes while it waits in Run,
    // RunUntil or any other wait on the clock. No real-time bound: the same
    // test gives the same virtual times on any machine.
    Threads,
};

struct RigOptions {
    ServiceMode mode = ServiceMode::Manual;
    platform::usb::Bus::Options bus{};
    // Plug the synthesizer into root port 1 at start.
    bool plugSynthesizer = true;
    // Virtual host time at start (ns).
    uint64_t startTime = 2'000'000'000ull;
    // Empty: the kernel driver linked into the program, with its
    // personalities. Otherwise the macOS path (below the file root) of an
    // installed TalvoUSBDriver.kext that the IOKit stand-in loads, its
    // personalities taken from the bundle. The loaded driver's service
    // threads are its own: use it with ServiceMode::Threads.
    std::string driverBundle{};
};

class FullStackRig {
public:
    explicit FullStackRig(RigOptions options = {});
    ~FullStackRig();
    FullStackRig(const FullStackRig&) = delete;
    FullStackRig& operator=(const FullStackRig&) = delete;

    platform::usb::Bus& Bus();
    ServiceMode Mode() const { return mOptions.mode; }

    // --- Devices --------------------------------------------------------
    // The synthesizer (created with the rig; plugged at start unless the
    // options say otherwise).
    sim::Synthesizer& Synth() { return *mSynth; }
    std::shared_ptr<sim::Synthesizer> SynthModel() const { return mSynth; }
    // The synthesizer's bus device, 0 while it is not plugged. It follows
    // the synthesizer's restarts (a re-enumeration gives it a new device on
    // the same port).
    platform::usb::DeviceId SynthId() const;
    // Plugs the synthesizer (again) into a root port; its bus device, 0 when
    // the port is taken or enumeration failed.
    platform::usb::DeviceId PlugSynthesizer(uint8_t port = 1);
    // Plugs any device model into a root port, with a driver personality for
    // its vendor and product so that the kernel driver matches it.
    platform::usb::DeviceId Plug(std::shared_ptr<platform::usb::DeviceModel> model, uint16_t vendor,
                                 uint16_t product, uint8_t port);
    // The same with the behaviour record the driver's personality carries
    // for the vendor and product.
    platform::usb::DeviceId Plug(std::shared_ptr<platform::usb::DeviceModel> model, uint16_t vendor,
                                 uint16_t product, uint8_t port, const APISpecificFeatures& record);
    // Plugs another maker's device described by a profile text; 0 (and
    // *error set) when the text is refused.
    platform::usb::DeviceId PlugProfile(const std::string& profile, uint16_t vendor, uint16_t product, uint8_t port,
                                        std::string* error = nullptr);
    // Plugs a high-speed bulk-streaming device of the driver framework's
    // family with `endpoints` as its audio endpoints (shape as theirs).
    platform::usb::DeviceId PlugBulkDevice(std::shared_ptr<sim::BulkAudioEndpoints> endpoints,
                                           const sim::BulkAudioShape& shape, uint16_t vendor, uint16_t product,
                                           uint8_t port);
    // Plugs the framework's 30-series device (interrupt streaming) with
    // `endpoints` (plain format, 64-byte packets) as its audio endpoints;
    // with `midiPacket`, its MIDI runs as raw bytes on bulk pipes of that
    // size (IN 0x83, OUT 0x03) through the driver's raw-MIDI transport.
    // `model` receives the device.
    platform::usb::DeviceId PlugThirtySeriesDevice(std::shared_ptr<sim::BulkAudioEndpoints> endpoints, uint8_t port,
                                                   uint32_t midiPacket = 0,
                                                   std::shared_ptr<sim::ProfileDevice>* model = nullptr);
    // Plugs a device of the framework's family whose MIDI is raw bytes on
    // bulk pipes of its MIDI interface 3 (IN 0x84 of 64 bytes, OUT 0x04 of
    // `outPacket`; KRN192 kind, a stereo device whose streams its record
    // describes): the kernel driver's raw-MIDI transport. `model` is set.
    static constexpr uint16_t kRawMidiProduct = 0x6A50;
    platform::usb::DeviceId PlugRawMidiDevice(std::shared_ptr<sim::ProfileDevice>& model, unsigned outPacket = 64,
                                              uint8_t port = 1);
    // Plugs a stereo device of the framework's family (KRN192 kind, a
    // profile like sim::StereoDeviceProfile's) whose input-select status
    // byte carries its USB 1 mode, under the family's vendor.
    platform::usb::DeviceId PlugKarnStereoDevice(std::shared_ptr<sim::ProfileDevice> model, uint16_t product,
                                                 uint8_t port);
    // Pulls a device: its transfers in flight end, its driver terminates.
    [[nodiscard]] bool Unplug(platform::usb::DeviceId id);
    // Pulls the synthesizer and plugs it into the same port again.
    platform::usb::DeviceId ReplugSynthesizer();

    // --- The kernel driver --------------------------------------------------
    // The kernel driver's service started on a bus device, or null.
    IOService* DriverService(platform::usb::DeviceId id) const;
    bool DriverStarted(platform::usb::DeviceId id) const { return DriverService(id) != nullptr; }
    // Kernel driver services started now.
    size_t DriverCount() const;

    // --- The synthesizer's MIDI driver ---------------------------------------
    // Starts the outside MIDI driver on the calling thread's run loop (the
    // one Run and Pump serve): it serves the sound engine's MIDI interface of
    // every synthesizer the kernel driver publishes, bridging its slot's rings
    // to the interface's pipes. Null when it cannot run. One per process; it
    // goes with the rig.
    platform::coremidi::MidiDriver* StartMidiDriver();
    platform::coremidi::MidiDriver* Midi() const { return mMidiDriver.get(); }

    // --- Time -----------------------------------------------------------
    // `ms` milliseconds of virtual time: bus frames, service passes, and the
    // calling thread's run loop pumped after each millisecond.
    void Run(uint32_t ms);
    // Runs until `done` is true (checked before each millisecond) or
    // `timeoutMs` of virtual time passed; true when `done` became true.
    [[nodiscard]] bool RunUntil(const std::function<bool()>& done, uint32_t timeoutMs);
    // Manual mode, finer than Run: one bus frame (its completions
    // included), and one pass of a started driver's service loop (false
    // when the device has no driver stepped by the rig).
    void StepBusFrame();
    bool StepDriverService(platform::usb::DeviceId id);
    // Serves what is due on the calling thread's run loop (notifications,
    // timers) without moving time.
    void Pump();
    // Virtual host time (ns) and the bus's current frame.
    uint64_t Now() const;
    uint64_t Frame();

    // --- Faults ---------------------------------------------------------
    void InjectFault(platform::usb::DeviceId id, uint8_t endpoint, platform::usb::Fault fault);
    void Stall(platform::usb::DeviceId id, uint8_t endpoint, uint32_t count = 1);
    void TimeOut(platform::usb::DeviceId id, uint8_t endpoint, uint32_t count = 1);
    void ShortTransfer(platform::usb::DeviceId id, uint8_t endpoint, uint32_t bytes, uint32_t count = 1);
    void LateTransfer(platform::usb::DeviceId id, uint8_t endpoint, uint32_t frames, uint32_t count = 1);
    void ClearFaults(platform::usb::DeviceId id);
    // Pulls the device at the start of frame `frame` (mid-transfer when
    // transfers are in flight then).
    void UnplugAtFrame(platform::usb::DeviceId id, uint64_t frame);
    // The device loses power: from now on it answers nothing (every transfer
    // times out), and `framesUntilGone` frames later its hub reports it gone.
    void PowerLoss(platform::usb::DeviceId id, uint32_t framesUntilGone = 3);

private:
    // A profile device with its audio endpoints (its personality added first).
    platform::usb::DeviceId PlugWithEndpoints(const std::string& profile,
                                              std::shared_ptr<sim::BulkAudioEndpoints> endpoints, uint8_t port,
                                              std::shared_ptr<sim::ProfileDevice>* model = nullptr);

    void StepManual();

    RigOptions mOptions;
    struct Impl;
    std::unique_ptr<Impl> mImpl;
    std::shared_ptr<sim::Synthesizer> mSynth;
    std::unique_ptr<platform::coremidi::MidiDriver> mMidiDriver;
    platform::usb::DeviceId mSynthId = 0; // as plugged; 0 once pulled
    uint8_t mSynthPort = 1;
};

} // namespace sim::rig
