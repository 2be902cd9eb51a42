/*
 * Implements lock-free rings for MIDI bytes in memory that two sides share. In a ByteQueue the
 * data is copied first, then the side's own index moves, and the count changes last, so the peer
 * counts bytes only once they are in place. MidiIO uses the count of each element in a similar
 * way: putFrame sets it after filling a free element, and get zeroes it after copying one out.
 * Indices are reduced modulo the capacity when read, so a stray value still lands inside the
 * array.
 */
#include "drivers/kernel/driver/MidiSharedBlock.h"

#include "platform/system/HostClock.h"

#include <cstring>

TALVO_KERNEL_BEGIN

namespace {
template <class T> T load(const T& v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
template <class T> void store(T& v, T value) { __atomic_store_n(&v, value, __ATOMIC_RELEASE); }
} // namespace

template <uint32_t C, class Index> void ByteQueue<C, Index>::init()
{
    initNoMemSet();
    std::memset(data, 0, C);
}

template <uint32_t C, class Index> void ByteQueue<C, Index>::initNoMemSet()
{
    store(count, 0u);
    store(writeIndex, Index(0));
    store(readIndex, Index(0));
}

template <uint32_t C, class Index> uint32_t ByteQueue<C, Index>::put(const char* src, uint32_t n)
{
    uint32_t stored = 0;
    while (stored < n && src) {
        const uint32_t held = load(count);
        // Stopping at counts above C as well keeps C - held below from wrapping to a huge value.
        if (held >= C)
            break;
        const uint32_t at = uint32_t(load(writeIndex)) % C;
        // A chunk ends at the array's end or when the room runs out: with C 256, index 250 and 10
        // bytes held, a put of 20 copies 6 bytes, then 14 from index 0.
        uint32_t chunk = C - at < C - held ? C - at : C - held;
        if (chunk > n - stored)
            chunk = n - stored;
        std::memcpy(data + at, src + stored, chunk);
        store(writeIndex, Index((at + chunk) % C));
        __atomic_fetch_add(&count, chunk, __ATOMIC_ACQ_REL);
        stored += chunk;
    }
    return stored;
}

template <uint32_t C, class Index> uint32_t ByteQueue<C, Index>::get(char* dst, uint32_t n)
{
    uint32_t taken = 0;
    while (taken < n && dst) {
        uint32_t held = load(count);
        if (held == 0)
            break;
        if (held > C) {
            // A peer wrote a count no ring can hold: the bytes cannot be
            // trusted, so the queue starts over empty.
            if (__atomic_compare_exchange_n(&count, &held, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                store(readIndex, load(writeIndex));
            break;
        }
        const uint32_t at = uint32_t(load(readIndex)) % C;
        uint32_t chunk = C - at < held ? C - at : held;
        if (chunk > n - taken)
            chunk = n - taken;
        std::memcpy(dst + taken, data + at, chunk);
        store(readIndex, Index((at + chunk) % C));
        __atomic_fetch_sub(&count, chunk, __ATOMIC_ACQ_REL);
        taken += chunk;
    }
    return taken;
}

template struct ByteQueue<65536, uint16_t>;
template struct ByteQueue<256, uint8_t>;

void MidiIO::init()
{
    std::memset(elements, 0, sizeof(elements));
    store(readIndex, 0u);
    store(writeIndex, 0u);
}

void MidiIO::close(const char*) {}

bool MidiIO::readyForRead() const
{
    const uint32_t r = load(readIndex) % kElements;
    // Equal indices mean an empty or a full ring; the count of the reader's element tells which.
    return r != load(writeIndex) % kElements || load(elements[r].count) != 0;
}

bool MidiIO::get(MidiIOElement* out)
{
    if (!out || !readyForRead())
        return false;
    const uint32_t r = load(readIndex) % kElements;
    MidiIOElement& e = elements[r];
    out->hostTime = e.hostTime;
    // Read once into a local, so the value checked against 8 is the value handed out even if the
    // shared field changes.
    uint32_t n = load(e.count);
    out->count = n > 8 ? 8 : n;
    std::memcpy(out->data, e.data, sizeof(e.data));
    // Zero frees the element for putFrame, so it is stored only after the data has been copied
    // out.
    store(e.count, 0u);
    store(readIndex, (r + 1) % kElements);
    return true;
}

uint32_t MidiIO::putFrame(const uint8_t* bytes, int n)
{
    if (!bytes)
        return 0;
    uint32_t stored = 0;
    int i = 0;
    while (i < n) {
        uint8_t frame[8];
        uint32_t kept = 0;
        // Fillers are squeezed out before framing: FD 90 FD 3C becomes one frame 90 3C, and 10
        // data bytes become frames of 8 and 2.
        for (; i < n && kept < 8; ++i)
            if (bytes[i] != kMidiFiller)
                frame[kept++] = bytes[i];
        // Only fillers were left, so i has reached n and the loop ends without storing an empty
        // frame.
        if (kept == 0)
            continue;
        const uint32_t w = load(writeIndex) % kElements;
        MidiIOElement& e = elements[w];
        // Full: the element still holds the oldest unread frame, where the
        // reader goes on. Overwriting it would hand the newest frame out
        // first; the new bytes are dropped instead, the order kept.
        if (load(e.count) != 0)
            break;
        // Bytes past kept remain from an older frame, so a reader must go by the count.
        std::memcpy(e.data, frame, kept);
        e.hostTime = mach_absolute_time();
        store(e.count, kept);
        store(writeIndex, (w + 1) % kElements);
        stored += kept;
    }
    return stored;
}

bool MidiIO::putByte(uint8_t b)
{
    if (b == kMidiFiller)
        return false;
    return putFrame(&b, 1) == 1;
}

TALVO_KERNEL_END
