/*
 * Keeps byte buffers in one of two stores: a vector inside the object, or a block from a
 * CFAllocator that the object retains until it is destroyed. A non-null allocator field tells
 * which, and Data() and Size() hide the difference from readers. Mutable data is in the vector, so
 * the editing functions work on it directly once AsMutable has let the reference through. Where
 * AsData or AsMutable gives null, the public functions return null or zero, or do nothing.
 */
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFAllocator.h"
#include "platform/corefoundation/CFObject.h"

#include <algorithm>
#include <cstdio>
#include <vector>

using platform::cf::Object;

namespace {
CFTypeID DataType()
{
    static const CFTypeID type = platform::cf::RegisterType("CFData");
    return type;
}
} // namespace

struct __CFData final : Object {
    __CFData(const UInt8* data, CFIndex length, bool isMutable)
        : Object(DataType()), bytes(data, data + length), mutableData(isMutable)
    {
    }
    // Immutable bytes in storage from an allocator of the caller's (retained
    // with it, given back to it at the end).
    __CFData(CFAllocatorRef owner, UInt8* held, CFIndex length)
        : Object(DataType()), mutableData(false), storage(held), storageLength(size_t(length)), allocator(owner)
    {
        // The destructor needs the allocator to give the storage back, so it must live at least as
        // long as this object.
        CFRetain(allocator);
    }
    ~__CFData() override
    {
        // The storage goes back first, since the release may drop the last reference to the
        // allocator.
        if (allocator) {
            CFAllocatorDeallocate(allocator, storage);
            CFRelease(allocator);
        }
    }
    const UInt8* Data() const { return allocator ? storage : bytes.data(); }
    size_t Size() const { return allocator ? storageLength : bytes.size(); }
    std::vector<UInt8> bytes; // the process heap's (mutable data always)
    bool mutableData;
    UInt8* storage = nullptr;
    size_t storageLength = 0;
    CFAllocatorRef allocator = nullptr;

    bool Equal(const Object& other) const override
    {
        const auto& o = static_cast<const __CFData&>(other);
        // Sizes are compared first, so the byte comparison cannot run past the shorter buffer.
        // Mutability and kind of storage play no part.
        return Size() == o.Size() && std::equal(Data(), Data() + Size(), o.Data());
    }
    // Hashes at most the first 80 bytes and mixes in the size. Equal data gets equal hashes, while
    // two 100-byte buffers that differ only at byte 90 collide and are left to Equal.
    CFHashCode Hash() const override { return platform::cf::HashBytes(Data(), std::min<size_t>(Size(), 80)) ^ Size(); }
    std::string Describe() const override
    {
        std::string text = "<";
        char hex[3];
        for (size_t i = 0; i < Size(); ++i) {
            // A space goes before every fourth byte except the first: 01 02 03 04 05 gives
            // "<01020304 05>".
            if (i && i % 4 == 0)
                text.push_back(' ');
            std::snprintf(hex, sizeof hex, "%02x", Data()[i]);
            text += hex;
        }
        return text + ">";
    }
};

namespace {
__CFData* AsData(CFDataRef d) { return platform::cf::Cast<__CFData>(d, DataType()); }
__CFData* AsMutable(CFMutableDataRef d)
{
    auto* data = AsData(d);
    // Also keeps the editing functions away from allocator storage, where the vector is empty.
    return data && data->mutableData ? data : nullptr;
}
} // namespace

extern "C" {

CFTypeID CFDataGetTypeID(void) { return DataType(); }

CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length)
{
    // Null bytes are accepted only with length 0, which makes empty data.
    if (length < 0 || (!bytes && length))
        return nullptr;
    // An allocator of the caller's (or the thread's default) gives the
    // storage first; the bytes are copied into it.
    const CFAllocatorRef owner = allocator ? allocator : CFAllocatorGetDefault();
    if (!owner)
        return new __CFData(bytes, length, false);
    // Empty data still asks for one byte, so a null result can only mean that the allocation
    // failed.
    auto* storage = static_cast<UInt8*>(CFAllocatorAllocate(owner, length > 0 ? length : 1, 0));
    if (!storage)
        return nullptr;
    if (length)
        std::copy_n(bytes, length, storage);
    // The new object takes over the storage and frees it through the same allocator.
    return new __CFData(owner, storage, length);
}

CFDataRef CFDataCreateCopy(CFAllocatorRef allocator, CFDataRef data)
{
    auto* d = AsData(data);
    return d ? CFDataCreate(allocator, d->Data(), CFIndex(d->Size())) : nullptr;
}

// Allocator and capacity are both ignored: the vector grows as needed.
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex) { return new __CFData(nullptr, 0, true); }

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef data)
{
    auto* d = AsData(data);
    return d ? new __CFData(d->Data(), CFIndex(d->Size()), true) : nullptr;
}

CFIndex CFDataGetLength(CFDataRef data)
{
    auto* d = AsData(data);
    return d ? CFIndex(d->Size()) : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef data)
{
    auto* d = AsData(data);
    return d ? d->Data() : nullptr;
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data)
{
    auto* d = AsMutable(data);
    // The pointer lasts only until an append or a length change, either of which may move the
    // vector's storage.
    return d ? d->bytes.data() : nullptr;
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer)
{
    auto* d = AsData(data);
    // Negative values are ruled out before the casts, which would turn them into huge sizes. With
    // 10 bytes, location 8 and length 2 ends at 10 and is copied; length 3 ends at 11 and is not.
    if (!d || !buffer || range.location < 0 || range.length < 0 ||
        size_t(range.location) + size_t(range.length) > d->Size())
        return;
    std::copy_n(d->Data() + range.location, range.length, buffer);
}

void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length)
{
    auto* d = AsMutable(data);
    if (d && bytes && length > 0)
        d->bytes.insert(d->bytes.end(), bytes, bytes + length);
}

void CFDataSetLength(CFMutableDataRef data, CFIndex length)
{
    auto* d = AsMutable(data);
    if (d && length >= 0)
        d->bytes.resize(size_t(length), 0);
}

} // extern "C"
