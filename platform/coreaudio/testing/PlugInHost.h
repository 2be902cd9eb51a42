#pragma once
// A small Core Audio server for tests: loads an AudioServerPlugIn driver the
// way the server does (the factory through CFPlugIn, QueryInterface for the
// driver interface, Initialize with this host) and serves the host's calls:
// property-change notices and configuration-change requests are recorded,
// storage is kept in memory.
#include "platform/coreaudio/AudioServerPlugIn.h"
#include "platform/corefoundation/CFPlugIn.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::coreaudio::test {

class PlugInHost {
public:
    struct Notice {
        AudioObjectID objectID;
        std::vector<AudioObjectPropertyAddress> addresses;
    };
    struct ConfigurationRequest {
        AudioObjectID deviceID;
        UInt64 action;
        void* info;
    };

    PlugInHost();
    ~PlugInHost(); // releases the stored values
    PlugInHost(const PlugInHost&) = delete;
    PlugInHost& operator=(const PlugInHost&) = delete;

    // Registers the factory for the AudioServerPlugIn type under a fresh
    // factory UUID and asks CFPlugIn for an instance of that type: the
    // driver's IUnknown reference, or null.
    static void* CreateInstance(CFPlugInFactoryFunction factory);

    // The whole load: instance, QueryInterface for the driver interface,
    // release of the instance's own reference, Initialize with this host.
    // The result of Initialize, or the failing step's code ('nope' when the
    // factory gave nothing).
    OSStatus Load(CFPlugInFactoryFunction factory);
    // The same with the factory named `factoryName` in the binary at path
    // (loaded once and kept, as the server keeps its drivers); 'nope' when
    // the binary or the factory is not found.
    OSStatus LoadBinary(const char* path, const char* factoryName);
    AudioServerPlugInDriverRef Driver() const { return mDriver; }
    AudioServerPlugInDriverInterface& Calls() const { return **mDriver; }
    AudioServerPlugInHostRef Host() const { return &mTable.interface; }

    std::vector<Notice> Notices() const;
    std::vector<ConfigurationRequest> ConfigurationRequests() const;

    // Storage as the driver left it. Value: a new reference, or null.
    CFPropertyListRef CopyStored(const std::string& key) const;
    size_t StoredCount() const;
    // Status every later storage call answers with instead of doing its work.
    void FailStorage(OSStatus status);

private:
    struct Table {
        AudioServerPlugInHostInterface interface; // first: the host reference points here
        PlugInHost* self;
    };
    static PlugInHost& Of(AudioServerPlugInHostRef host);
    static OSStatus PropertiesChanged(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 count,
                                      const AudioObjectPropertyAddress* addresses);
    static OSStatus CopyFromStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData);
    static OSStatus WriteToStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data);
    static OSStatus DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key);
    static OSStatus RequestDeviceConfigurationChange(AudioServerPlugInHostRef host, AudioObjectID deviceID,
                                                     UInt64 action, void* info);

    Table mTable;
    AudioServerPlugInDriverRef mDriver = nullptr;
    mutable std::mutex mMutex;
    std::vector<Notice> mNotices;
    std::vector<ConfigurationRequest> mRequests;
    std::map<std::string, CFPropertyListRef> mStorage; // owned copies
    OSStatus mStorageFailure = 0;
};

} // namespace platform::coreaudio::test
