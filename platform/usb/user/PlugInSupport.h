#pragma once
// What the USB family's user-side interfaces share: comparing an interface
// ID with a UUID, the kernel object of a family class behind a user-side
// name, and the reference counting and plug-in type of an interface record.
#include "platform/iokit/kernel/IOService.h"
#include "platform/iokit/user/IOCFPlugIn.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace platform::usb::user {

inline bool SameUUID(const CFUUIDBytes& a, CFUUIDRef b)
{
    CFUUIDBytes bb = CFUUIDGetUUIDBytes(b);
    return std::memcmp(&a, &bb, sizeof a) == 0;
}

// The object of class T behind `service`, retained for the caller; null
// when the name is no such object.
template <class T> [[nodiscard]] T* CopyFamilyObject(io_service_t service)
{
    IORegistryEntry* entry = platform::iokit::CopyRegistryEntry(service);
    if (T* object = OSDynamicCast(T, entry))
        return object;
    if (entry)
        entry->release();
    return nullptr;
}

// The lifetime and plug-in type of one kind of user-side interface.
// `Record` starts with its function table, so the pointer handed out is the
// record's address; it has `refs`, a constructor taking the retained family
// object (`Record::Family`), `Free()` giving back what it holds, and
// `InterfaceID()`, the one interface it answers.
template <class Record> struct InterfaceRecords {
    static inline std::atomic<size_t> live{0};

    static Record* From(void* self) { return static_cast<Record*>(self); }

    static ULONG AddRef(void* self) { return ++From(self)->refs; }

    static ULONG Release(void* self)
    {
        Record* r = From(self);
        ULONG left = --r->refs;
        if (left == 0) {
            r->Free();
            delete r;
            --live;
        }
        return left;
    }

    [[nodiscard]] static HRESULT QueryInterface(void* self, REFIID iid, LPVOID* ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!SameUUID(iid, Record::InterfaceID()))
            return E_NOINTERFACE;
        AddRef(self);
        *ppv = self;
        return S_OK;
    }

    // The plug-in type's probe: `service` names an object of the family.
    static bool Probe(io_service_t service)
    {
        auto* object = CopyFamilyObject<typename Record::Family>(service);
        if (!object)
            return false;
        object->release();
        return true;
    }

    // The plug-in type's query: a new record over the object `service` names.
    [[nodiscard]] static HRESULT Query(io_service_t service, REFIID iid, LPVOID* ppv)
    {
        if (!SameUUID(iid, Record::InterfaceID()))
            return E_NOINTERFACE;
        auto* object = CopyFamilyObject<typename Record::Family>(service);
        if (!object)
            return E_NOINTERFACE;
        auto* r = new Record(object);
        ++live;
        *ppv = &r->table;
        return S_OK;
    }

    // Registers the plug-in type `type` (once per process) and returns it.
    static CFUUIDRef Register(CFUUIDRef type)
    {
        static std::once_flag once;
        std::call_once(once, [type] { platform::iokit::RegisterPlugInType(type, {Probe, Query}); });
        return type;
    }
};

} // namespace platform::usb::user
