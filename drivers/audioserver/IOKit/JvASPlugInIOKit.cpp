/*
 * Wraps registry entries and registry iterators so that the references they own are given back
 * when the wrappers end. A wrapper's property reads go through a dictionary that is fetched when
 * first needed and then kept; the static readers and the writes go straight to the registry. The
 * searches step an iterator, wrap each entry in turn and return the first match with a reference
 * for the caller. Driver calls need OpenConnection first. A refused registry write or open throws
 * CAException, whereas a failed property read answers false.
 */
#include "drivers/audioserver/IOKit/JvASPlugInIOKit.h"
#include "drivers/tools/IOObjectReferences.h"
#include "drivers/tools/StepLog.h"

#include "drivers/tools/QvIOTrace.h"
#include "platform/coreaudio/AudioHardwareBase.h"
#include "platform/coreaudio/CAException.h"
#include "platform/system/Log.h"

#include <syslog.h>
#include <utility>

namespace {

// The format must hold exactly one conversion for an unsigned int, such as 0x%X, because the error
// code is the single argument passed.
void LogNotice(const char* format, kern_return_t error)
{
    platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, format, unsigned(error));
}

// Logs before throwing, so the kernel's code is on record even if a caller swallows the exception.
// The exception carries the same number as an OSStatus.
[[noreturn]] void Fail(const char* format, kern_return_t error)
{
    LogNotice(format, error);
    throw CAException(OSStatus(error));
}

// A number read as a 32-bit value of the given CF type; false for anything
// that is not a number.
template <class T>
[[nodiscard]] bool NumberValue(CFTypeRef value, CFNumberType type, T& out)
{
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID())
        return false;
    // CFNumberGetValue can store an approximate value and still report failure when a conversion
    // loses information. Reading into a local keeps `out` unchanged in that case.
    T number{};
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value), type, &number))
        return false;
    out = number;
    return true;
}

[[nodiscard]] bool BoolValue(CFTypeRef value, bool& out)
{
    if (!value)
        return false;
    if (CFGetTypeID(value) == CFBooleanGetTypeID()) {
        out = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
        return true;
    }
    // Numbers count as flags too: 0 is false and 2 is true. Another type, such as a string, fails
    // and leaves `out` as it was.
    UInt32 number = 0;
    if (!NumberValue(value, kCFNumberSInt32Type, number))
        return false;
    out = number != 0;
    return true;
}

// Hands a value of the wanted CF type to the caller with a new reference.
template <class Ref>
bool RetainedOfType(CFTypeRef value, CFTypeID type, Ref& out)
{
    if (!value || CFGetTypeID(value) != type)
        return false;
    // The value passed in is borrowed from the cache, so the caller needs a reference of its own
    // to keep it beyond the next reload.
    out = static_cast<Ref>(CFRetain(value));
    return true;
}

// Hands the registry's own reference over when the value has the wanted
// type; releases it otherwise.
template <class Ref>
[[nodiscard]] bool RegistryValueOfType(io_object_t object, CFStringRef key, CFTypeID type, Ref& out)
{
    CFTypeRef value = IORegistryEntryCreateCFProperty(object, key, nullptr, 0);
    if (!value)
        return false;
    if (CFGetTypeID(value) != type) {
        CFRelease(value);
        return false;
    }
    out = static_cast<Ref>(value);
    return true;
}

// A registry number read as a 32-bit value, bypassing any cache.
template <class T>
[[nodiscard]] bool RegistryNumber(io_object_t object, CFStringRef key, T& value)
{
    CFTypeRef found = IORegistryEntryCreateCFProperty(object, key, nullptr, 0);
    bool result = NumberValue(found, kCFNumberSInt32Type, value);
    if (found)
        CFRelease(found);
    return result;
}

} // namespace

// ---- lifetime ------------------------------------------------------------------------------

JvASPlugInIOKitObject::JvASPlugInIOKitObject() = default;

// Takes over the caller's reference: nothing is retained here, yet the destructor releases. A
// caller that wants to go on using the object must retain it first.
JvASPlugInIOKitObject::JvASPlugInIOKitObject(io_object_t object) : mService(object) {}

// Takes over the caller's reference to the dictionary in the same way. Without a service there is
// nothing to fetch from, and the false alive flag makes the driver calls refuse.
JvASPlugInIOKitObject::JvASPlugInIOKitObject(CFMutableDictionaryRef properties)
    : mPropertyCache(properties), mServiceAlive(false)
{
}

// The connection is not carried over; a copy has to open its own. The cached dictionary is shared
// by reference, not duplicated.
JvASPlugInIOKitObject::JvASPlugInIOKitObject(const JvASPlugInIOKitObject& other)
    : mService(other.mService), mReloadEachTime(other.mReloadEachTime), mServiceAlive(other.mServiceAlive)
{
    ReplaceCache(other.mPropertyCache);
    if (mService)
        retainIOObject(mService);
}

JvASPlugInIOKitObject::~JvASPlugInIOKitObject()
{
    // The connection goes first, while the service it was opened on is still held.
    CloseConnection();
    if (mService)
        releaseIOObject(mService);
    ReplaceCache(nullptr);
}

// Takes over the caller's reference, as the constructor does, after giving up the old service, its
// connection and its cache. The reload setting stays as it was.
JvASPlugInIOKitObject& JvASPlugInIOKitObject::operator=(io_object_t object)
{
    CloseConnection();
    Release();
    mService = object;
    mServiceAlive = true;
    return *this;
}

JvASPlugInIOKitObject& JvASPlugInIOKitObject::operator=(const JvASPlugInIOKitObject& other)
{
    // Without this test a self-assignment would lose the service, because Release clears mService
    // before it is read from `other`.
    if (this == &other)
        return *this;
    CloseConnection();
    Release();
    mService = other.mService;
    mReloadEachTime = other.mReloadEachTime;
    mServiceAlive = other.mServiceAlive;
    ReplaceCache(other.mPropertyCache);
    // Retaining this late is enough even when both wrappers held the same service, since `other`
    // keeps its own reference throughout.
    Retain();
    return *this;
}

void JvASPlugInIOKitObject::Retain()
{
    if (mService)
        retainIOObject(mService);
}

void JvASPlugInIOKitObject::Release()
{
    if (mService) {
        releaseIOObject(mService);
        mService = IO_OBJECT_NULL;
    }
    ReplaceCache(nullptr);
}

// The caller must release the result. The searches below depend on the added reference: their
// local wrapper drops its own on return, and this one keeps the entry alive. An empty wrapper
// returns null.
io_object_t JvASPlugInIOKitObject::CopyObject()
{
    Retain();
    return mService;
}

bool JvASPlugInIOKitObject::IsEqualTo(io_object_t object) const
{
    return IOObjectIsEqualTo(mService, object);
}

bool JvASPlugInIOKitObject::ConformsTo(const char* className) const
{
    return IOObjectConformsTo(mService, className);
}

bool JvASPlugInIOKitObject::TestForLiveness(io_object_t object)
{
    if (!object)
        return false;
    CFMutableDictionaryRef properties = nullptr;
    // The whole property table is fetched as a probe and thrown away; what counts is whether the
    // registry could still deliver it.
    kern_return_t error = IORegistryEntryCreateCFProperties(object, &properties, nullptr, 0);
    if (properties)
        CFRelease(properties);
    return error == KERN_SUCCESS;
}

// ---- the property cache --------------------------------------------------------------------

void JvASPlugInIOKitObject::ReplaceCache(CFDictionaryRef dictionary) const
{
    // The retain comes first because the new dictionary may be the one already held, and releasing
    // that first could free it.
    if (dictionary)
        CFRetain(dictionary);
    if (mPropertyCache)
        CFRelease(mPropertyCache);
    mPropertyCache = dictionary;
}

void JvASPlugInIOKitObject::CacheProperties() const
{
    if (!mService)
        return; // a wrapper made from a dictionary keeps reading it
    // One fetched table serves later reads until PropertiesChanged drops it, unless
    // mReloadEachTime asks for a new fetch on each read.
    if (mPropertyCache && !mReloadEachTime)
        return;
    CFMutableDictionaryRef properties = nullptr;
    kern_return_t error = IORegistryEntryCreateCFProperties(mService, &properties, nullptr, 0);
    if (error != KERN_SUCCESS)
        LogNotice("JvASPlugInIOKitObject::CacheProperties: failed to get the properties from the IO Registry, "
                  "Error: 0x%X",
                  error);
    // A failed fetch empties the cache instead of leaving old values, so reads find nothing and
    // the next one tries again. ReplaceCache takes its own reference, which is why the one from
    // the create call is released afterwards.
    ReplaceCache(error == KERN_SUCCESS ? properties : nullptr);
    if (properties)
        CFRelease(properties);
}

void JvASPlugInIOKitObject::PropertiesChanged()
{
    // The next read fetches again. A wrapper made from a dictionary has no service to fetch from,
    // so it has no properties after this call.
    ReplaceCache(nullptr);
}

// The result is borrowed and lasts only until the cache is replaced, which with mReloadEachTime
// may be the very next read. Callers in this class retain it or copy the number out at once.
CFTypeRef JvASPlugInIOKitObject::CachedValue(CFStringRef key) const
{
    CacheProperties();
    if (!mPropertyCache || !key)
        return nullptr;
    return CFDictionaryGetValue(mPropertyCache, key);
}

CFDictionaryRef JvASPlugInIOKitObject::CopyProperties() const
{
    CacheProperties();
    return mPropertyCache ? static_cast<CFDictionaryRef>(CFRetain(mPropertyCache)) : nullptr;
}

bool JvASPlugInIOKitObject::HasProperty(CFStringRef key) const
{
    return CachedValue(key) != nullptr;
}

bool JvASPlugInIOKitObject::CopyProperty_bool(CFStringRef key, bool& value) const
{
    return BoolValue(CachedValue(key), value);
}

bool JvASPlugInIOKitObject::CopyProperty_SInt32(CFStringRef key, SInt32& value) const
{
    return NumberValue(CachedValue(key), kCFNumberSInt32Type, value);
}

bool JvASPlugInIOKitObject::CopyProperty_UInt32(CFStringRef key, UInt32& value) const
{
    return NumberValue(CachedValue(key), kCFNumberSInt32Type, value);
}

bool JvASPlugInIOKitObject::CopyProperty_UInt64(CFStringRef key, UInt64& value) const
{
    return NumberValue(CachedValue(key), kCFNumberSInt64Type, value);
}

bool JvASPlugInIOKitObject::CopyProperty_CFString(CFStringRef key, CFStringRef& value) const
{
    // Cleared first, so that after a missing key or a wrong type the caller holds null and has
    // nothing to release.
    value = nullptr;
    return RetainedOfType(CachedValue(key), CFStringGetTypeID(), value);
}

bool JvASPlugInIOKitObject::CopyProperty_CFArray(CFStringRef key, CFArrayRef& value) const
{
    value = nullptr;
    return RetainedOfType(CachedValue(key), CFArrayGetTypeID(), value);
}

bool JvASPlugInIOKitObject::CopyProperty_CFDictionary(CFStringRef key, CFDictionaryRef& value) const
{
    value = nullptr;
    return RetainedOfType(CachedValue(key), CFDictionaryGetTypeID(), value);
}

bool JvASPlugInIOKitObject::CopyProperty_CFType(CFStringRef key, CFTypeRef& value) const
{
    value = nullptr;
    if (CFTypeRef found = CachedValue(key))
        value = CFRetain(found);
    return value != nullptr;
}

// ---- registry writes -----------------------------------------------------------------------

void JvASPlugInIOKitObject::SetProperty(CFStringRef key, CFTypeRef value)
{
    // The write does not touch the cache. A value fetched earlier is still what the member readers
    // answer until PropertiesChanged or a reload.
    kern_return_t error = IORegistryEntrySetCFProperty(mService, key, value);
    if (error != KERN_SUCCESS)
        Fail("JvASPlugInIOKitObject::SetProperty: got an error from the IORegistry, Error: 0x%X", error);
}

void JvASPlugInIOKitObject::SetProperty_bool(CFStringRef key, bool value)
{
    // Stored as the number 1 or 0 and not as a CFBoolean; BoolValue accepts both forms, so the
    // flag reads back correctly.
    SetProperty_UInt32(key, value ? 1 : 0);
}

void JvASPlugInIOKitObject::SetProperty_SInt32(CFStringRef key, SInt32 value)
{
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    // SetProperty throws when the registry refuses, so the number has to be released on that path
    // as well.
    try {
        SetProperty(key, number);
    } catch (...) {
        CFRelease(number);
        throw;
    }
    CFRelease(number);
}

void JvASPlugInIOKitObject::SetProperty_UInt32(CFStringRef key, UInt32 value)
{
    // The bits are kept, not the sign: 0xFFFFFFFF is stored as -1, and CopyProperty_UInt32 reads
    // it back as 0xFFFFFFFF.
    SetProperty_SInt32(key, SInt32(value));
}

// ---- registry reads without the cache ------------------------------------------------------

bool JvASPlugInIOKitObject::CopyProperty_bool(io_object_t object, CFStringRef key, bool& value)
{
    CFTypeRef found = IORegistryEntryCreateCFProperty(object, key, nullptr, 0);
    bool result = false;
    if (found) {
        bool flag = false;
        // The result is the flag itself, not whether the key was found: an absent key and a stored
        // false both return false. The member function of this name reports presence instead.
        result = BoolValue(found, flag) && flag;
        CFRelease(found);
    }
    value = result;
    return result;
}

bool JvASPlugInIOKitObject::CopyProperty_SInt32(io_object_t object, CFStringRef key, SInt32& value)
{
    return RegistryNumber(object, key, value);
}

bool JvASPlugInIOKitObject::CopyProperty_UInt32(io_object_t object, CFStringRef key, UInt32& value)
{
    return RegistryNumber(object, key, value);
}

// On success the caller owns the string. On failure `value` is left untouched, unlike in the
// member function, which sets it to null, so callers should initialise it.
bool JvASPlugInIOKitObject::CopyProperty_CFString(io_object_t object, CFStringRef key, CFStringRef& value)
{
    return RegistryValueOfType(object, key, CFStringGetTypeID(), value);
}

bool JvASPlugInIOKitObject::CopyProperty_CFArray(io_object_t object, CFStringRef key, CFArrayRef& value)
{
    return RegistryValueOfType(object, key, CFArrayGetTypeID(), value);
}

bool JvASPlugInIOKitObject::CopyProperty_CFDictionary(io_object_t object, CFStringRef key, CFDictionaryRef& value)
{
    return RegistryValueOfType(object, key, CFDictionaryGetTypeID(), value);
}

io_object_t JvASPlugInIOKitObject::CopyMatchingObjectWithPropertyValue(CFDictionaryRef matching, CFStringRef key,
                                                                       CFTypeRef value)
{
    // Null arguments, a failed look-up and a search without a match all give null; only a failing
    // IOMasterPort throws.
    if (!matching || !key || !value)
        return IO_OBJECT_NULL;
    mach_port_t mainPort = MACH_PORT_NULL;
    kern_return_t error = IOMasterPort(bootstrap_port, &mainPort);
    if (error != KERN_SUCCESS)
        Fail("JvASPlugInIOKitObject::CopyMatchingObjectWithPropertyValue: IOMasterPort failed, Error: 0x%X", error);
    CFRetain(matching); // the look-up consumes one reference; the caller keeps its own
    io_iterator_t services = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(mainPort, matching, &services) != KERN_SUCCESS || !services)
        return IO_OBJECT_NULL;
    // With `true` the wrapper owns the iterator and releases it on each way out, including an
    // exception.
    JvASPlugInIOKitIterator iterator(services, true);
    JvASPlugInIOKitObject result;
    while (!result.IsValid()) {
        io_object_t next = iterator.Next();
        if (!next)
            break;
        // The candidate takes over the reference that Next returned and drops it at the end of the
        // turn. Assigning it to `result` retains once more, so a match outlives the candidate.
        JvASPlugInIOKitObject candidate(next);
        CFTypeRef found = nullptr;
        if (candidate.CopyProperty_CFType(key, found)) {
            if (CFEqual(found, value))
                result = candidate;
            CFRelease(found);
        }
    }
    return result.CopyObject();
}

io_object_t JvASPlugInIOKitObject::CopyChildWithIntegerPropertyValues(io_object_t parent, CFStringRef key1,
                                                                      UInt32 value1, CFStringRef key2, UInt32 value2)
{
    if (!parent || !key1 || !key2)
        return IO_OBJECT_NULL;
    // Walks the immediate children in the service plane; deeper descendants are not visited.
    JvASPlugInIOKitIterator children(parent, "IOService");
    JvASPlugInIOKitObject result;
    while (children.IsValid() && !result.IsValid()) {
        io_object_t next = children.Next();
        if (!next)
            break;
        JvASPlugInIOKitObject child(next);
        UInt32 found1 = 0;
        UInt32 found2 = 0;
        // Both properties must be present as well as equal. A child without the key therefore does
        // not match a wanted value of 0, although found1 and found2 start at 0.
        if (child.CopyProperty_UInt32(key1, found1) && child.CopyProperty_UInt32(key2, found2) && found1 == value1 &&
            found2 == value2)
            result = child;
    }
    return result.CopyObject();
}

io_object_t JvASPlugInIOKitObject::CopyParentByClassName(io_object_t child, const char* className, const char* plane)
{
    // The third argument only selects the constructor that iterates over parents; its value is not
    // used. Just the immediate parents are visited, so a grandparent of the wanted class is not
    // found.
    JvASPlugInIOKitIterator parents(child, plane, true);
    if (!parents.IsValid())
        return IO_OBJECT_NULL;
    JvASPlugInIOKitObject result;
    while (!result.IsValid()) {
        io_object_t next = parents.Next();
        if (!next)
            break;
        JvASPlugInIOKitObject parent(next);
        if (parent.ConformsTo(className))
            result = parent;
    }
    return result.CopyObject();
}

// ---- the connection ------------------------------------------------------------------------

void JvASPlugInIOKitObject::OpenConnection(UInt32 type)
{
    // An open connection is kept even if another type is asked for; to change the type, call
    // CloseConnection first.
    if (!mService || mConnection)
        return;
    kern_return_t error = IOServiceOpen(mService, mach_task_self(), type, &mConnection);
    if (error != KERN_SUCCESS) {
        // Cleared so that CloseConnection does not close something that never opened, and a later
        // OpenConnection can try again.
        mConnection = IO_OBJECT_NULL;
        Fail("JvASPlugInIOKitObject::OpenConnection: failed to open a connection, Error: 0x%X", error);
    }
}

void JvASPlugInIOKitObject::CloseConnection()
{
    if (mConnection) {
        logIfRefused(IOServiceClose(mConnection), "IOServiceClose");
        mConnection = IO_OBJECT_NULL;
    }
}

void JvASPlugInIOKitObject::SetConnectionNotificationPort(UInt32 type, mach_port_t port, void* reference)
{
    if (!mConnection)
        return;
    kern_return_t error = IOConnectSetNotificationPort(mConnection, type, port, uintptr_t(reference));
    // A refusal matters only when a real port is being set. When the port is being removed with
    // MACH_PORT_NULL, failure is ignored and teardown goes on.
    if (error != KERN_SUCCESS && port != MACH_PORT_NULL)
        Fail("JvASPlugInIOKitObject::SetConnectionNotificationPort: Cannot set the connection's's notification "
             "port., Error: 0x%X",
             error);
}

// `size` is the size the caller expects and is not written. Null means that the kernel refused or
// that the sizes differ.
void* JvASPlugInIOKitObject::MapMemory(UInt32 type, UInt32 /*options*/, UInt32& size)
{
    QvIOTrace trace("QvOSXDevice::mapSharedMemory", static_cast<void*>(this));
    trace.trace("...requesting shared memory");
    mach_vm_address_t address = 0;
    mach_vm_size_t mappedSize = 0;
    kern_return_t error =
        IOConnectMapMemory(mConnection, type, mach_task_self(), &address, &mappedSize, kIOMapAnywhere);
    if (error != KERN_SUCCESS) {
        trace.tracex("IOConnectMapMemory failed with error", int(error));
        return nullptr;
    }
    trace.tracex("maped atAddress is ", int(uint32_t(address)));
    // The sizes must agree exactly, or the caller would use a layout the driver does not share.
    // With 4096 expected and 8192 mapped, the mapping is undone and null returned.
    if (mappedSize == mach_vm_size_t(size)) {
        trace.traceptr1("Got memory at address", reinterpret_cast<void*>(address));
        return reinterpret_cast<void*>(address);
    }
    trace.trace("IOConnectMapMemory size mismatch", int(mappedSize), int(size));
    logIfRefused(IOConnectUnmapMemory(mConnection, type, mach_task_self(), address), "IOConnectUnmapMemory");
    return nullptr;
}

void JvASPlugInIOKitObject::ReleaseMemory(void* address, UInt32 type)
{
    // Unmapping goes through the connection, so this must run before CloseConnection; afterwards
    // it does nothing.
    if (mConnection && address)
        logIfRefused(IOConnectUnmapMemory64(mConnection, type, mach_task_self(), mach_vm_address_t(address)), "IOConnectUnmapMemory64");
}

kern_return_t JvASPlugInIOKitObject::CallMethod(UInt32 selector, const UInt64* input, UInt32 inputCount,
                                                const void* inputStruct, size_t inputStructSize, UInt64* output,
                                                UInt32* outputCount, void* outputStruct, size_t* outputStructSize)
{
    // Answered here without entering the kernel, so callers get an audio error code in this case
    // and the driver's own code otherwise.
    if (!mConnection || !mServiceAlive)
        return kAudioHardwareNotRunningError;
    return IOConnectCallMethod(mConnection, selector, input, inputCount, inputStruct, inputStructSize, output,
                               outputCount, outputStruct, outputStructSize);
}

bool JvASPlugInIOKitObject::CallDriver(UInt32 request, OSXDispatch& record)
{
    // Set before the check, so the record carries the request number even when no call is made.
    record.iReq = request;
    if (!mConnection || !mServiceAlive)
        return false;
    size_t outputSize = sizeof(OSXDispatch);
    // The same record is sent and then overwritten with the reply. False covers both a missing
    // connection and a refusal by the driver; the kernel's code is not passed on.
    return IOConnectCallStructMethod(mConnection, kAudioServerMethodCallDriver, &record, sizeof(OSXDispatch), &record,
                                     &outputSize) == KERN_SUCCESS;
}

bool JvASPlugInIOKitObject::CallDetach(OSXDispatch& record)
{
    return CallDriver(Req_DetachClient, record);
}

kern_return_t JvASPlugInIOKitObject::CallTrap(UInt32 index)
{
    if (!mConnection || !mServiceAlive)
        return kAudioHardwareNotRunningError;
    return IOConnectTrap0(mConnection, index);
}

// ---- the iterator --------------------------------------------------------------------------

JvASPlugInIOKitIterator::JvASPlugInIOKitIterator(io_iterator_t iterator, bool willRelease)
    : mIterator(iterator), mWillRelease(willRelease)
{
}

JvASPlugInIOKitIterator::JvASPlugInIOKitIterator(io_object_t entry, const char* plane)
{
    // A failure leaves a null iterator, which Release and Retain both skip.
    if (IORegistryEntryGetChildIterator(entry, plane, &mIterator) != KERN_SUCCESS)
        mIterator = IO_OBJECT_NULL;
}

JvASPlugInIOKitIterator::JvASPlugInIOKitIterator(io_object_t entry, const char* plane, bool)
{
    if (IORegistryEntryGetParentIterator(entry, plane, &mIterator) != KERN_SUCCESS)
        mIterator = IO_OBJECT_NULL;
}

JvASPlugInIOKitIterator::JvASPlugInIOKitIterator(CFMutableDictionaryRef matching)
{
    // The look-up consumes one reference to `matching`, so the caller gives its reference up here,
    // unlike with CopyMatchingObjectWithPropertyValue.
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &mIterator) != KERN_SUCCESS)
        mIterator = IO_OBJECT_NULL;
}

JvASPlugInIOKitIterator::JvASPlugInIOKitIterator(const JvASPlugInIOKitIterator& other)
    : mIterator(other.mIterator), mWillRelease(other.mWillRelease)
{
    Retain();
}

JvASPlugInIOKitIterator::~JvASPlugInIOKitIterator()
{
    Release();
}

// Adds a reference of its own, so the caller still has to release the one it holds. The object
// wrapper's assignment from a raw object differs: it takes the caller's over.
JvASPlugInIOKitIterator& JvASPlugInIOKitIterator::operator=(io_iterator_t iterator)
{
    Release();
    mIterator = iterator;
    Retain();
    return *this;
}

JvASPlugInIOKitIterator& JvASPlugInIOKitIterator::operator=(const JvASPlugInIOKitIterator& other)
{
    // Without the test, self-assignment could release the last reference before retaining the same
    // iterator again.
    if (this != &other)
        *this = other.mIterator;
    return *this;
}

void JvASPlugInIOKitIterator::Release()
{
    // An iterator that was only lent to the wrapper is left for its owner to release.
    if (mWillRelease && mIterator) {
        releaseIOObject(mIterator);
        mIterator = IO_OBJECT_NULL;
    }
}

void JvASPlugInIOKitIterator::Retain()
{
    if (mIterator)
        retainIOObject(mIterator);
}

io_object_t JvASPlugInIOKitIterator::Next()
{
    // The entry comes with a reference that the caller must release, which the searches do by
    // wrapping it. Null marks the end, or an iterator that a registry change has made invalid.
    return IOIteratorNext(mIterator);
}
