/*
 * Keeps copies of MIDI messages in memory, in order, and replays them to another queue or stores
 * them as one block. The block is "MIDI", a 4-byte total, then a 4-byte length and the bytes for
 * each message; cable numbers are not part of it. One recursive mutex guards the list, so methods
 * may call each other, and a target may call back on the same thread, while it is held.
 */
#include "plugin/model/MidiMemoryQueue.h"

#include "plugin/util/DebugLog.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned long kHeaderSize = 8;
constexpr unsigned long kItemHeaderSize = 4;
// A length with any of its top ten bits set was written little-endian.
constexpr uint32_t kLargestBigEndianLength = 4194303;

void writeU32BE(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Accepts both byte orders: 00 00 00 05 reads as 5 directly, while 05 00 00 00 gives 83886080,
// above the limit, and is read again from the other end as 5.
uint32_t readLength(const unsigned char* p)
{
    const uint32_t big = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if (big <= kLargestBigEndianLength)
        return big;
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

} // namespace

CMidiMemoryQueue::~CMidiMemoryQueue()
{
    clear();
}

void CMidiMemoryQueue::SendMidiEvent(const unsigned char* bytes, unsigned long length, long, int cable)
{
    if (!bytes && length)
        return;
    // At least one byte is allocated, so an empty message still has a non-null pointer and getItem
    // can return null for a missing item alone. Copying before the lock is taken keeps the locked
    // part short.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[length ? length : 1]);
    if (length)
        memcpy(copy.get(), bytes, length);
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mItems.push_back(Item {std::move(copy), length, cable == -1 ? 2 : cable});
}

int CMidiMemoryQueue::size() const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return static_cast<int>(mItems.size());
}

// The caller must hold mLock and keep it while using the returned pointer, which leads into the
// list itself.
const CMidiMemoryQueue::Item* CMidiMemoryQueue::itemAt(int n) const
{
    if (n < 0 || static_cast<size_t>(n) >= mItems.size())
        return nullptr;
    return &mItems[static_cast<size_t>(n)];
}

// The bytes stay owned by the queue, and the lock ends with this call: the pointer is good until
// that item is removed or the queue cleared.
const unsigned char* CMidiMemoryQueue::getItem(int n) const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    const Item* item = itemAt(n);
    return item ? item->bytes.get() : nullptr;
}

unsigned long CMidiMemoryQueue::getItemSize(int n) const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    const Item* item = itemAt(n);
    return item ? item->length : 0;
}

// The size writeBlob needs to fit everything: messages of 3 and 5 bytes take 8 + 7 + 9 = 24, where
// getDataSize gives 8.
unsigned long CMidiMemoryQueue::getBlobSize() const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    unsigned long size = kHeaderSize;
    for (const Item& item : mItems)
        size += kItemHeaderSize + item.length;
    return size;
}

unsigned long CMidiMemoryQueue::getDataSize() const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    unsigned long size = 0;
    for (const Item& item : mItems)
        size += item.length;
    return size;
}

void CMidiMemoryQueue::SendItemsToMidiQueue(CMidiQueue* target, int cable)
{
    if (!target)
        return;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // Only the items present now: a target that appends to this queue does
    // not make the walk endless, one that removes items shortens it.
    const size_t count = mItems.size();
    for (size_t i = 0; i < count && i < mItems.size(); ++i) {
        const Item& item = mItems[i];
        target->SendMidiEvent(item.bytes.get(), item.length, 0, cable == -1 ? item.cable : cable);
    }
}

bool CMidiMemoryQueue::SendFirstItemToMidiQueueAndRemoveIt(CMidiQueue* target, int cable)
{
    Item item;
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        if (mItems.empty())
            return false;
        // The item is moved out under the lock and sent after it is released, so a slow target
        // does not block other threads. The local item keeps the bytes alive during the call;
        // without a target the message is discarded and the result is still true.
        item = std::move(mItems.front());
        mItems.pop_front();
    }
    if (target)
        target->SendMidiEvent(item.bytes.get(), item.length, -1, cable == -1 ? item.cable : cable);
    return true;
}

void CMidiMemoryQueue::removeItem(int n)
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!itemAt(n)) {
        debug("CMidiMemoryQueue::removeItem(): no item %d (size %zu)\n", n, mItems.size());
        return;
    }
    mItems.erase(mItems.begin() + n);
}

void CMidiMemoryQueue::clear()
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mItems.clear();
}

int CMidiMemoryQueue::writeBlob(unsigned char* buffer, unsigned long size) const
{
    if (!buffer || size < kHeaderSize)
        return -1;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    memcpy(buffer, "MIDI", 4);
    const unsigned long room = size - kHeaderSize;
    unsigned long written = 0;
    int count = 0;
    for (const Item& item : mItems) {
        // Split into two tests so the unsigned subtraction cannot wrap. With size 20 the room is
        // 12; a 3-byte message takes 7 and leaves 5, then a 2-byte message passes the first test
        // but fails the second, as 4 > 3. Writing ends there even if a later message would fit, so
        // the block holds an unbroken run from the front.
        if (item.length > room - written || kItemHeaderSize > room - written - item.length) {
            debug("CMidiMemoryQueue::writeBlob(): no space left for items (maxsize:=%ld, byteswritten=%ld)",
                  static_cast<long>(room), static_cast<long>(written));
            break;
        }
        unsigned char* out = buffer + kHeaderSize + written;
        writeU32BE(out, static_cast<uint32_t>(item.length));
        if (item.length)
            memcpy(out + kItemHeaderSize, item.bytes.get(), item.length);
        written += kItemHeaderSize + item.length;
        ++count;
    }
    // Known only after the loop; it counts item headers and bytes but not the 8 bytes of the
    // block's own header.
    writeU32BE(buffer + 4, static_cast<uint32_t>(written));
    return count;
}

bool CMidiMemoryQueue::readBlob(const unsigned char* buffer, unsigned long size)
{
    // The old contents go before any check, so a refused block leaves the queue empty.
    clear();
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!buffer || size < kHeaderSize || memcmp(buffer, "MIDI", 4) != 0)
        return false;
    // Held in 64 bits so that adding the header size cannot wrap. Bytes beyond the stated total
    // are ignored.
    const uint64_t total = readLength(buffer + 4);
    if (size < total + kHeaderSize)
        return false;
    const unsigned char* p = buffer + kHeaderSize;
    uint64_t remaining = total;
    while (remaining > 0) {
        if (remaining < kItemHeaderSize)
            return false;
        const uint32_t n = readLength(p);
        // The test above ensures that at least 4 bytes remain, so the subtraction cannot wrap.
        // Messages read before a bad length stay in the queue although the result is false.
        if (n > remaining - kItemHeaderSize)
            return false;
        SendMidiEvent(p + kItemHeaderSize, n, 0, 2);
        p += kItemHeaderSize + n;
        remaining -= kItemHeaderSize + n;
    }
    return true;
}
