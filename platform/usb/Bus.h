#pragma once
// The simulated USB bus: one host controller with its root hub, external hubs,
// the devices plugged into them and a virtual frame clock.
//
// Time. Frame f begins at host time FrameHostTime(f) (1 ms apart; a
// high-speed frame has 8 microframes of 125 us). Frames are processed either
// by Step (a test's explicit step; under the virtual host clock it moves the
// clock to each frame's start) or by the bus thread (Start), which follows
// the host clock, real or virtual. Time stamps are the host times of the
// (micro)frames that moved the data.
//
// Completions. Every transfer completes through its callback, called on the
// thread that processes frames (the bus thread, or the caller of Step),
// after the frame's work and without any bus lock held, so callbacks may
// submit again. A callback is never called from inside the submitting call.
#include "platform/usb/ConfigurationLayout.h"
#include "platform/usb/DeviceModel.h"
#include "platform/usb/Faults.h"
#include "platform/usb/USBRecords.h"
#include "platform/usb/USBStatus.h"
#include "platform/usb/USBTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::usb {

using ControlCallback = std::function<void(Status status, uint32_t actual)>;
// Bulk and interrupt: `remaining` bytes of the request were not moved.
using StreamCallback = std::function<void(Status status, uint32_t remaining, uint64_t timeStamp)>;
// Isochronous: the frame list has been brought up to date.
using IsochCallback = std::function<void(Status status)>;

class Bus {
public:
    struct Options {
        bool usb2Controller = true;  // high-speed devices run at high speed
        uint32_t bandwidth = 6000;   // bytes per (micro)frame free for periodic pipes
        uint8_t busNumber = 0x14;    // top byte of every locationID on this bus
        uint8_t rootPorts = 4;
        uint64_t firstFrame = 1000;  // frame number at creation
    };

    struct DeviceInfo {
        DeviceId id = 0;
        DeviceId parent = 0;  // hub the device is plugged into; 0 for the root hub
        uint8_t port = 0;
        uint8_t address = 0;
        Speed speed = Speed::Full;
        uint32_t locationID = 0;
        bool isHub = false;
        uint8_t configuration = 0; // value in force, 0 = unconfigured
        std::vector<uint8_t> deviceDescriptor;               // 18 bytes
        std::vector<std::vector<uint8_t>> configurations;   // whole descriptors
        uint16_t VendorID() const;
        uint16_t ProductID() const;
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void DeviceArrived(Bus& bus, DeviceId id) = 0;
        virtual void DeviceGone(Bus& bus, DeviceId id) = 0;
    };

    enum class ClientKind { Kernel, User };

    explicit Bus(Options options);
    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // --- Topology -------------------------------------------------------
    DeviceId RootHub() const;
    // Plugs a hub (class 9) with `ports` ports into a port of `hub`.
    DeviceId AddHub(DeviceId hub, uint8_t port, uint8_t ports = 4);
    // Plugs a device into a port and enumerates it (descriptors read,
    // address set). 0 when the port is taken or enumeration failed.
    DeviceId Plug(std::shared_ptr<DeviceModel> model, DeviceId hub, uint8_t port);
    // Pulls the device (and whatever hangs below it). Its transfers in flight
    // complete with kNoDevice.
    [[nodiscard]] bool Unplug(DeviceId id);
    // Port reset: the device returns to its unconfigured state and is
    // enumerated again. When it then reports another identity it shows up
    // as a new device (the old id is gone; `newId` tells the new one).
    [[nodiscard]] Status ResetDevice(DeviceId id, DeviceId* newId = nullptr);
    // Detach and attach again: always a new device.
    DeviceId Reenumerate(DeviceId id);

    std::optional<DeviceInfo> Info(DeviceId id) const;
    std::vector<DeviceId> Devices() const; // connected, hubs included
    bool IsConnected(DeviceId id) const;

    void AddListener(Listener* listener);
    void RemoveListener(Listener* listener);

    // --- Ownership ------------------------------------------------------
    // A kernel client opening with `seize` takes the device from user-space
    // clients; nobody takes it from a kernel client. See platform/usb/README.md.
    [[nodiscard]] Status Open(DeviceId id, const void* client, ClientKind kind, bool seize);
    void Close(DeviceId id, const void* client);
    bool IsOpenBy(DeviceId id, const void* client) const;
    bool IsOpen(DeviceId id) const;
    bool HeldByKernel(DeviceId id) const;

    // --- Frame clock ----------------------------------------------------
    uint64_t CurrentFrame() const;
    // The controller's frame number; UINT64_MAX while an injected failure lasts.
    uint64_t GetFrameNumber();
    void FailFrameNumber(uint32_t times);
    uint64_t FrameHostTime(uint64_t frame) const;

    // Processes `frames` frames on the calling thread (not while the bus
    // thread runs) and delivers the completions after each.
    void Step(uint32_t frames = 1);
    // Processes every frame whose start time the host clock has reached.
    void RunUntilNow();
    // Delivers queued completions (aborts) without processing a frame.
    void DeliverCompletions();
    // The bus thread: processes frames as the host clock reaches them.
    void Start();
    void Stop();
    bool Running() const;
    // Real-time wait until frame `frame` has been processed.
    [[nodiscard]] bool WaitForFrame(uint64_t frame, uint64_t realTimeoutMs = 10'000);

    // --- Bandwidth --------------------------------------------------------
    bool IsUSB2Controller() const;
    uint32_t BandwidthAvailable() const;
    void SetBandwidthAvailable(uint32_t bytes);
    // Reserves `bytes` per (micro)frame for a periodic pipe of the current
    // configuration. Refused with kBadArgument for a bulk or control pipe or
    // more than the endpoint's packet size, with kNoBandwidth when the
    // controller lacks the difference to the pipe's current reservation.
    [[nodiscard]] Status SetPipePolicy(DeviceId id, uint8_t address, uint16_t bytes, uint8_t interval);
    uint32_t PipeBandwidth(DeviceId id, uint8_t address) const;

    // --- Transfers --------------------------------------------------------
    // Control transfer on endpoint 0. Time-outs in ms (0 = none); a request
    // the device does not answer in time completes with kTransactionTimeout.
    [[nodiscard]] Status SubmitControl(DeviceId id, const SetupPacket& setup, void* data, uint32_t noDataTimeoutMs,
                         uint32_t completionTimeoutMs, ControlCallback done);
    // Synchronous form: returns when the request completed. Without the bus
    // thread the caller processes frames itself until then, so the
    // completions of other transfers due meanwhile run on the caller's thread.
    // Refused (kIOReturnError) from inside a completion.
    [[nodiscard]] Status DeviceRequest(DeviceId id, const SetupPacket& setup, void* data, uint32_t* actual = nullptr,
                         uint32_t noDataTimeoutMs = 0, uint32_t completionTimeoutMs = 0);

    // Isochronous transfer of `numFrames` entries from `startFrame` on. The
    // buffer holds the entries back to back by their request counts. OUT data
    // is read at each entry's transmit time. The frame list is brought up to
    // date every `updateFrequency` frames (0: at completion only).
    [[nodiscard]] Status SubmitIsoch(DeviceId id, uint8_t address, void* buffer, uint64_t startFrame, uint32_t numFrames,
                       IOUSBLowLatencyIsocFrame* frames, uint32_t updateFrequency, IsochCallback done);

    // Bulk or interrupt transfer. IN packets land in the buffer as they
    // arrive; the transfer completes when the buffer is full, on a short
    // packet, or on a time-out (ms, 0 = none).
    [[nodiscard]] Status SubmitStream(DeviceId id, uint8_t address, void* buffer, uint32_t length, uint32_t noDataTimeoutMs,
                        uint32_t completionTimeoutMs, StreamCallback done);

    // Completes every transfer queued on the pipe with kAborted (address 0:
    // the control pipe). The callbacks come at the next delivery.
    [[nodiscard]] Status Abort(DeviceId id, uint8_t address);
    // Clears a halted pipe; with `sendRequest` also CLEAR_FEATURE(halt) to the
    // device.
    [[nodiscard]] Status ClearStall(DeviceId id, uint8_t address, bool sendRequest);
    bool IsHalted(DeviceId id, uint8_t address) const;
    size_t Pending(DeviceId id, uint8_t address) const;
    // The endpoints of the configuration and alternates in force.
    std::vector<EndpointLayout> ActiveEndpoints(DeviceId id) const;
    uint8_t CurrentAlternate(DeviceId id, uint8_t interfaceNumber) const;

    // --- Tests ------------------------------------------------------------
    void InjectFault(DeviceId id, uint8_t address, Fault fault);
    void ClearFaults(DeviceId id);
    void SetCapture(bool on);
    std::vector<CapturedTransfer> Captured() const;
    void ClearCapture();
    // Runs `action` at the start of frame `frame`, before its transfers.
    void At(uint64_t frame, std::function<void(Bus&)> action);
    // Called (for every bus of the process) by a thread about to wait for
    // frames another thread is processing (a synchronous request meeting a
    // completion held mid-delivery): a test that holds that completion goes
    // on. Null: none.
    using StepWaitHook = void (*)(void* context);
    static void SetStepWaitHook(StepWaitHook hook, void* context);

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

} // namespace platform::usb
