#pragma once
// The maker's vendor-specific calls into the plug-in (effVendorSpecific):
// the editor's mouse wheel ('stCA' 'Whee'), the USB IO block size ('mrvx'
// 'iosz', pointer to the size), a parameter instance by path ('mrvx' 'gpfs',
// pointer to the path, part in the float), the editor question ('QLON'
// 'OffY') and the VST 3 wrapper's marks around its host's process call
// ('mrvx' 'PrcB' as it begins, 'PrcE' as it ends, on the audio thread) and
// where its host switches the plug-in on and off ('mrvx' 'PrcN', 'PrcF':
// activation and processing, on any of the host's threads), and the value a
// text names for a parameter ('mrvx' 'txtv', pointer to a `VendorTextValue`;
// the VST 3 wrapper's text conversion). A call whose pointer is missing is
// no call: it answers 0.
#include "platform/vst2/VstTypes.h"

#include <cstdint>

enum class VendorCall {
    None,
    MouseWheel,
    IOBlockSize,
    ParameterInstance,
    HasEditor,
    ProcessCallBegins,
    ProcessCallEnds,
    SwitchedOn,
    SwitchedOff,
    ValueOfText,
};

// The text-to-value record: the host's parameter index and its text in; the
// normalised value out, written only when the call answers 1 (the text names
// a value of the parameter). Nothing is set.
struct VendorTextValue {
    int32_t index = 0;
    const char* text = nullptr;
    float value = 0.0f;
};

struct VendorSpecificRequest {
    VendorCall call = VendorCall::None;
    float wheelDistance = 0.0f;     // MouseWheel
    int32_t ioBlockSize = 0;        // IOBlockSize
    const char* parameterPath = nullptr;  // ParameterInstance
    int32_t part = 0;               // ParameterInstance: the float's integer part
    VendorTextValue* textValue = nullptr;  // ValueOfText
};

constexpr VstInt32 kMaker = CCONST('m', 'r', 'v', 'x');
// The editor's mouse wheel (the distance in the float).
constexpr VstInt32 kWheelIndex = CCONST('s', 't', 'C', 'A');
constexpr VstIntPtr kWheelValue = CCONST('W', 'h', 'e', 'e');
// The host's process call begins and ends (with kMaker): a VST 3 host hands
// the plug-in's reports back in its next process call.
constexpr VstIntPtr kProcessCallBegins = CCONST('P', 'r', 'c', 'B');
constexpr VstIntPtr kProcessCallEnds = CCONST('P', 'r', 'c', 'E');
// The host switches the plug-in on and off (with kMaker): while it is off a
// VST 3 host calls no process and hands no report back outside one.
constexpr VstIntPtr kSwitchedOn = CCONST('P', 'r', 'c', 'N');
constexpr VstIntPtr kSwitchedOff = CCONST('P', 'r', 'c', 'F');
// The value a text names (with kMaker, pointer to a VendorTextValue).
constexpr VstIntPtr kValueOfText = CCONST('t', 'x', 't', 'v');
// The maker's calls to the host (audioMasterVendorSpecific with kMaker):
constexpr VstIntPtr kAskVst3Wrapper = CCONST('V', 'S', 'T', '3');  // answered 1 by the VST 3 wrapper
constexpr VstIntPtr kPanelPartChanged = CCONST('N', 't', 'P', 'C');

VendorSpecificRequest decodeVendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt);
