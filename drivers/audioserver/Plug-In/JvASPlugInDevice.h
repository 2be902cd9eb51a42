#pragma once
// The device object of one synthesizer, as far as the driver interface and
// the plug-in object call it today: the configuration, IO and state
// operations the interface entries forward, and the device's UID. The
// device itself (kernel connection, activation, IO cycle, properties) is
// built on this class; until then the operations are abstract.
#include "drivers/audioserver/Plug-In/JvASPlugInObject.h"
#include "platform/coreaudio/AudioServerPlugIn.h"

class JvASPlugInDevice : public JvASPlugInObject {
public:
    // A device of class 'adev' owned by the plug-in object.
    explicit JvASPlugInDevice(AudioObjectID objectID);

    // The device's state for the IO entries: 0 idle, 1 rings mapped, 2
    // attached to the kernel as a streaming client.
    static constexpr UInt32 kStateAttached = 2;

    virtual void PerformConfigChange(UInt64 changeAction, void* changeInfo) = 0;
    virtual void AbortConfigChange(UInt64 changeAction, void* changeInfo) = 0;
    virtual void StartIO() = 0;
    virtual void StopIO() = 0;
    virtual void GetZeroTimeStamp(Float64& sampleTime, UInt64& hostTime, UInt64& seed) = 0;
    virtual void WillDoIOOperation(UInt32 operationID, bool& willDo, bool& willDoInPlace) const = 0;
    virtual void BeginIOOperation(UInt32 operationID, UInt32 ioBufferFrameSize,
                                  const AudioServerPlugInIOCycleInfo& cycleInfo) = 0;
    virtual OSStatus DoIOOperation(AudioObjectID streamID, UInt32 operationID, UInt32 ioBufferFrameSize,
                                   const AudioServerPlugInIOCycleInfo& cycleInfo, void* mainBuffer,
                                   void* secondaryBuffer) = 0;
    virtual void EndIOOperation(UInt32 operationID, UInt32 ioBufferFrameSize,
                                const AudioServerPlugInIOCycleInfo& cycleInfo) = 0;
    virtual UInt32 getDeviceState() const = 0;
    // A retained copy of the device's UID (caller releases), or null.
    virtual CFStringRef CopyDeviceUID() const = 0;
};
