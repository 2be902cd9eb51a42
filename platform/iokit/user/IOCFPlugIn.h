#pragma once
// Plug-in interfaces for services: IOCreatePlugInInterfaceForService makes
// the plug-in of a type for one service; asking it (QueryInterface) for an
// interface of that type gives the user-side interface, e.g. a USB device's.
//
// The plug-in types live with the families that serve them: a family
// registers its type here (RegisterPlugInType), so this layer knows nothing
// of USB or any other family.
#include "platform/corefoundation/CFPlugInCOM.h"
#include "platform/iokit/user/IOKitLib.h"

extern "C" {

// The plug-in interface of every plug-in type.
#define kIOCFPlugInInterfaceID                                                                                  \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x5A, 0x1C, 0x3E, 0x90, 0x2B, 0x7D, 0x4F, 0x16, 0x9E, 0x0A, 0x61, \
                                   0xC4, 0x83, 0x25, 0xD7, 0x4B)

typedef struct IOCFPlugInInterfaceStruct {
    void* _reserved;
    HRESULT (*QueryInterface)(void* thisPointer, REFIID iid, LPVOID* ppv);
    ULONG (*AddRef)(void* thisPointer);
    ULONG (*Release)(void* thisPointer);
    UInt16 version;
    UInt16 revision;
} IOCFPlugInInterface;

// The plug-in of `pluginType` for the service (one reference for the caller,
// given back with IODestroyPlugInInterface or Release). `interfaceType` must
// be kIOCFPlugInInterfaceID. kIOReturnUnsupported when no family serves the
// type or the type does not serve this service.
[[nodiscard]] kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType, CFUUIDRef interfaceType,
                                                IOCFPlugInInterface*** theInterface, SInt32* theScore);
[[nodiscard]] kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** interface);

} // extern "C"

class IORegistryEntry;

namespace platform::iokit {

// What a family offers for its plug-in type.
struct PlugInType {
    // True when the type serves the service.
    bool (*probe)(io_service_t service);
    // A new interface `iid` for the service (one reference for the caller),
    // or E_NOINTERFACE.
    HRESULT (*query)(io_service_t service, REFIID iid, LPVOID* ppv);
};

// Registers (or replaces) the type with that UUID.
void RegisterPlugInType(CFUUIDRef pluginType, PlugInType type);

// The kernel object behind a user-side name, retained for the caller; null
// when the name is not a registry entry. For the families' plug-ins.
[[nodiscard]] IORegistryEntry* CopyRegistryEntry(io_object_t name);

namespace test {
// Plug-in interfaces alive in the process, for leak checks.
size_t LivePlugIns();
} // namespace test

} // namespace platform::iokit
