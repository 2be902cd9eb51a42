/*
 * Links the C-style record a VST 2 host works with to a C++ object. Calls from the host enter
 * through the private static functions, which recover the object from the record and go on to its
 * virtual operations; calls to the host leave through callHost. Setup operations such as
 * setNumInputs and setUniqueID write straight into the record, so a plug-in makes them before the
 * host reads those fields. Sample rate, block size and program number are cached in the object. A
 * derived class has to supply processReplacing; many other operations have do-nothing defaults.
 */
#pragma once
// Base class of a VST 2 plug-in object: owns the effect record handed to the
// host, routes the record's function pointers to virtual operations and
// keeps the host callback. The virtual operations stand in the interface's
// fixed order (slots 0-50 here, AudioEffectX continues); wrappers call
// plug-in objects through these slot numbers, so the order never changes.

#include "platform/vst2/AEffEditor.h"
#include "platform/vst2/VstOpcodes.h"
#include "platform/vst2/VstRecords.h"

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    // The numbering counts two table entries for the destructor, as the Itanium C++ ABI lays it
    // out, which is why dispatcher starts at 2.
    virtual ~AudioEffect();  // slots 0, 1; deletes an editor still set

    // Takes the host's opcode calls with their untyped arguments. What index, value, ptr and opt
    // mean depends on the opcode, and a pointer may travel in value as well as in ptr.
    // AudioEffectX overrides this and passes opcodes it doesn't know back here.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt); // 2
    virtual void open() {}                                                                              // 3
    virtual void close() {}                                                                             // 4
    virtual void suspend() {}                                                                           // 5
    virtual void resume() {}                                                                            // 6
    // Just caches the rate. A plug-in with rate-dependent coefficients overrides this and still
    // has to store the rate, or getSampleRate goes on returning the old one.
    virtual void setSampleRate(float rate) { sampleRate = rate; }                                       // 7
    virtual void setBlockSize(VstInt32 size) { blockSize = size; }                                      // 8
    // Pure virtual, so a class without it can't be instantiated. The buffers are one pointer per
    // channel, each with sampleFrames samples.
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;          // 9
    // The default leaves the output buffers untouched, so a plug-in that announces double
    // precision through canDoubleReplacing has to override this.
    virtual void processDoubleReplacing(double**, double**, VstInt32) {}                                // 10
    virtual void setParameter(VstInt32, float) {}                                                       // 11
    virtual float getParameter(VstInt32) { return 0.0f; }                                               // 12
    virtual void setParameterAutomated(VstInt32 index, float value);                                    // 13
    virtual VstInt32 getProgram() { return curProgram; }                                                // 14
    // Stores the number without a range check against numPrograms; an override that indexes a
    // program table with it must check it first.
    virtual void setProgram(VstInt32 program) { curProgram = program; }                                 // 15
    virtual void setProgramName(char*) {}                                                               // 16
    virtual void getProgramName(char* name);                                                            // 17
    virtual void getParameterLabel(VstInt32 index, char* label);                                        // 18
    virtual void getParameterDisplay(VstInt32 index, char* text);                                       // 19
    virtual void getParameterName(VstInt32 index, char* text);                                          // 20
    // The default reports 0 bytes and doesn't write the data pointer, so a caller must look at the
    // returned size before it reads through that pointer.
    virtual VstInt32 getChunk(void** /*data*/, bool /*isPreset*/ = false) { return 0; }                 // 21
    [[nodiscard]] virtual VstInt32 setChunk(void*, VstInt32, bool /*isPreset*/ = false) { return 0; }                 // 22
    virtual void setUniqueID(VstInt32 iD) { cEffect.uniqueID = iD; }                                    // 23
    virtual void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }                          // 24
    virtual void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }                      // 25
    virtual void canProcessReplacing(bool state = true);                                                // 26
    virtual void canDoubleReplacing(bool state = true);                                                 // 27
    virtual void programsAreChunks(bool state = true);                                                  // 28
    // The delay is in samples. It only changes the record; a host that has already read the old
    // value learns of the change through AudioEffectX::ioChanged.
    virtual void setInitialDelay(VstInt32 delay) { cEffect.initialDelay = delay; }                      // 29
    virtual AEffEditor* getEditor() { return editor; }                                                  // 30
    // Hands out the address of a member, so the pointer is valid just as long as this object lives
    // and must not be freed by itself.
    virtual AEffect* getAeffect() { return &cEffect; }                                                  // 31
    virtual float getSampleRate() { return sampleRate; }                                                // 32
    virtual VstInt32 getBlockSize() { return blockSize; }                                               // 33
    virtual VstInt32 getMasterVersion();                                                                // 34
    virtual VstInt32 getCurrentUniqueId();                                                              // 35
    virtual void masterIdle();                                                                          // 36
    virtual bool isInputConnected(VstInt32 input);                                                      // 37
    virtual bool isOutputConnected(VstInt32 output);                                                    // 38
    virtual void dB2string(float value, char* text, VstInt32 maxLen);                                   // 39
    virtual void Hz2string(float samples, char* text, VstInt32 maxLen);                                 // 40
    virtual void ms2string(float samples, char* text, VstInt32 maxLen);                                 // 41
    virtual void float2string(float value, char* text, VstInt32 maxLen);                                // 42
    virtual void int2string(VstInt32 value, char* text, VstInt32 maxLen);                               // 43
    virtual void process(float**, float**, VstInt32) {}                                                 // 44
    virtual float getVu() { return 0.0f; }                                                              // 45
    virtual void hasVu(bool state = true);                                                              // 46
    virtual void hasClip(bool state = true);                                                            // 47
    virtual void canMono(bool state = true);                                                            // 48
    virtual void setRealtimeQualities(VstInt32 qualities) { cEffect.realQualities = qualities; }        // 49
    virtual void setOfflineQualities(VstInt32 qualities) { cEffect.offQualities = qualities; }          // 50

    // Not virtual: the editor registers itself here.
    void setEditor(AEffEditor* newEditor);

    // A copy would carry a record whose object pointer still leads to the first instance, and both
    // destructors would delete the same editor.
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

protected:
    // The host callback with this effect's record; 0 without a host.
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    // The flags live in the record, where both the host and the object read them: isSynth sets a
    // bit here that getPlugCategory tests later.
    void setFlag(VstInt32 flag, bool state);

    float sampleRate;
    // Null while the plug-in has no editor, so users test it first. Once set it belongs to this
    // object, whose destructor deletes it.
    AEffEditor* editor;
    // Plug-in code goes through callHost instead of calling this directly, because callHost
    // supplies the record and copes with a missing host.
    audioMasterCallback audioMaster;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 curProgram;
    VstInt32 blockSize;
    // Held by value, which ties its address and lifetime to the object: the host keeps using this
    // address between calls.
    AEffect cEffect;

private:
    // The record's function pointers: they find the object in `object`.
    static VstIntPtr dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                         float opt);
    // These are static because the record holds plain C function pointers, which have no room for
    // a this pointer; the record passed as the first argument takes its place.
    static void processClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames);
    static void processReplacingClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames);
    static void processDoubleReplacingClass(AEffect* e, double** inputs, double** outputs, VstInt32 sampleFrames);
    static void setParameterClass(AEffect* e, VstInt32 index, float value);
    static float getParameterClass(AEffect* e, VstInt32 index);
};

// Copies at most maxLen - 1 characters and always terminates (maxLen > 0).
void copyVstString(char* dst, const char* src, size_t maxLen);
