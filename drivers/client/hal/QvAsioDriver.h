#pragma once
// The device library as a legacy Core Audio HAL plug-in: one object per
// CreateAudio call, the HAL's function table, every synthesizer the device
// discovery reports published to the HAL as a device with its streams, the
// HAL's calls passed to the device objects and their property switch, and
// the device layer's change callbacks turned into HAL notifications.
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/client/discovery/DeviceManagerClient.h"
#include "drivers/tools/QvCollection.h"
#include "platform/coreaudio/AudioHardwarePlugIn.h"

#include "platform/system/Mutex.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class OSXDeviceManager;

class QvAsioDriver : public DeviceManagerClient {
public:
    explicit QvAsioDriver(CFUUIDRef factoryID);
    ~QvAsioDriver() override;
    QvAsioDriver(const QvAsioDriver&) = delete;
    QvAsioDriver& operator=(const QvAsioDriver&) = delete;

    // The reference the HAL holds: the address of a word that points to the
    // function table.
    AudioHardwarePlugInRef plugin() { return &mRef; }
    static QvAsioDriver* fromRef(AudioHardwarePlugInRef ref);
    static const AudioHardwarePlugInInterface* getInterface();

    uint32_t retain();
    uint32_t release();
    uint32_t refCount() const { return mRefCount.load(); }

    [[nodiscard]] OSStatus onInitialize(AudioObjectID objectID);
    [[nodiscard]] OSStatus onTeardown();
    bool hasDeviceManager() const { return m_pDeviceManager != nullptr; }

    // ---- the device entries ---------------------------------------------------------------
    [[nodiscard]] OSStatus onDeviceAddIOProc(AudioDeviceID deviceID, AudioDeviceIOProc proc, void* clientData);
    [[nodiscard]] OSStatus onDeviceRemoveIOProc(AudioDeviceID deviceID, AudioDeviceIOProc proc);
    [[nodiscard]] OSStatus onDeviceStartProcOrID(AudioDeviceID deviceID, void* procOrID);
    [[nodiscard]] OSStatus onDeviceStopProcOrID(AudioDeviceID deviceID, void* procOrID);
    [[nodiscard]] OSStatus onDeviceGetCurrentTime(AudioDeviceID deviceID, AudioTimeStamp* out);
    [[nodiscard]] OSStatus onDeviceCreateIOProcID(AudioDeviceID deviceID, AudioDeviceIOProc proc, void* clientData,
                                    AudioDeviceIOProcID* out);
    [[nodiscard]] OSStatus onDeviceDestroyIOProcID(AudioDeviceID deviceID, AudioDeviceIOProcID id);

    // ---- the property switch -----------------------------------------------------------------
    [[nodiscard]] OSStatus onDeviceGetPropertyInfo(uint32_t deviceID, uint32_t channel, uint8_t isInput, uint32_t selector,
                                     uint32_t* outSize, uint8_t* outWritable);
    [[nodiscard]] OSStatus onDeviceGetProperty(uint32_t deviceID, uint32_t channel, uint8_t isInput, uint32_t selector,
                                 uint32_t* ioSize, void* data);
    [[nodiscard]] OSStatus onDeviceSetProperty(uint32_t deviceID, const AudioTimeStamp* when, uint32_t channel, uint8_t isInput,
                                 uint32_t selector, uint32_t size, const void* data);
    [[nodiscard]] OSStatus getAudioDeviceIDFromUID(const CFStringRef* uid, uint32_t* outDeviceID);

    // ---- stream and object property entries ------------------------------------------------------
    [[nodiscard]] OSStatus onStreamGetPropertyInfo(AudioStreamID streamID, uint32_t channel, uint32_t selector, uint32_t* outSize,
                                     uint8_t* outWritable);
    [[nodiscard]] OSStatus onStreamGetProperty(AudioStreamID streamID, uint32_t channel, uint32_t selector, uint32_t* ioSize,
                                 void* data);
    [[nodiscard]] OSStatus onStreamSetProperty(AudioStreamID streamID, const AudioTimeStamp* when, uint32_t channel,
                                 uint32_t selector, uint32_t size, const void* data);
    bool onObjectHasProperty(AudioObjectID objectID, const AudioObjectPropertyAddress* address);
    [[nodiscard]] OSStatus onObjectIsPropertySettable(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        Boolean* outSettable);
    [[nodiscard]] OSStatus onObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                         uint32_t qualifierSize, const void* qualifier, uint32_t* outSize);
    [[nodiscard]] OSStatus onObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                     uint32_t qualifierSize, const void* qualifier, uint32_t* ioSize, void* data);
    [[nodiscard]] OSStatus onObjectSetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                     uint32_t qualifierSize, const void* qualifier, uint32_t size, const void* data);

    // ---- lookups: the device with one reference for the caller (decReferences), or null -------
    [[nodiscard]] QvOSXDevice* getDeviceAndRetain(uint32_t deviceID);
    [[nodiscard]] QvOSXDevice* getDeviceAndRetainFromStreamID(uint32_t streamID);
    int publishedCount();
    uint64_t getTimerThreadHandle() { return 0; }

    // ---- DeviceManagerClient -------------------------------------------------------------------
    void deviceRemoved(OSXManagedDevice* device) override;
    void deviceAdded(OSXManagedDevice* device) override;
    void onFrequencyChanged(OSXManagedDevice* device) override { onFormatChanged(device); }
    void onVolumeChanged(OSXManagedDevice* device) override;
    void onMuteChanged(OSXManagedDevice* device) override;
    void onMonitorChanged(OSXManagedDevice* device) override;
    void onDataSourceChanged(OSXManagedDevice* device) override;
    void onDeviceStopped(OSXManagedDevice* device) override;

private:
    // The word the plug-in reference points to: the table first, as the
    // HAL reads it, then the object it belongs to.
    struct PlugInRef {
        const AudioHardwarePlugInInterface* mTable;
        QvAsioDriver* mOwner;
    };

    // Guards mDevices: the HAL's threads look devices up while the main run
    // loop publishes and removes them. Never held while a device is called.
    platform::Mutex mDevicesLock;
    QvCollection mDevices;
    PlugInRef mRef;
    std::atomic<uint32_t> mRefCount{1};
    CFUUIDRef mFactoryID = nullptr;
    // Created and destroyed under mManagerLock; the discovery calls back
    // (deviceAdded) from within its creation, so that lock is not mDevicesLock.
    platform::RecursiveMutex mManagerLock;
    OSXDeviceManager* m_pDeviceManager = nullptr;

    void removeAllDevices();
    void notifyEachChannel(QvOSXDevice& device, bool isInput, uint32_t lastChannel,
                           std::initializer_list<AudioObjectPropertySelector> selectors);
};

// The plug-in reference of the object made last, or null.
AudioHardwarePlugInRef getplugin();
// The object CreateAudio made last (printed by the request-failure line).
extern std::atomic<void*> ptrAsioPluginID;

extern "C" [[nodiscard]] void* CreateAudio(CFAllocatorRef allocator, CFUUIDRef requestedType);
