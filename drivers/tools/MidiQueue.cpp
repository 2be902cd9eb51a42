#include "drivers/tools/MidiQueue.h"

#include "platform/system/Log.h"

#include <cstring>
#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace {

uint32_t Load(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }
void Store(uint32_t& word, uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_RELEASE); }

// Adds delta to the count, kept within 0..size, without losing the other
// party's concurrent change.
void AddToCount(uint32_t& used, int64_t delta, uint32_t size)
{
    uint32_t old = Load(used);
    for (;;) {
        int64_t next = int64_t(old) + delta;
        next = next < 0 ? 0 : (next > int64_t(size) ? int64_t(size) : next);
        if (__atomic_compare_exchange_n(&used, &old, uint32_t(next), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return;
    }
}

// A consistent, checked view of the header: every position below the size,
// the count at most the size, the size within what the memory holds.
struct Header {
    uint32_t size = 0, writePos = 0, readPos = 0, used = 0;
    [[nodiscard]] bool Read(const MidiQueue& q, unsigned areaBytes)
    {
        // The order pairs with the order of the stores: the writer stores the
        // count before its position, the reader its position before the
        // count. So a count read here is never newer than the write position
        // read before it, and the read position read after it is at least as
        // new as the count: the writer never takes a count the reader has
        // already lowered for an old read position (which would look like an
        // overrun and hand the reader stale bytes).
        size = Load(q.mSize);
        writePos = Load(q.mWritePos);
        used = Load(q.mUsed);
        readPos = Load(q.mReadPos);
        unsigned limit = areaBytes > MidiQueue::kHeaderSize ? areaBytes - MidiQueue::kHeaderSize : 0;
        return size >= MidiQueue::kMinSize && size <= MidiQueue::kMaxSize && size <= limit && writePos < size &&
               readPos < size && used <= size;
    }
};

constexpr unsigned kFullArea = MidiQueue::kHeaderSize + MidiQueue::kMaxSize;

void LogOverrun([[maybe_unused]] const char* text, [[maybe_unused]] uint32_t size)
{
#if defined(TALVO_BUILD_KERNEL)
    platform::log::Writef(platform::log::Channel::Kernel, LOG_WARNING, "USB: %s %d\n", text, int(size));
#endif
}

} // namespace

bool MidiQueue::init(unsigned size)
{
    if (size < kMinSize || size > kMaxSize)
        return false;
    std::memset(mData, 0, size);
    Store(mWritePos, 0);
    Store(mReadPos, 0);
    Store(mUsed, 0);
    Store(mSize, size);
    return true;
}

int MidiQueue::put(const char* src, int n) { return put(src, n, kFullArea); }

int MidiQueue::get(char* dst, int n) { return get(dst, n, kFullArea); }

int MidiQueue::put(const char* src, int n, unsigned areaBytes)
{
    Header h;
    if (n <= 0 || !h.Read(*this, areaBytes))
        return 0;
    int counted = 0;
    bool overwritten = false;
    uint32_t added = 0;
    unsigned remaining = unsigned(n);
    // Steps of at most the room up to the end of the ring; a put longer than
    // the ring goes round it as often as needed and keeps its last bytes.
    while (remaining > 0) {
        unsigned k = h.size - h.writePos;
        if (k > remaining)
            k = remaining;
        if (src) {
            std::memcpy(mData + h.writePos, src, k);
            src += k;
        }
        uint32_t free = h.size - h.used;
        uint32_t oldWrite = h.writePos;
        h.writePos += k;
        if (h.used > 0 && h.readPos > oldWrite && h.readPos < h.writePos) {
            h.readPos = h.writePos; // the oldest bytes were overwritten
            h.used = h.size;
            overwritten = true;
            LogOverrun("MIDI BUFFER Overrun #1!!!!!!!!!!!!!!!!!!", h.size);
        } else if (h.used + k > h.size) {
            h.readPos = h.writePos;
            h.used = h.size;
            overwritten = true;
            LogOverrun("MIDI BUFFER Overrun #2!!!!!!!!!!!!!!!!!!", h.size);
        } else {
            h.used += k;
            added += k;
        }
        counted += int(k < free ? k : free);
        remaining -= k;
        if (h.writePos == h.size) {
            h.writePos = 0;
            if (h.readPos == h.size)
                h.readPos = 0;
        }
    }
    if (overwritten) {
        Store(mReadPos, h.readPos);
        Store(mUsed, h.size);
    } else {
        AddToCount(mUsed, added, h.size);
    }
    Store(mWritePos, h.writePos);
    return counted;
}

int MidiQueue::get(char* dst, int n, unsigned areaBytes)
{
    Header h;
    if (n <= 0 || !h.Read(*this, areaBytes))
        return 0;
    unsigned want = unsigned(n);
    unsigned taken = 0;
    auto take = [&](unsigned count) {
        if (dst)
            std::memcpy(dst + taken, mData + h.readPos, count);
        taken += count;
        h.readPos += count;
        if (h.readPos == h.size)
            h.readPos = 0;
        h.used = h.used > count ? h.used - count : 0;
    };
    if (h.used > 0 && (h.readPos > h.writePos || h.used == h.size)) {
        unsigned tail = h.size - h.readPos;
        if (tail < want) { // the unread bytes wrap: the tail first
            take(tail);
            want -= tail;
        } else {
            take(want);
            want = 0;
        }
    }
    if (want > 0 && h.writePos >= h.readPos) {
        unsigned avail = h.writePos - h.readPos;
        take(avail < want ? avail : want);
    }
    Store(mReadPos, h.readPos);
    AddToCount(mUsed, -int64_t(taken), h.size);
    return int(taken);
}

int MidiQueue::getLength(int& used, int& free) const
{
    uint32_t size = Load(mSize);
    uint32_t u = Load(mUsed);
    if (u > size)
        u = size;
    used = int(u);
    free = int(size - u);
    return free;
}

bool MidiQueue::check(unsigned areaBytes) const
{
    Header h;
    if (h.Read(*this, areaBytes))
        return true;
    platform::log::Writef(
#if defined(TALVO_BUILD_KERNEL)
        platform::log::Channel::Kernel,
#else
        platform::log::Channel::System,
#endif
        LOG_WARNING, "MidiQueue: damaged header (size %u, write %u, read %u, used %u) in %u bytes\n", h.size,
        h.writePos, h.readPos, h.used, areaBytes);
    return false;
}

TALVO_DRIVER_END
