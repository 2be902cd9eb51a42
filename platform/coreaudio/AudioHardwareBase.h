#pragma once
// Core Audio's object model: class IDs, the well-known object IDs, the
// property selectors the server plug-ins answer and the status codes of the
// hardware layer.
#include "platform/coreaudio/CoreAudioTypes.h"

using AudioClassID = uint32_t;

constexpr AudioObjectID kAudioObjectUnknown = 0;
constexpr AudioObjectID kAudioObjectPlugInObject = 1;

constexpr AudioClassID kAudioObjectClassID = CoreAudioFourCC("aobj");
constexpr AudioClassID kAudioPlugInClassID = CoreAudioFourCC("aplg");
constexpr AudioClassID kAudioDeviceClassID = CoreAudioFourCC("adev");

constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = CoreAudioFourCC("inpt");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = CoreAudioFourCC("outp");

// Every object.
constexpr AudioObjectPropertySelector kAudioObjectPropertyBaseClass = CoreAudioFourCC("bcls");
constexpr AudioObjectPropertySelector kAudioObjectPropertyClass = CoreAudioFourCC("clas");
constexpr AudioObjectPropertySelector kAudioObjectPropertyOwner = CoreAudioFourCC("stdv");
constexpr AudioObjectPropertySelector kAudioObjectPropertyOwnedObjects = CoreAudioFourCC("ownd");
constexpr AudioObjectPropertySelector kAudioObjectPropertyManufacturer = CoreAudioFourCC("lmak");

// The plug-in object.
constexpr AudioObjectPropertySelector kAudioPlugInPropertyDeviceList = CoreAudioFourCC("dev#");
constexpr AudioObjectPropertySelector kAudioPlugInPropertyTranslateUIDToDevice = CoreAudioFourCC("uidd");
constexpr AudioObjectPropertySelector kAudioPlugInPropertyResourceBundle = CoreAudioFourCC("rsrc");

// Status codes beside those of CoreAudioTypes.h.
constexpr OSStatus kAudioHardwareNoError = 0;
constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(CoreAudioFourCC("stop"));
constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(CoreAudioFourCC("nope"));
constexpr OSStatus kAudioHardwareUnsupportedOperationError = OSStatus(CoreAudioFourCC("unop"));
