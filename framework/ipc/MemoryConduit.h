#pragma once
// A one-way byte channel between two processes through a named segment,
// handed over chunk by chunk between one writer and one reader. Two named
// signals order the turns: name + ".Source" (the data area is free for the
// writer) and name + ".Sink" (a chunk is ready for the reader).
#include "framework/ipc/ConduitSegment.h"
#include "framework/ipc/SharedMemory.h"
#include "framework/ipc/Signal.h"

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
    bool IsOkay() const;

private:
    void StartOnce();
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
    size_t mCapacity;
    // The data area of the attached segment: the capacity its creator gave,
    // which a writer may have made larger than this side's own.
    size_t mDataSize = 0;
};

} // namespace Morvex::Threading::IPC
