#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"

JvASPlugInDevice::JvASPlugInDevice(AudioObjectID objectID)
    : JvASPlugInObject(objectID, kAudioDeviceClassID, kAudioObjectClassID, kAudioObjectPlugInObject)
{
}
