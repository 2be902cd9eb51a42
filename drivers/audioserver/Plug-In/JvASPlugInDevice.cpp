// The device object: construction, the kernel connection, the kernel's
// interest messages and the hooks through which the device commons reach the
// kernel, the host and the plug-in object.
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/tools/StepLog.h"

#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/audioserver/Plug-In/JvIOLog.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADebugMacros.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/CAException.h"
#include "platform/iokit/IOReturn.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <syslog.h>
#include <unistd.h>

using platform::log::Channel;

namespace {
const CFStringRef kDeviceUIDKey = CFSTR("deviceUID");
constexpr UInt32 kUserClientAudioServer = 3; // UCT_AUDIOSERVER
constexpr UInt32 kMethodOpen = 0;
constexpr UInt32 kMethodClose = 1;
constexpr UInt32 kMethodGetUserClassID = 7;
// The one error from the kernel's open call that _HW_Open accepts.
constexpr kern_return_t kExclusiveAccess = kern_return_t(0xE00002C5);
} // namespace

// Sets up the object and its IDs without opening the connection, which is left to _HW_Open. The
// UID reference copied from the service is kept until the destructor releases it, and the staging
// buffer starts zeroed.
JvASPlugInDevice::JvASPlugInDevice(AudioObjectID objectID, io_object_t service)
    : JvASPlugInObject(objectID, kAudioDeviceClassID, kAudioObjectClassID, kAudioObjectPlugInObject),
      JvIORegistryPrefs(false, service),
      mIOKitObject(service),
      mDeviceUID(HW_CopyDeviceUID(service)),
      mVarnakStagingBuffer(new int32_t[kVarnakStagingSamples]())
{
    // Taken by _HW_Open when no frame size has been set yet.
    mDefaultFrameSize = 256;
    mAttachIndex = -1;
    // The commons read the kernel service's properties (the feature record,
    // channel names) through the device's own copy of them.
    mpRegistryPrefs = this;
    // The two streams and six controls each get an ID of their own, by which the control handlers
    // tell class and direction.
    mInputStreamID = JvASPlugInObjectMap::GetNextObjectID();
    mOutputStreamID = JvASPlugInObjectMap::GetNextObjectID();
    mInputVolumeID = JvASPlugInObjectMap::GetNextObjectID();
    mOutputVolumeID = JvASPlugInObjectMap::GetNextObjectID();
    mInputSourceID = JvASPlugInObjectMap::GetNextObjectID();
    mOutputSourceID = JvASPlugInObjectMap::GetNextObjectID();
    mInputMuteID = JvASPlugInObjectMap::GetNextObjectID();
    mOutputMuteID = JvASPlugInObjectMap::GetNextObjectID();
    JvIOLog::Dropped(); // sets up the IO log queue here, not on the IO thread
}

JvASPlugInDevice::~JvASPlugInDevice()
{
    if (mDeviceUID)
        CFRelease(mDeviceUID);
}

// The order is streams, volumes, mutes, sources, with input before output in each pair. It differs
// from the order in which the constructor draws the IDs, so take positions from here.
void JvASPlugInDevice::OwnedObjectIDs(AudioObjectID (&ids)[8]) const
{
    const AudioObjectID order[8] = {mInputStreamID, mOutputStreamID, mInputVolumeID, mOutputVolumeID,
                                    mInputMuteID,   mOutputMuteID,   mInputSourceID, mOutputSourceID};
    // ids is a reference to the array, so sizeof gives the full 8 x 4 = 32 bytes and not a
    // pointer's size.
    std::memcpy(ids, order, sizeof ids);
}

// Hands out a reference of the caller's own, which the caller releases; null when the service gave
// no UID.
CFStringRef JvASPlugInDevice::CopyDeviceUID() const
{
    if (mDeviceUID)
        CFRetain(mDeviceUID);
    return mDeviceUID;
}

// Null when there is no service or it has no such property. Otherwise the caller owns the string,
// as the constructor does with mDeviceUID.
CFStringRef JvASPlugInDevice::HW_CopyDeviceUID(io_object_t service)
{
    if (service == IO_OBJECT_NULL)
        return nullptr;
    CFStringRef uid = nullptr;
    if (!JvASPlugInIOKitObject::CopyProperty_CFString(service, kDeviceUIDKey, uid))
        return nullptr;
    return uid;
}

// ---- the kernel connection --------------------------------------------------------------------

void* JvASPlugInDevice::mapSharedMemory(unsigned type, unsigned size)
{
    UInt32 expected = size;
    return mIOKitObject.MapMemory(type, kIOMapAnywhere, expected);
}

// The rings go only under the closed IO gate (closed again when the caller
// already holds it): an IO operation never reads a ring given back.
void JvASPlugInDevice::unmapSharedMemory()
{
    JvASIOCycleGate::Change io(mIOGate);
    if (mpAudioSM_In)
        mIOKitObject.ReleaseMemory(mpAudioSM_In, SMT_AS_AUDIO_IN);
    if (mpAudioSM_Out)
        mIOKitObject.ReleaseMemory(mpAudioSM_Out, SMT_AS_AUDIO_OUT);
    // Cleared while the gate is still closed, which lasts to the end of the method: an operation
    // let in afterwards finds null and not the address of a ring given back.
    mpAudioSM_In = nullptr;
    mpAudioSM_Out = nullptr;
}

// Sends mDispatch as it stands and leaves the answer in the same record. A caller with arguments
// or results must hold DispatchLock from the first write to the last read, or another thread's
// request could overwrite them in between. Without an open connection it returns false and sends
// nothing.
bool JvASPlugInDevice::callDriver(uint32_t request)
{
    std::lock_guard lock(mDispatchMutex); // recursive: callers hold it around fill and read-back
    return mIOKitObject.IsConnectionOpen() && mIOKitObject.CallDriver(request, mDispatch);
}

// Asks the kernel nothing: the rate comes from m_cTrueChannels, which _HW_Open fills before it
// calls this.
UInt64 JvASPlugInDevice::_HW_GetSampleRate()
{
    mSampleRate = m_cTrueChannels.iFrequency;
    return mSampleRate;
}

// A request that fails is answered as not streaming. The lock spans the call and the read of its
// answer.
bool JvASPlugInDevice::_HW_StreamingStarted()
{
    auto lock = DispatchLock();
    return callDriver(Req_GetStreamingState) && mDispatch.body.words[0] != 0;
}

// Refreshes the device's copy and returns a reference to it, so a later successful call changes
// what the caller sees. If the request fails or the state block is unmapped, the copy is returned
// as it was.
const JV_TimeStampsBufferData& JvASPlugInDevice::_HW_GetTimeStamps()
{
    auto lock = DispatchLock();
    if (callDriver(Req_GetTimeStamps) && m_pDriverSM) {
        // The kernel rewrote only the pairs added since its last copy, before
        // answering; the others keep their places, so the whole record is
        // taken, as a block.
        std::memcpy(&mTimeStampsCopy, &m_pDriverSM->mTimeStamps, sizeof mTimeStampsCopy);
    }
    return mTimeStampsCopy;
}

// 0 stands for no connection as well as for a failed call. The result comes back through
// CallMethod's own output and not through mDispatch, so no DispatchLock is taken.
UInt64 JvASPlugInDevice::_HW_GetUserClassID()
{
    UInt64 id = 0;
    UInt32 count = 1;
    if (!mIOKitObject.IsConnectionOpen() ||
        mIOKitObject.CallMethod(kMethodGetUserClassID, nullptr, 0, nullptr, 0, &id, &count, nullptr, nullptr) !=
            kIOReturnSuccess)
        return 0;
    return id;
}

// Brings the connection up in steps that build on each other: the user client, the state block,
// the kernel's open call, the channel settings, the two rings, then the client's registration. A
// false return leaves the finished steps in place; _HW_Close tests for each piece, so it can undo
// a partial open.
bool JvASPlugInDevice::_HW_Open()
{
    try {
        mIOKitObject.OpenConnection(kUserClientAudioServer);
    } catch (const CAException&) {
        // a failed open shows as the missing state block below
    }
    m_pDriverSM = static_cast<DriverSM*>(mapSharedMemory(SMT_DRIVER, sizeof(DriverSM)));
    if (!m_pDriverSM) {
        platform::log::Writef(Channel::System, LOG_ERR, "Could not get the driver shared memory.\n");
        return false;
    }
    const kern_return_t opened = mIOKitObject.CallMethod(kMethodOpen, nullptr, 0, nullptr, 0, nullptr, nullptr,
                                                         nullptr, nullptr);
    // Exclusive access is let through and the open goes on; any other error ends it.
    if (opened != kIOReturnSuccess && opened != kExclusiveAccess) {
        platform::log::Writef(Channel::System, LOG_ERR, "Could not open the device, error=0x%08X.\n",
                              unsigned(opened));
        return false;
    }
    // A copy, so the settings can still be read once the block is unmapped. _HW_GetSampleRate
    // below takes the rate from it.
    m_cTrueChannels = m_pDriverSM->mChannelSettings;
    mpAudioSM_In = static_cast<AudioSM*>(mapSharedMemory(SMT_AS_AUDIO_IN, sizeof(AudioSM)));
    if (!mpAudioSM_In) {
        platform::log::Writef(Channel::System, LOG_ERR, "Could not get the input shared memory.\n");
        return false;
    }
    // The period is read from the mapped input ring, so this line cannot move above the mapping.
    mZeroTimeStampPeriod = UInt32(mpAudioSM_In.load()->mMaxFrames.load());
    LogWarning("AudioServer: %s %d\n", "_HW_Open: Set mZeroTimeStampPeriod to", int(mZeroTimeStampPeriod));
    mpAudioSM_Out = static_cast<AudioSM*>(mapSharedMemory(SMT_AS_AUDIO_OUT, sizeof(AudioSM)));
    if (!mpAudioSM_Out) {
        platform::log::Writef(Channel::System, LOG_ERR, "Could not get the output shared memory.\n");
        return false;
    }
    _HW_GetSampleRate();
    // A frame size already set survives a reopening; a device that has none takes the default, 256
    // from the constructor, and drops any pending size.
    if (mFrameSize.get() == 0) {
        mFrameSize.set(mDefaultFrameSize, true);
        mPendingFrameSize = 0;
    }
    auto lock = DispatchLock();
    // The process ID goes in with Req_ConnectClient, and the client ID is read from the same
    // record after the second request. One lock covers all of it, so no other thread's request
    // comes between.
    mDispatch.body.words[0] = uint32_t(getpid());
    logIfFailed(callDriver(Req_ConnectClient), "callDriver Req_ConnectClient");
    logIfFailed(callDriver(Req_getDriverClientID), "callDriver Req_getDriverClientID");
    mClientID = mDispatch.result64();
    return true;
}

// Undoes _HW_Open, whole or partial. The mapped memory is released through the connection, and the
// kernel's close call needs it open, so CloseConnection comes after both.
void JvASPlugInDevice::_HW_Close()
{
    mAttachState = kStateIdle;
    if (m_pDriverSM) {
        mIOKitObject.ReleaseMemory(m_pDriverSM, SMT_DRIVER);
        // Null tells other methods that the block is gone, among them _HW_GetTimeStamps and the
        // read of a data source's name.
        m_pDriverSM = nullptr;
    }
    unmapSharedMemory();
    if (mIOKitObject.IsConnectionOpen())
        logIfRefused(mIOKitObject.CallMethod(kMethodClose, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr), "CallMethod");
    mIOKitObject.CloseConnection();
    mClientID = 0;
}

// ---- the kernel's messages ----------------------------------------------------------------------

void JvASPlugInDevice::PropertyNotificationHandler(UInt32 messageType, const JV_StateChange* change)
{
    if (!IsActive())
        return;
    switch (messageType) {
    case kIOMessageCanSystemSleep:
        LogWarning("AudioServer: %s\n", "PropertyNotificationHandler Received kIOMessageCanSystemSleep");
        break;
    case kIOMessageSystemWillNotSleep:
        LogWarning("AudioServer: %s\n", "PropertyNotificationHandler Received kIOMessageSystemWillNotSleep");
        break;
    case kIOMessageSystemWillSleep:
        LogWarning("AudioServer: %s\n", "PropertyNotificationHandler Received kIOMessageSystemWillSleep");
        // Remembered for the power-on message, which sends Req_SystemWakeUp only if this is set.
        mInStreamingSuspended = true;
        logIfFailed(callDriver(Req_SystemSleep), "callDriver Req_SystemSleep");
        platform::SleepMs(300);
        break;
    case kIOMessageSystemWillPowerOn:
        LogWarning("AudioServer: %s\n", "PropertyNotificationHandler Received kIOMessageSystemWillPowerOn");
        break;
    case kIOMessageSystemHasPoweredOn:
        LogWarning("AudioServer: %s %d\n", "PropertyNotificationHandler Received kIOMessageSystemHasPoweredOn",
                   int(mInStreamingSuspended));
        if (mInStreamingSuspended) {
            LogWarning("AudioServer: %s\n", "kIOMessageSystemHasPoweredOn: call Req_SystemWakeUp");
            logIfFailed(callDriver(Req_SystemWakeUp), "callDriver Req_SystemWakeUp");
        }
        // The thread that delivers the message is held here for five seconds, and the wake-up
        // change is requested after that.
        platform::SleepMs(5000);
        requestConfigurationChange(GetObjectID(), commons::kJvConfigWakeUp);
        break;
    // The state lock is taken first and the request record second. Code that needs both must keep
    // this order, or two threads could each wait for the lock the other holds.
    case kStateChangeMessage: {
        // A deactivation on the kit's queue closes the connection and unmaps
        // the state block under the state lock: the change is handled under
        // it too, and only while the device is still active.
        CAMutex::Locker state(mStateMutex);
        // Asked again because a deactivation can finish while this thread waits for the state
        // lock.
        if (!IsActive())
            return;
        // The handler's requests (the getters it reads the new state with)
        // share the request record with the host's threads: it keeps the
        // record for the whole change, its short waits included.
        auto record = DispatchLock();
        KernelDriverNotificationHandler(change);
        // The dictionary is not used here, so the reference that came with it is released at once.
        if (CFDictionaryRef properties = getProperties())
            CFRelease(properties);
        if (isVarnakFarlink())
            logIfFailed(setStoredVarnakConfigAndMapping(mVarnakConfig, reinterpret_cast<char*>(&mVarnakDeviceUID), false), "setStoredVarnakConfigAndMapping mVarnakConfig");
        logIfFailed(writeStorageProperties(mSettings), "writeStorageProperties");
        break;
    }
    default:
        break;
    }
}

// With an object ID of 0 there is no object to report on, and the change is dropped.
void JvASPlugInDevice::JvLibPropertyNotify(AudioObjectPropertySelector selector)
{
    if (GetObjectID() != 0)
        notifyDevice(selector);
}

// Calls the host directly from this thread, unlike tellHost, which goes through the queue.
void JvASPlugInDevice::notifyDevice(AudioObjectPropertySelector selector)
{
    const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMaster};
    JvASPlugInPlugIn::Host_PropertiesChanged(GetObjectID(), 1, &address);
}

// ---- the plug-in's services for the commons ------------------------------------------------------

void JvASPlugInDevice::requestConfigurationChange(AudioObjectID device, uint32_t action)
{
    // Marked as not coming from the host, with an empty record: the action alone says what is to
    // change.
    requestChange(device, action, false, JvConfigChangeRequest{});
}

void JvASPlugInDevice::requestValueChange(uint32_t action, const JvConfigChangeRequest& record)
{
    // Within the set's state lock, the device active (the setters' rule,
    // beside requireActive).
    requestChange(GetObjectID(), action, true, record);
}

// Every request carries a record of its own (JvASConfigChanges.h); the block
// holds the device's object ID and the record's token, never the device.
void JvASPlugInDevice::requestChange(AudioObjectID device, uint32_t action, bool fromHost,
                                     const JvConfigChangeRequest& record)
{
    // Added before the block is queued, so the record is in place by the time the host is given
    // its token.
    void* token = mConfigChanges.Add(action, fromHost, record);
    CADispatchQueue::GetGlobalSerialQueue().Dispatch(false, [device, action, token] {
        JvASPlugInPlugIn::Host_RequestDeviceConfigurationChange(device, action, token);
    });
}

// Announces up to four properties of one object, at global scope and main element. Selectors past
// the fourth are dropped, so a longer list needs a larger array.
void JvASPlugInDevice::tellHost(AudioObjectID object, std::initializer_list<AudioObjectPropertySelector> selectors)
{
    AudioObjectPropertyAddress addresses[4];
    UInt32 count = 0;
    for (AudioObjectPropertySelector selector : selectors)
        if (count < std::size(addresses))
            addresses[count++] = {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
    // The array is captured by value: the block may run when this method has returned and its
    // locals are gone.
    CADispatchQueue::GetGlobalSerialQueue().Dispatch(false, [object, count, addresses] {
        JvASPlugInPlugIn::Host_PropertiesChanged(object, count, addresses);
    });
}

// The state change does not say which direction it concerns, so both are announced. A new data
// source also announces level and mute, so the host reads them again: two calls of tellHost for
// the sources and two per direction for level and mute, six in all.
void JvASPlugInDevice::controlsChangedElsewhere(uint32_t stateChange)
{
    switch (stateChange) {
    case STC_ChangeVolume:
        for (AudioObjectID control : {mInputVolumeID, mOutputVolumeID})
            tellHost(control, {kAudioLevelControlPropertyScalarValue, kAudioLevelControlPropertyDecibelValue});
        break;
    case STC_ChangeMute:
        for (AudioObjectID control : {mInputMuteID, mOutputMuteID})
            tellHost(control, {kAudioBooleanControlPropertyValue});
        break;
    case STC_ChangeDataSource:
        for (AudioObjectID control : {mInputSourceID, mOutputSourceID})
            tellHost(control, {kAudioSelectorControlPropertyCurrentItem});
        for (bool isInput : {true, false})
            tellLevelAndMute(isInput);
        break;
    default:
        break;
    }
}

void JvASPlugInDevice::tellLevelAndMute(bool isInput)
{
    tellHost(isInput ? mInputVolumeID : mOutputVolumeID,
             {kAudioLevelControlPropertyScalarValue, kAudioLevelControlPropertyDecibelValue});
    tellHost(isInput ? mInputMuteID : mOutputMuteID, {kAudioBooleanControlPropertyValue});
}

// The commons hold the plug-in as an untyped pointer. The reference taken here is given back
// through releasePlugIn, and the hooks that receive the pointer must cast it to this same class.
void* JvASPlugInDevice::copyOwnerPlugIn()
{
    return JvASPlugInObjectMap::CopyObjectOfClassByObjectID<JvASPlugInPlugIn>(kAudioObjectPlugInObject);
}

void JvASPlugInDevice::removeDeviceFromPlugIn(void* plugIn)
{
    static_cast<JvASPlugInPlugIn*>(plugIn)->RemoveDevice(this);
}

// Reported under the plug-in's object ID and not the device's, for properties that belong to the
// plug-in.
void JvASPlugInDevice::plugInPropertiesChanged(void* plugIn, uint32_t count,
                                               const AudioObjectPropertyAddress* addresses)
{
    JvASPlugInPlugIn::Host_PropertiesChanged(static_cast<JvASPlugInPlugIn*>(plugIn)->GetObjectID(), count,
                                             addresses);
}

void JvASPlugInDevice::releasePlugIn(void* plugIn)
{
    JvASPlugInObjectMap::ReleaseObject(static_cast<JvASPlugInPlugIn*>(plugIn));
}

// Gives back a reference to this device; the caller must not use the device afterwards unless it
// holds another.
void JvASPlugInDevice::releaseDevice() { JvASPlugInObjectMap::ReleaseObject(this); }

bool JvASPlugInDevice::storeProperties(CFStringRef key, CFPropertyListRef value)
{
    // The leading :: picks the free function; without it the name would find this method, which
    // would call itself without end.
    return ::storeProperties(key, value);
}

// The item is not looked at: a change that arrives here is logged and has no other effect.
void JvASPlugInDevice::onPropertyChanged(PropertyItem*)
{
    platform::log::Write(platform::log::Channel::Console, LOG_INFO,
                         "JvASPlugInDevice::onPropertyChanged unhandled property change\n");
}
