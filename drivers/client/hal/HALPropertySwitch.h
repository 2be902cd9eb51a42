#pragma once
// The state of one call of the HAL plug-in's property switch and the
// selector groups that answer it: the published properties (queries) and
// the private ones (queries and changes). Each group answers true when it
// knows the selector.
#include "drivers/client/device/QvOSXDevice.h"
#include "platform/coreaudio/AudioHardwarePlugIn.h"
#include "platform/iokit/IOReturn.h"

#include <cstdint>

// A selector by its four characters.
constexpr uint32_t Sel(const char (&code)[5]) { return CoreAudioFourCC(code); }

constexpr OSStatus kHALUnknownProperty = kAudioHardwareUnknownPropertyError; // 'who?'
constexpr OSStatus kHALBadSize = kAudioHardwareBadPropertySizeError;          // '!siz'
// A change the device did not make (the kernel driver refused it).
constexpr OSStatus kHALInternalError = OSStatus(kIOReturnInternalError);

struct PropertyCall {
    QvOSXDevice& device;
    uint32_t deviceID;
    uint32_t channel;
    bool isInput;
    uint32_t selector;
    OSStatus status = kHALUnknownProperty;
    uint32_t size = 0;
    uint8_t writable = 0;
    bool quiet = false;

    bool noInputInput() const { return isInput && device.hasNoInputs(); }
    void answer(uint32_t bytes, bool canWrite = false)
    {
        status = 0;
        size = bytes;
        writable = canWrite ? 1 : 0;
    }
};

// The value side of a query: the caller's buffer size (may be null) and buffer.
struct PropertyBuffer {
    uint32_t* ioSize;
    void* data;

    // True when a value of `bytes` bytes may be written: a buffer is there
    // and, where the caller said its size, it is large enough.
    bool fits(uint32_t bytes) const { return data && (!ioSize || *ioSize >= bytes); }
    // Exactly `bytes` bytes offered.
    bool exactly(uint32_t bytes) const { return ioSize && data && *ioSize == bytes; }
};

// The published selectors (device, stream and control properties).
[[nodiscard]] bool publishedInfo(PropertyCall& call);
[[nodiscard]] bool publishedValue(PropertyCall& call, const PropertyBuffer& buffer);

// The private selectors ('Jv..' and 'JVrt'); their sizes and settability
// are the property table's (HALPropertyRules.h).
[[nodiscard]] bool privateValue(PropertyCall& call, const PropertyBuffer& buffer);
[[nodiscard]] bool privateChange(PropertyCall& call, const void* data);

// The clock sources of the device: their count and the name of an ID (null
// for an ID the device lacks).
uint32_t clockSourceCount(const QvOSXDevice& device);
const char* clockSourceName(const QvOSXDevice& device, uint32_t id);

// A new clock source to the kernel driver ('csrc', 'JvCS'): 0 and the
// change told to the HAL when the driver took it, kHALInternalError and
// nothing told when it refused it.
[[nodiscard]] OSStatus changeClockSource(QvOSXDevice& device, uint32_t source);

// The decibel value as a volume scalar on the commons' 72 dB curve.
float volumeDBToScalar(float db);
