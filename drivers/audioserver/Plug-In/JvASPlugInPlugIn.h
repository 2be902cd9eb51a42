#pragma once
// The driver's plug-in object: the one object of class 'aplg', ID 1, that
// owns every device. It keeps the device list, answers the plug-in
// properties, and is the driver's way back to the host: property-change
// notices, configuration-change requests and the host's storage.
#include "drivers/audioserver/Plug-In/JvASPlugInObject.h"
#include "platform/coreaudio/AudioServerPlugIn.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/CAMutex.h"
#include "platform/iokit/user/IOKitLib.h"

#include <atomic>
#include <mutex>
#include <vector>

class JvASPlugInDevice;

class JvASPlugInPlugIn : public JvASPlugInObject {
public:
    // One listed device with the IOKit registrations made for it. Each
    // device keeps its own system-power port and connection, so removing
    // one device leaves the others' power messages alone.
    struct DeviceInfo {
        AudioObjectID mDeviceObjectID = kAudioObjectUnknown;
        io_object_t mGeneralInterest = IO_OBJECT_NULL;
        io_object_t mInterestNotification = IO_OBJECT_NULL;
        io_object_t mPowerNotifier = IO_OBJECT_NULL;
        IONotificationPortRef mPowerPort = nullptr;
        io_connect_t mRootPowerConnection = IO_OBJECT_NULL;
    };

    // Creates, maps (ID 1) and activates the plug-in on the first call;
    // null when that failed.
    static JvASPlugInPlugIn* GetInstance();

    void Activate() override;
    void Deactivate() override;
    ~JvASPlugInPlugIn() override;

    bool HasProperty(AudioObjectID objectID, pid_t clientPID,
                     const AudioObjectPropertyAddress& address) const override;
    bool IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                            const AudioObjectPropertyAddress& address) const override;
    UInt32 GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                               UInt32 qualifierDataSize, const void* qualifierData) const override;
    void GetPropertyData(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                         UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize, UInt32& outDataSize,
                         void* outData) const override;

    // The device list. Discovery adds and removes devices; each takes the
    // plug-in's mutex and calls its unlocked twin.
    void AddDevice(JvASPlugInDevice* device);
    void RemoveDevice(JvASPlugInDevice* device);
    // Device discovery: started by the driver's initialisation, stopped at
    // deactivation; may throw CAException.
    void _StartDeviceListNotifications();
    void _StopDeviceListNotifications();
    void _RemoveAllDevices();
    // The listed device whose UID is the service's, with one reference for
    // the caller; null when none.
    [[nodiscard]] JvASPlugInDevice* CopyDeviceByIOObject(io_object_t service);

    // IOKit callbacks; the reference constants are described where they are
    // registered.
    static void IOServiceMatchingHandler(void* refCon, io_iterator_t iterator);
    static void IOServiceInterestHandler(void* refCon, io_service_t service, UInt32 messageType,
                                         void* messageArgument);
    // The queue every IOKit notification of the driver runs on.
    CADispatchQueue& GetDispatchQueue() { return mDispatchQueue; }

    // The host's storage. The caller owns what CopyFromStorage gives; both
    // answer -1 without a host.
    [[nodiscard]] static OSStatus CopyFromStorage(CFStringRef key, CFPropertyListRef* outValue);
    [[nodiscard]] static OSStatus WriteToStorage(CFStringRef key, CFPropertyListRef value);

    // The host, stored by the driver's initialisation (null forgets it).
    static void SetHost(AudioServerPlugInHostRef host);
    static AudioServerPlugInHostRef GetHost();
    // Tell the host; nothing happens before it is known.
    static void Host_PropertiesChanged(AudioObjectID objectID, UInt32 numberAddresses,
                                       const AudioObjectPropertyAddress* addresses);
    static void Host_RequestDeviceConfigurationChange(AudioObjectID deviceObjectID, UInt64 changeAction,
                                                      void* changeInfo);

private:
    JvASPlugInPlugIn();
    static void StaticInitializer();

    void _AddDevice(JvASPlugInDevice* device);
    void _RemoveDevice(JvASPlugInDevice* device);
    [[nodiscard]] JvASPlugInDevice* _CopyDeviceByIOObject(io_object_t service);
    static void ReleaseRegistrations(DeviceInfo& info);
    // Tells the host that the owned objects and the device list changed.
    void DeviceListChanged();
    // The object ID of the first listed device with this UID, or 0.
    AudioObjectID DeviceWithUID(CFStringRef uid) const;
    void CopyDeviceList(UInt32 dataSize, UInt32& outDataSize, void* outData) const;

    std::vector<DeviceInfo> mDeviceInfoList;
    IONotificationPortRef mNotificationPort = nullptr;
    io_iterator_t mMatchingIterator = IO_OBJECT_NULL;
    CADispatchQueue mDispatchQueue{"JvASPlugInPlugIn"};
    mutable CAMutex mMutex{"JvASPlugInPlugIn"};

    static std::atomic<JvASPlugInPlugIn*> sInstance; // read without the once-only control
    static std::once_flag sStaticInitializer;
    static std::atomic<AudioServerPlugInHostRef> sHost;
};
