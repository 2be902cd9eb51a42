#include "framework/ipc/MemoryConduit.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <cstring>
#include <syslog.h>

namespace Morvex::Threading::IPC {

MemoryConduit::MemoryConduit(const char* name, bool writer, size_t capacity)
    : mReader(!writer), mCapacity(capacity), mName(name)
{
    mShared = std::make_unique<SharedMemory>(name, capacity + sizeof(ConduitHeader));
    mSegment = ConduitSegment(mShared->GetMemory());
    if (mSegment.Exists() && mShared->GetSize() >= sizeof(ConduitHeader))
        mDataSize = mShared->GetSize() - sizeof(ConduitHeader);
    if (mSegment.Exists()) {
        uint8_t before = mSegment.Sides();
        if (mShared->IsFirstInstance()) {
            mSegment.SetAlive(true);
            mSegment.SetFill(0);
            // A segment taken over from a side that ended without closing
            // keeps its sides: they start afresh while nobody else is
            // attached (a side that comes meanwhile changes the byte first).
            if (mShared->Attachments() == 1 && mSegment.ReplaceSides(before, MySide()))
                before = 0;
            else
                before = mSegment.AddSides(MySide());
        } else {
            before = mSegment.AddSides(MySide());
        }
        mAdmitted = (before & MySide()) == 0;
        if (!mAdmitted)
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "MemoryConduit %s: has a %s already; refused",
                                  name, writer ? "writer" : "reader");
    }
    Char::FixedString<1000> signal(name);
    signal += ".Source";
    mSource = std::make_unique<Signal>(signal);
    signal = name;
    signal += ".Sink";
    mSink = std::make_unique<Signal>(signal);
    if (writer && mAdmitted) {
        mSegment.SetFill(0);
        mSegment.SetCapacity(capacity);
        mSegment.SetReadPos(0);
    }
}

MemoryConduit::~MemoryConduit()
{
    if (!mAdmitted)
        return; // a refused side leaves the conduit to the sides it has
    MarkClosed();
    if (mReader)
        platform::log::LogIfFailed(mSource->Set(), "MemoryConduit: waking the writer");
    else
        platform::log::LogIfFailed(mSink->Set(), "MemoryConduit: waking the reader");
}

uint8_t MemoryConduit::MySide() const { return mReader ? kReaderCame : kWriterCame; }

uint8_t MemoryConduit::OtherSide() const { return mReader ? kWriterCame : kReaderCame; }

bool MemoryConduit::IsOkay() const
{
    return mSegment.Exists() && mAdmitted && mSource->IsOkay() && mSink->IsOkay();
}

bool MemoryConduit::HasPeer() const
{
    if (!IsOkay())
        return false;
    const uint8_t sides = mSegment.Sides();
    return (sides & kClosed) == 0 && (sides & OtherSide()) != 0 && mShared->Attachments() >= 2;
}

void MemoryConduit::MarkClosed()
{
    if (!mSegment.Exists())
        return;
    mSegment.SetAlive(false);
    (void)mSegment.AddSides(kClosed);
}

bool MemoryConduit::IsOver()
{
    const uint8_t sides = mSegment.Sides();
    if (sides & kClosed)
        return true;
    // Both came, and one of them is attached no more: its process ended.
    constexpr uint8_t kBoth = kWriterCame | kReaderCame;
    if ((sides & kBoth) == kBoth && mShared->Attachments() < 2) {
        mPeerEnded = true;
        return true;
    }
    return false;
}

bool MemoryConduit::Await(Signal& signal, const char* step)
{
    switch (signal.WaitUnless([this] { return IsOver(); })) {
    case Signal::WaitEnd::Set:
        return true;
    case Signal::WaitEnd::Failed:
        // Gone on past, as ever: the step is logged.
        platform::log::LogIfFailed(false, step);
        return true;
    case Signal::WaitEnd::GaveUp:
        break;
    }
    MarkClosed();
    if (mPeerEnded) {
        mPeerEnded = false; // said once
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "MemoryConduit %s: the other side ended without closing; closed",
                              static_cast<const char*>(mName));
    }
    return false;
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
        // A reader that is gone shows again in the first chunk's wait.
        (void)Await(*mSource, "MemoryConduit: waiting for the reader to start");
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
        if (!Await(*mSource, "MemoryConduit: waiting for the data area")) {
            result = false;
            break;
        }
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
        // Over: what the writer handed over whole before it went is still
        // read (its fill is set after its bytes), then nothing.
        if (Await(*mSink, "MemoryConduit: waiting for a chunk")) {
            platform::log::LogIfFailed(mSink->Reset(), "MemoryConduit: taking the chunk");
            mHaveChunk = true;
        }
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
    if (!mSource->IsOkay() || !mAdmitted)
        return;
    MarkClosed();
    platform::log::LogIfFailed(mSource->Set(), "MemoryConduit: waking the writer");
}

} // namespace Morvex::Threading::IPC
