/*
 * Translates between the untyped opcode interface of VST 2 and typed C++ operations, in both
 * directions. Host calls arrive in dispatcher, which casts the arguments, calls one virtual
 * operation and turns its result into an integer; opcodes it doesn't know go to the base class.
 * Requests to the host pack their arguments into callHost and convert the integer that comes back,
 * so without a host they yield 0, false or null, or the cached value in the case of rate and block
 * size. Helpers for variable-length speaker arrangements allocate, copy and free them with the C
 * heap.
 */
#include "platform/vst2/AudioEffectX.h"
#include "platform/system/Log.h"

#include <cstdlib>
#include <cstring>

AudioEffectX::AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : AudioEffect(audioMaster, numPrograms, numParams) {}

// Nothing extra to release here, as the editor is deleted by the base destructor. Defining it in
// this source file also gives compilers using the Itanium ABI one place to emit the class's
// virtual table.
AudioEffectX::~AudioEffectX() = default;

// Bool results become 1 or 0. Where a case tests ptr first, a null pointer gives 0 and the
// operation isn't called, so overrides behind such a test can write to the buffer directly. Cases
// without the test pass null on, and the override has to handle it.
VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
    case effProcessEvents:
        return ptr != nullptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    // The text isn't checked for null here, so an override of string2parameter must do that before
    // it parses.
    case effString2Parameter:
        return string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetNumProgramCategories:
        return getNumCategories();
    case effGetProgramNameIndexed:
        // The arguments swap places: value becomes the first parameter and index the second. With
        // index 5 and value 0 the call is getProgramNameIndexed(0, 5, text).
        return ptr != nullptr && getProgramNameIndexed(static_cast<VstInt32>(value), index, static_cast<char*>(ptr))
                   ? 1
                   : 0;
    case effCopyProgram:
        return copyProgram(index) ? 1 : 0;
    // The operation returns nothing, so the host is told 1 whatever the plug-in does with the
    // news. The same holds for effConnectOutput.
    case effConnectInput:
        inputConnected(index, value != 0);
        return 1;
    case effConnectOutput:
        outputConnected(index, value != 0);
        return 1;
    case effGetInputProperties:
        return ptr != nullptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
        return ptr != nullptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effGetCurrentPosition:
        return reportCurrentPosition();
    case effGetDestinationBuffer:
        return reinterpret_cast<VstIntPtr>(reportDestinationBuffer());
    case effOfflineNotify:
        // Here index is a yes/no flag and value is the number of files that ptr leads to. The
        // operation must respect that count, as nothing else marks the end of the array.
        return offlineNotify(static_cast<VstAudioFile*>(ptr), static_cast<VstInt32>(value), index != 0) ? 1 : 0;
    case effOfflinePrepare:
        return offlinePrepare(static_cast<VstOfflineTask*>(ptr), static_cast<VstInt32>(value)) ? 1 : 0;
    case effOfflineRun:
        return offlineRun(static_cast<VstOfflineTask*>(ptr), static_cast<VstInt32>(value)) ? 1 : 0;
    case effProcessVarIo:
        return ptr != nullptr && processVariableIo(static_cast<VstVariableIo*>(ptr)) ? 1 : 0;
    case effSetSpeakerArrangement:
        // Two pointers are needed but there is just one ptr argument, so the input arrangement
        // travels as an integer in value and the output arrangement in ptr. Either may be null
        // when it reaches the override.
        return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                     static_cast<VstSpeakerArrangement*>(ptr))
                   ? 1
                   : 0;
    case effSetBlockSizeAndSampleRate:
        // The block size comes in value and the sample rate in opt, the float argument, so a
        // fractional rate survives.
        setBlockSizeAndSampleRate(static_cast<VstInt32>(value), opt);
        return 1;
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        return ptr != nullptr && getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetErrorText:
        return ptr != nullptr && getErrorText(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
        return ptr != nullptr && getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
        return ptr != nullptr && getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        // All four arguments go through unchanged, since their meaning is private to the plug-in
        // and the host that sent them.
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        return ptr != nullptr ? canDo(static_cast<char*>(ptr)) : 0;
    case effGetTailSize:
        return getGetTailSize();
    case effIdle:
        return fxIdle();
    case effGetIcon:
        return reinterpret_cast<VstIntPtr>(getIcon());
    case effSetViewPosition:
        return setViewPosition(index, static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetParameterProperties:
        return ptr != nullptr && getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
    case effKeysRequired:
        // Inverted since interface 1.0: 0 means the plug-in wants the keys.
        return keysRequired() ? 0 : 1;
    case effGetVstVersion:
        return getVstVersion();
    case effEditKeyDown:
    case effEditKeyUp: {
        // Key events go to the editor, so without one the answer is 0, meaning the key wasn't
        // used.
        if (editor == nullptr) {
            return 0;
        }
        // The character comes in index, the virtual key in value and the modifier bits in opt. The
        // casts are needed because braces refuse narrowing conversions: opt 2.0 becomes modifier
        // 2, while value keeps just its low 8 bits.
        VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
        return (opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key)) ? 1 : 0;
    }
    case effSetEditKnobMode:
        // The && keeps setKnobMode from being called through a null editor; the mode is then
        // simply not taken and the host gets 0.
        return editor != nullptr && editor->setKnobMode(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetMidiProgramName:
        return getMidiProgramName(index, static_cast<MidiProgramName*>(ptr));
    case effGetCurrentMidiProgram:
        return getCurrentMidiProgram(index, static_cast<MidiProgramName*>(ptr));
    case effGetMidiProgramCategory:
        return getMidiProgramCategory(index, static_cast<MidiProgramCategory*>(ptr));
    case effHasMidiProgramsChanged:
        return hasMidiProgramsChanged(index) ? 1 : 0;
    case effGetMidiKeyName:
        return getMidiKeyName(index, static_cast<MidiKeyName*>(ptr)) ? 1 : 0;
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effGetSpeakerArrangement:
        // Both arguments are addresses of pointers that the operation fills in, the input one
        // again carried in value. The host reads the arrangements through them after the call, so
        // they must outlive it.
        return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                     static_cast<VstSpeakerArrangement**>(ptr))
                   ? 1
                   : 0;
    case effShellGetNextPlugin:
        // The result is the next sub-plug-in's ID and its name goes into ptr; a result of 0 ends
        // the host's enumeration.
        return getNextShellPlugin(static_cast<char*>(ptr));
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effSetTotalSampleToProcess:
        return setTotalSampleToProcess(static_cast<VstInt32>(value));
    case effSetPanLaw:
        return setPanLaw(static_cast<VstInt32>(value), opt) ? 1 : 0;
    case effBeginLoadBank:
        return beginLoadBank(static_cast<VstPatchChunkInfo*>(ptr));
    case effBeginLoadProgram:
        return beginLoadProgram(static_cast<VstPatchChunkInfo*>(ptr));
    case effSetProcessPrecision:
        return setProcessPrecision(static_cast<VstInt32>(value));
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
        return getNumMidiOutputChannels();
    default:
        // The class name in front of the call turns off virtual dispatch. A plain dispatcher(...)
        // would land in this function again and recurse without end.
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

// ---- Requests to the host -------------------------------------------------------

bool AudioEffectX::beginEdit(VstInt32 index) { return callHost(audioMasterBeginEdit, index) != 0; }

bool AudioEffectX::endEdit(VstInt32 index) { return callHost(audioMasterEndEdit, index) != 0; }

// The call carries no values, so change numInputs, numOutputs or initialDelay in the record first
// and call this afterwards; the host has to look at the record again.
bool AudioEffectX::ioChanged() { return callHost(audioMasterIOChanged) != 0; }

// Asks the host and refreshes the cache, but keeps the old rate when the answer is 0 or negative,
// as it is without a host. With 44100 cached, an answer of 48000 stores and returns 48000, while 0
// returns 44100. The field is written directly, so an override of setSampleRate doesn't run.
double AudioEffectX::updateSampleRate() {
    VstIntPtr rate = callHost(audioMasterGetSampleRate);
    if (rate > 0) {
        sampleRate = static_cast<float>(rate);
    }
    return sampleRate;
}

// Works like updateSampleRate: an answer of 512 replaces the cached size, 0 leaves it alone, and
// setBlockSize isn't called.
VstInt32 AudioEffectX::updateBlockSize() {
    VstIntPtr size = callHost(audioMasterGetBlockSize);
    if (size > 0) {
        blockSize = static_cast<VstInt32>(size);
    }
    return blockSize;
}

VstInt32 AudioEffectX::getInputLatency() { return static_cast<VstInt32>(callHost(audioMasterGetInputLatency)); }

VstInt32 AudioEffectX::getOutputLatency() { return static_cast<VstInt32>(callHost(audioMasterGetOutputLatency)); }

// The default has no arrangement to offer. It clears both results before returning false, so a
// caller that overlooks the return value finds null instead of a stale pointer.
bool AudioEffectX::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) {
    if (input != nullptr) {
        *input = nullptr;
    }
    if (output != nullptr) {
        *output = nullptr;
    }
    return false;
}

// The filter goes in value and tells the host which fields are wanted. The result is null without
// a host and may be null with one, so test it, then test its flags before using an optional field.
VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter) {
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

VstInt32 AudioEffectX::getCurrentProcessLevel() {
    return static_cast<VstInt32>(callHost(audioMasterGetCurrentProcessLevel));
}

VstInt32 AudioEffectX::getAutomationState() { return static_cast<VstInt32>(callHost(audioMasterGetAutomationState)); }

bool AudioEffectX::getHostVendorString(char* text) {
    // Emptying the buffer first means the caller has a terminated string even if there is no host
    // or the host writes nothing. A null text skips this step but is still passed to the host.
    if (text != nullptr) {
        text[0] = '\0';
    }
    return callHost(audioMasterGetVendorString, 0, 0, text) != 0;
}

bool AudioEffectX::getHostProductString(char* text) {
    // Cleared before the call for the same reason as in getHostVendorString.
    if (text != nullptr) {
        text[0] = '\0';
    }
    return callHost(audioMasterGetProductString, 0, 0, text) != 0;
}

VstInt32 AudioEffectX::getHostVendorVersion() { return static_cast<VstInt32>(callHost(audioMasterGetVendorVersion)); }

// The mirror image of vendorSpecific: here the plug-in sends the four private arguments and the
// host answers.
VstIntPtr AudioEffectX::hostVendorSpecific(VstInt32 arg1, VstIntPtr arg2, void* ptrArg, float floatArg) {
    return callHost(audioMasterVendorSpecific, arg1, arg2, ptrArg, floatArg);
}

VstInt32 AudioEffectX::canHostDo(char* text) {
    return static_cast<VstInt32>(callHost(audioMasterCanDo, 0, 0, text));
}

VstInt32 AudioEffectX::getHostLanguage() { return static_cast<VstInt32>(callHost(audioMasterGetLanguage)); }

void AudioEffectX::isSynth(bool state) { setFlag(effFlagsIsSynth, state); }

void AudioEffectX::noTail(bool state) { setFlag(effFlagsNoSoundInStop, state); }

void* AudioEffectX::getDirectory() { return reinterpret_cast<void*>(callHost(audioMasterGetDirectory)); }

// Derived from the flag that isSynth sets, so isSynth must have run before the host asks. Any
// category other than synth or unknown needs an override.
VstPlugCategory AudioEffectX::getPlugCategory() {
    return (cEffect.flags & effFlagsIsSynth) != 0 ? kPlugCategSynth : kPlugCategUnknown;
}

bool AudioEffectX::updateDisplay() { return callHost(audioMasterUpdateDisplay) != 0; }

// Width travels in index and height in value. False means the window was not resized, so the
// editor should keep its present layout.
bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height) {
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

// A null selection is refused before the host is involved, so the host gets a real structure to
// read and fill.
bool AudioEffectX::openFileSelector(VstFileSelect* select) {
    return select != nullptr && callHost(audioMasterOpenFileSelector, 0, 0, select) != 0;
}

// Pass the same structure that openFileSelector filled, so the host can release what it attached
// to it.
bool AudioEffectX::closeFileSelector(VstFileSelect* select) {
    return select != nullptr && callHost(audioMasterCloseFileSelector, 0, 0, select) != 0;
}

// ---- Speaker arrangements ---------------------------------------------------------

namespace {
// The structure already has room for 8 speakers, so just the channels beyond that add space: 2
// channels need the plain size, 10 channels the plain size plus 2 speaker records. Negative counts
// are kept out by allocateArrangement.
size_t arrangementBytes(VstInt32 numChannels) {
    size_t extra = numChannels > 8 ? static_cast<size_t>(numChannels - 8) : 0;
    return sizeof(VstSpeakerArrangement) + extra * sizeof(VstSpeakerProperties);
}
}  // namespace

// Replaces whatever *arrangement holds, so on entry it must be null or come from an earlier call;
// an uninitialised pointer would be passed to free. Bad arguments return false and leave the old
// block in place, whereas a failed allocation returns false with *arrangement null.
bool AudioEffectX::allocateArrangement(VstSpeakerArrangement** arrangement, VstInt32 numChannels) {
    if (arrangement == nullptr || numChannels < 0) {
        return false;
    }
    platform::log::LogIfFailed(deallocateArrangement(arrangement), "deallocateArrangement");
    // calloc zeroes the block, so the type and all speaker records start as 0 and don't show old
    // heap contents. It pairs with the free in deallocateArrangement.
    auto* made = static_cast<VstSpeakerArrangement*>(std::calloc(1, arrangementBytes(numChannels)));
    if (made == nullptr) {
        return false;
    }
    made->numChannels = numChannels;
    *arrangement = made;
    return true;
}

// Freeing null does nothing and the pointer is nulled afterwards, so calling this twice, or on an
// arrangement never allocated but set to null, also returns true.
bool AudioEffectX::deallocateArrangement(VstSpeakerArrangement** arrangement) {
    if (arrangement == nullptr) {
        return false;
    }
    std::free(*arrangement);
    *arrangement = nullptr;
    return true;
}

bool AudioEffectX::copySpeaker(VstSpeakerProperties* to, VstSpeakerProperties* from) {
    if (to == nullptr || from == nullptr) {
        return false;
    }
    // A bytewise copy of one record; the two must not overlap.
    std::memcpy(to, from, sizeof(VstSpeakerProperties));
    return true;
}

// Makes a separate copy of from in *to. Since allocateArrangement frees the old *to before from is
// copied, from must not be that same block. The new arrangement belongs to the caller, who
// releases it with deallocateArrangement.
bool AudioEffectX::matchArrangement(VstSpeakerArrangement** to, VstSpeakerArrangement* from) {
    if (to == nullptr || from == nullptr || !allocateArrangement(to, from->numChannels)) {
        return false;
    }
    (*to)->type = from->type;
    // For 10 channels, entries 8 and 9 lie in the extra space that arrangementBytes added, so this
    // bound must match the count the block was allocated for.
    for (VstInt32 i = 0; i < from->numChannels; ++i) {
        platform::log::LogIfFailed(copySpeaker(&(*to)->speakers[i], &from->speakers[i]), "copySpeaker");
    }
    return true;
}

// ---- Offline and other host requests ---------------------------------------------

bool AudioEffectX::offlineRead(VstOfflineTask* offline, VstOfflineOption option, bool readSource) {
    // The source/destination choice goes in index as 1 or 0, the option in value and the task in
    // ptr.
    return callHost(audioMasterOfflineRead, readSource ? 1 : 0, option, offline) != 0;
}

bool AudioEffectX::offlineWrite(VstOfflineTask* offline, VstOfflineOption option) {
    return callHost(audioMasterOfflineWrite, 0, option, offline) != 0;
}

bool AudioEffectX::offlineStart(VstAudioFile* ptr, VstInt32 numAudioFiles, VstInt32 numNewAudioFiles) {
    // The counts are packed in the opposite order to the parameter list: new files go in index,
    // existing files in value. With 3 files and 1 new one, index is 1 and value is 3.
    return callHost(audioMasterOfflineStart, numNewAudioFiles, numAudioFiles, ptr) != 0;
}

VstInt32 AudioEffectX::offlineGetCurrentPass() {
    return static_cast<VstInt32>(callHost(audioMasterOfflineGetCurrentPass));
}

VstInt32 AudioEffectX::offlineGetCurrentMetaPass() {
    return static_cast<VstInt32>(callHost(audioMasterOfflineGetCurrentMetaPass));
}

// The host's answer is dropped, so the caller doesn't learn whether events will come.
void AudioEffectX::wantEvents(VstInt32 filter) { callHost(audioMasterWantMidi, 0, filter); }

VstInt32 AudioEffectX::tempoAt(VstInt32 pos) { return static_cast<VstInt32>(callHost(audioMasterTempoAt, 0, pos)); }

VstInt32 AudioEffectX::getNumAutomatableParameters() {
    return static_cast<VstInt32>(callHost(audioMasterGetNumAutomatableParameters));
}

VstInt32 AudioEffectX::getParameterQuantization() {
    return static_cast<VstInt32>(callHost(audioMasterGetParameterQuantization));
}

bool AudioEffectX::needIdle() { return callHost(audioMasterNeedIdle) != 0; }

// The pin number goes in value, not in index, which stays 0. The result is the neighbour's record,
// or null if there is none to report or no host.
AEffect* AudioEffectX::getPreviousPlug(VstInt32 input) {
    return reinterpret_cast<AEffect*>(callHost(audioMasterGetPreviousPlug, 0, input));
}

AEffect* AudioEffectX::getNextPlug(VstInt32 output) {
    return reinterpret_cast<AEffect*>(callHost(audioMasterGetNextPlug, 0, output));
}

// The host's code is returned as it is; 0 also stands for having no host, so don't read it as a
// definite mode.
VstInt32 AudioEffectX::willProcessReplacing() {
    return static_cast<VstInt32>(callHost(audioMasterWillReplaceOrAccumulate));
}

void AudioEffectX::wantAsyncOperation(bool state) { setFlag(effFlagsExtIsAsync, state); }

void AudioEffectX::hasExternalBuffer(bool state) { setFlag(effFlagsExtHasBuffer, state); }

// Uses the float argument, which is why the three before it must be spelled out; the cached
// sampleRate isn't changed.
void AudioEffectX::setOutputSamplerate(float samplerate) {
    callHost(audioMasterSetOutputSampleRate, 0, 0, nullptr, samplerate);
}

// The pointer comes from the host and not from allocateArrangement, so don't hand it to
// deallocateArrangement. Without a host it is null.
VstSpeakerArrangement* AudioEffectX::getInputSpeakerArrangement() {
    return reinterpret_cast<VstSpeakerArrangement*>(callHost(audioMasterGetInputSpeakerArrangement));
}

VstSpeakerArrangement* AudioEffectX::getOutputSpeakerArrangement() {
    return reinterpret_cast<VstSpeakerArrangement*>(callHost(audioMasterGetOutputSpeakerArrangement));
}

// Passes the window description to the host and returns the host's handle as a pointer, null if
// nothing was opened.
void* AudioEffectX::openWindow(void* window) {
    return reinterpret_cast<void*>(callHost(audioMasterOpenWindow, 0, 0, window));
}

bool AudioEffectX::closeWindow(void* window) { return callHost(audioMasterCloseWindow, 0, 0, window) != 0; }

// Writes the fields directly, so overrides of setBlockSize and setSampleRate don't run when the
// host sets both at once. A plug-in that sizes buffers or computes coefficients there has to
// override this operation too.
void AudioEffectX::setBlockSizeAndSampleRate(VstInt32 size, float rate) {
    blockSize = size;
    sampleRate = rate;
}

// The host writes the path into the caller's buffer, which must be large enough, because no size
// is passed along.
VstInt32 AudioEffectX::getChunkFile(void* nativePath) {
    return static_cast<VstInt32>(callHost(audioMasterGetChunkFile, 0, 0, nativePath));
}
