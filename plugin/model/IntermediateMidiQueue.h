#pragma once
// The bounded ring that carries MIDI from one producer thread (the audio or
// IO thread) to one consumer thread. Appending allocates nothing and takes no
// lock: messages of up to 4 bytes sit in the entry itself, longer ones are
// copied into a byte area allocated with the ring. Each side writes only its
// own positions. A full ring (or byte area) drops the new message; the
// consumer reports drops on its next read.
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
    };

    CIntermediateMIDIQueue() = default;
    ~CIntermediateMIDIQueue() override;
    CIntermediateMIDIQueue(const CIntermediateMIDIQueue&) = delete;
    CIntermediateMIDIQueue& operator=(const CIntermediateMIDIQueue&) = delete;

    // Creates the ring (it holds at most count - 1 messages) and the area
    // for messages longer than 4 bytes. Not while the queue is in use.
    bool allocate(int count, unsigned long longMessageBytes = kDefaultLongMessageBytes);

    // Producer side.
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;

    // Consumer side: the oldest message (valid until `pop`), false when empty.
    bool peek(Event& event);
    void pop();

private:
    struct Entry {
        uint64_t length;
        int32_t cable;
        unsigned char data[8]; // the message itself, or its offset in the byte area
    };
    static_assert(sizeof(Entry) == 24);
    static constexpr unsigned long kInlineBytes = 4;

    int next(int index) const { return index + 1 == mSize ? 0 : index + 1; }
    bool reserveLongMessage(unsigned long length, uint64_t& offset);
    void reportDrops();
    void release();

    std::unique_ptr<Entry[]> mEntries;
    int mSize = 0;
    std::atomic<int> mRead {0};  // written by the consumer
    std::atomic<int> mWrite {0}; // written by the producer
    std::atomic<uint32_t> mDropped {0};

    std::unique_ptr<unsigned char[]> mBytes;
    uint64_t mBytesSize = 0;
    uint64_t mBytesWrite = 0;            // producer only
    std::atomic<uint64_t> mBytesRead {0}; // written by the consumer
};
