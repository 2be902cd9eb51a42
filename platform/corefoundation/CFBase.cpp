/*
 * Provides the shared base of the Core Foundation objects: type registration, reference counting,
 * and default hashing and description. The C functions accept null and forward to the object's
 * virtual methods, so a type changes its behaviour by overriding them. A process-wide counter
 * follows the objects that can still be freed.
 */
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/Log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <syslog.h>
#include <vector>

namespace platform::cf {
namespace {

// A type's ID is its index in names, so entries are only ever appended.
struct TypeTable {
    std::mutex mutex;
    std::vector<std::string> names{"CFType"}; // ID 0 is not a type
};

// Built on first use, so types can be registered during static initialisation in any order.
TypeTable& Types()
{
    static TypeTable table;
    return table;
}

std::atomic<long> gLiveObjects{0};

} // namespace

Object::Object(CFTypeID type) : mType(type) { gLiveObjects.fetch_add(1, std::memory_order_relaxed); }

Object::~Object()
{
    // An immortal object was already taken off the count when it was marked.
    if (!mImmortal)
        gLiveObjects.fetch_sub(1, std::memory_order_relaxed);
}

void Object::MakeImmortal()
{
    if (!mImmortal)
        gLiveObjects.fetch_sub(1, std::memory_order_relaxed);
    mImmortal = true;
}

long LiveObjects() { return gLiveObjects.load(std::memory_order_relaxed); }

// Identity hash from the address, without its low four bits: 0x1230 gives 0x123. A type that
// compares by content must override this too, so that equal objects hash alike.
CFHashCode Object::Hash() const { return CFHashCode(reinterpret_cast<uintptr_t>(this) >> 4); }

std::string Object::Describe() const
{
    char text[64];
    std::snprintf(text, sizeof text, "<%s %p>", TypeName(mType), static_cast<const void*>(this));
    return text;
}

void Object::Retain()
{
    // Relaxed is enough, since the caller already holds a reference that keeps the object alive.
    if (!mImmortal)
        mRefs.fetch_add(1, std::memory_order_relaxed);
}

bool Object::Release()
{
    if (mImmortal)
        return false;
    // The old value is returned, so 1 means this was the last reference. The acquire-release order
    // makes the other threads' writes visible before the destructor runs.
    if (mRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
        return true;
    }
    return false;
}

CFIndex Object::RetainCount() const { return mImmortal ? CFIndex(LONG_MAX) : mRefs.load(); }

// Each call adds a new ID, even for a name already present, so callers keep the result in a
// function-local static. The first registered type gets 1.
CFTypeID RegisterType(const char* name)
{
    auto& table = Types();
    std::lock_guard lock(table.mutex);
    table.names.emplace_back(name);
    return CFTypeID(table.names.size() - 1);
}

const char* TypeName(CFTypeID type)
{
    auto& table = Types();
    std::lock_guard lock(table.mutex);
    return type < table.names.size() ? table.names[type].c_str() : "CFType";
}

std::string Describe(CFTypeRef object) { return object ? ObjectOf(object)->Describe() : "(null)"; }

} // namespace platform::cf

using platform::cf::ObjectOf;

extern "C" {

CFTypeRef CFRetain(CFTypeRef object)
{
    if (object)
        const_cast<platform::cf::Object*>(ObjectOf(object))->Retain();
    return object;
}

void CFRelease(CFTypeRef object)
{
    if (object)
        const_cast<platform::cf::Object*>(ObjectOf(object))->Release();
}

CFIndex CFGetRetainCount(CFTypeRef object) { return object ? ObjectOf(object)->RetainCount() : 0; }

CFTypeID CFGetTypeID(CFTypeRef object) { return object ? ObjectOf(object)->TypeID() : 0; }

Boolean CFEqual(CFTypeRef a, CFTypeRef b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    const auto* x = ObjectOf(a);
    const auto* y = ObjectOf(b);
    // The type check comes first, so an Equal override may cast its argument to its own type.
    return x->TypeID() == y->TypeID() && x->Equal(*y);
}

CFHashCode CFHash(CFTypeRef object) { return object ? ObjectOf(object)->Hash() : 0; }

CFStringRef CFCopyDescription(CFTypeRef object)
{
    return object ? platform::cf::CreateString(ObjectOf(object)->Describe()) : nullptr;
}

CFStringRef CFCopyTypeIDDescription(CFTypeID type) { return platform::cf::CreateString(platform::cf::TypeName(type)); }

void CFShow(CFTypeRef object)
{
    platform::log::Write(platform::log::Channel::Console, LOG_INFO, platform::cf::Describe(object));
}

} // extern "C"
