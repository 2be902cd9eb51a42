#pragma once
// The raw-MIDI transport of devices whose vendor port carries plain MIDI
// bytes: a private MIDI block, an IN and an OUT pipe and four read and four
// write request blocks. Reads are kept queued while the transport runs; the
// MIDI client fills the block's output queues and `processMidi` starts one
// chain of writes that goes on from each write's completion while bytes
// remain.
#include "drivers/common/records/DriverState.h"
#include "drivers/kernel/driver/MidiClientLink.h"
#include "drivers/kernel/driver/MidiInterfaceHold.h"
#include "drivers/kernel/driver/MidiOutputChain.h"
#include "drivers/kernel/driver/MidiRequestBlock.h"
#include "drivers/kernel/driver/SharedMemory.h"

#include "platform/iokit/IOReturn.h"

#include <cstdint>

class QvKernelDeviceTalvo;

TALVO_KERNEL_BEGIN

class QvInterfaceDescriptor;
class QvPipeDescriptor;

class USBMidiDevice {
public:
    static constexpr int kBlocks = 4;
    // What a write sends of its block: the ports' 8 bytes and a trailer byte.
    static constexpr uint32_t kWriteBytes = 9;
    static_assert(kWriteBytes <= MidiRB::kWritePacketBytes);

    // `gate`: the device's stream gate (none in a transport of its own):
    // the blocks refer to it, and their completions enter it.
    explicit USBMidiDevice(QvKernelDeviceTalvo& service, StreamGate* gate = nullptr);
    USBMidiDevice(const USBMidiDevice&) = delete;
    USBMidiDevice& operator=(const USBMidiDevice&) = delete;

    void retain();
    void release();

    [[nodiscard]] bool init(bool highSpeed, DriverSM* driverSM);
    void term();
    void terminateRBs();

    void assignPipes(QvInterfaceDescriptor* midiInterface);
    // Opens the OUT, then the IN pipe; true when every pipe there is opened.
    [[nodiscard]] bool initPipes();
    void closePipes();
    void configurationDone();

    void start();
    void stop();
    void requestMidiIn();
    MidiRB* findFreeRequestBlock(bool read);
    [[nodiscard]] bool read(MidiRB* rb);
    [[nodiscard]] bool write(MidiRB* rb);

    uint32_t getAllocatedBandWidth() const;
    // Starts the output chain unless one runs (the block's counter above 0).
    void processMidi();
    // One step of the chain: the next packet from the output queues.
    void requestMidiOut();
    bool hasPipes() const { return m_pcMidiInPipe || m_pcMidiOutPipe; }
    // The MIDI client reaches this block when the device's interface search
    // gave the transport pipes; closing them (a sleep, an unconfiguration)
    // does not hand the device's MIDI to the vendor port, so a client
    // attached here stays the device's one MIDI client.
    bool servesMidi() const { return mServesMidi.load(std::memory_order_acquire); }
    SharedMemory& memory() { return mMemory; }
    [[nodiscard]] bool clientAttach(MidiUserClientTalvo* client);
    void clientDetach(MidiUserClientTalvo* client);

    static void readComplete(void* target, void* parameter, IOReturn status, UInt32 remaining);
    static void writeComplete(void* target, void* parameter, IOReturn status, UInt32 remaining);

    MidiSM* midiSM() const { return mMidiSM; }
    bool isStarted() const { return mStarted.load(std::memory_order_acquire); }
    // For a look only (see MidiClientLink::client).
    MidiUserClientTalvo* attachedClient() const { return mClient.client(); }
    bool outputChainRunning() const { return mChain.running(); }
    QvPipeDescriptor* m_pcMidiInPipe = nullptr;
    QvPipeDescriptor* m_pcMidiOutPipe = nullptr;

private:
    QvInterfaceDescriptor* m_pcMidiInterface = nullptr; // the pipes' interface
    std::atomic<bool> mServesMidi{false};
    MidiInterfaceHold mInterfaceHold;
    ~USBMidiDevice() = default;
    void releaseBlocks();
    // Puts a new block of `bytes` in the slot; the old one goes (with its
    // transfer, when the bus holds it). Inside the gate.
    void renewBlock(MidiRB*& slot, uint32_t bytes);
    // At a start: the blocks still on the bus from the last run are
    // replaced. Inside the gate.
    void renewBlocksOnTheBus();
    void cancelMidiRB(MidiRB* rb);
    // Whether the output queues hold bytes.
    bool hasBytesToSend() const;

    QvKernelDeviceTalvo& mService;
    StreamGate::Reference mGate;
    std::atomic<uint32_t> mRefCount{1};
    bool mHighSpeed = false;
    // Set at start (inside the gate), cleared at stop (the gate opened for
    // the stop's waits), read by completions and requests inside the gate.
    std::atomic<bool> mStarted{false};
    MidiRB* mWriteRB[kBlocks] = {};
    MidiRB* mReadRB[kBlocks] = {};
    USBMidiPattern mPattern;
    SharedMemory mMemory;
    MidiSM* mMidiSM = nullptr;
    MidiClientLink mClient;
    // The single output chain (see MidiOutputChain).
    MidiOutputChain mChain;
};

TALVO_KERNEL_END
