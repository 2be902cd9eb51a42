#pragma once
// The exports of "Talvo Control AU": the component entry, the host callback
// handed to the core, its can-do table, the host identity texts and two
// helpers. Everything else of the bundle is hidden.
#include "platform/audiounit/sdk/ComponentEntryPoint.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/vst2/VstRecords.h"
#include "wrappers/common/HostIdentity.h"

class AUWrapper;

#define TALVO_AU_EXPORT __attribute__((visibility("default")))

struct HostCanDo {
    const char* text;
    VstIntPtr value;
};

extern "C" {
TALVO_AU_EXPORT extern const HostCanDo gHostCanDos[];
[[nodiscard]] TALVO_AU_EXPORT ComponentResult AUWrapperEntry(ComponentParameters* params, AUWrapper* object);
TALVO_AU_EXPORT VstIntPtr AUWrapperVSTCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                               void* ptr, float opt);
TALVO_AU_EXPORT int getBundleVendorString(char* text);
TALVO_AU_EXPORT int getBundleProductString(char* text);
TALVO_AU_EXPORT int getBundleVendorVersion();
TALVO_AU_EXPORT const char* MyAUPropertyStr(AudioUnitPropertyID id);
TALVO_AU_EXPORT void AddNumToDictionary(CFMutableDictionaryRef dictionary, CFStringRef key, SInt32 value);
}
