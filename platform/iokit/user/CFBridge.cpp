/*
 * Converts values between kernel OS objects and Core Foundation, in both directions and through
 * nested containers. CopyCFValue and CopyOSValue each test the kind of the value, build the
 * counterpart and call themselves for the elements of dictionaries and arrays. The two treat an
 * element without a counterpart differently: towards Core Foundation it is left out, towards the
 * kernel it makes the whole conversion fail. Results carry a reference that the caller must
 * release, and temporary elements are released once their container holds them.
 */
#include "platform/iokit/user/CFBridge.h"
#include "platform/system/Log.h"

#include <string>
#include <vector>

namespace platform::iokit::detail {

namespace {

// Keeps the width and the bit pattern, but the CF types used are signed: an 8-bit 255 becomes -1,
// while a 16-bit 0x6000 stays 24576. Widths other than 8, 16 and 32 become 64-bit numbers.
CFNumberRef NumberOf(const OSNumber* n)
{
    uint64_t v = n->unsigned64BitValue();
    switch (n->numberOfBits()) {
    case 8: {
        SInt8 x = SInt8(v);
        return CFNumberCreate(nullptr, kCFNumberSInt8Type, &x);
    }
    case 16: {
        SInt16 x = SInt16(v);
        return CFNumberCreate(nullptr, kCFNumberSInt16Type, &x);
    }
    case 32: {
        SInt32 x = SInt32(v);
        return CFNumberCreate(nullptr, kCFNumberSInt32Type, &x);
    }
    default: {
        SInt64 x = SInt64(v);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &x);
    }
    }
}

std::string TextOf(CFStringRef s)
{
    // The maximum size leaves out the terminator, hence the 1. For a length it cannot express the
    // function returns -1, which gives 0 here, and the buffer then falls back to one byte.
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(size_t(size > 0 ? size : 1));
    if (!CFStringGetCString(s, buffer.data(), CFIndex(buffer.size()), kCFStringEncodingUTF8))
        return {};
    // The string is built up to the first NUL, so text after an embedded NUL is lost.
    return buffer.data();
}

} // namespace

CFTypeRef CopyCFValue(const OSObject* object)
{
    if (!object)
        return nullptr;
    if (auto* s = OSDynamicCast(OSString, object))
        return CFStringCreateWithCString(nullptr, s->getCStringNoCopy(), kCFStringEncodingUTF8);
    if (auto* n = OSDynamicCast(OSNumber, object))
        return NumberOf(n);
    if (auto* d = OSDynamicCast(OSData, object))
        return CFDataCreate(nullptr, static_cast<const UInt8*>(d->getBytesNoCopy()), CFIndex(d->getLength()));
    // The CF booleans are shared constants; the retain lets the caller release the result like
    // every other one.
    if (auto* b = OSDynamicCast(OSBoolean, object))
        return CFRetain(b->isTrue() ? kCFBooleanTrue : kCFBooleanFalse);
    if (auto* dict = OSDynamicCast(OSDictionary, object)) {
        CFMutableDictionaryRef out = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
        for (unsigned i = 0; out && i < dict->getCount(); ++i) {
            CFTypeRef key = CopyCFValue(dict->keyAt(i));
            CFTypeRef value = CopyCFValue(dict->valueAt(i));
            // An entry whose key or value has no counterpart is skipped, so the result can hold
            // fewer entries than the source.
            if (key && value)
                CFDictionarySetValue(out, key, value);
            if (key)
                CFRelease(key);
            if (value)
                CFRelease(value);
        }
        return out;
    }
    if (auto* array = OSDynamicCast(OSArray, object)) {
        CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (unsigned i = 0; out && i < array->getCount(); ++i) {
            CFTypeRef value = CopyCFValue(array->getObject(i));
            // Skipped elements leave no gap, so later ones move to a lower index than they had in
            // the source.
            if (value) {
                CFArrayAppendValue(out, value);
                CFRelease(value);
            }
        }
        return out;
    }
    return nullptr;
}

namespace {
struct DictionaryFill {
    OSDictionary* target;
    bool ok;
};
// CFDictionaryApplyFunction cannot be stopped early, so a bad entry only clears `ok`. Nothing sets
// it again, and CopyOSValue discards the dictionary after the walk.
void AddEntry(const void* key, const void* value, void* context)
{
    auto* fill = static_cast<DictionaryFill*>(context);
    if (!key || CFGetTypeID(key) != CFStringGetTypeID()) {
        fill->ok = false;
        return;
    }
    OSObject* v = CopyOSValue(value);
    if (!v) {
        fill->ok = false;
        return;
    }
    platform::log::LogIfFailed(fill->target->setObject(TextOf(static_cast<CFStringRef>(key)).c_str(), v), "setObject TextOf");
    v->release();
}
} // namespace

OSObject* CopyOSValue(CFTypeRef value)
{
    if (!value)
        return nullptr;
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID())
        return OSString::withCString(TextOf(static_cast<CFStringRef>(value)).c_str());
    if (type == CFNumberGetTypeID()) {
        auto n = static_cast<CFNumberRef>(value);
        SInt64 v = 0;
        platform::log::LogIfFailed(CFNumberGetValue(n, kCFNumberSInt64Type, &v), "CFNumberGetValue");
        // The stored byte size gives the width, so a 4-byte number becomes a 32-bit OSNumber.
        // Sizes outside 8 to 64 bits are stored as 64.
        unsigned bits = unsigned(CFNumberGetByteSize(n)) * 8;
        return OSNumber::withNumber(uint64_t(v), bits >= 8 && bits <= 64 ? bits : 64);
    }
    if (type == CFDataGetTypeID()) {
        auto d = static_cast<CFDataRef>(value);
        return OSData::withBytes(CFDataGetBytePtr(d), unsigned(CFDataGetLength(d)));
    }
    if (type == CFBooleanGetTypeID())
        return OSBoolean::withBoolean(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    if (type == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(value);
        OSDictionary* out = OSDictionary::withCapacity(unsigned(CFDictionaryGetCount(d)));
        if (!out)
            return nullptr;
        DictionaryFill fill{out, true};
        CFDictionaryApplyFunction(d, &AddEntry, &fill);
        if (!fill.ok) {
            out->release();
            return nullptr;
        }
        return out;
    }
    if (type == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(value);
        OSArray* out = OSArray::withCapacity(unsigned(CFArrayGetCount(a)));
        for (CFIndex i = 0; out && i < CFArrayGetCount(a); ++i) {
            OSObject* v = CopyOSValue(CFArrayGetValueAtIndex(a, i));
            // One element without a counterpart drops the whole array, since leaving it out would
            // shift the others.
            if (!v) {
                out->release();
                return nullptr;
            }
            platform::log::LogIfFailed(out->setObject(v), "setObject v");
            v->release();
        }
        return out;
    }
    return nullptr;
}

} // namespace platform::iokit::detail
