// The HAL's function table of the plug-in object: each entry recovers the
// object from the reference and calls its handler. The IOProc, start, stop
// and time entries go to the device's IOProc list and IO thread.
#include "drivers/client/hal/HALPropertySupport.h"
#include "drivers/client/hal/QvAsioDriver.h"
#include "drivers/tools/QvIOTrace.h"

namespace {

// Answers the HAL's plug-in calls on behalf of one QvAsioDriver. A host gets in through
// AudioDriverQueryInterface, which matches the asked UUID and hands the same reference back with
// one more count on it. Later calls arrive by slot position; the property slots pass their
// arguments straight to the on* methods, while the IOProc, start, stop and time methods below
// first turn the device ID into a held device. Those methods fold the device's yes or no into 0 or
// kIOReturnError, and answer kIOReturnNoDevice when the ID finds nothing. An IOProc ID is an
// IOProcEntry pointer under another type, so creating and destroying one must agree on that cast.
struct UUIDName {
    // A function rather than a value, because the interface constants are macros that call Core
    // Foundation; this way the call happens at query time, not while the table is built. The UUIDs
    // it gives are constants and must not be released.
    CFUUIDRef (*uuid)();
    const char* name;
};

// In the order they are tested.
const UUIDName kInterfaces[] = {
    {[] { return kAudioHardwarePlugInInterface4ID; }, "kAudioHardwarePlugInInterface4ID"},
    {[] { return kAudioHardwarePlugInInterface3ID; }, "kAudioHardwarePlugInInterface3ID"},
    {[] { return kAudioHardwarePlugInInterface2ID; }, "kAudioHardwarePlugInInterface2ID"},
    {[] { return kAudioHardwarePlugInInterfaceID; }, "kAudioHardwarePlugInInterfaceID"},
    {[] { return kAudioHardwarePlugInTypeID; }, "kAudioHardwarePlugInTypeID"},
    {[] { return IUnknownUUID; }, "IUnknownUUID"},
};

QvAsioDriver* Self(AudioHardwarePlugInRef ref)
{
    // The C entries carry no object of their own, so the reference is the only way back to the
    // driver; the result is used without a null test.
    return QvAsioDriver::fromRef(ref);
}

ULONG AudioDriverAddRef(void* self)
{
    QvIOTrace t("AudioDriverAddRef", self);
    // The count returned is the one retain() gives, as the IUnknown convention expects of AddRef.
    return Self(self)->retain();
}

ULONG AudioDriverRelease(void* self)
{
    QvIOTrace t("AudioDriverRelease", self);
    return Self(self)->release();
}

[[nodiscard]] HRESULT AudioDriverQueryInterface(void* self, REFIID iid, LPVOID* out)
{
    QvIOTrace t("AudioDriverQueryInterface", self);
    // A create call, so this function owns the UUID and has to release it on both ways out, the
    // match and the refusal.
    CFUUIDRef asked = CFUUIDCreateFromUUIDBytes(nullptr, iid);
    // Only the first six of the sixteen bytes are traced, which is enough to tell the known
    // interfaces from a stray request.
    t.tracex3("iid", iid.byte0, iid.byte1, iid.byte2);
    t.tracex3("iid", iid.byte3, iid.byte4, iid.byte5);
    for (const UUIDName& known : kInterfaces) {
        // CFEqual compares the UUIDs by content. If the UUID could not be created no row matches,
        // and the call ends as an unknown interface.
        if (asked && CFEqual(asked, known.uuid())) {
            t.trace(known.name);
            // The caller receives a counted reference and owes one Release for it. Going through
            // the table's own AddRef puts the count in the trace as well.
            QvAsioDriver::getInterface()->AddRef(self);
            // Every accepted ID gets the same pointer: one table serves them all, since later
            // interface versions only append slots to the earlier ones.
            if (out)
                *out = self;
            CFRelease(asked);
            return S_OK;
        }
    }
    t.trace("unknown interface");
    // The COM rule for a refusal: the out pointer is cleared, so a caller that ignores the status
    // does not go on with a stale interface.
    if (out)
        *out = nullptr;
    if (asked)
        CFRelease(asked);
    return E_NOINTERFACE;
}

[[nodiscard]] OSStatus AudioDriverInitialize(AudioHardwarePlugInRef self)
{
    QvIOTrace t("AudioDriverInitialize", self);
    // This form brings no object ID, so 0, the HAL's unknown object, stands in for it;
    // AudioDriverInitializeWithObjectID reaches the same handler with a real one.
    return Self(self)->onInitialize(0);
}

[[nodiscard]] OSStatus AudioDriverTeardown(AudioHardwarePlugInRef self)
{
    QvIOTrace t("AudioDriverTeardown", self);
    return Self(self)->onTeardown();
}

[[nodiscard]] OSStatus AudioDriverDeviceAddIOProc(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc proc,
                                    void* clientData)
{
    return Self(self)->onDeviceAddIOProc(device, proc, clientData);
}

[[nodiscard]] OSStatus AudioDriverDeviceRemoveIOProc(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc proc)
{
    return Self(self)->onDeviceRemoveIOProc(device, proc);
}

[[nodiscard]] OSStatus AudioDriverDeviceStart(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc procOrID)
{
    // The argument may be a plain IOProc or an ID made by onDeviceCreateIOProcID, so it travels on
    // as an untyped pointer.
    return Self(self)->onDeviceStartProcOrID(device, reinterpret_cast<void*>(procOrID));
}

[[nodiscard]] OSStatus AudioDriverDeviceStop(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc procOrID)
{
    // Takes the same two forms of argument as the start entry, and has to hand them on in the same
    // untyped way.
    return Self(self)->onDeviceStopProcOrID(device, reinterpret_cast<void*>(procOrID));
}

// Reading, time translation and timed starts are not offered.
[[nodiscard]] OSStatus AudioDriverDeviceRead(AudioHardwarePlugInRef self, AudioDeviceID, const AudioTimeStamp*, AudioBufferList*)
{
    QvIOTrace t("AudioDriverDeviceRead", self);
    QvIOTrace h("QvAsioDriver::onDeviceRead", self);
    // Refused without looking the device up, so an unknown device ID also gets kIOReturnError here
    // and not kIOReturnNoDevice.
    return kIOReturnError;
}

[[nodiscard]] OSStatus AudioDriverDeviceGetCurrentTime(AudioHardwarePlugInRef self, AudioDeviceID device, AudioTimeStamp* out)
{
    return Self(self)->onDeviceGetCurrentTime(device, out);
}

[[nodiscard]] OSStatus AudioDriverDeviceTranslateTime(AudioHardwarePlugInRef, AudioDeviceID, const AudioTimeStamp*,
                                        AudioTimeStamp*)
{
    return kIOReturnError;
}

[[nodiscard]] OSStatus AudioDriverDeviceGetPropertyInfo(AudioHardwarePlugInRef self, AudioDeviceID device, UInt32 channel,
                                          Boolean isInput, AudioObjectPropertySelector selector, UInt32* outSize,
                                          Boolean* outWritable)
{
    // Either out pointer may be null further down: the object entries call this same handler
    // asking for only the size, only the writable flag, or neither.
    return Self(self)->onDeviceGetPropertyInfo(device, channel, isInput, selector, outSize, outWritable);
}

[[nodiscard]] OSStatus AudioDriverDeviceGetProperty(AudioHardwarePlugInRef self, AudioDeviceID device, UInt32 channel,
                                      Boolean isInput, AudioObjectPropertySelector selector, UInt32* ioSize,
                                      void* data)
{
    return Self(self)->onDeviceGetProperty(device, channel, isInput, selector, ioSize, data);
}

[[nodiscard]] OSStatus AudioDriverDeviceSetProperty(AudioHardwarePlugInRef self, AudioDeviceID device, const AudioTimeStamp* when,
                                      UInt32 channel, Boolean isInput, AudioObjectPropertySelector selector,
                                      UInt32 size, const void* data)
{
    return Self(self)->onDeviceSetProperty(device, when, channel, isInput, selector, size, data);
}

[[nodiscard]] OSStatus AudioDriverStreamGetPropertyInfo(AudioHardwarePlugInRef self, AudioStreamID stream, UInt32 channel,
                                          AudioObjectPropertySelector selector, UInt32* outSize, Boolean* outWritable)
{
    return Self(self)->onStreamGetPropertyInfo(stream, channel, selector, outSize, outWritable);
}

[[nodiscard]] OSStatus AudioDriverStreamGetProperty(AudioHardwarePlugInRef self, AudioStreamID stream, UInt32 channel,
                                      AudioObjectPropertySelector selector, UInt32* ioSize, void* data)
{
    return Self(self)->onStreamGetProperty(stream, channel, selector, ioSize, data);
}

[[nodiscard]] OSStatus AudioDriverStreamSetProperty(AudioHardwarePlugInRef self, AudioStreamID stream, const AudioTimeStamp* when,
                                      UInt32 channel, AudioObjectPropertySelector selector, UInt32 size,
                                      const void* data)
{
    return Self(self)->onStreamSetProperty(stream, when, channel, selector, size, data);
}

[[nodiscard]] OSStatus AudioDriverDeviceStartAtTime(AudioHardwarePlugInRef self, AudioDeviceID, AudioDeviceIOProc, AudioTimeStamp*,
                                      UInt32)
{
    QvIOTrace t("QvAsioDriver::onDeviceStartAtTimeProcOrID", self);
    // The proc, start time and flags are not even named: nothing is started, and the caller has to
    // use the plain start entry.
    return kIOReturnError;
}

[[nodiscard]] OSStatus AudioDriverDeviceGetNearestStartTime(AudioHardwarePlugInRef self, AudioDeviceID, AudioTimeStamp*, UInt32)
{
    QvIOTrace t("QvAsioDriver::onDeviceGetNearestStartTime", self);
    return kIOReturnError;
}

[[nodiscard]] OSStatus AudioDriverInitializeWithObjectID(AudioHardwarePlugInRef self, AudioObjectID objectID)
{
    QvIOTrace t("QvAsioDriver::onInitializeWithObjectID", self);
    t.trace("objectID", int(objectID));
    // Shares onInitialize with the older entry; the ID is the only difference between the two.
    return Self(self)->onInitialize(objectID);
}

[[nodiscard]] OSStatus AudioDriverObjectShow(AudioHardwarePlugInRef self, AudioObjectID objectID)
{
    QvIOTrace t("QvAsioDriver::onObjectShow", self);
    t.trace("objectID", int(objectID));
    // Only traces the ID and reports success; no driver state changes.
    return 0;
}

Boolean AudioDriverObjectHasProperty(AudioHardwarePlugInRef self, AudioObjectID objectID,
                                     const AudioObjectPropertyAddress* address)
{
    // Returns a Boolean and not a status, so a bad object or address can only show up as false.
    return Self(self)->onObjectHasProperty(objectID, address);
}

[[nodiscard]] OSStatus AudioDriverObjectIsPropertySettable(AudioHardwarePlugInRef self, AudioObjectID objectID,
                                             const AudioObjectPropertyAddress* address, Boolean* outSettable)
{
    return Self(self)->onObjectIsPropertySettable(objectID, address, outSettable);
}

[[nodiscard]] OSStatus AudioDriverObjectGetPropertyDataSize(AudioHardwarePlugInRef self, AudioObjectID objectID,
                                              const AudioObjectPropertyAddress* address, UInt32 qualifierSize,
                                              const void* qualifier, UInt32* outSize)
{
    return Self(self)->onObjectGetPropertyDataSize(objectID, address, qualifierSize, qualifier, outSize);
}

[[nodiscard]] OSStatus AudioDriverObjectGetPropertyData(AudioHardwarePlugInRef self, AudioObjectID objectID,
                                          const AudioObjectPropertyAddress* address, UInt32 qualifierSize,
                                          const void* qualifier, UInt32* ioSize, void* data)
{
    return Self(self)->onObjectGetPropertyData(objectID, address, qualifierSize, qualifier, ioSize, data);
}

[[nodiscard]] OSStatus AudioDriverObjectSetPropertyData(AudioHardwarePlugInRef self, AudioObjectID objectID,
                                          const AudioObjectPropertyAddress* address, UInt32 qualifierSize,
                                          const void* qualifier, UInt32 size, const void* data)
{
    return Self(self)->onObjectSetPropertyData(objectID, address, qualifierSize, qualifier, size, data);
}

[[nodiscard]] OSStatus AudioDriverDeviceCreateIOProcID(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProc proc,
                                         void* clientData, AudioDeviceIOProcID* outID)
{
    return Self(self)->onDeviceCreateIOProcID(device, proc, clientData, outID);
}

[[nodiscard]] OSStatus AudioDriverDeviceDestroyIOProcID(AudioHardwarePlugInRef self, AudioDeviceID device, AudioDeviceIOProcID id)
{
    return Self(self)->onDeviceDestroyIOProcID(device, id);
}

// The slots are positional and must follow the order in which AudioHardwarePlugInInterface
// declares them. The first is the reserved IUnknown slot and stays null. Entries of the same
// signature can be swapped without the compiler noticing: AudioDriverInitialize and
// AudioDriverTeardown both take just the reference, and AudioDriverInitializeWithObjectID and
// AudioDriverObjectShow both take the reference and an object ID.
const AudioHardwarePlugInInterface AudioHardwarePlugInInterfaceFtbl = {
    nullptr,
    AudioDriverQueryInterface,
    AudioDriverAddRef,
    AudioDriverRelease,
    AudioDriverInitialize,
    AudioDriverTeardown,
    AudioDriverDeviceAddIOProc,
    AudioDriverDeviceRemoveIOProc,
    AudioDriverDeviceStart,
    AudioDriverDeviceStop,
    AudioDriverDeviceRead,
    AudioDriverDeviceGetCurrentTime,
    AudioDriverDeviceTranslateTime,
    AudioDriverDeviceGetPropertyInfo,
    AudioDriverDeviceGetProperty,
    AudioDriverDeviceSetProperty,
    AudioDriverStreamGetPropertyInfo,
    AudioDriverStreamGetProperty,
    AudioDriverStreamSetProperty,
    AudioDriverDeviceStartAtTime,
    AudioDriverDeviceGetNearestStartTime,
    AudioDriverInitializeWithObjectID,
    AudioDriverObjectShow,
    AudioDriverObjectHasProperty,
    AudioDriverObjectIsPropertySettable,
    AudioDriverObjectGetPropertyDataSize,
    AudioDriverObjectGetPropertyData,
    AudioDriverObjectSetPropertyData,
    AudioDriverDeviceCreateIOProcID,
    AudioDriverDeviceDestroyIOProcID,
};

} // namespace

const AudioHardwarePlugInInterface* QvAsioDriver::getInterface()
{
    // The table is constant and lives as long as the library is loaded, so the pointer can be kept
    // and is never freed.
    return &AudioHardwarePlugInInterfaceFtbl;
}

// ---- IOProcs, start, stop and time ------------------------------------------------------------------

OSStatus QvAsioDriver::onDeviceAddIOProc(AudioDeviceID deviceID, AudioDeviceIOProc proc, void* clientData)
{
    QvIOTrace t("QvAsioDriver::onDeviceAddIOProc", static_cast<void*>(this));
    t.traceptr1("IOPROC is", reinterpret_cast<const void*>(proc));
    // The lookup returns the device with a reference taken, and the hold keeps it for the rest of
    // the call, so every return below is covered.
    DeviceHold device(getDeviceAndRetain(deviceID));
    if (!device)
        return kIOReturnNoDevice;
    return device->addIOProc(proc, clientData) ? 0 : kIOReturnError;
}

OSStatus QvAsioDriver::onDeviceRemoveIOProc(AudioDeviceID deviceID, AudioDeviceIOProc proc)
{
    DeviceHold device(getDeviceAndRetain(deviceID));
    if (!device)
        return kIOReturnNoDevice;
    return device->removeIOProc(proc) ? 0 : kIOReturnError;
}

OSStatus QvAsioDriver::onDeviceStartProcOrID(AudioDeviceID deviceID, void* procOrID)
{
    DeviceHold device(getDeviceAndRetain(deviceID));
    if (!device)
        return kIOReturnNoDevice;
    // Answered once the kernel has answered the attach: a start it refuses
    // (its client slots taken) answers an error and leaves nothing started,
    // as the client API's start does (it answered 0, and the IOProc stayed
    // marked started and was never called).
    device->beginStartingStream();
    // Kept in a local so that endStartingStream also runs after a refused start; returning this
    // result directly would leave beginStartingStream without its partner.
    const bool started = device->startStreaming(procOrID);
    device->endStartingStream();
    return started ? 0 : kIOReturnError;
}

OSStatus QvAsioDriver::onDeviceStopProcOrID(AudioDeviceID deviceID, void* procOrID)
{
    DeviceHold device(getDeviceAndRetain(deviceID));
    if (!device)
        return kIOReturnNoDevice;
    return device->onDeviceStopProcOrID(procOrID) ? 0 : kIOReturnError;
}

OSStatus QvAsioDriver::onDeviceGetCurrentTime(AudioDeviceID deviceID, AudioTimeStamp* out)
{
    DeviceHold device(getDeviceAndRetain(deviceID));
    if (!device)
        return kIOReturnNoDevice;
    // Tested after the device, so an unknown ID with a null pointer answers kIOReturnNoDevice.
    // onDeviceCreateIOProcID tests its arguments first and answers the other way round.
    if (!out)
        return kIOReturnBadArgument;
    return device->onDeviceGetCurrentTime(out);
}

OSStatus QvAsioDriver::onDeviceCreateIOProcID(AudioDeviceID deviceID, AudioDeviceIOProc proc, void* clientData,
                                              AudioDeviceIOProcID* out)
{
    QvIOTrace t("QvAsioDriver::onDeviceCreateIOProcID", static_cast<void*>(this));
    t.traceptr1("IOPROC is", reinterpret_cast<const void*>(proc));
    // Device 0 is the HAL's unknown object and is refused before any lookup. On this return, and
    // on the missing device below, *out is not written.
    if (!out || deviceID == 0 || !proc)
        return kIOReturnBadArgument;
    DeviceHold device(getDeviceAndRetain(deviceID));
    if (!device)
        return kIOReturnNoDevice;
    *out = nullptr;
    // The entry's address becomes the ID. If no entry could be added, the caller gets a null ID
    // together with kIOReturnError.
    IOProcEntry* entry = device->addIOProcID(proc, clientData);
    *out = reinterpret_cast<AudioDeviceIOProcID>(entry);
    return entry ? 0 : kIOReturnError;
}

OSStatus QvAsioDriver::onDeviceDestroyIOProcID(AudioDeviceID deviceID, AudioDeviceIOProcID id)
{
    DeviceHold device(getDeviceAndRetain(deviceID));
    if (!device)
        return kIOReturnNoDevice;
    // Undoes the cast made in onDeviceCreateIOProcID; if the form of the ID changes, both places
    // must change together.
    return device->removeIOProcID(reinterpret_cast<IOProcEntry*>(id)) ? 0 : kIOReturnError;
}
