#pragma once
// The bounded ring that carries MIDI from the producer threads (the audio
// thread, the thread that delivers the synthesizer's MIDI, the main thread)
// to one consumer thread. Appending allocates nothing and takes no lock:
// messages of up to 4 bytes sit in the entry itself, longer ones are copied
// into a byte area allocated with the ring. A producer reserves its entry and
// its bytes together with one compare-and-swap, so entries and bytes stay in
// one order, then fills the entry and publishes it; the consumer reads
// entries in order and waits at one not yet published. A full ring (or byte
// area) drops the new message; the consumer reports drops on its next read.
// Each entry carries the order number its producer gives it (the order the
// message reached the model in), for the consumer to compare with changes
// made outside the ring.
#include "plugin/model/MidiQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CIntermediateMIDIQueue : public CMidiQueue {
public:
    static constexpr unsigned long kDefaultLongMessageBytes = 256 * 1024;

    struct Event {
        const unsigned char* bytes;
        unsigned long length;
        int cable;
        uint64_t order;
    };
    using FillSeam = void (*)(void* context);

    CIntermediateMIDIQueue() = default;
    ~CIntermediateMIDIQueue() override;
    CIntermediateMIDIQueue(const CIntermediateMIDIQueue&) = delete;
    CIntermediateMIDIQueue& operator=(const CIntermediateMIDIQueue&) = delete;

    // Creates the ring (it holds at most count - 1 messages) and the area
    // for messages longer than 4 bytes. Not while the queue is in use.
    bool allocate(int count, unsigned long longMessageBytes = kDefaultLongMessageBytes);

    // Producer side (any number of threads): the message with its order
    // number; SendMidiEvent gives it 0.
    void append(const unsigned char* bytes, unsigned long length, int cable, uint64_t order);
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;
    // Tests: called by a producer between reserving its entry and writing
    // it. Set before any producer runs.
    void setFillSeam(FillSeam seam, void* context)
    {
        mFillSeam = seam;
        mFillSeamContext = context;
    }

    // Any thread: a message was reserved and not yet popped (it may not be
    // published yet).
    bool pending() const
    {
        return mSize > 0 && writeIndex(mWriteState.load(std::memory_order_acquire)) !=
                                mRead.load(std::memory_order_acquire);
    }

    // Consumer side: the oldest message (valid until `pop`), false when empty.
    bool peek(Event& event);
    void pop();

private:
    struct Entry {
        uint64_t length;
        int32_t cable;
        std::atomic<uint32_t> published; // 1 from the producer's fill to the consumer's pop
        unsigned char data[8];           // the message itself, or its offset in the byte area
        uint64_t order;
    };
    static_assert(sizeof(Entry) == 32);
    static constexpr unsigned long kInlineBytes = 4;

    // The producers' shared position: entry write index (high half) and byte
    // area write offset (low half).
    static uint64_t pack(int index, uint64_t bytes) { return uint64_t(uint32_t(index)) << 32 | bytes; }
    static int writeIndex(uint64_t state) { return int(state >> 32); }
    static uint64_t bytesWrite(uint64_t state) { return state & 0xFFFFFFFFu; }

    int next(int index) const { return index + 1 == mSize ? 0 : index + 1; }
    // Where a long message goes, given the byte area's write offset; false
    // when it does not fit.
    bool reserveLongMessage(unsigned long length, uint64_t write, uint64_t& offset, uint64_t& newWrite) const;
    void reportDrops();
    void release();

    std::unique_ptr<Entry[]> mEntries;
    int mSize = 0;
    std::atomic<int> mRead {0};          // written by the consumer
    std::atomic<uint64_t> mWriteState {0}; // reserved by the producers
    std::atomic<uint32_t> mDropped {0};

    std::unique_ptr<unsigned char[]> mBytes;
    uint64_t mBytesSize = 0;
    std::atomic<uint64_t> mBytesRead {0}; // written by the consumer
    FillSeam mFillSeam = nullptr;
    void* mFillSeamContext = nullptr;
};
