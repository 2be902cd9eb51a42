#include "platform/corefoundation/CFData.h"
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
    std::vector<UInt8> bytes;
    bool mutableData;

    bool Equal(const Object& other) const override { return bytes == static_cast<const __CFData&>(other).bytes; }
    CFHashCode Hash() const override { return platform::cf::HashBytes(bytes.data(), std::min<size_t>(bytes.size(), 80)) ^ bytes.size(); }
    std::string Describe() const override
    {
        std::string text = "<";
        char hex[3];
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i && i % 4 == 0)
                text.push_back(' ');
            std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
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
    return data && data->mutableData ? data : nullptr;
}
} // namespace

extern "C" {

CFTypeID CFDataGetTypeID(void) { return DataType(); }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length)
{
    if (length < 0 || (!bytes && length))
        return nullptr;
    return new __CFData(bytes, length, false);
}

CFDataRef CFDataCreateCopy(CFAllocatorRef allocator, CFDataRef data)
{
    auto* d = AsData(data);
    return d ? CFDataCreate(allocator, d->bytes.data(), CFIndex(d->bytes.size())) : nullptr;
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex) { return new __CFData(nullptr, 0, true); }

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef data)
{
    auto* d = AsData(data);
    return d ? new __CFData(d->bytes.data(), CFIndex(d->bytes.size()), true) : nullptr;
}

CFIndex CFDataGetLength(CFDataRef data)
{
    auto* d = AsData(data);
    return d ? CFIndex(d->bytes.size()) : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef data)
{
    auto* d = AsData(data);
    return d ? d->bytes.data() : nullptr;
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data)
{
    auto* d = AsMutable(data);
    return d ? d->bytes.data() : nullptr;
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer)
{
    auto* d = AsData(data);
    if (!d || !buffer || range.location < 0 || range.length < 0 ||
        size_t(range.location) + size_t(range.length) > d->bytes.size())
        return;
    std::copy_n(d->bytes.data() + range.location, range.length, buffer);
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
