/*
 * Runs object lifetimes and the lookup of classes by name. Each class record enters itself in a
 * mutex-guarded table when constructed, and allocClassWithName finds it there and calls its alloc
 * function. Objects start with one reference, and the release that drops the last one calls the
 * virtual free, which deletes the object.
 */
#include "platform/iokit/kernel/OSObject.h"

#include "platform/iokit/kernel/OSContainers.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

std::atomic<long> gLiveObjects{0};

struct ClassTable {
    std::mutex mutex;
    std::map<std::string, const OSMetaClass*> classes;
};

ClassTable& Classes()
{
    // Built on first use, because class records in other source files may register before this
    // file's globals are initialised.
    static ClassTable table;
    return table;
}

} // namespace

const OSMetaClass OSObject::gMetaClass("OSObject", nullptr, nullptr);

OSMetaClass::OSMetaClass(const char* className, const OSMetaClass* superClass, AllocFunction alloc)
    : mClassName(className), mSuperClass(superClass), mAlloc(alloc)
{
    auto& t = Classes();
    std::lock_guard lock(t.mutex);
    t.classes[className] = this;
}

OSObject* OSMetaClass::alloc() const
{
    return mAlloc ? mAlloc() : nullptr;
}

bool OSMetaClass::conformsTo(const char* className) const
{
    for (const OSMetaClass* m = this; m; m = m->mSuperClass)
        if (std::strcmp(m->mClassName, className) == 0)
            return true;
    return false;
}

const OSMetaClass* OSMetaClass::getMetaClassWithName(const char* className)
{
    if (!className)
        return nullptr;
    auto& t = Classes();
    std::lock_guard lock(t.mutex);
    auto it = t.classes.find(className);
    return it == t.classes.end() ? nullptr : it->second;
}

OSObject* OSMetaClass::allocClassWithName(const char* className)
{
    const OSMetaClass* meta = getMetaClassWithName(className);
    return meta ? meta->alloc() : nullptr;
}

bool OSMetaClassBase::serialize(OSSerialize* s) const
{
    if (!s)
        return false;
    std::string text = std::string("<") + getMetaClass()->getClassName() + "/>";
    return s->addString(text.c_str());
}

OSObject::OSObject()
{
    gLiveObjects.fetch_add(1);
}

OSObject::OSObject(Permanent) : mCounted(false) {}

OSObject::~OSObject()
{
    // Matches the constructors: permanent objects were never added to the count.
    if (mCounted)
        gLiveObjects.fetch_sub(1);
}

void OSObject::free()
{
    delete this;
}

void OSObject::retain() const
{
    mRetainCount.fetch_add(1);
}

bool OSObject::tryRetain() const
{
    int count = mRetainCount.load();
    // A failed exchange reloads count, so the test is repeated and a count of 0 is never raised
    // again.
    while (count > 0)
        if (mRetainCount.compare_exchange_weak(count, count + 1))
            return true;
    return false;
}

void OSObject::release() const
{
    // fetch_sub returns the old value, so only the thread that took the count from 1 to 0 calls
    // free.
    if (mRetainCount.fetch_sub(1) == 1)
        const_cast<OSObject*>(this)->free();
}

namespace platform::iokit {
long LiveObjects()
{
    return gLiveObjects.load();
}
} // namespace platform::iokit
