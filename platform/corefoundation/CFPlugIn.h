#pragma once
// Core Foundation plug-in factories: a factory function registered under a
// factory UUID, declared to make instances of plug-in types (type UUIDs). A
// host finds the factories of a type and asks one for an instance; the
// instance is the plug-in's IUnknown-style interface pointer.
#include "platform/corefoundation/CFArray.h"
#include "platform/corefoundation/CFUUID.h"

extern "C" {

typedef void* (*CFPlugInFactoryFunction)(CFAllocatorRef allocator, CFUUIDRef typeUUID);

// False when the UUID or the function is null or the factory is registered.
[[nodiscard]] Boolean CFPlugInRegisterFactoryFunction(CFUUIDRef factoryUUID, CFPlugInFactoryFunction function);
// Forgets the factory and its types; false when it was not registered.
[[nodiscard]] Boolean CFPlugInUnregisterFactory(CFUUIDRef factoryUUID);
// False unless the factory is registered.
[[nodiscard]] Boolean CFPlugInRegisterPlugInType(CFUUIDRef factoryUUID, CFUUIDRef typeUUID);
// A new array (caller releases) of the factory UUIDs registered for the type,
// in registration order; empty when there are none.
CFArrayRef CFPlugInFindFactoriesForPlugInType(CFUUIDRef typeUUID);
// Calls the factory with the type, provided the factory is registered for
// it; null otherwise or when the factory returns null.
[[nodiscard]] void* CFPlugInInstanceCreate(CFAllocatorRef allocator, CFUUIDRef factoryUUID, CFUUIDRef typeUUID);

// Instance bookkeeping: a factory's instances announce themselves when made
// and leave when destroyed.
void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID);
void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID);
// The instances announced under the UUID and not yet removed.
CFIndex CFPlugInInstanceCountForFactory(CFUUIDRef factoryID);

} // extern "C"
