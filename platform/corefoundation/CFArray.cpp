/*
 * Implements arrays as a vector of raw pointers whose ownership, comparison and description go
 * through a set of member callbacks. Creation and copying build the object in one place and then
 * retain each value into it; the destructor and the removing calls release them. Public functions
 * first turn the reference into the object, and the changing ones also need its mutable flag, so a
 * bad reference, range or index ends in a null, zero, not-found or ignored call.
 */
#include "platform/corefoundation/CFArray.h"
#include "platform/corefoundation/CFCollection.h"
#include "platform/corefoundation/CFObject.h"

#include <vector>

using platform::cf::MemberCallbacks;
using platform::cf::Object;

namespace {
CFTypeID ArrayType()
{
    static const CFTypeID type = platform::cf::RegisterType("CFArray");
    return type;
}

MemberCallbacks FromArrayCallbacks(const CFArrayCallBacks* cb)
{
    // Without callbacks the members keep their defaults, which stand for plain pointers.
    MemberCallbacks m;
    if (cb) {
        m.retain = cb->retain;
        m.release = cb->release;
        m.copyDescription = cb->copyDescription;
        m.equal = cb->equal;
    }
    return m;
}
} // namespace

struct __CFArray final : Object {
    __CFArray(const MemberCallbacks& cb, bool isMutable) : Object(ArrayType()), callbacks(cb), mutableArray(isMutable) {}
    ~__CFArray() override
    {
        for (const void* v : values)
            callbacks.Release(v);
    }
    MemberCallbacks callbacks;
    // The caller's struct is kept whole so that a copy can be built from it; hasCallbacks tells a
    // null argument from a struct whose entries are null.
    CFArrayCallBacks original{};
    bool hasCallbacks = false;
    bool mutableArray;
    std::vector<const void*> values;

    bool Equal(const Object& other) const override
    {
        // CFEqual compares type IDs before it calls this, which makes the cast valid. Order
        // counts, and this array's callbacks decide, not the other's.
        const auto& o = static_cast<const __CFArray&>(other);
        if (values.size() != o.values.size())
            return false;
        for (size_t i = 0; i < values.size(); ++i)
            if (!callbacks.Equal(values[i], o.values[i]))
                return false;
        return true;
    }
    // Equal arrays have equal counts, so this agrees with Equal, but arrays of the same length
    // collide and the hash of a mutable array changes as it grows.
    CFHashCode Hash() const override { return values.size(); }
    std::string Describe() const override
    {
        // Two values print as "(a, b)" and an empty array as "()".
        std::string text = "(";
        for (size_t i = 0; i < values.size(); ++i)
            text += (i ? ", " : "") + callbacks.Describe(values[i]);
        return text + ")";
    }
};

namespace {
__CFArray* AsArray(CFArrayRef a) { return platform::cf::Cast<__CFArray>(a, ArrayType()); }
// Null for an immutable array too, which turns the changing functions into no-ops on it.
__CFArray* AsMutable(CFMutableArrayRef a)
{
    auto* array = AsArray(a);
    return array && array->mutableArray ? array : nullptr;
}

__CFArray* Make(const CFArrayCallBacks* cb, bool isMutable)
{
    auto* array = new __CFArray(FromArrayCallbacks(cb), isMutable);
    if (cb) {
        array->original = *cb;
        array->hasCallbacks = true;
    }
    return array;
}

// Retains each value again under the source's callbacks, so source and copy can be released in
// either order.
[[nodiscard]] __CFArray* Copy(const __CFArray& from, bool isMutable)
{
    auto* array = Make(from.hasCallbacks ? &from.original : nullptr, isMutable);
    for (const void* v : from.values)
        array->values.push_back(array->callbacks.Retain(v));
    return array;
}

// With three values, {1, 2} and the empty {3, 0} pass, while {2, 2} fails because it would end at
// 4.
bool ValidRange(const __CFArray* a, CFRange r)
{
    return a && r.location >= 0 && r.length >= 0 && size_t(r.location + r.length) <= a->values.size();
}
} // namespace

extern "C" {

CFTypeID CFArrayGetTypeID(void) { return ArrayType(); }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks* callBacks)
{
    // A null values pointer is accepted only together with a count of 0.
    if (count < 0 || (!values && count))
        return nullptr;
    auto* array = Make(callBacks, false);
    for (CFIndex i = 0; i < count; ++i)
        array->values.push_back(array->callbacks.Retain(values[i]));
    return array;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef array)
{
    auto* a = AsArray(array);
    return a ? Copy(*a, false) : nullptr;
}

// The capacity is ignored; the vector grows as needed.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks)
{
    return Make(callBacks, true);
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex, CFArrayRef array)
{
    auto* a = AsArray(array);
    return a ? Copy(*a, true) : nullptr;
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    auto* a = AsArray(array);
    return a ? CFIndex(a->values.size()) : 0;
}

// The value stays owned by the array; a caller that keeps it beyond the array's hold must retain
// it.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    auto* a = AsArray(array);
    return a && index >= 0 && size_t(index) < a->values.size() ? a->values[size_t(index)] : nullptr;
}

// A range that does not fit the array gives the same kCFNotFound as a value that is not there.
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef array, CFRange range, const void* value)
{
    auto* a = AsArray(array);
    if (!ValidRange(a, range))
        return kCFNotFound;
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        if (a->callbacks.Equal(a->values[size_t(i)], value))
            return i;
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef array, CFRange range, const void* value)
{
    return CFArrayGetFirstIndexOfValue(array, range, value) != kCFNotFound;
}

// The range is checked once, before the loop, so the applier must not shorten the array while it
// runs.
void CFArrayApplyFunction(CFArrayRef array, CFRange range, CFArrayApplierFunction applier, void* context)
{
    auto* a = AsArray(array);
    if (!ValidRange(a, range) || !applier)
        return;
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        applier(a->values[size_t(i)], context);
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value)
{
    if (auto* a = AsMutable(array))
        a->values.push_back(a->callbacks.Retain(value));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value)
{
    auto* a = AsMutable(array);
    // An index equal to the count is allowed and appends; a larger one is ignored before anything
    // is retained.
    if (a && index >= 0 && size_t(index) <= a->values.size())
        a->values.insert(a->values.begin() + index, a->callbacks.Retain(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value)
{
    auto* a = AsMutable(array);
    if (!a || index < 0 || size_t(index) > a->values.size())
        return;
    // Retained before the old value is released: when the same object is put back, releasing first
    // could destroy it.
    const void* retained = a->callbacks.Retain(value);
    // Setting one past the end appends, so there is no old value to release.
    if (size_t(index) == a->values.size()) {
        a->values.push_back(retained);
        return;
    }
    a->callbacks.Release(a->values[size_t(index)]);
    a->values[size_t(index)] = retained;
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex index)
{
    auto* a = AsMutable(array);
    if (!a || index < 0 || size_t(index) >= a->values.size())
        return;
    // Taken out of the vector before the release, so a release callback that looks at the array no
    // longer finds the value.
    const void* v = a->values[size_t(index)];
    a->values.erase(a->values.begin() + index);
    a->callbacks.Release(v);
}

void CFArrayRemoveAllValues(CFMutableArrayRef array)
{
    auto* a = AsMutable(array);
    if (!a)
        return;
    // The values move to a local vector first, so the array is already empty while the release
    // callbacks run.
    auto old = std::move(a->values);
    a->values.clear();
    for (const void* v : old)
        a->callbacks.Release(v);
}

} // extern "C"
