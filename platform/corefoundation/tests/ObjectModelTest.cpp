/*
 * Checks the rules the object types share, which are retain counts, equality, hashes, type ids and
 * the count of live objects, and then the number and data types. The ownership tests pass one
 * string through collections and watch its count rise and fall with them. The number tests store a
 * value in one width and read it in another. The data tests route storage through an allocator
 * that counts its calls, so that each allocation and its return can be matched.
 */
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CoreFoundation.h"

#include <cstdlib>
#include <cstring>
#include <thread>
#include <gtest/gtest.h>

namespace {

TEST(CFObjectModel, RetainReleaseCountsAndOwnershipByCollections)
{
    CFStringRef s = CFStringCreateWithCString(nullptr, "member", kCFStringEncodingUTF8);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1);

    // The count goes from 1 to 2 with the array and to 3 with the dictionary. Releasing the two
    // gives it back to 1, because a collection lets go of its members when it is destroyed.
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFMutableDictionaryRef dict =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(dict, CFSTR("key"), s);
    EXPECT_EQ(CFGetRetainCount(s), 3);
    CFRelease(array);
    CFRelease(dict);
    EXPECT_EQ(CFGetRetainCount(s), 1);

    // A collection without callbacks holds plain pointers.
    CFMutableArrayRef plain = CFArrayCreateMutable(nullptr, 0, nullptr);
    CFArrayAppendValue(plain, s);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(plain);
    CFRelease(s);
}

// The live-object count follows creation and the last release, through the
// references a collection holds; constants are not counted.
TEST(CFObjectModel, LiveObjectsCountWhatIsNotGivenBack)
{
    // Other objects may already be alive in the process, so the checks compare with this starting
    // figure and not with zero.
    const long before = platform::cf::LiveObjects();
    CFStringRef s = CFStringCreateWithCString(nullptr, "alive", kCFStringEncodingUTF8);
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, s);
    CFArrayAppendValue(array, kCFBooleanTrue);
    CFArrayAppendValue(array, CFSTR("a constant"));
    // The two are the string and the array.
    EXPECT_EQ(platform::cf::LiveObjects(), before + 2);
    CFRelease(s);
    EXPECT_EQ(platform::cf::LiveObjects(), before + 2) << "the array still holds the string";
    // Destroying the array also drops the last reference to the string, so the count falls by two
    // at once.
    CFRelease(array);
    EXPECT_EQ(platform::cf::LiveObjects(), before);
}

TEST(CFObjectModel, EqualityHashAndTypeAcrossTypes)
{
    // The same 7 in three representations. Numbers that compare equal must also hash equal, or a
    // dictionary could miss a key stored in another width.
    int32_t seven = 7;
    int64_t sevenWide = 7;
    double sevenReal = 7.0;
    CFNumberRef a = CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven);
    CFNumberRef b = CFNumberCreate(nullptr, kCFNumberSInt64Type, &sevenWide);
    CFNumberRef c = CFNumberCreate(nullptr, kCFNumberFloat64Type, &sevenReal);
    CFStringRef text = CFStringCreateWithCString(nullptr, "7", kCFStringEncodingASCII);
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_TRUE(CFEqual(a, c));
    EXPECT_EQ(CFHash(a), CFHash(b));
    EXPECT_EQ(CFHash(a), CFHash(c));
    // Type is part of equality: the string "7" does not equal the number 7, and a null second
    // argument gives false.
    EXPECT_FALSE(CFEqual(a, text));
    EXPECT_FALSE(CFEqual(a, nullptr));
    EXPECT_EQ(CFGetTypeID(a), CFNumberGetTypeID());
    EXPECT_EQ(CFGetTypeID(text), CFStringGetTypeID());
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_NE(CFNumberGetTypeID(), CFStringGetTypeID());
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    for (CFTypeRef r : {CFTypeRef(a), CFTypeRef(b), CFTypeRef(c), CFTypeRef(text)})
        CFRelease(r);
}

TEST(CFNumber, ConversionsReportLoss)
{
    // The value is stored as type from and read as type to; expect is what the read writes and
    // exact is what it returns. A read that loses something still writes the low bits: 300 is 256
    // + 44 and gives 44 in 8 bits, 70000 - 65536 gives 4464 in 16 bits, and 1 << 40 has only zeros
    // in its low 32 bits.
    struct Case {
        CFNumberType from;
        int64_t value;
        CFNumberType to;
        int64_t expect;
        bool exact;
    } cases[] = {
        {kCFNumberSInt32Type, -5, kCFNumberSInt64Type, -5, true},
        {kCFNumberSInt32Type, 300, kCFNumberSInt8Type, 44, false},
        {kCFNumberSInt64Type, 70000, kCFNumberSInt16Type, 4464, false},
        {kCFNumberSInt16Type, -2, kCFNumberSInt32Type, -2, true},
        {kCFNumberSInt64Type, 1ll << 40, kCFNumberSInt32Type, 0, false},
    };
    for (const auto& c : cases) {
        uint8_t in[8];
        // Narrowed to each width up front, so that src points at an object of exactly the size
        // that the from type makes CFNumberCreate read.
        int8_t v8 = int8_t(c.value);
        int16_t v16 = int16_t(c.value);
        int32_t v32 = int32_t(c.value);
        int64_t v64 = c.value;
        const void* src = c.from == kCFNumberSInt8Type    ? (const void*)&v8
                          : c.from == kCFNumberSInt16Type ? (const void*)&v16
                          : c.from == kCFNumberSInt32Type ? (const void*)&v32
                                                          : (const void*)&v64;
        CFNumberRef n = CFNumberCreate(nullptr, c.from, src);
        std::memset(in, 0, sizeof in);
        EXPECT_EQ(bool(CFNumberGetValue(n, c.to, in)), c.exact) << c.value;
        // Read back through a signed type of the target width, which keeps the sign: the 32-bit -2
        // taken as 64 bits from the zeroed buffer would be 4294967294 on a little-endian machine.
        int64_t got = c.to == kCFNumberSInt8Type    ? *reinterpret_cast<int8_t*>(in)
                      : c.to == kCFNumberSInt16Type ? *reinterpret_cast<int16_t*>(in)
                      : c.to == kCFNumberSInt32Type ? *reinterpret_cast<int32_t*>(in)
                                                    : *reinterpret_cast<int64_t*>(in);
        EXPECT_EQ(got, c.expect) << c.value;
        CFRelease(n);
    }
    double half = 2.5;
    CFNumberRef real = CFNumberCreate(nullptr, kCFNumberDoubleType, &half);
    int32_t truncated = 0;
    // The fraction is lost, so the call returns false, yet it still writes 2, rounded toward zero.
    EXPECT_FALSE(CFNumberGetValue(real, kCFNumberSInt32Type, &truncated));
    EXPECT_EQ(truncated, 2);
    EXPECT_TRUE(CFNumberIsFloatType(real));
    CFRelease(real);
}

// A data object takes its bytes' storage from the caller's allocator, or
// from the thread's default one (another thread keeps the process heap), and
// gives it back to that allocator when it goes.
TEST(CFData, BytesFromTheCallersOrTheThreadsDefaultAllocator)
{
    struct Counts {
        int allocations = 0, deallocations = 0;
        CFIndex last = 0;
    } counts;
    CFAllocatorContext context{};
    // The callbacks below are lambdas without captures, as plain C function pointers require, so
    // the counters reach them only through info.
    context.info = &counts;
    context.allocate = [](CFIndex size, CFOptionFlags, void* info) -> void* {
        auto& c = *static_cast<Counts*>(info);
        ++c.allocations;
        c.last = size;
        return std::malloc(size_t(size));
    };
    context.deallocate = [](void* ptr, void* info) {
        ++static_cast<Counts*>(info)->deallocations;
        std::free(ptr);
    };
    CFAllocatorRef allocator = CFAllocatorCreate(nullptr, &context);
    ASSERT_NE(allocator, nullptr);
    const UInt8 bytes[] = {1, 2, 3, 4, 5};

    CFDataRef given = CFDataCreate(allocator, bytes, 5);
    // One allocation of exactly five bytes: the storage of the bytes goes through the allocator,
    // but the data object itself does not.
    EXPECT_EQ(counts.allocations, 1);
    EXPECT_EQ(counts.last, 5);
    EXPECT_EQ(CFDataGetLength(given), 5);
    EXPECT_EQ(CFDataGetBytePtr(given)[4], 5);

    // From here a null allocator means this one on this thread, until the default is set back.
    CFAllocatorSetDefault(allocator);
    CFDataRef byDefault = CFDataCreate(nullptr, bytes, 3);
    EXPECT_EQ(counts.allocations, 2);
    // Joined at once, so the two threads do not touch counts at the same time.
    std::thread([&] {
        CFDataRef heap = CFDataCreate(nullptr, bytes, 2);
        EXPECT_EQ(counts.allocations, 2) << "another thread's default is the process heap";
        CFRelease(heap);
    }).join();
    // Must happen before the test ends: allocator and counts go away with it, and later code on
    // this thread would otherwise allocate through them.
    CFAllocatorSetDefault(nullptr);
    CFDataRef heap = CFDataCreate(nullptr, bytes, 4);
    EXPECT_EQ(counts.allocations, 2);
    // The bytes of heap came from the process heap, so a copy for this allocator needs storage of
    // its own, the third allocation.
    CFDataRef copy = CFDataCreateCopy(allocator, heap);
    EXPECT_EQ(counts.allocations, 3);
    EXPECT_TRUE(CFEqual(heap, copy)) << "the same bytes, whatever their storage";

    CFRelease(given);
    CFRelease(byDefault);
    CFRelease(copy);
    // The three are given, byDefault and copy. The default was reset before byDefault was
    // released, so a data object has to remember which allocator its bytes came from.
    EXPECT_EQ(counts.deallocations, 3);
    CFRelease(heap);
    CFRelease(allocator);
}

TEST(CFData, BytesCopiedAndGrown)
{
    const UInt8 bytes[] = {1, 2, 3, 4, 5};
    CFDataRef data = CFDataCreate(nullptr, bytes, 5);
    EXPECT_EQ(CFDataGetLength(data), 5);
    EXPECT_NE(CFDataGetBytePtr(data), bytes);
    UInt8 out[3] = {};
    // Start 2 and length 3 select the bytes 3, 4 and 5.
    CFDataGetBytes(data, CFRangeMake(2, 3), out);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 5);
    UInt8 untouched[2] = {9, 9};
    // Only index 4 exists of the two asked for. The request is refused as a whole and not
    // shortened, so even the first slot keeps its 9.
    CFDataGetBytes(data, CFRangeMake(4, 2), untouched); // runs past the end
    EXPECT_EQ(untouched[0], 9);

    // Five copied bytes and the appended 1 and 2 make seven, and growing to nine adds zeros at
    // indexes 7 and 8. Index 6 is thus the appended 2.
    CFMutableDataRef grow = CFDataCreateMutableCopy(nullptr, 0, data);
    CFDataAppendBytes(grow, bytes, 2);
    CFDataSetLength(grow, 9);
    EXPECT_EQ(CFDataGetLength(grow), 9);
    EXPECT_EQ(CFDataGetBytePtr(grow)[6], 2);
    EXPECT_EQ(CFDataGetBytePtr(grow)[8], 0);
    EXPECT_EQ(CFDataGetMutableBytePtr(const_cast<CFMutableDataRef>(data)), nullptr); // immutable
    // Cutting back to five bytes leaves 1 to 5, which equals data although one object is mutable
    // and the other is not.
    CFDataSetLength(grow, 5);
    EXPECT_TRUE(CFEqual(grow, data));
    CFRelease(grow);
    CFRelease(data);
}

} // namespace
