#pragma once
// What passes between the host and a plug-in file through the library: the
// host's services handed to NewMachOPlugIn, and the selector calls the host
// makes through the file's routine descriptor (PlugInSelectorEntry).
#include "platform/rtas/RtasTypes.h"

#include <cstddef>
#include <cstdint>

class CHostMidiInterface;
struct SFicPlugInChunk;

// The host's services; `host` is handed back to every function.
struct SRtasHostContext {
    void* host;
    // The MIDI and transport interface of that version, or null.
    CHostMidiInterface* (*getMidiInterface)(void* host, int32_t version);
    void (*releaseMidiInterface)(void* host, CHostMidiInterface* midi);
    // A process's control changed (from the plug-in or the host).
    void (*controlChanged)(void* host, int32_t process, int32_t index, int32_t value);
    // A plug-in's edit gesture on a control began (1) or ended (0).
    void (*controlTouched)(void* host, int32_t process, int32_t index, int32_t touched);
    // A message record a process posted, delivered with its pending work.
    void (*messagePosted)(void* host, int32_t process, const void* record, int32_t size);
};

enum ERtasSelector : int32_t {
    kRtasCountEffectTypes = 1,  // value out
    kRtasGetEffectType,         // index; data = SRtasEffectTypeInfo out
    kRtasGetGroupInfo,          // data = SRtasGroupInfo out
    kRtasNewProcess,            // index = effect type, number = sample rate, value = block size; process out
    kRtasDeleteProcess,         // process
    kRtasSetSampleRate,         // process, number
    kRtasSetBlockSize,          // process, value: the host's block size
    kRtasRender,                // process, inputs, outputs, value = frames (render thread)
    kRtasGetLatency,            // process; value out
    kRtasGetIO,                 // process; data = SRtasProcessIO out
    kRtasCountControls,         // process; value out
    kRtasGetControlInfo,        // process, index; data = SRtasControlInfo out
    kRtasSetControlValue,       // process, index, value
    kRtasGetControlValue,       // process, index; value out
    kRtasGetValueString,        // process, index, value; data = text out of size bytes
    kRtasGetStem,               // process, index from 0; data = SRtasStemInfo out
    kRtasCountChunks,           // process; value out
    kRtasGetChunkID,            // process, index; id out
    kRtasGetChunkName,          // process, id; data = text out (32 bytes)
    kRtasGetChunkSize,          // process, id; value out
    kRtasGetChunk,              // process, id, data = chunk of at least the size answered
    kRtasSetChunk,              // process, id, data = chunk
    kRtasCompareActiveChunk,    // process, data = chunk; value out
    kRtasSetViewPort,           // process, data = port (CGrafPtr) or null
    kRtasGetViewRect,           // process; data = Rect out
    kRtasIdle,                  // the group's idle and every process's pending work
};

struct SRtasCall {
    int32_t process = 0;
    int32_t index = 0;
    int32_t value = 0;
    OSType id = 0;
    double number = 0.0;
    float** inputs = nullptr;
    float** outputs = nullptr;
    void* data = nullptr;
    int32_t size = 0;
};

typedef ComponentResult (*PlugInSelectorEntryProc)(int32_t selector, SRtasCall* call);

struct SRtasGroupInfo {
    char manufacturerName[64];
    OSType manufacturerID;
    char plugInName[64];
    int32_t version;
    int32_t capability;
};

struct SRtasEffectTypeInfo {
    OSType typeID;
    OSType productID;
    int32_t category;
    int32_t inputFormat;   // ERtasStemFormat
    int32_t outputFormat;
    int32_t setting;
    int32_t capabilities[8];
    int32_t numCapabilities;
    char name[64];
};

enum ERtasControlKind : int32_t { kRtasControlOnOff = 0, kRtasControlContinuous = 1 };

struct SRtasControlInfo {
    OSType id;
    int32_t kind;
    int32_t defaultValue;
    int32_t automatable;
    double min, max, step;
    char name[128];
};

struct SRtasProcessIO {
    int32_t inputs;
    int32_t outputs;      // main outputs
    int32_t auxOutputs;   // channels of every stem together
    int32_t stems;
    int32_t masterBypass; // control index
    OSType typeID;
};

struct SRtasStemInfo {
    int32_t kind;
    int32_t firstChannel;
    int32_t flag;
    char name[32];
};
