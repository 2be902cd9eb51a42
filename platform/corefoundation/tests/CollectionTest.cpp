/*
 * Checks how the dictionary and array types match keys, which calls change a present or an absent
 * entry, and who holds a reference at each point. Small numbers serve as values, because a number
 * can be read back by content and its retain count shows whether a container still holds it. What
 * a test makes with a Create call it releases at its end, while CFSTR constants and the results of
 * Get calls are not released. A retain count expected here is therefore the test's own reference
 * plus one for each container holding the object.
 */
#include "platform/corefoundation/CoreFoundation.h"

#include <gtest/gtest.h>

namespace {

// The caller owns the result and must release it. The value is read during the call, so the
// address of the parameter is enough.
CFNumberRef Int(int32_t v) { return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v); }

int32_t IntOf(const void* n)
{
    // Starts at -1, a value no test here stores, so a read that writes nothing also fails the
    // caller's comparison.
    int32_t v = -1;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberSInt32Type, &v));
    return v;
}

TEST(CFDictionary, LookupByEqualKeysAndSetAddReplace)
{
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFNumberRef one = Int(1), two = Int(2), three = Int(3);
    CFDictionarySetValue(d, CFSTR("MixerBitmap"), one);
    CFDictionaryAddValue(d, CFSTR("MixerBitmap"), two);     // present: no change
    CFDictionaryReplaceValue(d, CFSTR("MixerKnob"), two);   // absent: no change
    CFDictionaryAddValue(d, CFSTR("MixerKnob"), three);
    EXPECT_EQ(CFDictionaryGetCount(d), 2);

    // A key made separately finds the value: lookup is by CFEqual, not identity.
    CFStringRef key = CFStringCreateWithCString(nullptr, "MixerBitmap", kCFStringEncodingUTF8);
    EXPECT_EQ(IntOf(CFDictionaryGetValue(d, key)), 1);
    CFDictionaryReplaceValue(d, key, two);
    EXPECT_EQ(IntOf(CFDictionaryGetValue(d, CFSTR("MixerBitmap"))), 2);
    EXPECT_EQ(CFGetRetainCount(one), 1); // the replaced value was released

    const void* value = nullptr;
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(d, CFSTR("Missing"), &value));
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("Missing")), nullptr);
    EXPECT_TRUE(CFDictionaryContainsKey(d, CFSTR("MixerKnob")));

    // Copies compare equal until one changes.
    CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, d);
    EXPECT_TRUE(CFEqual(copy, d));
    // Removal by the separately made key leaves only MixerKnob in d, while the copy keeps both
    // entries.
    CFDictionaryRemoveValue(d, key);
    EXPECT_FALSE(CFEqual(copy, d));
    EXPECT_EQ(CFDictionaryGetCount(d), 1);
    // The cast only satisfies the compiler; the object itself stays immutable, so the key keeps
    // the value two it had when the copy was made.
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(copy), key, one); // immutable: ignored
    EXPECT_EQ(IntOf(CFDictionaryGetValue(copy, key)), 2);

    for (CFTypeRef r : {CFTypeRef(d), CFTypeRef(copy), CFTypeRef(key), CFTypeRef(one), CFTypeRef(two), CFTypeRef(three)})
        CFRelease(r);
}

TEST(CFDictionary, CreateFromArraysAndNestedEquality)
{
    CFNumberRef a = Int(10), b = Int(20);
    const void* keys[] = {CFSTR("DigitalStatus"), CFSTR("DigitalFreq")};
    const void* values[] = {a, b};
    CFDictionaryRef inner =
        CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // Keys and values are swapped together: DigitalStatus still goes with 10 and DigitalFreq with
    // 20, and only the order of the pairs differs.
    const void* reversedKeys[] = {keys[1], keys[0]};
    const void* reversedValues[] = {b, a};
    CFDictionaryRef same = CFDictionaryCreate(nullptr, reversedKeys, reversedValues, 2, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    EXPECT_TRUE(CFEqual(inner, same));

    const void* outerValues[] = {inner};
    const void* outerKeys[] = {CFSTR("status")};
    CFDictionaryRef outer = CFDictionaryCreate(nullptr, outerKeys, outerValues, 1, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    // The two outer dictionaries hold different inner objects, so they are equal only if values
    // are compared by content and not by address.
    const void* sameValues[] = {same};
    CFDictionaryRef outer2 = CFDictionaryCreate(nullptr, outerKeys, sameValues, 1, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks);
    EXPECT_TRUE(CFEqual(outer, outer2));

    const void* gotKeys[2];
    const void* gotValues[2];
    CFDictionaryGetKeysAndValues(inner, gotKeys, gotValues);
    // Relies on the pairs coming back in the order given to CFDictionaryCreate: DigitalStatus with
    // 10, then DigitalFreq.
    EXPECT_EQ(IntOf(gotValues[0]), 10);
    EXPECT_TRUE(CFEqual(gotKeys[1], CFSTR("DigitalFreq")));

    for (CFTypeRef r : {CFTypeRef(inner), CFTypeRef(same), CFTypeRef(outer), CFTypeRef(outer2), CFTypeRef(a), CFTypeRef(b)})
        CFRelease(r);
}

TEST(CFDictionary, CopyStringKeysAreCopied)
{
    // With these key callbacks the dictionary stores a string of its own instead of retaining the
    // caller's. That is why key stays at a count of 1 and storedKey has another address, while
    // lookup by the original still works.
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef key = CFStringCreateWithCString(nullptr, "k", kCFStringEncodingUTF8);
    CFDictionarySetValue(d, key, kCFBooleanTrue);
    EXPECT_EQ(CFGetRetainCount(key), 1);
    const void* storedKey = nullptr;
    CFDictionaryGetKeysAndValues(d, &storedKey, nullptr);
    EXPECT_NE(storedKey, key);
    EXPECT_EQ(CFDictionaryGetValue(d, key), kCFBooleanTrue);
    CFRelease(key);
    CFRelease(d);
}

TEST(CFArray, OrderInsertRemoveAndSearch)
{
    CFNumberRef n[4] = {Int(0), Int(1), Int(2), Int(3)};
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(a, n[0]);
    CFArrayAppendValue(a, n[2]);
    // Goes between 0 and 2 and moves 2 up to index 2, so each element then equals its own index,
    // which the loop below uses.
    CFArrayInsertValueAtIndex(a, 1, n[1]);
    CFArrayInsertValueAtIndex(a, 9, n[3]); // outside: ignored
    EXPECT_EQ(CFArrayGetCount(a), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(IntOf(CFArrayGetValueAtIndex(a, i)), i);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 3), nullptr);

    // A different object from n[2] with the same value, so the search can succeed only by
    // equality.
    CFNumberRef two = Int(2);
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 3), two), 2);
    // The range is a start and a length: it covers indexes 0 and 1, and the match at index 2 lies
    // outside.
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 2), two), kCFNotFound);
    CFArrayRef frozen = CFArrayCreateCopy(nullptr, a);
    CFArrayRemoveValueAtIndex(a, 0);
    EXPECT_EQ(IntOf(CFArrayGetValueAtIndex(a, 0)), 1);
    EXPECT_EQ(CFArrayGetCount(frozen), 3);
    // The array holds 1 and 2 at this point. Overwriting index 0 drops its reference to n[1],
    // which leaves the test's own and the one in frozen.
    CFArraySetValueAtIndex(a, 0, n[3]);
    EXPECT_EQ(CFGetRetainCount(n[1]), 2); // still in the copy
    CFArrayRemoveAllValues(a);
    EXPECT_EQ(CFGetRetainCount(n[0]), 2);
    CFRelease(frozen);
    CFRelease(a);
    // With both arrays gone each number is back to the test's reference, so one retain or release
    // too many in the calls above would show here.
    for (auto r : n)
        EXPECT_EQ(CFGetRetainCount(r), 1);
    for (auto r : n)
        CFRelease(r);
    CFRelease(two);
}

} // namespace
