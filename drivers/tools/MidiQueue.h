#pragma once
// A byte ring for MIDI data in memory shared by two parties (the kernel
// driver and its client): one writer that never waits and overwrites the
// oldest unread bytes when full, one reader. Each header word is read and
// written atomically. Positions and sizes are checked on every call, so a
// peer that wrote nonsense never makes this side write or read outside the
// ring.
#include "drivers/tools/DriverBuild.h"

#include <cstddef>
#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

#pragma pack(push, 4)
struct MidiQueue {
    uint32_t mWritePos; // where the next byte is written
    uint32_t mReadPos;  // where the next byte is read
    uint32_t mUsed;     // unread bytes
    uint32_t mSize;     // ring size, kMinSize..kMaxSize
    char mData[];       // the ring bytes, mSize of them

    static constexpr unsigned kHeaderSize = 16;
    static constexpr unsigned kMinSize = 16;
    static constexpr unsigned kMaxSize = 32768;

    // Needs memory of kHeaderSize + size bytes. False for sizes outside
    // kMinSize..kMaxSize (the memory is then untouched).
    [[nodiscard]] bool init(unsigned size);
    // Writes n bytes (a null src moves the positions only); returns how many
    // found free room.
    [[nodiscard]] int put(const char* src, int n);
    // Takes up to n bytes into dst, or drops them when dst is null.
    int get(char* dst, int n);
    // used = unread bytes, free = the rest; returns free.
    int getLength(int& used, int& free) const;

    // The same for a queue whose memory holds fewer than
    // kHeaderSize + kMaxSize bytes: areaBytes is the memory's size.
    [[nodiscard]] int put(const char* src, int n, unsigned areaBytes);
    int get(char* dst, int n, unsigned areaBytes);
    // Checks the header against the memory's size; logs what is wrong.
    bool check(unsigned areaBytes) const;
};
#pragma pack(pop)

static_assert(sizeof(MidiQueue) == 16);
static_assert(offsetof(MidiQueue, mWritePos) == 0);
static_assert(offsetof(MidiQueue, mReadPos) == 4);
static_assert(offsetof(MidiQueue, mUsed) == 8);
static_assert(offsetof(MidiQueue, mSize) == 12);
static_assert(offsetof(MidiQueue, mData) == 16);

TALVO_DRIVER_END
