#pragma once
// The base of every Core Foundation object of this stand-in. Each type is a
// class derived from Object; the opaque reference types point at it. New
// types (property lists, message ports, plug-ins) register a type ID and
// derive from Object in their own files.
#include "platform/corefoundation/CFBase.h"

#include <atomic>
#include <string>
#include <string_view>

namespace platform::cf {

class Object {
public:
    explicit Object(CFTypeID type);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    CFTypeID TypeID() const { return mType; }
    // Called by CFEqual only for two objects of the same type.
    virtual bool Equal(const Object& other) const { return this == &other; }
    virtual CFHashCode Hash() const;
    virtual std::string Describe() const;

    void Retain();
    // True when this was the last reference and the object is gone.
    bool Release();
    CFIndex RetainCount() const;
    // Constants (CFSTR strings, booleans) live for the whole process; they
    // are not counted as live objects.
    void MakeImmortal();

private:
    std::atomic<CFIndex> mRefs{1};
    bool mImmortal = false;
    CFTypeID mType;
};

// Objects alive now, constants not counted: lets tests show that what a
// component created has been given back.
long LiveObjects();

// A new type ID for a type name ("CFString", ...).
CFTypeID RegisterType(const char* name);
const char* TypeName(CFTypeID type);

inline const Object* ObjectOf(CFTypeRef ref) { return static_cast<const Object*>(ref); }

// The object as T when it has type `type`, else null.
template <class T>
T* Cast(CFTypeRef ref, CFTypeID type)
{
    if (!ref)
        return nullptr;
    auto* object = const_cast<Object*>(ObjectOf(ref));
    return object->TypeID() == type ? static_cast<T*>(object) : nullptr;
}

// FNV-1a over bytes: the hash of value-like types.
inline CFHashCode HashBytes(const void* bytes, size_t length)
{
    CFHashCode h = 1469598103934665603ull;
    for (size_t i = 0; i < length; ++i)
        h = (h ^ static_cast<const unsigned char*>(bytes)[i]) * 1099511628211ull;
    return h;
}

// Text helpers shared by the types.
std::string Describe(CFTypeRef object);
std::string Utf8(CFStringRef string); // empty for null
[[nodiscard]] CFStringRef CreateString(std::string_view utf8);

} // namespace platform::cf
