/*
 * Implements number objects and the two boolean constants. A number remembers the type it was
 * created with but stores its value widened, as int64_t or double, and CFNumberGetValue narrows it
 * again and reports whether anything was lost. Equality, hashing and ordering work on the widened
 * values, so the creation type does not affect them beyond the choice between integer and float.
 * ByteSize doubles as the test for a known type code.
 */
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFObject.h"

#include <cmath>
#include <cstring>
#include <limits>

using platform::cf::Object;

namespace {

// The ID is registered on first use, so objects built during static initialisation, like the
// boolean constants below, already get a valid one.
CFTypeID NumberType()
{
    static const CFTypeID type = platform::cf::RegisterType("CFNumber");
    return type;
}

CFTypeID BooleanType()
{
    static const CFTypeID type = platform::cf::RegisterType("CFBoolean");
    return type;
}

bool IsFloat(CFNumberType t)
{
    return t == kCFNumberFloat32Type || t == kCFNumberFloat64Type || t == kCFNumberFloatType ||
           t == kCFNumberDoubleType;
}

CFIndex ByteSize(CFNumberType t)
{
    switch (t) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return 1;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return 2;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return 4;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCFIndexType:
        return 8;
    default:
        return 0;
    }
}

// Stores the value even when it does not fit, and reports exactness by widening it back: 300
// stored as int8_t becomes 44, which differs from 300, so the result is false. An earlier loss
// passed in as exact keeps the result false.
template <class T>
[[nodiscard]] bool StoreInteger(int64_t value, bool exact, void* out)
{
    T v = static_cast<T>(value);
    std::memcpy(out, &v, sizeof v);
    return exact && int64_t(v) == value;
}

} // namespace

struct __CFNumber final : Object {
    __CFNumber(CFNumberType t, int64_t i, double d) : Object(NumberType()), type(t), integer(i), real(d) {}
    CFNumberType type;
    int64_t integer; // valid for integer types
    double real;     // valid for float types
    bool isFloat() const { return IsFloat(type); }
    double AsDouble() const { return isFloat() ? real : double(integer); }

    // Two integers are compared as integers, because a double cannot tell neighbours above 2^53
    // apart. A mixed pair is compared as doubles, so 3 equals 3.0.
    bool Equal(const Object& other) const override
    {
        const auto& o = static_cast<const __CFNumber&>(other);
        if (!isFloat() && !o.isFloat())
            return integer == o.integer;
        return AsDouble() == o.AsDouble();
    }
    // Equal numbers must hash alike whatever their type, so whole values hash as integers: 3 and
    // 3.0 both give 3. The bound keeps the cast within int64_t; fractions and larger values use
    // the bits of the double.
    CFHashCode Hash() const override
    {
        double d = AsDouble();
        if (d == std::floor(d) && std::fabs(d) < 9e18)
            return CFHashCode(int64_t(d));
        CFHashCode h;
        std::memcpy(&h, &d, sizeof h);
        return h;
    }
    std::string Describe() const override { return isFloat() ? std::to_string(real) : std::to_string(integer); }
};

// Keeps the base class's comparison by identity, which is enough because only the two constants
// below are ever made.
struct __CFBoolean final : Object {
    explicit __CFBoolean(bool v) : Object(BooleanType()), value(v) { MakeImmortal(); }
    bool value;
    std::string Describe() const override { return value ? "true" : "false"; }
};

namespace {
const __CFNumber* AsNumber(CFNumberRef n) { return platform::cf::Cast<const __CFNumber>(n, NumberType()); }
} // namespace

extern "C" {

const CFBooleanRef kCFBooleanTrue = new __CFBoolean(true);
const CFBooleanRef kCFBooleanFalse = new __CFBoolean(false);

CFTypeID CFBooleanGetTypeID(void) { return BooleanType(); }

Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    const auto* b = platform::cf::Cast<const __CFBoolean>(boolean, BooleanType());
    return b && b->value;
}

CFTypeID CFNumberGetTypeID(void) { return NumberType(); }

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr)
{
    // A size of 0 marks an unknown type code, refused before the caller's memory is read.
    if (!valuePtr || ByteSize(type) == 0)
        return nullptr;
    // Widens with the sign kept. The cases below copy with memcpy, so valuePtr need not be
    // aligned.
    auto make = [&](int64_t i) { return new __CFNumber(type, i, 0.0); };
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: {
        int8_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        return make(v);
    }
    case kCFNumberSInt16Type:
    case kCFNumberShortType: {
        int16_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        return make(v);
    }
    case kCFNumberSInt32Type:
    case kCFNumberIntType: {
        int32_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        return make(v);
    }
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: {
        float v;
        std::memcpy(&v, valuePtr, sizeof v);
        return new __CFNumber(type, 0, v);
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: {
        double v;
        std::memcpy(&v, valuePtr, sizeof v);
        return new __CFNumber(type, 0, v);
    }
    // Only the 8-byte integer types get here, since unknown codes were turned away above.
    default: {
        int64_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        return make(v);
    }
    }
}

CFNumberType CFNumberGetType(CFNumberRef number)
{
    const auto* n = AsNumber(number);
    // 0 is no type code, so for null or a foreign object the byte size comes out as 0 and the
    // float test as false.
    return n ? n->type : 0;
}

CFIndex CFNumberGetByteSize(CFNumberRef number) { return ByteSize(CFNumberGetType(number)); }

Boolean CFNumberIsFloatType(CFNumberRef number) { return IsFloat(CFNumberGetType(number)); }

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr)
{
    const auto* n = AsNumber(number);
    if (!n || !valuePtr || ByteSize(type) == 0)
        return false;
    if (IsFloat(type)) {
        double d = n->AsDouble();
        if (ByteSize(type) == 4) {
            float f = float(d);
            std::memcpy(valuePtr, &f, sizeof f);
            // Exact when the float widens back to the same double: 0.5 does, 0.1 does not. NaN
            // never equals itself and needs its own test.
            return n->isFloat() ? double(f) == d || std::isnan(d) : double(f) == d;
        }
        std::memcpy(valuePtr, &d, sizeof d);
        // An integer is exact when it survives the round trip: 9007199254740993 comes back as
        // 9007199254740992, so the result is false.
        return n->isFloat() || int64_t(d) == n->integer;
    }
    int64_t value;
    bool exact = true;
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so NaN becomes 0
    // and large values are held at the int64_t limits before any cast. The rest truncate toward
    // zero: 2.5 gives 2 and is not exact.
    if (n->isFloat()) {
        double d = n->real;
        if (std::isnan(d)) {
            value = 0;
            exact = false;
        } else if (d >= 9.2233720368547758e18) {
            value = std::numeric_limits<int64_t>::max();
            exact = false;
        } else if (d <= -9.2233720368547758e18) {
            value = std::numeric_limits<int64_t>::min();
            exact = false;
        } else {
            value = int64_t(d);
            exact = double(value) == d;
        }
    } else {
        value = n->integer;
    }
    switch (ByteSize(type)) {
    case 1:
        return StoreInteger<int8_t>(value, exact, valuePtr);
    case 2:
        return StoreInteger<int16_t>(value, exact, valuePtr);
    case 4:
        return StoreInteger<int32_t>(value, exact, valuePtr);
    default:
        return StoreInteger<int64_t>(value, exact, valuePtr);
    }
}

// Gives equal when either argument is not a number. Integers are compared directly to keep the
// digits a double would drop, and other pairs as doubles.
CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void*)
{
    const auto* x = AsNumber(a);
    const auto* y = AsNumber(b);
    if (!x || !y)
        return kCFCompareEqualTo;
    if (!x->isFloat() && !y->isFloat())
        return x->integer < y->integer ? kCFCompareLessThan
                                       : (x->integer > y->integer ? kCFCompareGreaterThan : kCFCompareEqualTo);
    double dx = x->AsDouble();
    double dy = y->AsDouble();
    return dx < dy ? kCFCompareLessThan : (dx > dy ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

} // extern "C"
