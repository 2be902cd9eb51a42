#pragma once
// The user clients of the driver service: the audio client (device client
// library), the audio-server client (Core Audio server driver), the control
// client and the MIDI client. Every client holds the service while it is
// open; the two streaming clients own an output ring each.
//
// The driver's rule for its clients: any client, any request, at any moment,
// from any number of threads, leaves the driver sound: no access outside
// the driver's or the caller's memory, nothing leaked, nothing released
// twice, no deadlock, and no change without the rights to it (a vendor
// transfer needs the vendor interface, a MIDI block one attached client).
// A close (or the program's end), a system sleep and the device's end
// meeting any call leave the driver as if they came before or after it:
// - each connection's calls pass its call gate (ClientCallGate): a call
//   runs whole against the service it began with, or is refused, and the
//   close tears down only once no call of the connection runs;
// - requests of all connections, and the sleep's and the end's teardowns,
//   run one at a time under the service's dispatch lock (DispatchLock); a
//   teardown that meets a request is run by it when it ends, so a
//   configuration under way is finished and then undone; the power thread
//   holds the lock for the system's sleep and wake-up, so the sleep is
//   answered only once the device is down;
// - a MIDI block's link takes an attach or a detach in one step
//   (MidiClientLink), and a MIDI client detaches from every link it may
//   have attached to;
// - in firmware-update mode no command or request but the update's own
//   reaches the device, its configuration or its stream (the table below);
// - the audio-class control block a client writes is a request, never the
//   record: the driver keeps the controls in force and publishes them
//   (ControlBlockRequest.h, with the table of every field);
// - a MIDI block's queues have one writer: only the attached client maps
//   the block while it is attached and starts the output.
//
// The same rule holds for every completion, timer and interrupt path: a
// completion ends against what it began with. It holds what it uses (a
// reference, a count the teardown waits for, a gate), or the teardown
// waits for it or takes it off the bus first; what a connection began (its
// transfers, its ownerships) ends with the connection. And every size the
// device reports (packet sizes, intervals, lengths) bounds every buffer it
// sizes: a block is never read or written past what was allocated for it,
// whatever the device said.
//
// | path (runs on)                                   | holds / waited for                                | test |
// |--------------------------------------------------|---------------------------------------------------|------|
// | isochronous read, write, keep-alive, feedback     | its block's stream gate; the end orphans the       | GateInterleavingTest |
// |   completions (bus)                              | blocks inside it and waits for those in the device |      |
// | bulk and interrupt audio completions (bus)       | the same                                           | GateInterleavingTest |
// | vendor port read and write completions (bus)     | the same (BulkRB's gate); parsers write the MIDI  | CompletionInterleaving.TheDevicesEndWaitsForAMidiCompletionUnderWay |
// |                                                  | block only inside it                               |      |
// | raw-MIDI read and write completions (bus)        | the same (MidiRB's gate); the transport is deleted| the same |
// |                                                  | only after its blocks were orphaned inside it      |      |
// | a MIDI client's wake-up (read completions, the   | the link's wake count: a detach or the end waits  | CompletionInterleaving.AMidiClientClosedWhileInputWakesItIsReleasedAfterTheWakeUp |
// |   port's end)                                    | for it before it releases the client               |      |
// | an output chain's last step (write completion)   | looks at the queues again after it ends           | CompletionInterleaving.BytesQueuedWhileTheOutputChainEndsAreSent |
// |                                                  | (MidiOutputChain); the stream's start resumes it  | CompletionInterleaving.BytesLeftByAStoppedChainLeaveWhenTheStreamRunsAgain |
// | vendor transfer completion (bus)                 | a client reference and the client's call gate;    | CompletionInterleaving.AClosedConnectionsVendorReadWritesNothingAfterTheClose |
// |                                                  | the close takes the connection's transfers off the |      |
// |                                                  | bus (or waits for them) and ends its ownership    | CompletionInterleaving.AClosedConnectionOwnsNoVendorInterface |
// | service thread pass (1 ms timer)                 | slots taken with non-waiting use counts; every    | DriverDataTest, StreamControlTest |
// |                                                  | stop leaves the pass first (leaveServicePass)      |      |
// | the bulk pass's output choice (encoder, what one | read once at the pass's start; a stream's start   | BulkStreaming.TheDigitalOutputSelectorChangesTheEncoderOnlyBetweenServicePasses |
// |   call writes, calls and client bytes a packet)  | sets it with no pass running (the interrupt       |      |
// |   against a setting that re-chooses it (digital  | mode's start clears the encoder so too); a setting|      |
// |   output selector, a client's command)           | changes all four inside the stream gate with the  |      |
// |                                                  | service thread's flag held (changeDMAEncoder)     |      |
// | power callbacks (power thread)                   | the dispatch lock, as a request                    | ClientInterleaving.APowerChangeBesideAClientsSleepRequestComesBeforeOrAfterIt |
// | the device's end (bus thread)                    | runs under the dispatch lock or is left to the    | ClientInterleaving.TheDevicesEndDuringAConfigurationLeavesNothingBehind |
// |                                                  | request that holds it; never waits for the bus     |      |
// | the audio-server client's start and stop         | the dispatch lock (a configuration comes wholly    | ClientInterleaving.AConfigurationBesideAnAudioServerStartLaysItsRingOutToo |
// |                                                  | before or after the ring's preparation)            |      |
//
// | size the device reports                          | bounds                                             | test |
// |--------------------------------------------------|---------------------------------------------------|------|
// | bulk audio pipes' packet size                    | 20-packet buffers; sentinels, side band, decoder  | BulkStreaming.PipesWhosePacketsCannotHoldABlockCarryNoStream |
// |                                                  | and encoder reach (leastPacketBytes,               | ConfigurationSwitchRigTest.ABulkDeviceStreamsInEachOfItsConfigurations |
// |                                                  | bulkPacketsFit): no stream when a block won't fit, |      |
// |                                                  | or is not laid out for the pipe in force; the     | BulkStreaming.TheOutputLayoutKeepsAudioAndSideBandApartForEveryPacketSize |
// |                                                  | output layout by the size (BulkOutputLayout: 480  | ConfigurationSwitchRigTest.PlayedAudioArrivesWholeInEachConfiguration |
// |                                                  | bytes and 480-481 up to 512; 20 frames around     |      |
// |                                                  | 432-433 and 914-915 from 964; no stream between,  |      |
// |                                                  | nor on large packets for the grouped encoders)    |      |
// | interrupt audio pipes' packet size               | 128/64-packet buffers, sentinels, the decode      | InterruptStreaming.InputPacketsTooSmallForTheirSentinelsCarryNoStream |
// |                                                  | buffer (interruptPacketsFit, as the bulk ones)     |      |
// | isochronous pipes' packet size                   | entries clamped to 1023/1024 and the block's       | descriptorscan_fuzz, IsocStreamingTest |
// |                                                  | buffer (initRead, initWrite); received counts      |      |
// |                                                  | never above the request                           |      |
// | isochronous pipes' interval                      | the block geometry and the frame pattern per entry | IsocStreamingHighSpeed.PacketsCarryTheAudioBothWaysAtThePipesInterval |
// | vendor port pipes' packet size                   | none: the port's packet size is its device kind's;| VendorPortTest, vendorport_fuzz |
// |                                                  | blocks hold at least one such packet (blockBytes)  |      |
// | raw-MIDI pipes' packet size                      | read blocks of the IN size in force, packets read | MidiRigTest.MidiGoesBothWaysThroughTheRawMidiTransport |
// |                                                  | only within them; write blocks hold a whole write  | UsbMidiTransportTest.BlocksFollowThePipesOfEachConfiguration |
// | descriptor lengths (bLength, wTotalLength)       | every walk stays in the bytes read                 | InterfaceSearchTest, descriptorscan_fuzz |
// | control request answers (actual length)          | the 128-byte data area                             | UserClientTest.ControlRequestsCarryTheirBlock |
// | vendor transfer's moved bytes (remaining)        | never above the program's requested length        | UserClientTest.VendorTransfersCompleteAsynchronously |
// | register report words                            | whole words inside the packet                      | VendorPortTest, vendorport_fuzz |
//
// Every buffer and block sized from the device follows the configuration in
// force: it is sized from the pipes that configuration opened, sized again by
// the next one (and checked at each stream start), and a block the bus
// still holds then (an earlier stream's transfer, aborted, its completion
// not back yet) goes with that transfer: its completion only gives it back,
// and a new block takes its place. So no block is reused while the bus
// holds it, and no stale completion reaches the stream or chain after it.
//
// | buffer or block                   | sized from                          | sized again                        | still on the bus then             | test |
// |-----------------------------------|-------------------------------------|------------------------------------|-----------------------------------|------|
// | bulk transfer blocks (4 in, 4 out)| 20 packets of the bulk pipes in     | every configuration                | goes with its transfer, a new     | ConfigurationSwitchRigTest.ABulkDeviceStreamsInEachOfItsConfigurations |
// |                                   | force (their packet size kept in the| (bulkAudioInitIRPS) and stream     | block takes its place             | PendingTransfers.TheAudioEnginesStreamAgainBesideTheLastStreamsTransfers |
// |                                   | block); the passes read and fill a  | start (bulkAudioRun);              | (sizeTransferBlocks)              | ConfigurationSwitchRigTest.PlayedAudioArrivesWholeInEachConfiguration |
// |                                   | block only by its own layout, the   | bulkPacketsFit refuses a stream on |                                   |      |
// |                                   | output's by the pipe's packet size  | blocks of other packets; the       |                                   |      |
// |                                   | (BulkOutputLayout)                  | encoder's calls a packet are set at|                                   |      |
// |                                   |                                     | each start (layOutBulkOutput)      |                                   |      |
// | the large output packets' scratch | fixed, 960 bytes (two encoder calls | never                              | no transfer uses it (the service  | BulkStreaming.LargePacketsCarryTwentyFramesAroundTheirSideBand |
// |   area (BulkOutputLayout)         | of 10 frames)                       |                                    | pass alone)                       |      |
// | interrupt transfer blocks (4 in,  | 128 / 64 packets of the interrupt   | the same (interruptAudioInitIRPS,  | the same                          | PendingTransfers.TheAudioEnginesStreamAgainBesideTheLastStreamsTransfers |
// |   8 out, the 30-series)           | pipes in force                      | interruptAudioRun)                 |                                   | (its streams are synthesised into its first configuration only: its packets keep their size) |
// | isochronous ring blocks (4 each:  | a 32 KiB buffer whatever the pipe;  | every configuration (reinit in     | goes with its transfer, a new     | PendingTransfers.TheIsochronousRingsAreLaidOutAgainBesideTheLastStreamsTransfers |
// |   input, output, keep-alive,      | entries laid out and clamped by the | prepareTransferEngines), every     | block takes its place             | IsocStreamingTest |
// |   feedback)                       | pipe in force (initRead, initWrite) | stream start (initForStream); every| (IsocData::alloc, initForStream)  |      |
// |                                   |                                     | stop cancels all four rings        |                                   |      |
// | raw-MIDI read blocks (4)          | one packet of the IN pipe in force  | every configuration                | released (deleted with its        | UsbMidiTransportTest.BlocksFollowThePipesOfEachConfiguration |
// |                                   | (every read asks for that packet)   | (configurationDone); every start   | transfer), a new block            | PendingTransfers.TheMidiPathsRunAgainBesideTheLastRunsTransfers |
// |                                   |                                     | replaces those still on the bus    |                                   |      |
// | raw-MIDI write blocks (4)         | the OUT pipe's packet, at least a   | the same                           | the same; the chain of its write  | the same, MidiRigTest.MidiGoesBothWaysThroughTheRawMidiTransport |
// |                                   | whole write (12 bytes)              |                                    | ends with it                      |      |
// | vendor port blocks (2 out, 16 in) | the port's packet size (its device  | made once; every start replaces    | the same (ZK::renewBlocks)        | PendingTransfers.TheMidiPathsRunAgainBesideTheLastRunsTransfers |
// |                                   | kind's, not the pipe's: blockBytes) | those still on the bus             |                                   | VendorPortTest |
// | mix and decode buffers (25,600 and| fixed; every pass bounds what it    | never                              | no transfer uses them             | BulkStreamingTest |
// |   8,192 bytes)                    | writes by them                      |                                    |                                   |      |
// | request-block pools (64 x 512 B)  | fixed; no streaming path uses them  | made once                          | go with their transfers when the  | BulkStreamingTest |
// |                                   |                                     |                                    | pool ends                         |      |
//
// Firmware-update mode (EJV_EnterFirmwareUpdateMode, as the device library
// sends it) gives the device to the update: every device command and
// driver request that would reach the device, its configuration or its
// stream is refused with an error before anything is touched, its record
// unchanged (the audio client's Req_Dispatch answers success, as for every
// command, and shows the refusal in the record only); the others answer
// from the driver's own state.
//
// | device command (JV_Dispatch)                      | in firmware-update mode                              | test |
// |---------------------------------------------------|------------------------------------------------------|------|
// | 3 digital output selector, 5 CPLD byte, 16 clock  | refused (kIOReturnBadArgument): each writes a device | FirmwareUpdateModeRigTest.NewChannelSettingsAreRefusedAndTheDeviceKeepsItsRate |
// |   source, 26 USB 1 mode, 28 digital output mode,  | register, or reconfigures the device or restarts its | FirmwareUpdateModeRigTest.TheUSB1ModeIsRefusedAndNoRegisterIsWritten |
// |   9 channel settings                              | stream                                               | DeviceCommandTest.FirmwareUpdateModeIsEnteredOnce |
// | 34 control request, 36 control-port data, 42      | refused: each sends to the device                    | FirmwareUpdateModeRigTest.EveryCommandThatWouldReachTheDeviceIsRefused |
// |   codec register, 66 Varnak map, 68 Varnak        |                                                      |      |
// |   configuration, 71 Varnak name                   |                                                      |      |
// | 37 resume, 38 suspend streaming                   | refused: the stream stays stopped                    | DeviceCommandTest.FirmwareUpdateModeRefusesWhatWouldTouchTheStreamOrConfiguration |
// | 76 re-enumeration                                 | refused: the update restarts the device itself       | FirmwareUpdateModeRigTest.EveryCommandThatWouldReachTheDeviceIsRefused |
// | 33 enter firmware-update mode                     | runs: the update's own; a second time no effect      | DeviceCommandTest.FirmwareUpdateModeIsEnteredOnce |
// | 0, 1 no-ops; 10-13 answers; 2, 4, 8, 14, 15, 17,  | run: they read the driver's own state (settings,     | FirmwareUpdateModeRigTest.EveryCommandThatWouldReachTheDeviceIsRefused |
// |   18-25, 27, 39, 41, 43, 45, 48, 49, 63, 65, 67,  | names, identities, versions, stored registers, meters, | ClientRule (commands in the mode) |
// |   69, 70, 72 getters; 35 level meters             | peaks); nothing reaches the device                   |      |
// | 29-32 exclusive inputs and outputs, 44 hog owner, | run: owners and ids in the driver's state, a property| the same |
// |   73 system audio device                          | and a notice; nothing reaches the device             |      |
// | 40 routing                                        | runs: the routing words and the coders of the next   | the same |
// |                                                   | stream, which cannot start before the update ends    |      |
// | 6, 7, 46, 47, 50-62, 64, 74, 75 and above 76      | refused as always (kIOReturnBadArgument)             | the same |
//
// | driver request (OSXDispatch)                      | in firmware-update mode                              | test |
// |---------------------------------------------------|------------------------------------------------------|------|
// | 1 configure device                                | refused (kIOReturnError, the configuration's own)    | DeviceCommandTest.FirmwareUpdateModeRefusesWhatWouldTouchTheStreamOrConfiguration |
// | 6, 7 new configuration, 31, 32 recovery stages,   | refused (kIOReturnNotPrivileged): the configuration, | the same, FirmwareUpdateModeRigTest.EveryCommandThatWouldReachTheDeviceIsRefused |
// |   43 sleep request                                | the stream, the deep sleep                           |      |
// | 10 mute, 11 monitor, 12 volume, 19 data source,   | refused: each applies audio-class controls, writes   | FirmwareUpdateModeRigTest.EveryCommandThatWouldReachTheDeviceIsRefused |
// |   37 routing, 13 control request, 38 mixer mode,  | the mixer registers, sends a control request or      | ClientRule (requests in the mode) |
// |   40 mixer values, 34 re-enumeration              | re-enumerates the device                             |      |
// | 35 device command                                 | the command's row above                              | the same |
// | the vendor transfers (selectors 1, 2)             | refused without a stream (kIOReturnNotReady)         | ClientRule |
// | every other request (attach, detach, information, | runs: the driver's own state, the client table, the  | ClientRule |
// |   bandwidth, versions, identity, hubs, status,    | vendor owner (an abort stops the host's transfers    |      |
// |   connect, changes, mixer values read, time       | only), a wake-up's notice                            |      |
// |   stamps, streaming state, wake-up, vendor owner) |                                                      |      |
//
// kernel_driver_rule_tests checks the rule with generated sequences (calls,
// completions, closes, sleeps and unplugs inside them, on devices with MIDI
// paths, vendor transfers, small packets, slow pipes and two configurations,
// and every command in firmware-update mode).
#include "drivers/common/SharedRecords.h"
#include "drivers/kernel/driver/ClientCallGate.h"
#include "drivers/kernel/driver/DriverRequests.h"
#include "drivers/kernel/driver/SharedMemory.h"
#include "drivers/kernel/support/KeSync.h"
#include "platform/iokit/kernel/IOUserClient.h"

#include <atomic>

class QvKernelDeviceTalvo;
struct VendorAsyncContext;
TALVO_KERNEL_BEGIN
class DriverData;
class ZK;
class USBMidiDevice;
TALVO_KERNEL_END

// What the four clients share: the service reference taken at start and
// given back at close, the owning task, and the call gate every entry from
// user space (methods, memory, the death of the task) and every completion
// of the client passes. A client starts when the service has its device.
class QvUserClient : public IOUserClient {
    OSDeclareAbstractStructors(QvUserClient)
public:
    [[nodiscard]] bool initWithTask(task_t owningTask, void* securityToken, UInt32 type) override;
    [[nodiscard]] bool start(IOService* provider) override;
    // Shuts the call gate (waiting for the calls under way), then the kind's
    // own close, gives the service back and terminates the client. A second
    // close does nothing.
    [[nodiscard]] IOReturn clientClose() override;

    QvKernelDeviceTalvo* getKernelDevice() const { return mKernelDevice; }
    // The client's identity towards the rest of the driver.
    uint64_t clientID() const { return uint64_t(reinterpret_cast<uintptr_t>(this)); }

protected:
    // The class label of the log lines.
    virtual const char* label() const = 0;
    // What the kind gives up at its close, no call running (the service is
    // still held).
    virtual void closeConnection() = 0;
    // Gives the service back; called once by clientClose.
    void releaseKernelDevice();
    // Answers index 0 with this client and its one method.
    IOExternalMethod* singleMethod(IOExternalMethod& method, IOService** target, UInt32 index);

    // Written at start and at the close, with no call inside the gate.
    QvKernelDeviceTalvo* mKernelDevice = nullptr;
    task_t mOwningTask = nullptr;
    ClientCallGate mCalls;
};

// The output ring of a streaming client: created at the first mapping,
// prepared for the current settings before attaching. Its owner creates and
// frees it under its attach lock, so two mappings at once create one ring.
class ClientOutputRing {
public:
    [[nodiscard]] bool create();
    // Prepares the ring for the device's current settings and keeps the
    // geometry it chose; false without a ring.
    [[nodiscard]] bool prepare(QvDevice& device);
    void free();
    AudioSM* ring() const { return mAudioSM; }
    const AudioRingGeometry& shape() const { return mShape; }
    [[nodiscard]] IOReturn getMemory(IOMemoryDescriptor** memory);
    SharedMemory& memory() { return mMemory; }

private:
    SharedMemory mMemory;
    AudioSM* mAudioSM = nullptr;
    AudioRingGeometry mShape;
};

// The two clients that stream and run driver requests. Each holds a
// reference on the device's client table from start to termination, so that
// its slot is given up before its output ring is freed, whatever went first.
class QvStreamingUserClient : public QvUserClient, public DriverRequestClient {
    OSDeclareAbstractStructors(QvStreamingUserClient)
public:
    [[nodiscard]] bool start(IOService* provider) override;
    [[nodiscard]] bool terminate(IOOptionBits options = 0) override;
    [[nodiscard]] IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory) override;
    [[nodiscard]] virtual IOMemoryMap* mapClientMemory(UInt32 type, task_t task, IOOptionBits options, mach_vm_address_t address);

    uint64_t requestClientID() const override { return clientID(); }
    void setProcessID(int32_t pid) override { mProcessID = pid; }
    int32_t processID() const { return mProcessID; }
    AudioSM* outputRing() const { return mOutput.ring(); }

    // Attaches as streaming client with the given process id; `slot` is -1
    // whenever no slot was taken. Attach and detach of one client run one at
    // a time; a second attach is refused with kIOReturnBusy.
    [[nodiscard]] IOReturn attachStream(uint32_t processID, int& slot, uint32_t bufferFrames);
    [[nodiscard]] IOReturn detachStream(const char* notAttachedText, bool notify);

protected:
    // The block of a memory type, or null when this client does not serve it.
    SharedMemory* memoryForType(UInt32 type);
    virtual UInt32 inputType() const = 0;
    virtual UInt32 outputType() const = 0;
    // Runs one driver request record under the service's dispatch lock.
    [[nodiscard]] IOReturn callDriver(const void* in, UInt32 inSize, void* out, UInt32 outSize);

    ClientOutputRing mOutput;
    int32_t mProcessID = 0;
    DriverData* m_pDriverData = nullptr;
    // Attach, detach, and the output ring's creation and end.
    Mutex mAttachLock;
};

class AudioUserClientTalvo : public QvStreamingUserClient {
    OSDeclareDefaultStructors(AudioUserClientTalvo)
public:
    [[nodiscard]] IOReturn externalMethod(UInt32 selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch = nullptr, OSObject* target = nullptr,
                            void* reference = nullptr) override;
    [[nodiscard]] IOReturn clientDied() override;

    bool isAudioServer() const override { return false; }
    [[nodiscard]] IOReturn attach(uint32_t processID, int& slot, uint32_t bufferFrames) override;
    [[nodiscard]] IOReturn detach() override;
    bool hasDied() const { return __atomic_load_n(&mClientDied, __ATOMIC_ACQUIRE); }

    [[nodiscard]] static IOReturn method_CallDriver(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
    [[nodiscard]] static IOReturn method_CallDriverVendorWriteAsync(OSObject* target, void* reference,
                                                      IOExternalMethodArguments* arguments);
    [[nodiscard]] static IOReturn method_CallDriverVendorReadAsync(OSObject* target, void* reference,
                                                     IOExternalMethodArguments* arguments);

protected:
    const char* label() const override { return "AUDIOUSERCLIENTCLASS"; }
    void closeConnection() override;
    UInt32 inputType() const override { return SMT_AUDIO_IN; }
    UInt32 outputType() const override { return SMT_AUDIO_OUT; }

private:
    [[nodiscard]] static IOReturn vendorTransfer(OSObject* target, IOExternalMethodArguments* arguments, bool read);
    [[nodiscard]] IOReturn startVendorTransfer(IOExternalMethodArguments* arguments, bool read);
    static void ReqComplete(void* target, void* parameter, IOReturn status, UInt32 remaining);
    // The completion's work inside the client's call gate.
    void finishVendorTransfer(VendorAsyncContext& context, IOReturn status, UInt32 remaining);
    // The close: the connection's vendor-interface ownership ends, and its
    // transfers still on the bus are taken off it (or, while another
    // connection owns the pipes, waited for), so no read writes into the
    // program after the close.
    void endVendorTransfers();

    bool mClientDied = false;
    // The connection's vendor transfers on the bus (set up, completion not
    // yet run).
    std::atomic<uint32_t> mVendorTransfers{0};
};

class ASClientTalvo : public QvStreamingUserClient {
    OSDeclareDefaultStructors(ASClientTalvo)
public:
    [[nodiscard]] bool initWithTask(task_t owningTask, void* securityToken, UInt32 type) override;
    [[nodiscard]] IOReturn externalMethod(UInt32 selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch = nullptr, OSObject* target = nullptr,
                            void* reference = nullptr) override;

    bool isAudioServer() const override { return true; }
    [[nodiscard]] IOReturn attach(uint32_t processID, int& slot, uint32_t bufferFrames) override;
    [[nodiscard]] IOReturn detach() override;

    [[nodiscard]] static IOReturn method_Open(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
    [[nodiscard]] static IOReturn method_Close(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
    [[nodiscard]] static IOReturn method_StartHardware(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
    [[nodiscard]] static IOReturn method_StopHardware(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
    [[nodiscard]] static IOReturn method_GetControlValue(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
    [[nodiscard]] static IOReturn method_SetControlValue(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
    [[nodiscard]] static IOReturn method_CallDriver(OSObject* target, void* reference, IOExternalMethodArguments* arguments);
    [[nodiscard]] static IOReturn method_GetUserClassID(OSObject* target, void* reference, IOExternalMethodArguments* arguments);

protected:
    const char* label() const override { return "AUDIOSERVERCLIENTCLASS"; }
    void closeConnection() override;
    UInt32 inputType() const override { return SMT_AS_AUDIO_IN; }
    UInt32 outputType() const override { return SMT_AS_AUDIO_OUT; }
};

class CtrlUserClientTalvo : public QvUserClient {
    OSDeclareDefaultStructors(CtrlUserClientTalvo)
public:
    [[nodiscard]] bool initWithTask(task_t owningTask, void* securityToken, UInt32 type) override;
    IOExternalMethod* getTargetAndMethodForIndex(IOService** target, UInt32 index) override;

    // One device command record in, the answered record out (260 bytes each).
    [[nodiscard]] IOReturn userDispatch(void* in, void* out, void* inSize, void* outSize, void*, void*);

protected:
    const char* label() const override { return "CTRLUSERCLIENTCLASS"; }
    void closeConnection() override;
};

// The MIDI client maps the device's MIDI block (memory type 3), attaches to
// it, starts output (Req_ProcessMidi) and reads the input rings it fills.
class MidiUserClientTalvo : public QvUserClient {
    OSDeclareDefaultStructors(MidiUserClientTalvo)
public:
    [[nodiscard]] IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory) override;
    IOExternalMethod* getTargetAndMethodForIndex(IOService** target, UInt32 index) override;
    [[nodiscard]] virtual IOMemoryMap* mapClientMemory(UInt32 type, task_t task, IOOptionBits options, mach_vm_address_t address);

    [[nodiscard]] IOReturn userDispatch(void* in, void* out, void* inSize, void* outSize, void*, void*);
    // Called when MIDI input waits: signals the wake-up semaphore the client
    // handed over (Req_MidiConnect with its semaphore's name), if any. The
    // wake-ups are counted either way.
    void triggerClient();
    uint32_t triggers() const { return __atomic_load_n(&mTriggers, __ATOMIC_ACQUIRE); }
    bool hasWakeUpSemaphore() const { return mWakeUp.load(std::memory_order_acquire) != nullptr; }

protected:
    const char* label() const override { return "MIDIUSERCLIENTCLASS"; }
    void closeConnection() override;
    void free() override;

private:
    ZK* midiPort() const;
    USBMidiDevice* transport() const;
    // Detaches from the vendor port's link and the raw-MIDI transport's,
    // whatever the transport's pipes are now: a client attached to the
    // transport before a sleep closed its pipes still leaves it.
    void detachFromLinks(QvDevice& device);
    SharedMemory* midiMemory() const;
    // The client attached to that block (a look only), and whether it is
    // another one (logged).
    MidiUserClientTalvo* blockClient() const;
    bool blockHasAnotherClient() const;
    [[nodiscard]] IOReturn takeWakeUpSemaphore(uint32_t name);
    // One request of the MIDI client; `reply` starts as the request.
    [[nodiscard]] IOReturn midiRequest(const OSXDispatch& request, OSXDispatch& reply);
    uint32_t mTriggers = 0;
    // Set once by the client's request, read by completions; given back
    // when the client object goes (the links that call triggerClient hold
    // a reference on it).
    std::atomic<semaphore_t> mWakeUp{nullptr};
};
