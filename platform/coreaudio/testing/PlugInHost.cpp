#include "platform/coreaudio/testing/PlugInHost.h"

#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFOwned.h"
#include "platform/corefoundation/CFString.h"

#include <dlfcn.h>

namespace platform::coreaudio::test {

namespace {

std::string KeyText(CFStringRef key) { return platform::cf::Utf8(key); }

bool IsString(CFTypeRef value) { return value && CFGetTypeID(value) == CFStringGetTypeID(); }

} // namespace

PlugInHost::PlugInHost()
    : mTable{{&PropertiesChanged, &CopyFromStorage, &WriteToStorage, &DeleteFromStorage,
              &RequestDeviceConfigurationChange},
             this}
{
}

PlugInHost::~PlugInHost()
{
    for (auto& [key, value] : mStorage)
        CFRelease(value);
}

void* PlugInHost::CreateInstance(CFPlugInFactoryFunction factory)
{
    platform::cf::Owned<CFUUIDRef> factoryUUID(CFUUIDCreate(nullptr));
    if (!CFPlugInRegisterFactoryFunction(factoryUUID.get(), factory) ||
        !CFPlugInRegisterPlugInType(factoryUUID.get(), kAudioServerPlugInTypeUUID))
        return nullptr;
    void* instance = nullptr;
    platform::cf::Owned<CFArrayRef> factories(CFPlugInFindFactoriesForPlugInType(kAudioServerPlugInTypeUUID));
    for (CFIndex i = 0; i < CFArrayGetCount(factories.get()) && !instance; ++i) {
        auto candidate = static_cast<CFUUIDRef>(CFArrayGetValueAtIndex(factories.get(), i));
        if (CFEqual(candidate, factoryUUID.get()))
            instance = CFPlugInInstanceCreate(nullptr, candidate, kAudioServerPlugInTypeUUID);
    }
    CFPlugInUnregisterFactory(factoryUUID.get());
    return instance;
}

OSStatus PlugInHost::Load(CFPlugInFactoryFunction factory)
{
    void* instance = CreateInstance(factory);
    if (!instance)
        return kAudioHardwareIllegalOperationError;
    // The instance is an IUnknown-style interface: its first slot after the
    // reserved one is QueryInterface.
    auto* unknown = *static_cast<AudioServerPlugInDriverInterface**>(instance);
    void* driver = nullptr;
    HRESULT result = unknown->QueryInterface(instance, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID),
                                             &driver);
    if (result != S_OK || !driver)
        return result ? result : kAudioHardwareIllegalOperationError;
    unknown->Release(instance);
    mDriver = static_cast<AudioServerPlugInDriverRef>(driver);
    return (*mDriver)->Initialize(mDriver, Host());
}

OSStatus PlugInHost::LoadBinary(const char* path, const char* factoryName)
{
    void* binary = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    void* factory = binary && factoryName ? dlsym(binary, factoryName) : nullptr;
    if (!factory)
        return kAudioHardwareIllegalOperationError;
    return Load(reinterpret_cast<CFPlugInFactoryFunction>(factory));
}

PlugInHost& PlugInHost::Of(AudioServerPlugInHostRef host)
{
    return *reinterpret_cast<const Table*>(host)->self;
}

std::vector<PlugInHost::Notice> PlugInHost::Notices() const
{
    std::lock_guard lock(mMutex);
    return mNotices;
}

std::vector<PlugInHost::ConfigurationRequest> PlugInHost::ConfigurationRequests() const
{
    std::lock_guard lock(mMutex);
    return mRequests;
}

CFPropertyListRef PlugInHost::CopyStored(const std::string& key) const
{
    std::lock_guard lock(mMutex);
    auto it = mStorage.find(key);
    return it == mStorage.end() ? nullptr : platform::cf::CopyPropertyList(it->second);
}

size_t PlugInHost::StoredCount() const
{
    std::lock_guard lock(mMutex);
    return mStorage.size();
}

void PlugInHost::FailStorage(OSStatus status)
{
    std::lock_guard lock(mMutex);
    mStorageFailure = status;
}

OSStatus PlugInHost::PropertiesChanged(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 count,
                                       const AudioObjectPropertyAddress* addresses)
{
    if (count && !addresses)
        return kAudioHardwareIllegalOperationError;
    PlugInHost& self = Of(host);
    std::lock_guard lock(self.mMutex);
    self.mNotices.push_back(Notice{objectID, {addresses, addresses + count}});
    return 0;
}

OSStatus PlugInHost::CopyFromStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData)
{
    if (!IsString(key) || !outData)
        return kAudioHardwareIllegalOperationError;
    PlugInHost& self = Of(host);
    std::lock_guard lock(self.mMutex);
    *outData = nullptr;
    if (self.mStorageFailure)
        return self.mStorageFailure;
    auto it = self.mStorage.find(KeyText(key));
    if (it != self.mStorage.end())
        *outData = platform::cf::CopyPropertyList(it->second);
    return 0;
}

OSStatus PlugInHost::WriteToStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data)
{
    if (!IsString(key) || !data)
        return kAudioHardwareIllegalOperationError;
    PlugInHost& self = Of(host);
    std::lock_guard lock(self.mMutex);
    if (self.mStorageFailure)
        return self.mStorageFailure;
    CFPropertyListRef copy = platform::cf::CopyPropertyList(data);
    if (!copy)
        return kAudioHardwareIllegalOperationError; // not a property list
    auto [it, added] = self.mStorage.emplace(KeyText(key), copy);
    if (!added) {
        CFRelease(it->second);
        it->second = copy;
    }
    return 0;
}

OSStatus PlugInHost::DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key)
{
    if (!IsString(key))
        return kAudioHardwareIllegalOperationError;
    PlugInHost& self = Of(host);
    std::lock_guard lock(self.mMutex);
    if (self.mStorageFailure)
        return self.mStorageFailure;
    auto it = self.mStorage.find(KeyText(key));
    if (it != self.mStorage.end()) {
        CFRelease(it->second);
        self.mStorage.erase(it);
    }
    return 0;
}

OSStatus PlugInHost::RequestDeviceConfigurationChange(AudioServerPlugInHostRef host, AudioObjectID deviceID,
                                                      UInt64 action, void* info)
{
    PlugInHost& self = Of(host);
    std::lock_guard lock(self.mMutex);
    self.mRequests.push_back(ConfigurationRequest{deviceID, action, info});
    return 0;
}

} // namespace platform::coreaudio::test
