#pragma once
// The request blocks of the bulk transfer modes.
//
// AudioBulkIRP carries one audio transfer of 20 packets. The bus completion
// and the service thread share it without a lock: the use counter (1 while
// the transfer is on the bus) changes only atomically, the completion sets
// its flag before it gives the counter back, and the service thread alone
// advances the packets handled and clears the use number. A block is free
// again only when both sides let go of it.
//
// BulkRB is the plain bulk block of the vendor port and the device model's
// request-block arrays.
#include "drivers/kernel/driver/StreamGate.h"
#include "drivers/kernel/support/KernelNamespace.h"
#include "drivers/kernel/support/QvSimpleArray.h"
#include "platform/iokit/kernel/IOMemoryDescriptor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

TALVO_KERNEL_BEGIN

class QvDevice;
class QvPipeDescriptor;

// What `AudioBulkIRP::prepare` readies a block for.
struct AuIrpInit {
    bool mInput = false;
    uint32_t mChannels = 0; // DMA lanes of input blocks, 16 for output blocks
};

class AudioBulkIRP {
public:
    static constexpr uint32_t kPackets = 20;
    static constexpr uint32_t kSentinelHigh = 0xDEADBEEF; // word P/4 - 2 of a queued input packet
    static constexpr uint32_t kSentinelLow = 0xBAADF00D;  // word P/4 - 1

    AudioBulkIRP() = default;
    ~AudioBulkIRP();
    AudioBulkIRP(const AudioBulkIRP&) = delete;
    AudioBulkIRP& operator=(const AudioBulkIRP&) = delete;

    // `gate`: the device's stream gate, referenced for the block's life (its
    // completion enters it after the device may have gone).
    void init(QvDevice* device, StreamGate* gate);
    StreamGate* gate() const { return mGate.get(); }
    // Lays the block out for `packets` packets of the pipe in force: keeps
    // its buffer when it was made for as many packets of that size, else
    // gives it a new one (the old one is freed). False without a pipe, while
    // the bus holds the block (its transfer's buffer stays until it is
    // back), when the pipe's packets cannot hold what the block writes into
    // each (`leastPacketBytes`), or when allocation fails; the block then
    // has no buffer. `sideBand`: output packets carry the bulk side-band
    // bytes.
    [[nodiscard]] bool allocData(QvPipeDescriptor* pipe, uint32_t packets = kPackets, bool sideBand = true);
    // Whether the buffer is laid out for `packets` packets of the pipe's size.
    bool fits(const QvPipeDescriptor* pipe, uint32_t packets) const;
    // The least packet size that holds what a block writes into each of its
    // packets: the two sentinel words that end a queued input packet; the
    // audio and side band of an output packet (BulkOutputLayout: 482 bytes
    // of a packet of 512 bytes or less, 964 of a larger one); nothing
    // otherwise.
    static uint32_t leastPacketBytes(bool input, bool sideBand, uint32_t packetSize);
    bool useIn(uint32_t number);
    bool useOut(uint32_t number, bool logError);
    void unuse();
    void prepare(const AuIrpInit& init);
    void cancel() {}
    void term();

    // The packet size the buffer is laid out for (0 without a buffer).
    uint32_t packetSize() const { return mPacketBytes; }
    uint8_t* packet(uint32_t index) const { return mData + size_t(index) * packetSize(); }
    // Whether packet `index` still carries both sentinels. The bus may be
    // writing the words: they are read atomically.
    bool sentinelsIntact(uint32_t index) const;
    int32_t useCount() const { return mUseCounter.load(std::memory_order_acquire); }
    bool completionCalled() const { return mbCompletionCalled.load(std::memory_order_acquire); }
    // Packets of the transfer the bus has written: all once the completion
    // ran, else up to the last packet whose sentinels are overwritten (0:
    // none beyond those handled).
    uint32_t arrivedPackets() const;
    // Marks the completion run and gives the block back to the queueing side.
    void complete(int status, uint32_t remaining);

    // The device's end while the bus may still hold the block: the last of
    // the device's end and the completion deletes it. True for the caller
    // that must not touch the device any more. Both run inside the stream
    // gate, so a completion's check and the orphaning never interleave.
    void orphan();
    [[nodiscard]] bool retireIfOrphaned();

    QvPipeDescriptor* mPipe = nullptr;
    QvDevice* mpDevice = nullptr;
    // Set by the queueing side (completion context) and read by the service
    // thread, which picks the oldest queued block; 0: free.
    std::atomic<uint32_t> mUseNumber{0};
    uint32_t mProcessedBlock = 0;
    IOBufferMemoryDescriptor* mDataDescriptor = nullptr;
    uint8_t* mData = nullptr;
    uint64_t mDataSize = 0;
    uint32_t mPacketBytes = 0;    // bytes per packet of the buffer
    uint32_t mPackets = kPackets; // packets per transfer
    bool mbSideBand = true;
    uint32_t mTransferedBytes = 0;
    uint32_t mStatus = 0;

private:
    // Takes a free block for transfer `number`: 0 when taken, else the use
    // count found (-1 for a free block without buffer or not yet released).
    int32_t take(uint32_t number);
    void freeBuffer();

    StreamGate::Reference mGate;
    std::atomic<int32_t> mUseCounter{0};
    std::atomic<bool> mbCompletionCalled{false};
    std::atomic<bool> mbOrphaned{false};
    std::atomic<bool> mbReleased{false};
    void releaseOnce();
};

// The queued block with the smallest use number (the first of equal ones):
// the service thread handles transfers in bus order.
template <size_t N> AudioBulkIRP* oldestQueued(AudioBulkIRP* const (&blocks)[N])
{
    AudioBulkIRP* oldest = nullptr;
    for (AudioBulkIRP* b : blocks)
        if (b && b->mUseNumber != 0 && (!oldest || b->mUseNumber < oldest->mUseNumber))
            oldest = b;
    return oldest;
}

// The interrupt mode's block: the same record with 128 packets per read, 64
// per write and no side band.
using AudioInterruptIRP = AudioBulkIRP;

class BulkRB : public QvSimpleObject {
public:
    BulkRB(void* owner, uint16_t size) : BulkRB(owner, size, "BulkRB") {}
    ~BulkRB() override;

    bool isInitialized() const { return mDataDescriptor != nullptr; }
    bool use();
    void unuse();
    void setAutoDeleteOnCompletion(bool on);
    // Its owner lets it go: deleted now when idle, else when its use ends.
    void retire();
    bool inUse() const { return mUseCounter.load(std::memory_order_acquire) != 0; }
    // Marked to go with its transfer: its owner has ended.
    bool isOrphaned() const { return mbAutoDelete.load(std::memory_order_acquire); }
    // The stream gate of the owner's device, referenced for the block's
    // life: its completion enters it before it looks at the mark, and the
    // owner marks its blocks inside it (see StreamGate).
    void setGate(StreamGate* gate) { mGate.set(gate); }
    StreamGate* gate() const { return mGate.get(); }

    void* mpOwner = nullptr;
    uint8_t* m_pData = nullptr;
    IOBufferMemoryDescriptor* mDataDescriptor = nullptr;
    uint16_t mLength = 0;

protected:
    // `kind`: the name of the block's kind in its log lines.
    BulkRB(void* owner, uint16_t size, const char* kind);

private:
    const char* mKind;
    StreamGate::Reference mGate;
    std::atomic<int32_t> mUseCounter{0};
    std::atomic<bool> mbAutoDelete{false};
    std::atomic<bool> mbReleased{false};
};

// The plain interrupt request block: a BulkRB with its own log texts.
class InterruptRB : public BulkRB {
public:
    InterruptRB(void* owner, uint16_t size) : BulkRB(owner, size, "InterruptRB") {}
};

// The device model's pools of plain request blocks (one per bulk and
// interrupt direction): 64 blocks of 512 bytes, made once, when the pool is
// empty, and ended with the device or a restart. A block the bus still
// holds when its pool ends goes with its transfer.
class RequestBlockPool {
public:
    static constexpr int kBlocks = QvSimpleArray::kCapacity;
    static constexpr uint16_t kBlockBytes = 512;

    // Fills an empty pool with blocks of the kind; false when a block did
    // not initialise (it stays in the pool).
    template <class Block> [[nodiscard]] bool fill(void* owner)
    {
        if (mBlocks.getCount() != 0)
            return true;
        bool ok = true;
        for (int i = 0; i < kBlocks; ++i) {
            Block* block = new (std::nothrow) Block(owner, kBlockBytes);
            if (!block || !mBlocks.add(block)) {
                delete block;
                ok = false;
                continue;
            }
            ok = block->isInitialized() && ok;
        }
        return ok;
    }
    void drain();
    // The first block of the pool that `use` takes, or null.
    BulkRB* takeFree();
    int count() const { return mBlocks.getCount(); }
    BulkRB* at(int index) const { return static_cast<BulkRB*>(mBlocks.atPos(index)); }

private:
    QvSimpleArray mBlocks;
};

TALVO_KERNEL_END
