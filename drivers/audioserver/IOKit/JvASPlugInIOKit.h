#pragma once
// The driver's IOKit wrappers. JvASPlugInIOKitObject holds one registry entry
// (the kernel service of one synthesizer), a cache of its registry
// properties and the user-client connection opened on it, through which it
// maps shared memory, calls external methods and sends driver requests.
// JvASPlugInIOKitIterator owns one IOKit iterator. Neither takes a lock: the
// owner serialises its use.
#include "drivers/common/records/DriverProtocol.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/mach/MachTypes.h"

#include <cstddef>
#include <cstdint>

class JvASPlugInIOKitObject {
public:
    JvASPlugInIOKitObject();
    // Takes the caller's reference to the object over.
    explicit JvASPlugInIOKitObject(io_object_t object);
    // Takes the caller's reference to the dictionary over; such a wrapper
    // answers property reads from it and makes no kernel calls.
    explicit JvASPlugInIOKitObject(CFMutableDictionaryRef properties);
    JvASPlugInIOKitObject(const JvASPlugInIOKitObject& other);
    virtual ~JvASPlugInIOKitObject();
    JvASPlugInIOKitObject& operator=(io_object_t object);
    JvASPlugInIOKitObject& operator=(const JvASPlugInIOKitObject& other);

    virtual void PropertiesChanged();
    virtual void CacheProperties() const;
    virtual void Retain();
    virtual void Release();

    io_object_t GetObject() const { return mService; }
    // The object with a new reference for the caller.
    [[nodiscard]] io_object_t CopyObject();
    bool IsValid() const { return mService != IO_OBJECT_NULL; }
    bool IsEqualTo(io_object_t object) const;
    bool ConformsTo(const char* className) const;
    bool IsServiceAlive() const { return mServiceAlive; }
    void ServiceWasTerminated() { mServiceAlive = false; }
    static bool TestForLiveness(io_object_t object);

    // Registry properties through the cache. The CF forms hand a new
    // reference to the caller.
    [[nodiscard]] CFDictionaryRef CopyProperties() const;
    bool HasProperty(CFStringRef key) const;
    [[nodiscard]] bool CopyProperty_bool(CFStringRef key, bool& value) const;
    [[nodiscard]] bool CopyProperty_SInt32(CFStringRef key, SInt32& value) const;
    [[nodiscard]] bool CopyProperty_UInt32(CFStringRef key, UInt32& value) const;
    [[nodiscard]] bool CopyProperty_UInt64(CFStringRef key, UInt64& value) const;
    [[nodiscard]] bool CopyProperty_CFString(CFStringRef key, CFStringRef& value) const;
    [[nodiscard]] bool CopyProperty_CFArray(CFStringRef key, CFArrayRef& value) const;
    [[nodiscard]] bool CopyProperty_CFDictionary(CFStringRef key, CFDictionaryRef& value) const;
    [[nodiscard]] bool CopyProperty_CFType(CFStringRef key, CFTypeRef& value) const;

    // Registry writes; an IOKit error is logged and thrown as CAException.
    void SetProperty(CFStringRef key, CFTypeRef value);
    void SetProperty_bool(CFStringRef key, bool value);
    void SetProperty_SInt32(CFStringRef key, SInt32 value);
    void SetProperty_UInt32(CFStringRef key, UInt32 value);

    // Registry reads that bypass the cache.
    [[nodiscard]] static bool CopyProperty_bool(io_object_t object, CFStringRef key, bool& value);
    [[nodiscard]] static bool CopyProperty_SInt32(io_object_t object, CFStringRef key, SInt32& value);
    [[nodiscard]] static bool CopyProperty_UInt32(io_object_t object, CFStringRef key, UInt32& value);
    [[nodiscard]] static bool CopyProperty_CFString(io_object_t object, CFStringRef key, CFStringRef& value);
    [[nodiscard]] static bool CopyProperty_CFArray(io_object_t object, CFStringRef key, CFArrayRef& value);
    [[nodiscard]] static bool CopyProperty_CFDictionary(io_object_t object, CFStringRef key, CFDictionaryRef& value);
    // Look-ups; each answers an object with a new reference, or 0.
    [[nodiscard]] static io_object_t CopyMatchingObjectWithPropertyValue(CFDictionaryRef matching, CFStringRef key,
                                                           CFTypeRef value);
    [[nodiscard]] static io_object_t CopyChildWithIntegerPropertyValues(io_object_t parent, CFStringRef key1, UInt32 value1,
                                                          CFStringRef key2, UInt32 value2);
    [[nodiscard]] static io_object_t CopyParentByClassName(io_object_t child, const char* className, const char* plane);

    // The user-client connection.
    bool IsConnectionOpen() const { return mConnection != IO_OBJECT_NULL; }
    void OpenConnection(UInt32 type);
    void CloseConnection();
    void SetConnectionNotificationPort(UInt32 type, mach_port_t port, void* reference);
    // Maps memory of `type`; null unless the kernel's block has exactly `size`
    // bytes.
    [[nodiscard]] void* MapMemory(UInt32 type, UInt32 options, UInt32& size);
    void ReleaseMemory(void* address, UInt32 type);
    [[nodiscard]] kern_return_t CallMethod(UInt32 selector, const UInt64* input, UInt32 inputCount, const void* inputStruct,
                             size_t inputStructSize, UInt64* output, UInt32* outputCount, void* outputStruct,
                             size_t* outputStructSize);
    // Sends the request record; the kernel answers in place. True when the
    // call succeeded.
    [[nodiscard]] bool CallDriver(UInt32 request, OSXDispatch& record);
    [[nodiscard]] bool CallDetach(OSXDispatch& record);
    [[nodiscard]] kern_return_t CallTrap(UInt32 index);

private:
    // The cached value of `key` (borrowed), after CacheProperties.
    CFTypeRef CachedValue(CFStringRef key) const;
    void ReplaceCache(CFDictionaryRef dictionary) const;

    io_object_t mService = IO_OBJECT_NULL;
    io_connect_t mConnection = IO_OBJECT_NULL;
    mutable CFDictionaryRef mPropertyCache = nullptr; // owned
    bool mReloadEachTime = true;
    bool mServiceAlive = true;
};

class JvASPlugInIOKitIterator {
public:
    JvASPlugInIOKitIterator() = default;
    JvASPlugInIOKitIterator(io_iterator_t iterator, bool willRelease);
    // The entry's children in `plane`.
    JvASPlugInIOKitIterator(io_object_t entry, const char* plane);
    // The entry's parents in `plane` (the flag only selects this form).
    JvASPlugInIOKitIterator(io_object_t entry, const char* plane, bool);
    // Services matching the dictionary; consumes the caller's reference.
    explicit JvASPlugInIOKitIterator(CFMutableDictionaryRef matching);
    JvASPlugInIOKitIterator(const JvASPlugInIOKitIterator& other);
    ~JvASPlugInIOKitIterator();
    JvASPlugInIOKitIterator& operator=(io_iterator_t iterator);
    JvASPlugInIOKitIterator& operator=(const JvASPlugInIOKitIterator& other);

    void Release();
    void Retain();
    // The next object; the caller owns it.
    io_object_t Next();
    bool IsValid() const { return mIterator != IO_OBJECT_NULL; }
    io_iterator_t GetIterator() const { return mIterator; }
    void SetWillRelease(bool willRelease) { mWillRelease = willRelease; }

private:
    io_iterator_t mIterator = IO_OBJECT_NULL;
    bool mWillRelease = true;
};
