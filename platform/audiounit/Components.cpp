/*
 * Keeps a process-wide registry of components read from bundles, and opens, calls and closes
 * instances of them. RegisterComponentsFromBundle turns Info.plist entries into records,
 * FindNextComponent walks them, and OpenAComponent creates an instance whose calls go straight to
 * the record's entry routine. One mutex guards the registry lists and is not held while an entry
 * runs, so a component may call back into these functions. Instances have no lock; records are
 * retired rather than freed, so the pointers instances hold stay valid.
 */
#include "platform/audiounit/Components.h"

#include "platform/corefoundation/CFArray.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/Log.h"

#include <memory>
#include <mutex>
#include <string>
#include <syslog.h>
#include <vector>

// Its address is the Component handle that callers hold, so it lives behind a unique_ptr and does
// not move when the registry's vector grows.
struct ComponentRecord {
    ComponentDescription description{};
    std::string name;
    ComponentRoutine entry = nullptr;
};

struct ComponentInstanceRecord {
    ComponentRecord* component = nullptr;
    // Belongs to the component, which sets it through SetComponentInstanceStorage. It is only
    // passed along here, never freed.
    void* storage = nullptr;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<ComponentRecord>> components;
    // Components of earlier resets stay: instances may point at them.
    std::vector<std::unique_ptr<ComponentRecord>> retired;
};

// Allocated once and never destroyed, so handles remain usable even while static destructors run
// at exit.
Registry& Components()
{
    static auto& registry = *new Registry();
    return registry;
}

// Returns an empty string for a missing key, a value that is not a string, or text longer than 255
// UTF-8 bytes. CFDictionaryGetValue lends its result, so only the key is released.
std::string Text(CFDictionaryRef dictionary, const char* key)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = CFDictionaryGetValue(dictionary, name);
    CFRelease(name);
    char text[256] = {};
    if (!value || CFGetTypeID(value) != CFStringGetTypeID() ||
        !CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingUTF8))
        return {};
    return text;
}

// Packs four bytes with the first one highest: "aumu" becomes 0x61756D75. The uint8_t casts keep
// bytes from 0x80 up from sign-extending over their neighbours. Any other length leaves the code
// untouched.
[[nodiscard]] bool Code(const std::string& text, OSType* code)
{
    if (text.size() != 4)
        return false;
    *code = (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) | (OSType(uint8_t(text[2])) << 8) |
            OSType(uint8_t(text[3]));
    return true;
}

// Compares addresses without dereferencing the argument, so an instance or an unknown pointer
// simply yields null. It takes the registry mutex, which is not recursive, so callers must not
// hold it already.
ComponentRecord* ComponentOf(Component component)
{
    // An instance passed as its component: the registry knows every component.
    Registry& registry = Components();
    std::lock_guard lock(registry.mutex);
    for (auto* list : {&registry.components, &registry.retired})
        for (const auto& record : *list)
            if (record.get() == component)
                return record.get();
    return nullptr;
}

} // namespace

extern "C" {

// Faulty entries are logged and skipped while the rest still register, and the count returned
// covers only those added. A component's name may be missing; its three codes and factory function
// may not.
UInt32 RegisterComponentsFromBundle(const char* macPath)
{
    CFStringRef path = CFStringCreateWithCString(nullptr, macPath, kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFRelease(path);
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url)
        CFRelease(url);
    if (!bundle) {
        platform::log::Writef(platform::log::Channel::System, LOG_ERR, "Component Manager: no bundle at %s", macPath);
        return 0;
    }
    CFTypeRef list = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("AudioComponents"));
    UInt32 registered = 0;
    if (list && CFGetTypeID(list) == CFArrayGetTypeID()) {
        const auto* entries = static_cast<CFArrayRef>(list);
        for (CFIndex i = 0; i < CFArrayGetCount(entries); ++i) {
            CFTypeRef item = CFArrayGetValueAtIndex(entries, i);
            if (!item || CFGetTypeID(item) != CFDictionaryGetTypeID()) {
                platform::log::Writef(platform::log::Channel::System, LOG_ERR,
                                      "Component Manager: entry %ld of %s is no dictionary", long(i), macPath);
                continue;
            }
            const auto* entry = static_cast<CFDictionaryRef>(item);
            auto record = std::make_unique<ComponentRecord>();
            const std::string entryName = Text(entry, "factoryFunction");
            if (!Code(Text(entry, "type"), &record->description.componentType) ||
                !Code(Text(entry, "subtype"), &record->description.componentSubType) ||
                !Code(Text(entry, "manufacturer"), &record->description.componentManufacturer) || entryName.empty()) {
                platform::log::Writef(platform::log::Channel::System, LOG_ERR, "Component Manager: entry %ld of %s is incomplete", long(i), macPath);
                continue;
            }
            record->name = Text(entry, "name");
            CFStringRef symbol = CFStringCreateWithCString(nullptr, entryName.c_str(), kCFStringEncodingUTF8);
            record->entry = reinterpret_cast<ComponentRoutine>(CFBundleGetFunctionPointerForName(bundle, symbol));
            CFRelease(symbol);
            if (!record->entry) {
                platform::log::Writef(platform::log::Channel::System, LOG_ERR, "Component Manager: %s does not export %s", macPath, entryName.c_str());
                continue;
            }
            Registry& registry = Components();
            // Locked just for the append, so loading the bundle's code above happens without the
            // mutex.
            std::lock_guard lock(registry.mutex);
            registry.components.push_back(std::move(record));
            ++registered;
        }
    } else {
        platform::log::Writef(platform::log::Channel::System, LOG_ERR, "Component Manager: %s lists no AudioComponents", macPath);
    }
    // Released last because the entry list is borrowed from the bundle.
    CFRelease(bundle);
    return registered;
}

// Walks in registration order, starting behind the given component or at the front for null. If A
// and C of A, B, C match, null gives A, A gives C, and C gives null. A handle retired by
// ResetComponents is not in this list, so continuing from it gives null.
Component FindNextComponent(Component after, const ComponentDescription* description)
{
    Registry& registry = Components();
    std::lock_guard lock(registry.mutex);
    bool passed = after == nullptr;
    for (const auto& record : registry.components) {
        if (!passed) {
            passed = record.get() == after;
            continue;
        }
        const ComponentDescription& d = record->description;
        if (description && ((description->componentType && description->componentType != d.componentType) ||
                            (description->componentSubType && description->componentSubType != d.componentSubType) ||
                            (description->componentManufacturer &&
                             description->componentManufacturer != d.componentManufacturer)))
            continue;
        return record.get();
    }
    return nullptr;
}

// Accepts a component or an open instance. A non-null pointer that is no known component is read
// as an instance, so it has to be a live one. Either output may be null; the caller owns the
// returned name and releases it.
OSErr GetComponentInfo(Component component, ComponentDescription* description, CFStringRef* name)
{
    ComponentRecord* record = ComponentOf(component);
    if (!record) {
        auto* instance = reinterpret_cast<ComponentInstance>(component);
        record = instance ? ComponentOf(instance->component) : nullptr;
    }
    if (!record)
        return paramErr;
    if (description)
        *description = record->description;
    if (name)
        *name = CFStringCreateWithCString(nullptr, record->name.c_str(), kCFStringEncodingUTF8);
    return noErr;
}

OSErr OpenAComponent(Component component, ComponentInstance* instance)
{
    ComponentRecord* record = ComponentOf(component);
    if (!record || !instance)
        return paramErr;
    // Created before the entry runs, because the open call passes the instance itself and the
    // component can attach its storage to it.
    auto* opened = new ComponentInstanceRecord{record, nullptr};
    ComponentParameters params{};
    params.what = kComponentOpenSelect;
    params.paramSize = sizeof(intptr_t);
    params.params[0] = reinterpret_cast<intptr_t>(opened);
    const ComponentResult result = record->entry(&params, nullptr);
    if (result != noErr) {
        // No close call follows a failed open, so the entry must already have released what it
        // allocated.
        delete opened;
        *instance = nullptr;
        return OSErr(result);
    }
    *instance = opened;
    return noErr;
}

OSErr CloseComponent(ComponentInstance instance)
{
    if (!instance)
        return paramErr;
    ComponentParameters params{};
    params.what = kComponentCloseSelect;
    params.paramSize = sizeof(intptr_t);
    params.params[0] = reinterpret_cast<intptr_t>(instance);
    const ComponentResult result = instance->component->entry(&params, instance->storage);
    // Happens whatever the entry returned, so the handle is dead even after an error and must not
    // be closed again.
    delete instance;
    return OSErr(result);
}

ComponentResult CallComponentDispatch(ComponentInstance instance, ComponentParameters* params)
{
    if (!instance)
        return paramErr;
    // Storage is read before the entry starts, so a pointer the entry replaces during this call
    // reaches it from the next call on.
    return instance->component->entry(params, instance->storage);
}

void* GetComponentInstanceStorage(ComponentInstance instance)
{
    return instance ? instance->storage : nullptr;
}

void SetComponentInstanceStorage(ComponentInstance instance, void* storage)
{
    if (instance)
        instance->storage = storage;
}

} // extern "C"

namespace platform::au {

// Empties what FindNextComponent can see, while ComponentOf still finds the retired records, so
// handles obtained earlier can still be opened and queried.
void ResetComponents()
{
    Registry& registry = Components();
    std::lock_guard lock(registry.mutex);
    for (auto& record : registry.components)
        registry.retired.push_back(std::move(record));
    // The moves leave null pointers behind, which FindNextComponent would dereference, so they go
    // before the lock is released.
    registry.components.clear();
}

} // namespace platform::au
