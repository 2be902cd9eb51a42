#pragma once
// The vendor port ZK: the device model's link to the MIDI and control side
// of the framework's other devices. It owns the MIDI block the MIDI client
// maps, runs up to 16 single-packet reads on its IN pipe through a parser
// chosen per device, runs one chain of single-packet writes on its OUT pipe
// (framed: port 0, port 1 and a control byte at fixed places; plain: MIDI
// bytes only), carries the control channel's bytes, takes the register
// reports of the routing-register devices and keeps the level meters.
//
// Every device model holds one port; on the synthesizer it takes no pipes.
#include "drivers/kernel/driver/BulkRequestBlocks.h"
#include "drivers/kernel/driver/LevelProcessors.h"
#include "drivers/kernel/driver/MidiClientLink.h"
#include "drivers/kernel/driver/MidiInterfaceHold.h"
#include "drivers/kernel/driver/MidiOutputChain.h"
#include "drivers/kernel/driver/MidiSharedBlock.h"
#include "drivers/kernel/driver/SharedMemory.h"
#include "drivers/kernel/driver/UsbMidiPattern.h"
#include "drivers/kernel/support/KeSync.h"
#include "platform/iokit/IOReturn.h"

#include <atomic>
#include <cstdint>

class IOUSBInterface;
class MidiUserClientTalvo;

TALVO_KERNEL_BEGIN

class QvDevice;
class QvInterfaceDescriptor;
class QvPipeDescriptor;

// The process-wide foot-switch state of the routing-register devices: one
// copy for every device of the driver.
struct RRFootSwitch {
    int32_t state = 0;             // 0 to 4
    int64_t pushedMillis = 0;      // system-clock milliseconds of the press, 0: not pressed
};
extern RRFootSwitch gRRFootSwitch;

class ZK {
public:
    static constexpr uint32_t kMidiSMSize = sizeof(MidiSM);
    static constexpr int kOutBlocks = 2;
    static constexpr int kInBlocks = 16;
    static constexpr uint8_t kConfiguredControlByte = 0xE0;
    static constexpr uint8_t kBulkControlByte = 0xFF;
    static constexpr uint32_t kControlAttempts = 10;
    static constexpr uint32_t kControlRetryMs = 20;
    static constexpr uint32_t kTermWaitMs = 200;
    static constexpr uint32_t kBulkWriteTimeoutMs = 500;
    // Host-time units between arming RR-D's panel button and its release.
    static constexpr uint64_t kPanelWindow = 3'000'000'000'000ull;
    // Foot-switch presses this long (ms) or longer are long presses.
    static constexpr int64_t kLongPressMs = 501;
    // Messages one packet of register words can produce: two per word.
    static constexpr uint32_t kMaxFootSwitchMessages = 2 * 512 / 4;

    using InputParser = void (*)(ZK* port, const char* data, uint32_t received);

    // Creation with the device model: the MIDI block and the idle port.
    void init(QvDevice* device);
    void initializeSM();
    void assignPipes(QvDevice* device);
    [[nodiscard]] bool initPipes();
    void configurationDone(bool highSpeed);
    void streamingStarted();
    void streamingStopped();
    void unconfigure();
    void closePipes();
    // The device's end: marks the blocks on the bus to go with their
    // transfers, inside the stream gate (their completions check there).
    void orphanBlocks();
    void term();

    void fireOutput();
    [[nodiscard]] IOReturn sendCPort(const char* data, uint32_t length);
    void getLevelInfo(JV_LevelInfo* record);
    [[nodiscard]] bool clientAttach(MidiUserClientTalvo* client);
    void clientDetach(MidiUserClientTalvo* client);

    // The input parsers.
    static void inACR_Reg(ZK* port, const char* data, uint32_t received);
    static void inACR_M4_C1(ZK* port, const char* data, uint32_t received);
    static void inACR_M4_M4_C1(ZK* port, const char* data, uint32_t received);
    static void inACR_M1_C1(ZK* port, const char* data, uint32_t received);
    static void inACR_M2(ZK* port, const char* data, uint32_t received);
    static void inACR_Dense(ZK* port, const char* data, uint32_t received);
    static void inACR_RRFootSwitch(ZK* port, const char* data, uint32_t received);
    static void inACR_RRDigitalIn(ZK* port, const char* data, uint32_t received);

    MidiSM* midiSM() const { return m_pMidiSM; }
    bool isRunning() const { return mbRunning.load(std::memory_order_acquire); }
    uint32_t ioCount() const { return __atomic_load_n(&m_cIOCounter.mValue, __ATOMIC_ACQUIRE); }
    // Blocks of the port (tests and the bulk output read them).
    BulkRB* outBlock(int i) const { return mOutRB[i]; }
    BulkRB* inBlock(int i) const { return mInRB[i]; }
    // Reads queued on the IN pipe right now.
    uint32_t readsInFlight() const;
    // Whether the plain layout (MIDI bytes only) is in force.
    bool plainLayout() const;
    bool outputChainRunning() const { return mChain.running(); }

    SharedMemory mcMidiSharedMemory;
    MidiSM* m_pMidiSM = nullptr;
    InputParser mInCompletionRoutine = nullptr;
    KeLockedCounter m_cIOCounter;
    Queue256 mControlQueue{};
    BulkRB* mOutRB[kOutBlocks] = {};
    BulkRB* mInRB[kInBlocks] = {};
    USBMidiPattern mMidiPattern;
    uint8_t mControlByte = kConfiguredControlByte;
    bool mbFireOnQueue = true;
    int32_t mPacketSize = 9;
    uint32_t mInBlockBytes = 9; // bytes of an input block
    int32_t mPort1Offset = 4;
    uint32_t mPanelArmed = 0;
    uint64_t mPanelArmTime = 0;
    QvInterfaceDescriptor* m_pcMidiInterface = nullptr;
    QvPipeDescriptor* m_pcMidiInPipe = nullptr;
    QvPipeDescriptor* m_pcMidiOutPipe = nullptr;
    std::atomic<bool> mbRunning{false};
    QvDevice* mpDevice = nullptr;
    JV_LevelInfo mLevelInfo{};
    uint32_t mReadNoDataTimeout = 50;
    uint32_t mReadCompletionTimeout = 50;
    MidiClientLink mpMidiUserClient;
    // For a look only (see MidiClientLink::client).
    MidiUserClientTalvo* attachedClient() const { return mpMidiUserClient.client(); }

private:
    void bulkRead();
    // Makes the missing blocks (out: one packet of the port; in: at least
    // one) and, with `onTheBus`, replaces the blocks the bus still holds.
    void renewBlocks(bool onTheBus);
    BulkRB* getIn();
    BulkRB* getOut();
    void fireOutputInternal();
    [[nodiscard]] bool sendRB(BulkRB* rb);
    void decCounter();
    void clearQueues();
    // Bytes of the queues the layout in force sends.
    bool hasBytesToSend() const;
    bool carriesPort1() const;
    // Drops what the layout cannot carry: port 1 without its place in the
    // packet, control bytes in the plain layout.
    void dropUncarried();
    // The block's usable length: never more than its buffer holds.
    static uint32_t blockBytes(const BulkRB* rb, int32_t wanted);
    static void inAsyncCompletionRoutine(void* target, void* parameter, IOReturn status, UInt32 remaining);
    static void outAsyncCompletionRoutine(void* target, void* parameter, IOReturn status, UInt32 remaining);
    // Parser helpers.
    void putToRings(const uint8_t* bytes0, int n0, const uint8_t* bytes1, int n1);
    bool hasClient() const { return m_pMidiSM && mpMidiUserClient.client(); }
    void wakeClient() { mpMidiUserClient.wake(); }
    void choosePortParser(uint32_t setting, uint32_t rate);
    void chooseBulkParser(uint32_t rate);

    // The single output chain (see MidiOutputChain).
    MidiOutputChain mChain;
    bool mHighSpeed = false;
    MidiInterfaceHold mInterfaceHold;

    friend class RegisterWalk;
};

TALVO_KERNEL_END
