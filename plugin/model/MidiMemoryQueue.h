#pragma once
// A MIDI sink that keeps its messages in order and hands them on later, and
// that writes and reads its contents as a "MIDI" blob:
//   "MIDI", L (u32 big-endian), then per item its length (u32 big-endian)
//   and its bytes; L counts the item bytes. Cables are not stored.
// Every operation holds the queue's recursive lock, so a target may call back
// into the same queue.
#include "plugin/model/MidiQueue.h"

#include <deque>
#include <memory>
#include <mutex>

class CMidiMemoryQueue : public CMidiQueue {
public:
    CMidiMemoryQueue() = default;
    ~CMidiMemoryQueue() override;

    // Copies the message; cable -1 is stored as 2; the time is not kept.
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;

    int size() const;
    // Bytes of item n (still owned by the queue), null when there is none.
    const unsigned char* getItem(int n) const;
    unsigned long getItemSize(int n) const;
    unsigned long getBlobSize() const;
    unsigned long getDataSize() const;

    // Sends every item to the target with time 0 and the given cable (-1:
    // each item's own); the items stay.
    void SendItemsToMidiQueue(CMidiQueue* target, int cable);
    // Removes the first item and sends it with time -1; false when empty.
    [[nodiscard]] bool SendFirstItemToMidiQueueAndRemoveIt(CMidiQueue* target, int cable);
    void removeItem(int n);
    void clear();

    // Number of items written, -1 when the buffer cannot hold the header.
    int writeBlob(unsigned char* buffer, unsigned long size) const;
    // Replaces the contents with the blob's items; false for a damaged blob
    // (items read before the damage stay).
    [[nodiscard]] bool readBlob(const unsigned char* buffer, unsigned long size);

private:
    struct Item {
        std::unique_ptr<unsigned char[]> bytes;
        unsigned long length;
        int cable;
    };
    const Item* itemAt(int n) const;

    std::deque<Item> mItems;
    mutable std::recursive_mutex mLock;
};
