#pragma once
// Test support: a service of the synthesizer driver's IOKit class published
// in the IOKit stand-in's registry with chosen properties, driven through
// plain functions so that user-side tests need no kernel header.
#include <cstdint>
#include <vector>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace kerneldevice {

// Publishes one more service; "ChannelSettings" (24 bytes) only when asked,
// and "Name" = `name` always.
void Publish(const char* name, bool withChannelSettings);
// The device-specific feature dictionary "JvSpecific" of the last published
// service: the feature record "kConfigurationData" (when given), the channel
// name arrays "kInChannelNames"/"kOutChannelNames" and "kLowBuffFWVersion"
// (when not 0).
struct SpecificProperties {
    const void* configurationData = nullptr;
    unsigned configurationLength = 0;
    std::vector<const char*> inputNames;
    std::vector<const char*> outputNames;
    uint32_t lowBufferFirmware = 0;
};
void SetSpecific(const SpecificProperties& specific);

// Terminates and drops every published service.
void RemoveAll();

} // namespace kerneldevice

TALVO_DRIVER_END
