#pragma once
// The bounded ring that carries MIDI from the producer threads (the audio
// thread, the thread that delivers the synthesizer's MIDI, the main thread)
// to one consumer thread, on a multi-writer ring (plugin/util): appending
// allocates nothing and takes no lock; messages of up to 4 bytes sit in the
// entry itself, longer ones are copied into the ring's byte area, entry and
// bytes reserved together; the consumer reads entries in order and waits at
// one not yet published. A full ring (or byte area) drops the new message;
// the consumer reports drops on its next read. Each entry carries the order
// number its producer gives it (the order the message reached the model in),
// for the consumer to compare with changes made outside the ring.
#include "plugin/model/MidiQueue.h"
#include "plugin/util/MultiWriterRing.h"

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
    // for messages longer than 4 bytes (at most 1 GiB): it holds messages of
    // its whole size in all, less the end one leaves unused when it does not
    // fit before it. Not while the queue is in use.
    [[nodiscard]] bool allocate(int count, unsigned long longMessageBytes = kDefaultLongMessageBytes);

    // Producer side (any number of threads): the message with its order
    // number; SendMidiEvent gives it 0.
    void append(const unsigned char* bytes, unsigned long length, int cable, uint64_t order);
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;
    // Tests: called by a producer between reserving its entry and writing
    // it. Set before any producer runs (it holds for later allocations).
    void setFillSeam(FillSeam seam, void* context);

    // Any thread: a message was reserved and not yet popped (it may not be
    // published yet).
    bool pending() const { return mRing && mRing->Pending(); }

    // Consumer side: the oldest message (valid until `pop`), false when empty.
    [[nodiscard]] bool peek(Event& event);
    void pop();

private:
    struct Entry {
        uint64_t order;
        int16_t cable;                   // a USB-MIDI cable number (0..15)
        uint8_t inlineLength;            // a message of up to 4 bytes, kept here
        unsigned char inlineBytes[4];
    };
    using Ring = CMultiWriterRing<Entry>;
    static_assert(sizeof(Ring::Slot) == 32); // the remote model logs its ring's size from it
    static constexpr unsigned long kInlineBytes = 4;

    void reportDrops();
    void release();

    std::unique_ptr<Ring> mRing;
    std::atomic<uint32_t> mDropped {0};
    FillSeam mFillSeam = nullptr;
    void* mFillSeamContext = nullptr;
};
