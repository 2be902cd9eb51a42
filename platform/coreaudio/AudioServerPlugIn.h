/*
 * Describes a two-way C call interface as plain structs of function pointers, so its layout is a
 * binary contract. The host asks the factory for an object, calls QueryInterface for the driver
 * table, then Initialize, which hands the driver the host's own table. Devices and their clients
 * come next. Properties are read by size first and then by data, and IO runs as StartIO, repeated
 * cycles of Begin, Do and End operations, then StopIO. Both sides name devices and streams by
 * AudioObjectID, never by pointer.
 */
#pragma once
// The AudioServerPlugIn interface between the Core Audio server (the host)
// and a driver: the driver's 23-slot interface table reached through a
// CFPlugIn factory, the host's table of calls back, and the records both
// pass.
#include "platform/coreaudio/AudioHardwareBase.h"
#include "platform/coreaudio/AudioTimeStamp.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFPropertyList.h"
#include "platform/corefoundation/CFUUID.h"

#include <sys/types.h>

// COM-style plumbing of CFPlugIn interfaces.
typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef void* LPVOID;
// The UUID travels by value as 16 bytes, so CFUUIDGetUUIDBytes turns a UUID object into this
// argument.
typedef CFUUIDBytes REFIID;
constexpr HRESULT S_OK = 0;
// The cast is needed because 0x80000004 is above the largest int32_t. The result is negative, as
// failing HRESULT values are.
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80000004u);

// Each names one constant UUID object.
#define IUnknownUUID                                                                                                   \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00,    \
                                   0x00, 0x00, 0x00, 0x46)
// The plug-in type a CFPlugIn factory is asked for. A factory returns null for a type it does not
// make.
#define kAudioServerPlugInTypeUUID                                                                                     \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE, 0xB9,    \
                                   0x18, 0x70, 0x30, 0xDB)
// Passed to QueryInterface, not to the factory, to obtain the driver table below.
#define kAudioServerPlugInDriverInterfaceUUID                                                                          \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00, 0x8F, 0x96,    \
                                   0xE7, 0xD2, 0x3B, 0x17)

// The IO operations a device may be asked to do in a cycle.
constexpr UInt32 kAudioServerPlugInIOOperationReadInput = CoreAudioFourCC("read");
// The code really is the four characters 'rite'. Both sides compare the number, so respelling it
// would stop them from matching.
constexpr UInt32 kAudioServerPlugInIOOperationWriteMix = CoreAudioFourCC("rite");

// One client of a device, as the host describes it.
struct AudioServerPlugInClientInfo {
    // The IO calls of the driver table name a client by this number, in their clientID argument.
    UInt32 mClientID;
    pid_t mProcessID;
    Boolean mIsNativeEndian;
    CFStringRef mBundleID; // may be null
};

// The times of one IO cycle.
struct AudioServerPlugInIOCycleInfo {
    UInt64 mIOCycleCounter;
    // The nominal size for the cycle. The frames of a single operation come separately, as that
    // call's ioBufferFrameSize.
    UInt32 mNominalIOBufferFrameSize;
    AudioTimeStamp mInputTime;
    AudioTimeStamp mOutputTime;
    AudioTimeStamp mMainHostTime;
    AudioTimeStamp mDeviceHostTime;
};

// Declared ahead because the table's own functions take a reference to the table.
struct AudioServerPlugInHostInterface;
typedef const AudioServerPlugInHostInterface* AudioServerPlugInHostRef;

// What the host offers the driver. The driver passes the table back as the
// first argument of every call.
struct AudioServerPlugInHostInterface {
    // The addresses array holds numberAddresses entries, all of them about the one object.
    OSStatus (*PropertiesChanged)(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 numberAddresses,
                                  const AudioObjectPropertyAddress* addresses);
    // The caller owns the value it receives.
    OSStatus (*CopyFromStorage)(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData);
    OSStatus (*WriteToStorage)(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data);
    OSStatus (*DeleteFromStorage)(AudioServerPlugInHostRef host, CFStringRef key);
    // A request, not the change itself. The host answers later through
    // PerformDeviceConfigurationChange or AbortDeviceConfigurationChange, handing back the same
    // changeAction and changeInfo, so changeInfo must stay valid until then.
    OSStatus (*RequestDeviceConfigurationChange)(AudioServerPlugInHostRef host, AudioObjectID deviceID,
                                                 UInt64 changeAction, void* changeInfo);
};

struct AudioServerPlugInDriverInterface;
// The driver reference: a pointer to the pointer to the driver's table.
typedef AudioServerPlugInDriverInterface** AudioServerPlugInDriverRef;

// Slots are found by position, so reordering, inserting or removing one makes the other side call
// the wrong function. The first four are the COM part and take an untyped driver pointer.
struct AudioServerPlugInDriverInterface {
    void* _reserved;
    // By the COM rule, success adds a reference that the caller must give back with Release.
    HRESULT (*QueryInterface)(void* driver, REFIID uuid, LPVOID* outInterface);
    ULONG (*AddRef)(void* driver);
    ULONG (*Release)(void* driver);
    // Comes before the device, property and IO calls. The driver keeps the host reference for its
    // later calls back.
    OSStatus (*Initialize)(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
    OSStatus (*CreateDevice)(AudioServerPlugInDriverRef driver, CFDictionaryRef description,
                             const AudioServerPlugInClientInfo* clientInfo, AudioObjectID* outDeviceObjectID);
    OSStatus (*DestroyDevice)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID);
    OSStatus (*AddDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                const AudioServerPlugInClientInfo* clientInfo);
    OSStatus (*RemoveDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                   const AudioServerPlugInClientInfo* clientInfo);
    // The place to apply a change asked for with RequestDeviceConfigurationChange. The host has
    // stopped the device's IO by now, so formats and rates can change without a cycle running.
    OSStatus (*PerformDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                                 UInt64 changeAction, void* changeInfo);
    // Takes the place of the perform call when the change is refused, so anything held by
    // changeInfo has to be released here as well.
    OSStatus (*AbortDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                               UInt64 changeAction, void* changeInfo);
    Boolean (*HasProperty)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                           const AudioObjectPropertyAddress* address);
    OSStatus (*IsPropertySettable)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                   const AudioObjectPropertyAddress* address, Boolean* outIsSettable);
    OSStatus (*GetPropertyDataSize)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                    const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                    const void* qualifierData, UInt32* outDataSize);
    // dataSize is the room in outData, while outDataSize receives the bytes actually written,
    // which may be fewer.
    OSStatus (*GetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                const void* qualifierData, UInt32 dataSize, UInt32* outDataSize, void* outData);
    OSStatus (*SetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                const void* qualifierData, UInt32 dataSize, const void* data);
    // Counted per client: the device keeps running until each client that started it has stopped.
    OSStatus (*StartIO)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID);
    OSStatus (*StopIO)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID);
    // Yields a matching pair, a sample time and the host time at which it occurred, from which the
    // host works out the device's rate. A changed seed tells it that the time line has restarted
    // and older pairs no longer apply.
    OSStatus (*GetZeroTimeStamp)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                                 Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
    // Asked per operation. An answer of not in place means DoIOOperation needs its secondary
    // buffer too.
    OSStatus (*WillDoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                                  UInt32 operationID, Boolean* outWillDo, Boolean* outWillDoInPlace);
    OSStatus (*BeginIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                                 UInt32 operationID, UInt32 ioBufferFrameSize,
                                 const AudioServerPlugInIOCycleInfo* ioCycleInfo);
    // Runs between the Begin and End calls of the same operation, and alone of the three also
    // names a stream.
    OSStatus (*DoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                              AudioObjectID streamObjectID, UInt32 clientID, UInt32 operationID,
                              UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo* ioCycleInfo,
                              void* ioMainBuffer, void* ioSecondaryBuffer);
    OSStatus (*EndIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                               UInt32 operationID, UInt32 ioBufferFrameSize,
                               const AudioServerPlugInIOCycleInfo* ioCycleInfo);
};

// One reserved slot, three COM slots and 19 driver calls make 23, or 184 bytes with 8-byte
// pointers. The check catches a lost or extra slot, but not two that were swapped.
static_assert(sizeof(AudioServerPlugInDriverInterface) == 23 * sizeof(void*));
static_assert(sizeof(AudioServerPlugInHostInterface) == 5 * sizeof(void*));
