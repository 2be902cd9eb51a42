/*
 * Keeps a process-wide registry of plug-in factories, the types each one can make, and a count of
 * live instances. A factory has to be registered before types can be added to it, and an instance
 * is created only when the factory lists the wanted type. UUIDs are stored as their 16 bytes, so
 * the registry compares them by value and holds no references. One mutex guards both lists, and
 * the factory function is called after it is released.
 */
#include "platform/corefoundation/CFPlugIn.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using Key = std::array<UInt8, 16>;

Key KeyOf(CFUUIDRef uuid)
{
    CFUUIDBytes bytes = CFUUIDGetUUIDBytes(uuid);
    Key key;
    std::memcpy(key.data(), &bytes, key.size());
    return key;
}

struct Factory {
    Key factory;
    CFPlugInFactoryFunction function;
    std::vector<Key> types;
};

struct Registry {
    std::mutex mutex;
    std::vector<Factory> factories; // registration order
    std::vector<Key> instances;     // one entry per live instance

    // The caller must hold the mutex. The pointer leads into the vector, so it must not be used
    // after a factory is added or erased.
    Factory* Find(const Key& key)
    {
        auto it = std::find_if(factories.begin(), factories.end(), [&](const Factory& f) { return f.factory == key; });
        return it == factories.end() ? nullptr : &*it;
    }
};

Registry& TheRegistry()
{
    static auto* registry = new Registry(); // lives as long as the process
    return *registry;
}

// Null is tested first, so CFGetTypeID sees only real references.
bool IsUUID(CFUUIDRef uuid) { return uuid && CFGetTypeID(uuid) == CFUUIDGetTypeID(); }

} // namespace

extern "C" {

Boolean CFPlugInRegisterFactoryFunction(CFUUIDRef factoryUUID, CFPlugInFactoryFunction function)
{
    if (!IsUUID(factoryUUID) || !function)
        return false;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    Key key = KeyOf(factoryUUID);
    // A UUID already registered is refused and its first function stays in place.
    if (registry.Find(key))
        return false;
    registry.factories.push_back(Factory{key, function, {}});
    return true;
}

Boolean CFPlugInUnregisterFactory(CFUUIDRef factoryUUID)
{
    if (!IsUUID(factoryUUID))
        return false;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    Key key = KeyOf(factoryUUID);
    auto it = std::find_if(registry.factories.begin(), registry.factories.end(),
                           [&](const Factory& f) { return f.factory == key; });
    if (it == registry.factories.end())
        return false;
    // The factory's type list goes with it, but its entries in instances stay, so live instances
    // are still counted and can still be removed.
    registry.factories.erase(it);
    return true;
}

Boolean CFPlugInRegisterPlugInType(CFUUIDRef factoryUUID, CFUUIDRef typeUUID)
{
    if (!IsUUID(factoryUUID) || !IsUUID(typeUUID))
        return false;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    Factory* factory = registry.Find(KeyOf(factoryUUID));
    if (!factory)
        return false;
    Key type = KeyOf(typeUUID);
    // Adding a type twice leaves one entry and still returns true.
    if (std::find(factory->types.begin(), factory->types.end(), type) == factory->types.end())
        factory->types.push_back(type);
    return true;
}

// Lists factories in registration order. A bad UUID or a type nobody makes leads to an array of
// zero entries instead of an early null.
CFArrayRef CFPlugInFindFactoriesForPlugInType(CFUUIDRef typeUUID)
{
    std::vector<CFUUIDRef> found;
    if (IsUUID(typeUUID)) {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        Key type = KeyOf(typeUUID);
        for (const Factory& f : registry.factories) {
            if (std::find(f.types.begin(), f.types.end(), type) == f.types.end())
                continue;
            const Key& k = f.factory;
            // Constant UUIDs are not the caller's to release, so found needs no cleanup; the
            // array's callbacks take its own references.
            found.push_back(CFUUIDGetConstantUUIDWithBytes(nullptr, k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7],
                                                           k[8], k[9], k[10], k[11], k[12], k[13], k[14], k[15]));
        }
    }
    return CFArrayCreate(nullptr, reinterpret_cast<const void**>(found.data()), CFIndex(found.size()),
                         &kCFTypeArrayCallBacks);
}

void* CFPlugInInstanceCreate(CFAllocatorRef allocator, CFUUIDRef factoryUUID, CFUUIDRef typeUUID)
{
    if (!IsUUID(factoryUUID) || !IsUUID(typeUUID))
        return nullptr;
    CFPlugInFactoryFunction function = nullptr;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        Factory* factory = registry.Find(KeyOf(factoryUUID));
        if (!factory)
            return nullptr;
        if (std::find(factory->types.begin(), factory->types.end(), KeyOf(typeUUID)) == factory->types.end())
            return nullptr;
        // Copied out under the lock, because the entry may move or vanish once other threads can
        // change the list.
        function = factory->function;
    }
    // The factory runs without the registry's lock: it may register more.
    return function(allocator, typeUUID);
}

// Does not ask whether the factory is registered. Each call adds one entry, so two calls make the
// count 2, and each needs its own matching removal.
void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID)
{
    if (!IsUUID(factoryID))
        return;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.instances.push_back(KeyOf(factoryID));
}

void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID)
{
    if (!IsUUID(factoryID))
        return;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // Takes out a single entry, lowering the count by one; with none left the call does nothing.
    auto it = std::find(registry.instances.begin(), registry.instances.end(), KeyOf(factoryID));
    if (it != registry.instances.end())
        registry.instances.erase(it);
}

CFIndex CFPlugInInstanceCountForFactory(CFUUIDRef factoryID)
{
    if (!IsUUID(factoryID))
        return 0;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return CFIndex(std::count(registry.instances.begin(), registry.instances.end(), KeyOf(factoryID)));
}

} // extern "C"
