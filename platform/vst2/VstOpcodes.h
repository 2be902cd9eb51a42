/*
 * Numbers the operations that travel as the opcode argument of the effect's dispatcher and of the
 * host callback. What index, value, ptr and opt hold, and what the result means, depends on the
 * opcode. Each direction has its own enum counting from zero, so the same number means different
 * things to a plug-in and to a host. The position of an entry is its number, and the
 * static_asserts pin chosen entries at compile time.
 */
#pragma once
// Opcodes of the VST 2 dispatcher (host to plug-in) and of the host callback
// (plug-in to host). Those marked "1.0/2.x" belong to older interface
// versions; they keep their numbers so that the rest keep theirs.

#include "platform/vst2/VstTypes.h"

// Only the first entry has a written value and the others count up from it, so an entry put in or
// taken out renumbers all that follow.
enum AEffectOpcodes : VstInt32 {
    effOpen = 0,
    effClose,
    effSetProgram,
    effGetProgram,
    effSetProgramName,
    effGetProgramName,
    effGetParamLabel,
    effGetParamDisplay,
    effGetParamName,
    effGetVu,  // 1.0/2.x
    // The rate travels in opt, while effSetBlockSize takes its size in value; VstTestHost::start
    // shows both.
    effSetSampleRate,
    effSetBlockSize,
    // The value argument chooses the direction: 1 resumes the plug-in, 0 suspends it.
    effMainsChanged,
    effEditGetRect,
    effEditOpen,
    effEditClose,
    effEditDraw,   // 1.0/2.x
    effEditMouse,  // 1.0/2.x
    effEditKey,    // 1.0/2.x
    effEditIdle,
    effEditTop,     // 1.0/2.x
    effEditSleep,   // 1.0/2.x
    effIdentify,    // 1.0/2.x
    // For both chunk operations index 0 means the whole bank and index 1 a single program. Getting
    // returns the byte count and hands out a pointer through ptr; setting passes the count in
    // value and the bytes in ptr.
    effGetChunk,
    effSetChunk,
    effProcessEvents,  // 25
    effCanBeAutomated,
    effString2Parameter,
    effGetNumProgramCategories,  // 1.0/2.x
    effGetProgramNameIndexed,
    effCopyProgram,    // 1.0/2.x
    effConnectInput,   // 1.0/2.x
    effConnectOutput,  // 1.0/2.x
    effGetInputProperties,
    effGetOutputProperties,
    effGetPlugCategory,
    effGetCurrentPosition,    // 1.0/2.x
    effGetDestinationBuffer,  // 1.0/2.x
    effOfflineNotify,
    effOfflinePrepare,
    effOfflineRun,
    effProcessVarIo,
    effSetSpeakerArrangement,
    effSetBlockSizeAndSampleRate,  // 1.0/2.x
    effSetBypass,
    effGetEffectName,
    effGetErrorText,  // 1.0/2.x
    effGetVendorString,
    effGetProductString,
    effGetVendorVersion,
    effVendorSpecific,  // 50
    effCanDo,
    effGetTailSize,
    effIdle,             // 1.0/2.x
    effGetIcon,          // 1.0/2.x
    effSetViewPosition,  // 1.0/2.x
    effGetParameterProperties,
    effKeysRequired,  // 1.0/2.x
    effGetVstVersion,
    effEditKeyDown,
    effEditKeyUp,  // 60
    effSetEditKnobMode,
    effGetMidiProgramName,
    effGetCurrentMidiProgram,
    effGetMidiProgramCategory,
    effHasMidiProgramsChanged,
    effGetMidiKeyName,
    effBeginSetProgram,
    effEndSetProgram,
    effGetSpeakerArrangement,
    effShellGetNextPlugin,  // 70
    effStartProcess,
    effStopProcess,
    effSetTotalSampleToProcess,
    effSetPanLaw,
    effBeginLoadBank,
    effBeginLoadProgram,
    effSetProcessPrecision,
    effGetNumMidiInputChannels,
    effGetNumMidiOutputChannels,  // 79
};
// One entry added before effProcessEvents would make it 26 and stop the build here. The checks pin
// counts, not the order of the entries between two pinned ones.
static_assert(effProcessEvents == 25 && effVendorSpecific == 50 && effGetParameterProperties == 56 &&
              effEditKeyUp == 60 && effShellGetNextPlugin == 70 && effGetNumMidiOutputChannels == 79);

enum AudioMasterOpcodes : VstInt32 {
    audioMasterAutomate = 0,
    audioMasterVersion,
    audioMasterCurrentId,
    audioMasterIdle,
    audioMasterPinConnected,  // 1.0/2.x
    // Holds number 5 so that audioMasterWantMidi stays 6 and audioMasterGetTime 7.
    audioMasterUnused5,
    audioMasterWantMidi,  // 1.0/2.x
    // The result is a VstTimeInfo pointer carried in a VstIntPtr, or 0 when the host has no time
    // to give.
    audioMasterGetTime,
    audioMasterProcessEvents,
    audioMasterSetTime,                      // 1.0/2.x
    audioMasterTempoAt,                      // 1.0/2.x, 10
    audioMasterGetNumAutomatableParameters,  // 1.0/2.x
    audioMasterGetParameterQuantization,     // 1.0/2.x
    audioMasterIOChanged,
    audioMasterNeedIdle,  // 1.0/2.x
    audioMasterSizeWindow,
    audioMasterGetSampleRate,
    audioMasterGetBlockSize,
    audioMasterGetInputLatency,
    audioMasterGetOutputLatency,
    audioMasterGetPreviousPlug,           // 1.0/2.x, 20
    audioMasterGetNextPlug,               // 1.0/2.x
    audioMasterWillReplaceOrAccumulate,   // 1.0/2.x
    audioMasterGetCurrentProcessLevel,
    audioMasterGetAutomationState,
    audioMasterOfflineStart,
    audioMasterOfflineRead,
    audioMasterOfflineWrite,
    audioMasterOfflineGetCurrentPass,
    audioMasterOfflineGetCurrentMetaPass,
    audioMasterSetOutputSampleRate,       // 1.0/2.x, 30
    audioMasterGetOutputSpeakerArrangement,  // 1.0/2.x
    audioMasterGetVendorString,
    audioMasterGetProductString,
    audioMasterGetVendorVersion,
    audioMasterVendorSpecific,
    audioMasterSetIcon,  // 1.0/2.x
    audioMasterCanDo,
    audioMasterGetLanguage,
    audioMasterOpenWindow,   // 1.0/2.x
    audioMasterCloseWindow,  // 1.0/2.x, 40
    audioMasterGetDirectory,
    audioMasterUpdateDisplay,
    audioMasterBeginEdit,
    audioMasterEndEdit,
    audioMasterOpenFileSelector,
    audioMasterCloseFileSelector,
    audioMasterEditFile,                    // 1.0/2.x
    audioMasterGetChunkFile,                // 1.0/2.x
    audioMasterGetInputSpeakerArrangement,  // 1.0/2.x, 49
};
// The pinned entries are spread over the enum, so a slip shows near its place: if only the check
// for 13 and later ones fail, the change lies between 7 and 13.
static_assert(audioMasterGetTime == 7 && audioMasterIOChanged == 13 && audioMasterGetOutputLatency == 19 &&
              audioMasterGetCurrentProcessLevel == 23 && audioMasterGetVendorString == 32 &&
              audioMasterVendorSpecific == 35 && audioMasterCanDo == 37 && audioMasterGetDirectory == 41 &&
              audioMasterEndEdit == 44 && audioMasterGetInputSpeakerArrangement == 49);
