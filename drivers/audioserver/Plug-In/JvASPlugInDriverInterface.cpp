/*
 * Implements the C function table through which the Core Audio host drives the plug-in, and the
 * factory function that hands it out. The property, configuration and IO entries check the driver
 * reference and the pointers they need, find the object by its ID, hold it while the call runs and
 * turn exceptions into status codes. The IO-cycle entries first try a device published in
 * lock-free slots, and log through a ring instead of writing directly. JvASPlugInCreate comes
 * first, then JvASPlugInInitialize, which stores the host and starts discovery. The driver
 * reference count is shared and moves by compare-and-exchange.
 */
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/common/commons/JvAudioPluginClassCommons.h"

#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/audioserver/Plug-In/JvIOLog.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/coreaudio/CADebugMacros.h"
#include "platform/coreaudio/CAException.h"
#include "platform/corefoundation/CFOwned.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/DarwinRelease.h"
#include "platform/system/Log.h"

#include <cctype>
#include <syslog.h>

using platform::log::Channel;

namespace {

// One refusal line: the entry's name, a colon, a blank and the reason.
void Refuse(const char* entry, const char* reason)
{
    platform::log::Writef(Channel::System, LOG_NOTICE, "%s: %s", entry, reason);
}
using RefusalLine = void (*)(const char* entry, const char* reason);

// The IO-cycle entries' lines (refusals, failed statuses) are never written
// on the IO thread: they go into the IO log ring, whose logging thread
// writes them (JvIOLog.h: preallocated slots, no lock, no allocation).
void RefuseIO(const char* entry, const char* reason)
{
    JvIOLog::Post(LOG_NOTICE, "%s: %s", entry, reason);
}

// The host must pass back the very reference JvASPlugInCreate returned; identity of the pointer is
// the whole test.
bool IsDriver(const void* driver) { return driver == gAudioServerPlugInDriverRef; }

// Runs the entry's work and turns what it throws into a status.
template <class Work>
[[nodiscard]] OSStatus Guarded(Work&& work)
{
    // The callers are C function pointers of the host, so no exception may leave an entry. A
    // CAException keeps its own code, and anything else, such as a failed allocation, becomes the
    // unspecified error.
    try {
        work();
        return 0;
    } catch (const CAException& e) {
        return e.GetError();
    } catch (...) {
        return kAudioHardwareUnspecifiedError;
    }
}

// One IO-cycle entry's lines, into the IO log ring: a refusal, and the
// error line of a failed status. A device that is not attached is refused
// again every cycle until the host stops: the device counts those
// refusals (JvASIORefusals.h), and only the first since the last report is
// posted; the control entries report the count (ReportIORefusals).
class IOEntryLines {
public:
    // One object lives for one call of an entry. It keeps only the pointer to the name, which the
    // entries supply from static strings.
    explicit IOEntryLines(const char* entry) : mEntry(entry) {}

    // BeginIOOperation and DoIOOperation go on only for an attached device.
    // Otherwise false, and the entry's status is 'stop' (kept here, not
    // thrown: throwing allocates the exception).
    bool Attached(JvASPlugInDevice& device, JvASIORefusals::Entry which)
    {
        if (device.getDeviceState() == JvASPlugInDevice::kStateAttached)
            return true;
        // The refusal is stored and not returned, because the entry's lambda has no result of its
        // own; Report picks it up afterwards.
        mRefusal = kAudioHardwareNotRunningError;
        // Note answers true for the refusal that should leave a line. Of 500 refused cycles in a
        // row the first posts "Not attached" and the other 499 only count.
        mCounted = !device.IORefusals().Note(which);
        if (!mCounted)
            RefuseIO(mEntry, "Not attached");
        return false;
    }
    // The entry's status (the call's, else a refusal's) with its error line,
    // unless the refusal was only counted.
    [[nodiscard]] OSStatus Report(OSStatus status) const
    {
        // A skipped operation leaves the call's status at 0, so the stored refusal takes its place
        // here. A real failure of the call keeps precedence over it.
        if (status == 0)
            status = mRefusal;
        // Only the line is suppressed for a counted refusal; the host still receives the error
        // status.
        if (status != 0 && !mCounted)
            JvIOLog::Post(LOG_ERR, "%s returns %X\n", mEntry, unsigned(status));
        return status;
    }

private:
    const char* mEntry;
    // Stays 0 unless Attached refuses, so entries that never ask Attached report their call's
    // status unchanged.
    OSStatus mRefusal = 0;
    bool mCounted = false;
};

// Indexed by JvASIORefusals::Entry, so the names must stand in the order of that enumeration.
constexpr const char* kIORefusingEntries[JvASIORefusals::kEntries] = {"JvASPlugInBeginIOOperation",
                                                                     "JvASPlugInDoIOOperation"};

// Off the IO thread: the refusals the device counted since the last report.
void ReportIORefusals(JvASPlugInDevice& device)
{
    // StartIO and StopIO call this before they act on the device, so the lines describe the period
    // that is just ending. An entry with a count of 0 writes nothing.
    for (int entry = 0; entry < JvASIORefusals::kEntries; ++entry)
        if (const uint64_t count = device.IORefusals().Take(JvASIORefusals::Entry(entry)))
            platform::log::Writef(Channel::System, LOG_NOTICE,
                                  "%s: Not attached: %llu IO operations refused since the last start or stop\n",
                                  kIORefusingEntries[entry], static_cast<unsigned long long>(count));
}

// Looks the device up under the ID, holds it for the entry and runs the
// call with it; '!obj' with "unknown device" when the ID finds no device.
template <class Call>
[[nodiscard]] OSStatus WithDevice(const char* entry, AudioObjectID deviceID, Call&& call, RefusalLine refuse = Refuse)
{
    // The releaser holds the device until the call has returned or thrown, so a device retired
    // meanwhile by discovery is not destroyed under a running entry.
    return Guarded([&] {
        JvASPlugInObjectReleaser<JvASPlugInDevice> device(
            JvASPlugInObjectMap::CopyObjectOfClassByObjectID<JvASPlugInDevice>(deviceID));
        if (!device.IsValid()) {
            refuse(entry, "unknown device");
            // Thrown inside Guarded, which turns it into the entry's returned status.
            throw CAException(kAudioHardwareBadObjectError);
        }
        call(*device);
    });
}

// The same for the IO entries: the device published for them, held without
// the map's lock (JvASIODeviceSlots.h) and admitted by its IO gate; through
// the map when there is none or the gate is closed.
template <class Call>
[[nodiscard]] OSStatus WithIODevice(const char* entry, AudioObjectID deviceID, Call&& call)
{
    if (JvASIODeviceSlots* devices = JvASPlugInObjectMap::IODevices()) {
        JvASIODeviceSlots::Hold held(*devices, deviceID);
        JvASPlugInDevice* device = held.Device();
        // The slot's hold counts as being inside the device's IO gate; with
        // the gate closed the slot is given back before the IO lock is waited
        // for (through the map).
        if (device && device->IOGate().AdmitsHeld()) {
            // Declared after the slot's hold and so destroyed before it: the gate is left first,
            // then the slot is given back.
            JvASIOCycleGate::Held admitted(device->IOGate());
            // Once admitted, the result is final. A failing call is returned as it is and not
            // tried again through the map.
            return Guarded([&] { call(*device); });
        }
    }
    // An ID without a published device also ends here, so an unknown ID gets its refusal line and
    // status from WithDevice, with the line going to the ring.
    return WithDevice(entry, deviceID, call, RefuseIO);
}

// The same for any object, for the property entries.
template <class Call>
[[nodiscard]] OSStatus WithObject(const char* entry, AudioObjectID objectID, Call&& call)
{
    return Guarded([&] {
        // Looks up by the base class, so the same property entries serve the plug-in object, its
        // devices and whatever else the map holds.
        JvASPlugInObjectReleaser<JvASPlugInObject> object(JvASPlugInObjectMap::CopyObjectByObjectID(objectID));
        if (!object.IsValid()) {
            Refuse(entry, "unknown object");
            throw CAException(kAudioHardwareBadObjectError);
        }
        call(*object);
    });
}

// Checks the driver reference and the pointers an entry needs, in order.
struct Check {
    const char* entry;
    // The IO-cycle entries replace this with RefuseIO, so that a bad argument on the IO thread is
    // not logged directly.
    RefusalLine refuse = Refuse;
    // The first failure sticks and later checks are skipped. With a wrong driver and a null
    // address, only "bad driver reference" is logged and the bad-object status returned.
    OSStatus status = 0;

    Check& Driver(const void* driver)
    {
        if (!status && !IsDriver(driver))
            Fail("bad driver reference", kAudioHardwareBadObjectError);
        return *this;
    }
    // Returns the object itself so that checks can be chained; the order of the chain decides
    // which of several missing pointers is reported.
    Check& Present(const void* pointer, const char* reason)
    {
        if (!status && !pointer)
            Fail(reason, kAudioHardwareIllegalOperationError);
        return *this;
    }
    void Fail(const char* reason, OSStatus code)
    {
        refuse(entry, reason);
        status = code;
    }
    // Lets an entry write "if (!check...)" on a whole chain; being explicit, it cannot slip into
    // arithmetic or be returned as a status by accident.
    explicit operator bool() const { return status == 0; }
};

[[nodiscard]] HRESULT JvASPlugInQueryInterface(void* driver, REFIID uuid, LPVOID* outInterface)
{
    static constexpr const char* kEntry = "JvASPlugInQueryInterface";
    QvIOTrace trace(kEntry, static_cast<void*>(gAudioServerPlugInDriverRef));
    platform::log::Write(Channel::Console, LOG_INFO, "JvASPlugInQueryInterface\n");
    Check check{kEntry};
    if (!check.Driver(driver).Present(outInterface, "no place to store the returned interface"))
        return check.status;
    // The owner releases the created UUID on each of the returns below.
    platform::cf::Owned<CFUUIDRef> asked(CFUUIDCreateFromUUIDBytes(nullptr, uuid));
    if (!asked) {
        Refuse(kEntry, "failed to create the CFUUIDRef");
        return kAudioHardwareIllegalOperationError;
    }
    // Both accepted interfaces are answered with the same reference, because the driver table
    // begins with the IUnknown functions.
    if (!CFEqual(asked.get(), IUnknownUUID) && !CFEqual(asked.get(), kAudioServerPlugInDriverInterfaceUUID)) {
        Refuse(kEntry, "requested interface is unsupported");
        return E_NOINTERFACE;
    }
    // A failed exchange reloads count with the current value, so the ceiling is tested again on
    // each attempt. The out pointer is written only after the reference has been counted.
    UInt32 count = gAudioServerPlugInDriverRefCount.load();
    do {
        if (count == kDriverRefCountCeiling) {
            Refuse(kEntry, "the ref count is maxxed out");
            return E_NOINTERFACE;
        }
    } while (!gAudioServerPlugInDriverRefCount.compare_exchange_weak(count, count + 1));
    *outInterface = gAudioServerPlugInDriverRef;
    return S_OK;
}

// AddRef and Release: the count moves by one within 0 .. ceiling; 0 when
// refused.
ULONG MoveRefCount(const char* entry, void* driver, int step)
{
    QvIOTrace trace(entry, static_cast<void*>(gAudioServerPlugInDriverRef));
    if (!IsDriver(driver)) {
        Refuse(entry, "bad driver reference");
        return 0;
    }
    // From the initial count of 1, AddRef gives 2 and two Releases give 1 and then 0; a further
    // Release is refused. A count that has reached the ceiling stays there, for Release too.
    UInt32 count = gAudioServerPlugInDriverRefCount.load();
    do {
        // Release from 0 would wrap to the ceiling and lock every later
        // QueryInterface out: refused like the ceiling itself.
        if (count == kDriverRefCountCeiling || (step < 0 && count == 0)) {
            Refuse(entry, "out of references");
            return 0;
        }
    } while (!gAudioServerPlugInDriverRefCount.compare_exchange_weak(count, UInt32(count + step)));
    // The step of -1 converts to an unsigned value and the sum wraps back: 5 plus 0xFFFFFFFF is 4.
    // Reaching 0 destroys nothing here, as the table and its pointers are static.
    return UInt32(count + step);
}

ULONG JvASPlugInAddRef(void* driver) { return MoveRefCount("JvASPlugInAddRef", driver, +1); }

ULONG JvASPlugInRelease(void* driver) { return MoveRefCount("JvASPlugInRelease", driver, -1); }

[[nodiscard]] OSStatus JvASPlugInInitialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host)
{
    static constexpr const char* kEntry = "JvASPlugInInitialize";
    QvIOTrace trace(kEntry, static_cast<void*>(gAudioServerPlugInDriverRef));
    Check check{kEntry};
    check.Driver(driver);
    // The instance is fetched before the check is evaluated, since discovery needs it in either
    // case.
    JvASPlugInPlugIn* plugIn = JvASPlugInPlugIn::GetInstance();
    if (!plugIn)
        return check.status ? check.status : kAudioHardwareUnspecifiedError;
    // The host is stored before discovery starts, because the first matching pass runs inside the
    // call below and may already report a changed device list to the host.
    if (check)
        JvASPlugInPlugIn::SetHost(host);
    // Discovery starts whether the reference was right or not.
    OSStatus started = Guarded([&] { plugIn->_StartDeviceListNotifications(); });
    // A bad driver reference outranks the result of discovery.
    return check.status ? check.status : started;
}

// Devices come into being only through service discovery, so the host's requests to create or
// destroy one are both refused as unsupported.
[[nodiscard]] OSStatus JvASPlugInCreateDevice(AudioServerPlugInDriverRef, CFDictionaryRef, const AudioServerPlugInClientInfo*,
                                AudioObjectID*)
{
    QvIOTrace trace("JvASPlugInCreateDevice", static_cast<void*>(gAudioServerPlugInDriverRef));
    return kAudioHardwareUnsupportedOperationError;
}

[[nodiscard]] OSStatus JvASPlugInDestroyDevice(AudioServerPlugInDriverRef, AudioObjectID)
{
    QvIOTrace trace("JvASPlugInDestroyDevice", static_cast<void*>(gAudioServerPlugInDriverRef));
    return kAudioHardwareUnsupportedOperationError;
}

[[nodiscard]] OSStatus JvASPlugInAddDeviceClient(AudioServerPlugInDriverRef, AudioObjectID,
                                   const AudioServerPlugInClientInfo* clientInfo)
{
    QvIOTrace trace(nullptr, 0);
    CFStringRef bundleID = clientInfo ? clientInfo->mBundleID : nullptr;
    // A value that is not a CFString is treated like a missing bundle ID, because the string calls
    // below require that type.
    if (bundleID && CFGetTypeID(bundleID) != CFStringGetTypeID())
        bundleID = nullptr;
    char text[256] = "";
    // Fails when the UTF-8 text with its terminator exceeds 256 bytes; the buffer is then emptied
    // so no partial text is logged. The comparison below uses the CFString itself and is not
    // affected.
    if (bundleID && !CFStringGetCString(bundleID, text, sizeof text, kCFStringEncodingUTF8))
        text[0] = 0;
    LogWarning("JvASPlugInAddDeviceClient Bundle Ref: %s\n", text);
    // Compared without regard to case. The matching client is turned away with an error status,
    // while any other client, including one without a bundle ID, is accepted.
    if (bundleID && CFStringCompare(bundleID, CFSTR(kJvASRefusedClientBundleID), kCFCompareCaseInsensitive) ==
                        kCFCompareEqualTo) {
        LogWarning("JvASPlugInAddDeviceClient ITCH detected, returning an error\n");
        return kAudioHardwareNotRunningError;
    }
    // Nothing is recorded for an accepted client, so JvASPlugInRemoveDeviceClient has nothing to
    // undo.
    return 0;
}

[[nodiscard]] OSStatus JvASPlugInRemoveDeviceClient(AudioServerPlugInDriverRef, AudioObjectID, const AudioServerPlugInClientInfo*)
{
    QvIOTrace trace(nullptr, 0);
    return 0;
}

[[nodiscard]] OSStatus JvASPlugInPerformDeviceConfigurationChange(AudioServerPlugInDriverRef driver, AudioObjectID deviceID,
                                                    UInt64 changeAction, void* changeInfo)
{
    static constexpr const char* kEntry = "JvASPlugInPerformDeviceConfigurationChange";
    QvIOTrace trace(kEntry, static_cast<void*>(gAudioServerPlugInDriverRef));
    Check check{kEntry};
    if (!check.Driver(driver))
        return check.status;
    // Two results are kept apart: answer is what the device returned, status is whether the device
    // was found and the call ended without an exception. A status other than 0 wins, since answer
    // then says nothing.
    OSStatus answer = 0;
    const OSStatus status = WithDevice(
        kEntry, deviceID, [&](JvASPlugInDevice& device) { answer = device.PerformConfigChange(changeAction, changeInfo); });
    return status != 0 ? status : answer;
}

[[nodiscard]] OSStatus JvASPlugInAbortDeviceConfigurationChange(AudioServerPlugInDriverRef driver, AudioObjectID deviceID,
                                                  UInt64 changeAction, void* changeInfo)
{
    static constexpr const char* kEntry = "JvASPlugInAbortDeviceConfigurationChange";
    QvIOTrace trace(kEntry, static_cast<void*>(gAudioServerPlugInDriverRef));
    Check check{kEntry};
    if (!check.Driver(driver))
        return check.status;
    // The same pairing as in the perform entry: a failed lookup or an exception outranks the
    // device's own answer.
    OSStatus answer = 0;
    const OSStatus status = WithDevice(
        kEntry, deviceID, [&](JvASPlugInDevice& device) { answer = device.AbortConfigChange(changeAction, changeInfo); });
    return status != 0 ? status : answer;
}

Boolean JvASPlugInHasProperty(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                              const AudioObjectPropertyAddress* address)
{
    static constexpr const char* kEntry = "JvASPlugInHasProperty";
    QvIOTrace trace(nullptr, 0);
    Check check{kEntry};
    // The return type has no room for a status, so a refused argument reads as "no such property".
    if (!check.Driver(driver).Present(address, "no address"))
        return false;
    // Stays false when the lookup fails or HasProperty throws, which is why the status below can
    // be discarded.
    bool has = false;
    (void)WithObject(kEntry, objectID,
               [&](JvASPlugInObject& object) { has = object.HasProperty(objectID, clientPID, *address); }); // an object not found has no property
    return has;
}

// The property must exist: 'who?' without a line otherwise.
void RequireProperty(const JvASPlugInObject& object, AudioObjectID objectID, pid_t clientPID,
                     const AudioObjectPropertyAddress& address)
{
    // Hosts probe for properties they do not expect to find, so a missing one is an ordinary
    // answer and leaves no log line.
    if (!object.HasProperty(objectID, clientPID, address))
        throw CAException(kAudioHardwareUnknownPropertyError);
}

// Looks the object up and runs the call once the object has the property.
template <class Call>
[[nodiscard]] OSStatus WithProperty(const char* entry, AudioObjectID objectID, pid_t clientPID,
                      const AudioObjectPropertyAddress& address, Call&& call)
{
    // The existence test and the call run under one hold of the object, so both see the same
    // object.
    return WithObject(entry, objectID, [&](JvASPlugInObject& object) {
        RequireProperty(object, objectID, clientPID, address);
        call(object);
    });
}

[[nodiscard]] OSStatus JvASPlugInIsPropertySettable(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                      const AudioObjectPropertyAddress* address, Boolean* outIsSettable)
{
    static constexpr const char* kEntry = "JvASPlugInIsPropertySettable";
    QvIOTrace trace(nullptr, 0);
    Check check{kEntry};
    if (!check.Driver(driver).Present(address, "no address").Present(outIsSettable, "no place to put the return value"))
        return check.status;
    // The out value is written after the object has answered; on an unknown object or property the
    // host's variable keeps its old content.
    return WithProperty(kEntry, objectID, clientPID, *address, [&](JvASPlugInObject& object) {
        *outIsSettable = object.IsPropertySettable(objectID, clientPID, *address) ? 1 : 0;
    });
}

[[nodiscard]] OSStatus JvASPlugInGetPropertyDataSize(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                       const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                       const void* qualifierData, UInt32* outDataSize)
{
    static constexpr const char* kEntry = "JvASPlugInGetPropertyDataSize";
    QvIOTrace trace(nullptr, 0);
    Check check{kEntry};
    if (!check.Driver(driver).Present(address, "no address").Present(outDataSize, "no place to put the return value"))
        return check.status;
    // The qualifier goes through unchecked with its size, so judging it is left to the object. The
    // result is stored only if nothing was thrown.
    return WithProperty(kEntry, objectID, clientPID, *address, [&](JvASPlugInObject& object) {
        *outDataSize = object.GetPropertyDataSize(objectID, clientPID, *address, qualifierDataSize, qualifierData);
    });
}

[[nodiscard]] OSStatus JvASPlugInGetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                   const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                   const void* qualifierData, UInt32 dataSize, UInt32* outDataSize, void* outData)
{
    static constexpr const char* kEntry = "JvASPlugInGetPropertyData";
    QvIOTrace trace(nullptr, 0);
    Check check{kEntry};
    if (!check.Driver(driver)
             .Present(address, "no address")
             .Present(outDataSize, "no place to put the return value size")
             .Present(outData, "no place to put the return value"))
        return check.status;
    return WithProperty(kEntry, objectID, clientPID, *address, [&](JvASPlugInObject& object) {
        // The out size is written only once the object has answered.
        UInt32 size = 0;
        // dataSize is the room the host offers and size what the object reports as used. If the
        // object throws, the host's size variable stays as it was.
        object.GetPropertyData(objectID, clientPID, *address, qualifierDataSize, qualifierData, dataSize, size,
                               outData);
        *outDataSize = size;
    });
}

[[nodiscard]] OSStatus JvASPlugInSetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                   const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                   const void* qualifierData, UInt32 dataSize, const void* data)
{
    static constexpr const char* kEntry = "JvASPlugInSetPropertyData";
    QvIOTrace trace(nullptr, 0);
    Check check{kEntry};
    if (!check.Driver(driver).Present(address, "no address"))
        return check.status;
    return WithObject(kEntry, objectID, [&](JvASPlugInObject& object) {
        // Only setting demands an active object; the reading entries go on without this test. The
        // refusals follow an order: inactive gives not running, a missing property unknown
        // property, a read-only one unsupported operation.
        if (!object.IsActive()) {
            Refuse(kEntry, "unknown object");
            throw CAException(kAudioHardwareNotRunningError);
        }
        RequireProperty(object, objectID, clientPID, *address);
        // Asked after the existence check, so a property the object lacks is reported as unknown
        // and not as read-only.
        if (!object.IsPropertySettable(objectID, clientPID, *address))
            throw CAException(kAudioHardwareUnsupportedOperationError);
        object.SetPropertyData(objectID, clientPID, *address, qualifierDataSize, qualifierData, dataSize, data);
    });
}

[[nodiscard]] OSStatus JvASPlugInStartIO(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, UInt32 clientID)
{
    static constexpr const char* kEntry = "JvASPlugInStartIO";
    QvIOTrace trace(kEntry, static_cast<void*>(gAudioServerPlugInDriverRef));
    trace.trace("StartIOrequested by", int(clientID));
    Check check{kEntry};
    // Unlike the entries that return at a failed check, this one carries the status on, so the
    // closing trace shows refused starts too.
    OSStatus status = check.Driver(driver).status;
    if (!status)
        status = WithDevice(kEntry, deviceID, [](JvASPlugInDevice& device) {
            // Must come before StartIO, or refusals of the new run could be mixed into the count
            // of the previous one.
            ReportIORefusals(device);
            device.StartIO();
        });
    trace.trace("returns", int(status));
    return status;
}

[[nodiscard]] OSStatus JvASPlugInStopIO(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, UInt32)
{
    static constexpr const char* kEntry = "JvASPlugInStopIO";
    QvIOTrace trace(kEntry, static_cast<void*>(gAudioServerPlugInDriverRef));
    Check check{kEntry};
    OSStatus status = check.Driver(driver).status;
    if (!status)
        status = WithDevice(kEntry, deviceID, [](JvASPlugInDevice& device) {
            // Reports what the ending run refused, before the device stops; the driver check and
            // the closing trace work as in StartIO.
            ReportIORefusals(device);
            device.StopIO();
        });
    trace.trace("returns", int(status));
    return status;
}

[[nodiscard]] OSStatus JvASPlugInGetZeroTimeStamp(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, UInt32,
                                    Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed)
{
    static constexpr const char* kEntry = "JvASPlugInGetZeroTimeStamp";
    QvIOTrace trace(nullptr, 0);
    IOEntryLines lines(kEntry);
    // Passing RefuseIO keeps even argument refusals off the direct log, as this entry belongs to
    // the IO cycle.
    Check check{kEntry, RefuseIO};
    if (!check.Driver(driver)
             .Present(outSampleTime, "no place to put the sample time")
             .Present(outHostTime, "no place to put the host time")
             .Present(outSeed, "no place to put the seed"))
        return lines.Report(check.status);
    return lines.Report(WithIODevice(kEntry, deviceID, [&](JvASPlugInDevice& device) {
        // The device writes straight into the host's variables, which the checks above have shown
        // to be present. There is no attached test here, so a detached device is asked as well.
        device.GetZeroTimeStamp(*outSampleTime, *outHostTime, *outSeed);
    }));
}

[[nodiscard]] OSStatus JvASPlugInWillDoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, UInt32,
                                     UInt32 operationID, Boolean* outWillDo, Boolean* outWillDoInPlace)
{
    static constexpr const char* kEntry = "JvASPlugInWillDoIOOperation";
    QvIOTrace trace(nullptr, 0);
    IOEntryLines lines(kEntry);
    Check check{kEntry, RefuseIO};
    if (!check.Driver(driver)
             .Present(outWillDo, "no place to put the will-do return value")
             .Present(outWillDoInPlace, "no place to put the in-place return value"))
        return lines.Report(check.status);
    return lines.Report(WithIODevice(kEntry, deviceID, [&](JvASPlugInDevice& device) {
        // Both start as false, so an operation the device leaves unanswered reads as not done. The
        // host's Booleans are written only after the device has returned.
        bool willDo = false;
        bool inPlace = false;
        device.WillDoIOOperation(operationID, willDo, inPlace);
        *outWillDo = willDo ? 1 : 0;
        *outWillDoInPlace = inPlace ? 1 : 0;
    }));
}

[[nodiscard]] OSStatus JvASPlugInBeginIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, UInt32,
                                    UInt32 operationID, UInt32 ioBufferFrameSize,
                                    const AudioServerPlugInIOCycleInfo* cycleInfo)
{
    static constexpr const char* kEntry = "JvASPlugInBeginIOOperation";
    QvIOTrace trace(nullptr, 0);
    IOEntryLines lines(kEntry);
    Check check{kEntry, RefuseIO};
    if (!check.Driver(driver).Present(cycleInfo, "no cycle info"))
        return lines.Report(check.status);
    return lines.Report(WithIODevice(kEntry, deviceID, [&](JvASPlugInDevice& device) {
        // When Attached refuses, the lambda just ends and WithIODevice yields 0; Report then
        // supplies the not-running status.
        if (lines.Attached(device, JvASIORefusals::kBeginIOOperation))
            device.BeginIOOperation(operationID, ioBufferFrameSize, *cycleInfo);
    }));
}

[[nodiscard]] OSStatus JvASPlugInDoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, AudioObjectID streamID,
                                 UInt32, UInt32 operationID, UInt32 ioBufferFrameSize,
                                 const AudioServerPlugInIOCycleInfo* cycleInfo, void* mainBuffer,
                                 void* secondaryBuffer)
{
    static constexpr const char* kEntry = "JvASPlugInDoIOOperation";
    QvIOTrace trace(nullptr, 0);
    IOEntryLines lines(kEntry);
    Check check{kEntry, RefuseIO};
    if (!check.Driver(driver).Present(cycleInfo, "no cycle info"))
        return lines.Report(check.status);
    // The operation's own status reaches the host too: an operation that
    // found no ring to move ('stop', the host's input silenced) is not a
    // cycle done.
    OSStatus operation = 0;
    // Only the lookup and exceptions show in this status; what the device returns goes into
    // operation, because the lambda passes nothing back.
    const OSStatus entry = WithIODevice(kEntry, deviceID, [&](JvASPlugInDevice& device) {
        if (lines.Attached(device, JvASIORefusals::kDoIOOperation))
            operation = device.DoIOOperation(streamID, operationID, ioBufferFrameSize, *cycleInfo, mainBuffer,
                                             secondaryBuffer);
    });
    // Precedence runs from the entry's failure over the operation's status to a stored refusal.
    // For a detached device the first two are 0, so Report returns the refusal.
    return lines.Report(entry != 0 ? entry : operation);
}

[[nodiscard]] OSStatus JvASPlugInEndIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID deviceID, UInt32,
                                  UInt32 operationID, UInt32 ioBufferFrameSize,
                                  const AudioServerPlugInIOCycleInfo* cycleInfo)
{
    static constexpr const char* kEntry = "JvASPlugInEndIOOperation";
    QvIOTrace trace(nullptr, 0);
    IOEntryLines lines(kEntry);
    Check check{kEntry, RefuseIO};
    if (!check.Driver(driver).Present(cycleInfo, "no cycle info"))
        return lines.Report(check.status);
    return lines.Report(WithIODevice(kEntry, deviceID, [&](JvASPlugInDevice& device) {
        // Runs without the attached test, so the device also sees the end of a cycle whose begin
        // was refused.
        device.EndIOOperation(operationID, ioBufferFrameSize, *cycleInfo);
    }));
}

} // namespace

// The host calls by position, so the order is fixed by the AudioServerPlugInDriverInterface
// structure: a reserved null slot, the three IUnknown functions, then the driver's entries.
// Exchanging two entries of equal signature would still compile.
AudioServerPlugInDriverInterface gAudioServerPlugInDriverInterface = {
    nullptr,
    &JvASPlugInQueryInterface,
    &JvASPlugInAddRef,
    &JvASPlugInRelease,
    &JvASPlugInInitialize,
    &JvASPlugInCreateDevice,
    &JvASPlugInDestroyDevice,
    &JvASPlugInAddDeviceClient,
    &JvASPlugInRemoveDeviceClient,
    &JvASPlugInPerformDeviceConfigurationChange,
    &JvASPlugInAbortDeviceConfigurationChange,
    &JvASPlugInHasProperty,
    &JvASPlugInIsPropertySettable,
    &JvASPlugInGetPropertyDataSize,
    &JvASPlugInGetPropertyData,
    &JvASPlugInSetPropertyData,
    &JvASPlugInStartIO,
    &JvASPlugInStopIO,
    &JvASPlugInGetZeroTimeStamp,
    &JvASPlugInWillDoIOOperation,
    &JvASPlugInBeginIOOperation,
    &JvASPlugInDoIOOperation,
    &JvASPlugInEndIOOperation,
};
// The driver reference follows the COM layout, a pointer to a pointer to the function table, so
// this intermediate variable needs an address that stays valid for the life of the process.
AudioServerPlugInDriverInterface* gAudioServerPlugInDriverInterfacePtr = &gAudioServerPlugInDriverInterface;
AudioServerPlugInDriverRef gAudioServerPlugInDriverRef = &gAudioServerPlugInDriverInterfacePtr;
// Begins at 1 to account for the reference JvASPlugInCreate returns; that function does not move
// the count itself.
std::atomic<UInt32> gAudioServerPlugInDriverRefCount{1};

// CFPlugIn finds this factory by its symbol name, so C linkage has to stay. A null result tells
// the host that there is no plug-in of the requested type, or none for this system release.
extern "C" void* JvASPlugInCreate(CFAllocatorRef, CFUUIDRef requestedTypeUUID)
{
    LogWarning("JvASPlugInCreate\n");
    if (!requestedTypeUUID || !CFEqual(requestedTypeUUID, kAudioServerPlugInTypeUUID))
        return nullptr;
    // Tested before GetInstance, so on a system older than the minimum this function does not
    // bring the plug-in object into being.
    if (GetMacOSRelease() < kMinimumDarwinRelease)
        return nullptr;
    // The result is not needed here: the host works with the static driver reference, and
    // JvASPlugInInitialize fetches the instance again and handles a null one.
    JvASPlugInPlugIn::GetInstance();
    return gAudioServerPlugInDriverRef;
}
