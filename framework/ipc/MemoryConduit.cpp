#include "framework/ipc/MemoryConduit.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <cstring>
#include <syslog.h>

namespace Morvex::Threading::IPC {

MemoryConduit::MemoryConduit(const char* name, bool writer, size_t capacity)
    : mReader(!writer), mCapacity(capacity)
{
    mShared = std::make_unique<SharedMemory>(name, capacity + sizeof(ConduitHeader));
    mSegment = ConduitSegment(mShared->GetMemory());
    if (mSegment.Exists() && mShared->GetSize() >= sizeof(ConduitHeader))
        mDataSize = mShared->GetSize() - sizeof(ConduitHeader);
    if (mSegment.Exists() && mShared->IsFirstInstance()) {
        mSegment.SetAlive(true);
        mSegment.SetFill(0);
    }
    Char::FixedString<1000> signal(name);
    signal += ".Source";
    mSource = std::make_unique<Signal>(signal);
    signal = name;
    signal += ".Sink";
    mSink = std::make_unique<Signal>(signal);
    if (writer && mSegment.Exists()) {
        mSegment.SetFill(0);
        mSegment.SetCapacity(capacity);
        mSegment.SetReadPos(0);
    }
}

MemoryConduit::~MemoryConduit()
{
    if (mSegment.Exists())
        mSegment.SetAlive(false);
    if (mReader)
        platform::log::LogIfFailed(mSource->Set(), "MemoryConduit: waking the writer");
    else
        platform::log::LogIfFailed(mSink->Set(), "MemoryConduit: waking the reader");
}

bool MemoryConduit::IsOkay() const
{
    return mSegment.Exists() && mSource->IsOkay() && mSink->IsOkay();
}

void MemoryConduit::StartOnce()
{
    if (!mNeedsStart)
        return;
    mNeedsStart = false;
    if (mReader) {
        platform::log::LogIfFailed(mSource->Set(), "MemoryConduit: freeing the data area"); // the data area is free
    } else {
        platform::log::LogIfFailed(mSink->Reset(), "MemoryConduit: clearing the chunk signal");
        platform::log::LogIfFailed(mSource->Wait(), "MemoryConduit: waiting for the reader to start");
    }
}

bool MemoryConduit::Write(const void* bytes, size_t length)
{
    if (mReader || !IsOkay())
        return false;
    bool result = false;
    if (mNeedsStart) {
        StartOnce();
        result = true;
    }
    const auto* from = static_cast<const unsigned char*>(bytes);
    for (size_t written = 0; written < length;) {
        size_t chunk = std::min(mCapacity, length - written);
        platform::log::LogIfFailed(mSource->Wait(), "MemoryConduit: waiting for the data area");
        platform::log::LogIfFailed(mSource->Reset(), "MemoryConduit: taking the data area");
        if (!mSegment.Alive()) {
            result = false;
            break;
        }
        std::memcpy(mSegment.Data(), from + written, chunk);
        mSegment.SetFill(mSegment.Fill() + chunk);
        platform::log::LogIfFailed(mSink->Set(), "MemoryConduit: handing the chunk over");
        result = true;
        written += chunk;
    }
    return result;
}

size_t MemoryConduit::Read(void* buffer, size_t length)
{
    if (!mReader || !IsOkay())
        return 0;
    // A chunk is waited for once: a read that took none of its bytes keeps it
    // in hand, so the next read does not wait for a chunk that never comes.
    if (mNeedsStart || (!mHaveChunk && mSegment.Alive())) {
        StartOnce();
        platform::log::LogIfFailed(mSink->Wait(), "MemoryConduit: waiting for a chunk");
        platform::log::LogIfFailed(mSink->Reset(), "MemoryConduit: taking the chunk");
        mHaveChunk = true;
    }
    // A writer with a larger capacity than this side's (it made the
    // segment) sends chunks of its own size: all of each is taken, up to the
    // segment's data area.
    uint64_t fill = ChunkFill();
    uint64_t position = std::min<uint64_t>(mSegment.ReadPos(), fill);
    size_t copied = 0;
    if (mSegment.Alive() || fill != 0) {
        copied = size_t(std::min<uint64_t>(length, fill - position));
        std::memcpy(buffer, mSegment.Data() + position, copied);
        position += copied;
        mSegment.SetReadPos(position);
    }
    if (position == fill) {
        mHaveChunk = false;
        mSegment.SetReadPos(0);
        mSegment.SetFill(0);
        if (mSegment.Alive()) // the writer may send the next chunk
            platform::log::LogIfFailed(mSource->Set(), "MemoryConduit: freeing the data area");
    }
    return copied;
}

uint64_t MemoryConduit::ChunkFill()
{
    // The other process writes fill and position: never beyond the data area.
    const uint64_t fill = mSegment.Fill();
    if (fill <= mDataSize)
        return fill;
    if (!mOverfillLogged) {
        mOverfillLogged = true;
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "MemoryConduit: a chunk of %llu bytes claimed in a data area of %zu; cut\n",
                              static_cast<unsigned long long>(fill), mDataSize);
    }
    return mDataSize;
}

size_t MemoryConduit::BytesAvailable() const
{
    if (!mReader || !mSegment.Exists())
        return 0;
    uint64_t fill = std::min<uint64_t>(mSegment.Fill(), mDataSize);
    uint64_t position = std::min<uint64_t>(mSegment.ReadPos(), fill);
    return size_t(fill - position);
}

void MemoryConduit::Abort()
{
    if (!mSource->IsOkay())
        return;
    if (mSegment.Exists())
        mSegment.SetAlive(false);
    platform::log::LogIfFailed(mSource->Set(), "MemoryConduit: waking the writer");
}

} // namespace Morvex::Threading::IPC
