#pragma once
// A one-way byte channel between two processes through a named segment,
// handed over chunk by chunk between one writer and one reader. Two named
// signals order the turns: name + ".Source" (the data area is free for the
// writer) and name + ".Sink" (a chunk is ready for the reader).
//
// Every wait of a side ends when its signal comes, or when the conduit is
// over: closed (either side's Abort or end), or the other side came and is
// attached no more (its process ended without closing: killed). A side that
// never came is waited for; a live side, however slow, too. The table of
// every wait of the inter-process layer and its tests is in NamedServer.h.
#include "framework/ipc/ConduitSegment.h"
#include "framework/ipc/SharedMemory.h"
#include "framework/ipc/Signal.h"
#include "framework/text/FixedString.h"

#include <cstddef>
#include <memory>

namespace Morvex::Threading::IPC {

class MemoryConduit {
public:
    MemoryConduit(const char* name, bool writer, size_t capacity);
    // Marks the conduit dead and wakes the other side.
    virtual ~MemoryConduit();
    MemoryConduit(const MemoryConduit&) = delete;
    MemoryConduit& operator=(const MemoryConduit&) = delete;

    // Sends the bytes in chunks of at most the capacity; false once the
    // other side is gone.
    [[nodiscard]] bool Write(const void* bytes, size_t length);
    // Takes at most `length` bytes of the current chunk (waiting for one when
    // none is in hand; a read of 0 bytes waits and keeps the chunk); 0 on the
    // writing side and once the conduit is dead and drained.
    [[nodiscard]] size_t Read(void* buffer, size_t length);
    // Unread bytes of the current chunk on the reading side.
    size_t BytesAvailable() const;
    // Marks the conduit dead and wakes a writer waiting for the data area.
    void Abort();
    // The segment and both signals are there, and this side was admitted:
    // a conduit has one writer and one reader, and a side of a kind that
    // came already is refused (logged).
    bool IsOkay() const;
    // The other side came and is still there: attached, and not closed.
    bool HasPeer() const;

private:
    void StartOnce();
    // Waits for `signal` unless the conduit is over (the rule above); false
    // when it is over, which marks it closed.
    [[nodiscard]] bool Await(Signal& signal, const char* step);
    [[nodiscard]] bool IsOver();
    void MarkClosed();
    uint8_t MySide() const;
    uint8_t OtherSide() const;
    // The current chunk's fill as the writer gave it, never beyond this
    // side's data area (a larger claim is logged once and cut).
    uint64_t ChunkFill();

    ConduitSegment mSegment;
    std::unique_ptr<SharedMemory> mShared;
    std::unique_ptr<Signal> mSource;
    std::unique_ptr<Signal> mSink;
    bool mReader;
    bool mNeedsStart = true;
    bool mHaveChunk = false; // the reader has taken Sink for the current chunk
    bool mOverfillLogged = false;
    bool mAdmitted = false;
    bool mPeerEnded = false; // the other side's process ended without closing
    size_t mCapacity;
    Char::FixedString<255> mName;
    // The data area of the attached segment: the capacity its creator gave,
    // which a writer may have made larger than this side's own.
    size_t mDataSize = 0;
};

} // namespace Morvex::Threading::IPC
