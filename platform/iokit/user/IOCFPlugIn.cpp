/*
 * Creates reference-counted plug-in objects for services, using a process-wide table of types
 * keyed by UUID. Families fill the table through RegisterPlugInType; creation looks the type up,
 * lets its probe accept the service and hands out a pointer to the object's function table.
 * QueryInterface answers for the plug-in interface itself and passes other interface IDs to the
 * type's query function. Each object holds one reference on its service name until its last
 * Release.
 */
#include "platform/iokit/user/IOCFPlugIn.h"

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace {

using UUIDKey = std::array<UInt8, 16>;

// The raw 16 bytes compare by value, so two CFUUIDRef objects with the same UUID find the same
// entry.
UUIDKey KeyOf(const CFUUIDBytes& bytes)
{
    UUIDKey key;
    std::memcpy(key.data(), &bytes, key.size());
    return key;
}

struct TypeTable {
    std::mutex mutex;
    std::map<UUIDKey, platform::iokit::PlugInType> types;
};

TypeTable& Types()
{
    static auto* table = new TypeTable; // lives for the process
    return *table;
}

std::atomic<size_t> gLivePlugIns{0};

// One plug-in: the interface pointer handed out is the address of `table`.
struct PlugIn {
    // Must stay the first member: From casts the interface pointer, which is the address of this
    // field, straight to the PlugIn.
    const IOCFPlugInInterface* table;
    std::atomic<ULONG> refs{1};
    io_service_t service = 0; // one reference
    platform::iokit::PlugInType type{};
};

PlugIn* From(void* self) { return static_cast<PlugIn*>(self); }

ULONG AddRef(void* self) { return ++From(self)->refs; }

ULONG Release(void* self)
{
    PlugIn* p = From(self);
    // The decision uses the value this decrement returned; reading `refs` again could let two
    // threads both see zero.
    ULONG left = --p->refs;
    if (left == 0) {
        (void)IOObjectRelease(p->service); // ours: nothing left to undo if refused
        delete p;
        --gLivePlugIns;
    }
    return left;
}

[[nodiscard]] HRESULT QueryInterface(void* self, REFIID iid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    PlugIn* p = From(self);
    if (KeyOf(iid) == KeyOf(CFUUIDGetUUIDBytes(kIOCFPlugInInterfaceID))) {
        AddRef(self);
        *ppv = self;
        return S_OK;
    }
    return p->type.query ? p->type.query(p->service, iid, ppv) : E_NOINTERFACE;
}

const IOCFPlugInInterface kPlugInTable = {nullptr, QueryInterface, AddRef, Release, 1, 0};

} // namespace

extern "C" {

kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType, CFUUIDRef interfaceType,
                                                IOCFPlugInInterface*** theInterface, SInt32* theScore)
{
    if (!theInterface)
        return kIOReturnBadArgument;
    *theInterface = nullptr;
    if (theScore)
        *theScore = 0;
    if (!pluginType || !interfaceType || !CFEqual(interfaceType, kIOCFPlugInInterfaceID))
        return kIOReturnBadArgument;
    platform::iokit::PlugInType type{};
    {
        auto& t = Types();
        std::lock_guard lock(t.mutex);
        auto it = t.types.find(KeyOf(CFUUIDGetUUIDBytes(pluginType)));
        if (it == t.types.end())
            return kIOReturnUnsupported;
        // The entry is copied so that probe and query run without the table lock and a later
        // registration does not alter this plug-in.
        type = it->second;
    }
    // The reference is taken before the probe, so the name stays valid during it and passes to the
    // plug-in on success.
    if (IOObjectRetain(service) != kIOReturnSuccess)
        return kIOReturnBadArgument;
    if (type.probe && !type.probe(service)) {
        (void)IOObjectRelease(service); // ours: nothing left to undo if refused
        return kIOReturnUnsupported;
    }
    auto* p = new PlugIn{&kPlugInTable};
    p->service = service;
    p->type = type;
    ++gLivePlugIns;
    *theInterface = const_cast<IOCFPlugInInterface**>(&p->table);
    return kIOReturnSuccess;
}

kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** interface)
{
    if (!interface || !*interface)
        return kIOReturnBadArgument;
    (*interface)->Release(interface);
    return kIOReturnSuccess;
}

} // extern "C"

namespace platform::iokit {

void RegisterPlugInType(CFUUIDRef pluginType, PlugInType type)
{
    if (!pluginType)
        return;
    auto& t = Types();
    std::lock_guard lock(t.mutex);
    t.types[KeyOf(CFUUIDGetUUIDBytes(pluginType))] = type;
}

namespace test {
size_t LivePlugIns() { return gLivePlugIns.load(); }
} // namespace test

} // namespace platform::iokit
