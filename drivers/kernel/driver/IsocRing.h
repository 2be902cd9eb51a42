#pragma once
// The request blocks of an isochronous stream and the ring of four that a
// stream rotates through. A block carries 4 ms of (micro)frames; its use
// counter holds one use for the bus completion and, on audio streams, one
// for the processing, and the last use ending frees the block.
//
// The bus's completion thread, the service thread and the control paths
// (stream start, stop, device end) share a block. The use counter decides
// who owns it: `next` takes a free block with one atomic step, the last use
// resets the block before it gives it back (nothing touches a free block
// after its release), and the processing use is dropped exactly once by
// whoever clears "unprocessed" first. The flags the threads exchange are
// atomic; the frame list and the buffer belong to whoever holds the block
// at the time (the filler until it marks the block processed).
#include "drivers/kernel/driver/StreamGate.h"
#include "drivers/kernel/streaming/PcmCoders.h"
#include "drivers/kernel/support/KernelNamespace.h"
#include "platform/iokit/kernel/IOMemoryDescriptor.h"
#include "platform/usb/IOUSBTypes.h"
#include "platform/usb/USBRecords.h"

#include <atomic>
#include <cstdint>

class QvFramePatternObserver;

TALVO_KERNEL_BEGIN

class QvPipeDescriptor;
enum EStreamingType : uint32_t;

class QvIsocRB {
public:
    static constexpr uint32_t kMaxEntries = 32;
    static constexpr uint32_t kFullSpeedEntries = 4;
    static constexpr uint32_t kFullSpeedBytes = 4096;
    static constexpr uint32_t kHighSpeedBytes = 32768;

    QvIsocRB(bool usb2, QvPipeDescriptor* pipe, EStreamingType type);
    ~QvIsocRB();
    QvIsocRB(const QvIsocRB&) = delete;
    QvIsocRB& operator=(const QvIsocRB&) = delete;

    [[nodiscard]] bool reinit(QvPipeDescriptor* pipe);
    // The device's stream gate, referenced for the block's life: its
    // completion enters it after the device may have gone.
    void setGate(StreamGate* gate) { mGate.set(gate); }
    StreamGate* gate() const { return mGate.get(); }
    [[nodiscard]] bool checkInit();
    bool isInUse() const { return mUseCounter.load(std::memory_order_acquire) != 0; }
    // Takes a free block for a new use; false when someone holds it.
    [[nodiscard]] bool tryTake();
    void initRead();
    uint32_t initWrite(QvFramePatternObserver& pattern);
    void initWriteKeepAlive();
    void clearBuffer();
    void unuse(const char* from = nullptr);
    void setCallbackDone();
    void setAutoDeleteOnCompletion(bool on);
    // Entries per USB frame: 8 on a high-speed block, else 1.
    uint32_t entriesPerFrame() const { return mbHighSpeed ? 8u : 1u; }
    void setUse(uint32_t uses) { mUseCounter.store(uses, std::memory_order_release); }
    // Marks the block queued for processing (uses: bus and processing).
    void markQueuedForProcessing();
    // Marks the block processed and drops the processing use, once: true
    // for the caller that did it.
    bool finishProcessing();

    struct FrameInfo {
        uint32_t samples;
        uint32_t offset;
    };
    IOUSBLowLatencyIsocFrame mFrames[kMaxEntries] = {};
    FrameInfo mFrameInfo[kMaxEntries] = {};
    uint32_t mBytesPerFrame = 0;
    IOBufferMemoryDescriptor* mDescriptor = nullptr;
    std::atomic<uint32_t> mStartFrame{0};
    uint32_t mNumFrames = kFullSpeedEntries;
    std::atomic<bool> m_bCancel{false};
    bool mbHighSpeed = false;
    uint32_t mNextToProcess = 0;
    bool mbUSB2 = false;
    EStreamingType mStreamingType;
    std::atomic<bool> mbAutoDelete{false};
    uint32_t mBufferSize = kFullSpeedBytes;
    QvPipeDescriptor* mpPipe = nullptr;
    uint8_t* mpBuffer = nullptr;
    bool mbInit = false;
    std::atomic<uint32_t> mUseCounter{0};
    std::atomic<bool> mbProcessed{true};
    std::atomic<bool> mbCompletionDone{true};

private:
    void chooseGeometry();
    void resetForReuse();
    StreamGate::Reference mGate;
};

class IsocData {
public:
    static constexpr uint32_t kBlocks = 4;
    static constexpr uint32_t kWorkBufferBytes = 0x40000;

    IsocData() = default;
    ~IsocData() { term(); }
    IsocData(const IsocData&) = delete;
    IsocData& operator=(const IsocData&) = delete;

    void init();
    // The gate the blocks made from now on refer to (the device's).
    void setGate(StreamGate* gate) { mGate = gate; }
    [[nodiscard]] bool alloc(bool usb2, QvPipeDescriptor* pipe, PcmDecoder decoder, EStreamingType type);
    void initForStream(uint32_t startFrame);
    QvIsocRB* next();
    QvIsocRB* getEarliestUnprocessed();
    // Waits (unless noWait) with the stream gate opened when one is given.
    void cancel(bool noWait, StreamGate* gate = nullptr);
    void term();
    int32_t* workSamples() const { return reinterpret_cast<int32_t*>(mpWorkBuffer); }

    QvIsocRB* mRBs[kBlocks] = {};
    IOBufferMemoryDescriptor* mWorkDescriptor = nullptr;
    uint8_t* mpWorkBuffer = nullptr;
    uint32_t mNext = 0;
    uint32_t mNextStartFrame = 0;
    uint32_t mErrorCounter = 0;
    // Blocks the stream could not hand out when asked (the next one was still
    // held): asked for again with the next completion, so that a late
    // processing pass costs the stream no queued block for good.
    uint32_t mOwed = 0;
    PcmDecoder mDecoder = nullptr;

private:
    // What the blocks were last made for, to replace one still on the bus.
    bool mbUSB2 = false;
    QvPipeDescriptor* mpPipe = nullptr;
    EStreamingType mType{};
    StreamGate* mGate = nullptr;

    [[nodiscard]] bool allocWorkBuffer();
    [[nodiscard]] QvIsocRB* makeBlock();
    // Lets go of a block the bus still holds; it deletes itself when its completion comes back.
    static void orphan(QvIsocRB* rb);
};

TALVO_KERNEL_END
