/*
 * Bridges the host's C-style effect record and a C++ effect object. The constructor fills the
 * record with static entry points and a pointer back to the object; each entry point recovers the
 * object from it and forwards the call. Host opcodes go through the dispatcher to the effect's
 * methods or to its editor, while requests to the host leave through callHost. The object owns its
 * editor, and effClose from the host ends the object's life. The rest is default answers,
 * capability flags and number formatting for parameter displays.
 */
#include "platform/vst2/AudioEffect.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Copies at most maxLen - 1 characters and then terminates, so maxLen counts the terminator:
// "Gain" with maxLen 4 becomes "Gai". A null source gives an empty string; a null destination or
// zero length writes nothing.
void copyVstString(char* dst, const char* src, size_t maxLen) {
    if (dst == nullptr || maxLen == 0) {
        return;
    }
    size_t n = 0;
    if (src != nullptr) {
        while (n + 1 < maxLen && src[n] != '\0') {
            ++n;
        }
        std::memcpy(dst, src, n);
    }
    dst[n] = '\0';
}

// The sample rate and block size are starting values that hold until the host sends its own. The
// record is zeroed first, so its flags start clear and each capability has to be declared through
// the setters below.
AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : sampleRate(44100.0f),
      editor(nullptr),
      audioMaster(audioMaster),
      numPrograms(numPrograms),
      numParams(numParams),
      curProgram(0),
      blockSize(1024),
      cEffect{} {
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = &AudioEffect::dispatchEffectClass;
    cEffect.process = &AudioEffect::processClass;
    cEffect.setParameter = &AudioEffect::setParameterClass;
    cEffect.getParameter = &AudioEffect::getParameterClass;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    // The static entry points find their way back to this object through this field alone.
    cEffect.object = this;
    cEffect.uniqueID = CCONST('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = &AudioEffect::processReplacingClass;
    cEffect.processDoubleReplacing = &AudioEffect::processDoubleReplacingClass;
}

AudioEffect::~AudioEffect() {
    // The member is cleared before the delete so that the editor's destructor no longer finds
    // itself registered and doesn't call back into setEditor. Deleting makes the effect the owner:
    // an attached editor must come from new.
    AEffEditor* owned = editor;
    editor = nullptr;
    delete owned;
}

// Only stores the pointer and updates the flag, since AEffEditor's constructor calls this before
// the derived editor is built. The former editor is not deleted, because AEffEditor's destructor
// also comes through here with null.
void AudioEffect::setEditor(AEffEditor* newEditor) {
    editor = newEditor;
    setFlag(effFlagsHasEditor, newEditor != nullptr);
}

void AudioEffect::setFlag(VstInt32 flag, bool state) {
    if (state) {
        cEffect.flags |= flag;
    } else {
        cEffect.flags &= ~flag;
    }
}

// Without a host callback the answer is 0, which callers can't tell from a host that answered 0.
VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return audioMaster != nullptr ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

// ---- Record entry points ----------------------------------------------------

VstIntPtr AudioEffect::dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                           float opt) {
    auto* effect = static_cast<AudioEffect*>(e->object);
    // The close operation runs while the object is still whole, then the object goes. The record
    // is a member of it, so `e` is dangling after the delete and the result is a constant.
    if (opcode == effClose) {
        // Closing ends the object: the host never touches the record again.
        effect->dispatcher(opcode, index, value, ptr, opt);
        delete effect;
        return 1;
    }
    return effect->dispatcher(opcode, index, value, ptr, opt);
}

void AudioEffect::processClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames) {
    static_cast<AudioEffect*>(e->object)->process(inputs, outputs, sampleFrames);
}

void AudioEffect::processReplacingClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames) {
    static_cast<AudioEffect*>(e->object)->processReplacing(inputs, outputs, sampleFrames);
}

void AudioEffect::processDoubleReplacingClass(AEffect* e, double** inputs, double** outputs, VstInt32 sampleFrames) {
    static_cast<AudioEffect*>(e->object)->processDoubleReplacing(inputs, outputs, sampleFrames);
}

void AudioEffect::setParameterClass(AEffect* e, VstInt32 index, float value) {
    static_cast<AudioEffect*>(e->object)->setParameter(index, value);
}

float AudioEffect::getParameterClass(AEffect* e, VstInt32 index) {
    return static_cast<AudioEffect*>(e->object)->getParameter(index);
}

// ---- Dispatcher ---------------------------------------------------------------

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        return 0;
    case effSetProgram:
        // Checked at full width before the narrowing cast, so a large value can't wrap into range.
        // With 8 programs, 0 to 7 pass and anything else is ignored.
        if (value >= 0 && value < numPrograms) {
            setProgram(static_cast<VstInt32>(value));
        }
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr != nullptr) {
            setProgramName(static_cast<char*>(ptr));
        }
        return 0;
    case effGetProgramName:
        if (ptr != nullptr) {
            getProgramName(static_cast<char*>(ptr));
        }
        return 0;
    case effGetParamLabel:
        if (ptr != nullptr) {
            getParameterLabel(index, static_cast<char*>(ptr));
        }
        return 0;
    case effGetParamDisplay:
        if (ptr != nullptr) {
            getParameterDisplay(index, static_cast<char*>(ptr));
        }
        return 0;
    case effGetParamName:
        if (ptr != nullptr) {
            getParameterName(index, static_cast<char*>(ptr));
        }
        return 0;
    case effGetVu:
        // Scales the level to an integer and truncates: 0.5 gives 16383.
        return static_cast<VstIntPtr>(getVu() * 32767.0f);
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<VstInt32>(value));
        return 0;
    case effMainsChanged:
        if (value == 0) {
            suspend();
        } else {
            resume();
        }
        return 0;
    case effEditGetRect:
        // Answers 1 only if an editor exists and accepts. The base editor declines both this and
        // effEditOpen, so a derived editor has to override them to be shown.
        return editor != nullptr && editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        return editor != nullptr && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor != nullptr) {
            editor->close();
        }
        return 0;
    case effEditIdle:
        if (editor != nullptr) {
            editor->idle();
        }
        return 0;
    case effIdentify:
        return CCONST('N', 'v', 'E', 'f');
    case effGetChunk:
        // The index is reduced to a flag choosing between a single program and the whole bank. For
        // effSetChunk, `value` carries the byte count.
        return ptr != nullptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
        return 0;
    }
}

// ---- Operations with the interface's standard behaviour ------------------------

void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
    // The effect takes the new value before the host is told, so a host that reads the parameter
    // back during the call sees it.
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

// This default and the three below write a terminated string within the limit, so the host never
// reads back whatever its buffer held before.
void AudioEffect::getProgramName(char* name) { copyVstString(name, "", kVstMaxProgNameLen); }

void AudioEffect::getParameterLabel(VstInt32, char* label) { copyVstString(label, "", kVstMaxParamStrLen); }

void AudioEffect::getParameterDisplay(VstInt32, char* text) { copyVstString(text, "", kVstMaxParamStrLen); }

void AudioEffect::getParameterName(VstInt32, char* text) { copyVstString(text, "", kVstMaxParamStrLen); }

// Sets only the advertised flag. The constructor fills in the processing entry points regardless,
// so an effect must declare here what it really implements.
void AudioEffect::canProcessReplacing(bool state) { setFlag(effFlagsCanReplacing, state); }

void AudioEffect::canDoubleReplacing(bool state) { setFlag(effFlagsCanDoubleReplacing, state); }

void AudioEffect::programsAreChunks(bool state) { setFlag(effFlagsProgramChunks, state); }

VstInt32 AudioEffect::getMasterVersion() {
    // A host that does not answer is taken for an interface 1.0 host.
    VstInt32 version = static_cast<VstInt32>(callHost(audioMasterVersion));
    return version != 0 ? version : 1;
}

VstInt32 AudioEffect::getCurrentUniqueId() { return static_cast<VstInt32>(callHost(audioMasterCurrentId)); }

void AudioEffect::masterIdle() { callHost(audioMasterIdle); }

// The old pin query answers 0 for a connected pin.
bool AudioEffect::isInputConnected(VstInt32 input) { return callHost(audioMasterPinConnected, input, 0) == 0; }

// The value 1 asks about outputs, where isInputConnected passes 0 for inputs. With no host
// callback the answer is 0, so pins count as connected.
bool AudioEffect::isOutputConnected(VstInt32 output) { return callHost(audioMasterPinConnected, output, 1) == 0; }

// Treats the value as a linear gain: 0.5 becomes 20 * log10(0.5), shown as "-6.02". Zero and below
// have no logarithm and show as minus infinity.
void AudioEffect::dB2string(float value, char* text, VstInt32 maxLen) {
    if (value <= 0.0f) {
        copyVstString(text, "-oo", static_cast<size_t>(maxLen));
        return;
    }
    float2string(static_cast<float>(20.0 * std::log10(value)), text, maxLen);
}

// Takes a period in samples: at 44100, a period of 441 shows as "100.00". Zero is handled apart to
// avoid the division.
void AudioEffect::Hz2string(float samples, char* text, VstInt32 maxLen) {
    if (samples == 0.0f) {
        float2string(0.0f, text, maxLen);
        return;
    }
    float2string(sampleRate / samples, text, maxLen);
}

// At 44100, 441 samples show as "10.00". A sample rate that isn't positive shows zero instead of
// dividing by it.
void AudioEffect::ms2string(float samples, char* text, VstInt32 maxLen) {
    float2string(sampleRate > 0.0f ? samples * 1000.0f / sampleRate : 0.0f, text, maxLen);
}

void AudioEffect::float2string(float value, char* text, VstInt32 maxLen) {
    if (text == nullptr || maxLen <= 0) {
        return;
    }
    // Large enough for the longest float in this format, about 44 characters with sign and
    // terminator. Shortening to the caller's limit happens in the copy, so 3.14159 with maxLen 4
    // shows as "3.1".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
    copyVstString(text, buffer, static_cast<size_t>(maxLen));
}

void AudioEffect::int2string(VstInt32 value, char* text, VstInt32 maxLen) {
    if (text == nullptr || maxLen <= 0) {
        return;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    copyVstString(text, buffer, static_cast<size_t>(maxLen));
}

// Only announces the meter; the level itself is fetched through effGetVu.
void AudioEffect::hasVu(bool state) { setFlag(effFlagsHasVu, state); }

void AudioEffect::hasClip(bool state) { setFlag(effFlagsHasClip, state); }

void AudioEffect::canMono(bool state) { setFlag(effFlagsCanMono, state); }
