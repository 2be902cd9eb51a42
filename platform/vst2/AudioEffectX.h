/*
 * Declares two kinds of operation side by side: answers, which the host obtains through dispatcher
 * and a plug-in overrides, and requests, which a plug-in calls and which go to the host through
 * callHost. The inline defaults for the answers mostly decline with false, 0 or null, so a plug-in
 * overrides just the features it has. Both kinds share the record, editor, sample rate and block
 * size kept by the base class. Declaration order fixes the table positions, so the two kinds can't
 * be regrouped.
 */
#pragma once
// The extended VST 2 plug-in base: events, time information, host queries,
// pin and parameter properties, offline and speaker operations. Its virtual
// operations continue AudioEffect's table at slot 51 and end at slot 152
// (getChunkFile); a plug-in's own virtual operations follow from slot 153.

#include "platform/vst2/AudioEffect.h"

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    // Reuses the base's destructor entries and so takes no new slot.
    ~AudioEffectX() override;

    // Overrides slot 2 with the same signature. If the signature differed, this would be a new
    // virtual operation and would push the ones below out of their slots; override makes the
    // compiler reject that.
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // Says yes for any index, even one out of range. Override it to exclude parameters that must
    // not be automated.
    virtual bool canParameterBeAutomated(VstInt32) { return true; }                                     // 51
    // False tells the host the text wasn't taken. An override may receive a null text.
    [[nodiscard]] virtual bool string2parameter(VstInt32, char*) { return false; }                                    // 52
    // With false the structure isn't filled in, and the host has to treat the parameter as a plain
    // 0 to 1 value.
    [[nodiscard]] virtual bool getParameterProperties(VstInt32, VstParameterProperties*) { return false; }            // 53
    // Call it before a run of setParameterAutomated calls from the user interface and endEdit
    // after the last one.
    virtual bool beginEdit(VstInt32 index);                                                             // 54
    virtual bool endEdit(VstInt32 index);                                                               // 55
    // Takes the category, the program index and the text buffer, in that order. It should read the
    // name without changing curProgram, as the host may list names while another program is
    // playing.
    [[nodiscard]] virtual bool getProgramNameIndexed(VstInt32, VstInt32, char*) { return false; }                     // 56
    // Announces that a program change is about to happen; endSetProgram closes the bracket. False
    // says the plug-in makes no use of it.
    virtual bool beginSetProgram() { return false; }                                                    // 57
    virtual bool endSetProgram() { return false; }                                                      // 58
    // By the VST 2 convention 1 accepts the bank, -1 refuses it and 0 means the check isn't
    // supported. beginLoadProgram answers in the same way.
    virtual VstInt32 beginLoadBank(VstPatchChunkInfo*) { return 0; }                                    // 59
    virtual VstInt32 beginLoadProgram(VstPatchChunkInfo*) { return 0; }                                 // 60
    [[nodiscard]] virtual bool ioChanged();                                                                           // 61
    // Returns double although the cache is a float, so the result has no more than float
    // precision.
    virtual double updateSampleRate();                                                                  // 62
    virtual VstInt32 updateBlockSize();                                                                 // 63
    virtual VstInt32 getInputLatency();                                                                 // 64
    virtual VstInt32 getOutputLatency();                                                                // 65
    // An override fills in the structure and returns true. The dispatcher has already ruled out a
    // null pointer, but the pin index still needs a range check.
    [[nodiscard]] virtual bool getInputProperties(VstInt32, VstPinProperties*) { return false; }                      // 66
    [[nodiscard]] virtual bool getOutputProperties(VstInt32, VstPinProperties*) { return false; }                     // 67
    // The host proposes an input and an output arrangement; false refuses them, and the host then
    // stays with the channel counts in the record.
    virtual bool setSpeakerArrangement(VstSpeakerArrangement*, VstSpeakerArrangement*) { return false; } // 68
    // Reports the arrangements in use by storing pointers to them. Return true once both are set,
    // and keep them alive as long as the host may read them.
    [[nodiscard]] virtual bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output);  // 69
    virtual bool setBypass(bool) { return false; }                                                      // 70
    virtual bool setPanLaw(VstInt32, float) { return false; }                                           // 71
    // Receives the precision the host is about to use. The default answers 0 and remembers
    // nothing.
    virtual VstInt32 setProcessPrecision(VstInt32) { return 0; }                                        // 72
    virtual VstInt32 getNumMidiInputChannels() { return 0; }                                            // 73
    virtual VstInt32 getNumMidiOutputChannels() { return 0; }                                           // 74
    virtual VstTimeInfo* getTimeInfo(VstInt32 filter);                                                  // 75
    virtual VstInt32 getCurrentProcessLevel();                                                          // 76
    virtual VstInt32 getAutomationState();                                                              // 77
    // Events arrive before the audio block they belong to. The list is the host's and is valid
    // just during the call, so copy what the processing needs later.
    virtual VstInt32 processEvents(VstEvents*) { return 0; }                                            // 78
    // Brackets processing together with stopProcess.
    virtual VstInt32 startProcess() { return 0; }                                                       // 79
    virtual VstInt32 stopProcess() { return 0; }                                                        // 80
    [[nodiscard]] virtual bool processVariableIo(VstVariableIo*) { return false; }                                    // 81
    // Echoes the count back, which acknowledges it without storing it.
    virtual VstInt32 setTotalSampleToProcess(VstInt32 value) { return value; }                          // 82
    // The caller supplies the buffer, and the host writes into it without being told its size.
    [[nodiscard]] virtual bool getHostVendorString(char* text);                                                       // 83
    [[nodiscard]] virtual bool getHostProductString(char* text);                                                      // 84
    virtual VstInt32 getHostVendorVersion();                                                            // 85
    virtual VstIntPtr hostVendorSpecific(VstInt32 arg1, VstIntPtr arg2, void* ptrArg, float floatArg);  // 86
    virtual VstInt32 canHostDo(char* text);                                                             // 87
    virtual VstInt32 getHostLanguage();                                                                 // 88
    // The default argument is taken from the static type at the call, not from the override that
    // runs, so overrides of this and similar operations should repeat the same default.
    virtual void isSynth(bool state = true);                                                            // 89
    virtual void noTail(bool state = true);                                                             // 90
    // The tail is in samples. By the VST 2 convention 0 means no statement and 1 means no tail, so
    // a plug-in without a tail returns 1.
    virtual VstInt32 getGetTailSize() { return 0; }                                                     // 91
    virtual void* getDirectory();                                                                       // 92
    // When it returns false the host must ignore the buffer, as nothing has been written. An
    // override may rely on a non-null buffer but has to keep within the VST 2 limit for the name,
    // including the terminator.
    [[nodiscard]] virtual bool getEffectName(char*) { return false; }                                                 // 93
    [[nodiscard]] virtual bool getVendorString(char*) { return false; }                                               // 94
    [[nodiscard]] virtual bool getProductString(char*) { return false; }                                              // 95
    virtual VstInt32 getVendorVersion() { return 0; }                                                   // 96
    virtual VstIntPtr vendorSpecific(VstInt32, VstIntPtr, void*, float) { return 0; }                   // 97
    // Asked with a capability string. By convention 1 is yes, -1 is no and 0 is don't know, so the
    // default leaves each question open.
    virtual VstInt32 canDo(char*) { return 0; }                                                         // 98
    virtual VstInt32 getVstVersion() { return kVstVersion; }                                            // 99
    virtual VstPlugCategory getPlugCategory();                                                          // 100
    // Returns the number of programs on the channel, 0 for no support. The structure pointer may
    // be null in this and the other MIDI name operations.
    virtual VstInt32 getMidiProgramName(VstInt32, MidiProgramName*) { return 0; }                       // 101
    // Returns a program index, so 0 would name the first program; -1 is used to say there is none.
    virtual VstInt32 getCurrentMidiProgram(VstInt32, MidiProgramName*) { return -1; }                   // 102
    virtual VstInt32 getMidiProgramCategory(VstInt32, MidiProgramCategory*) { return 0; }               // 103
    virtual bool hasMidiProgramsChanged(VstInt32) { return false; }                                     // 104
    [[nodiscard]] virtual bool getMidiKeyName(VstInt32, MidiKeyName*) { return false; }                               // 105
    virtual bool updateDisplay();                                                                       // 106
    [[nodiscard]] virtual bool sizeWindow(VstInt32 width, VstInt32 height);                                           // 107
    [[nodiscard]] virtual bool openFileSelector(VstFileSelect* select);                                               // 108
    [[nodiscard]] virtual bool closeFileSelector(VstFileSelect* select);                                              // 109
    // A result of 0 ends the list, so a plug-in that isn't a shell reports an empty one. Shells
    // step through their IDs from call to call and so need to keep a position.
    virtual VstInt32 getNextShellPlugin(char*) { return 0; }                                            // 110
    // Start with a pointer set to null; a non-null one is taken for an earlier allocation and
    // freed.
    [[nodiscard]] virtual bool allocateArrangement(VstSpeakerArrangement** arrangement, VstInt32 numChannels);        // 111
    [[nodiscard]] virtual bool deallocateArrangement(VstSpeakerArrangement** arrangement);                            // 112
    [[nodiscard]] virtual bool copySpeaker(VstSpeakerProperties* to, VstSpeakerProperties* from);                     // 113
    // Deep-copies into an arrangement the caller owns, unlike getSpeakerArrangement, which just
    // lends pointers.
    virtual bool matchArrangement(VstSpeakerArrangement** to, VstSpeakerArrangement* from);             // 114
    [[nodiscard]] virtual bool offlineRead(VstOfflineTask* offline, VstOfflineOption option, bool readSource = true); // 115
    [[nodiscard]] virtual bool offlineWrite(VstOfflineTask* offline, VstOfflineOption option);                        // 116
    [[nodiscard]] virtual bool offlineStart(VstAudioFile* ptr, VstInt32 numAudioFiles, VstInt32 numNewAudioFiles);    // 117
    virtual VstInt32 offlineGetCurrentPass();                                                           // 118
    virtual VstInt32 offlineGetCurrentMetaPass();                                                       // 119
    [[nodiscard]] virtual bool offlineNotify(VstAudioFile*, VstInt32, bool) { return false; }                         // 120
    // The count belongs to the array in the first argument; the pointer may be null, as the
    // dispatcher doesn't test it.
    [[nodiscard]] virtual bool offlinePrepare(VstOfflineTask*, VstInt32) { return false; }                            // 121
    [[nodiscard]] virtual bool offlineRun(VstOfflineTask*, VstInt32) { return false; }                                // 122
    virtual VstInt32 offlineGetNumPasses() { return 0; }                                                // 123
    virtual VstInt32 offlineGetNumMetaPasses() { return 0; }                                            // 124
    virtual void wantEvents(VstInt32 filter = 1);                                                       // 125
    virtual VstInt32 tempoAt(VstInt32 pos);                                                             // 126
    virtual VstInt32 getNumAutomatableParameters();                                                     // 127
    virtual VstInt32 getParameterQuantization();                                                        // 128
    // One category holds all programs by default. If it is raised, getProgramNameIndexed has to
    // honour its category argument.
    virtual VstInt32 getNumCategories() { return 1; }                                                   // 129
    virtual bool copyProgram(VstInt32) { return false; }                                                // 130
    // Receives the destination index; the source is the current program.
    virtual bool needIdle();                                                                            // 131
    virtual AEffect* getPreviousPlug(VstInt32 input);                                                   // 132
    virtual AEffect* getNextPlug(VstInt32 output);                                                      // 133
    // Tells the plug-in that a pin was connected or disconnected. It can't refuse, as the host is
    // answered 1 in either case.
    virtual void inputConnected(VstInt32, bool) {}                                                      // 134
    virtual void outputConnected(VstInt32, bool) {}                                                     // 135
    virtual VstInt32 willProcessReplacing();                                                            // 136
    virtual void wantAsyncOperation(bool state = true);                                                 // 137
    virtual void hasExternalBuffer(bool state = true);                                                  // 138
    virtual VstInt32 reportCurrentPosition() { return 0; }                                              // 139
    // The address is sent back to the host as an integer, so the buffer must remain valid after
    // the call; null says there is none.
    virtual float* reportDestinationBuffer() { return nullptr; }                                        // 140
    virtual void setOutputSamplerate(float samplerate);                                                 // 141
    virtual VstSpeakerArrangement* getInputSpeakerArrangement();                                        // 142
    virtual VstSpeakerArrangement* getOutputSpeakerArrangement();                                       // 143
    [[nodiscard]] virtual void* openWindow(void* window);                                                             // 144
    [[nodiscard]] virtual bool closeWindow(void* window);                                                             // 145
    // Overriding setSampleRate and setBlockSize doesn't cover this path, because the default
    // stores both values itself.
    virtual void setBlockSizeAndSampleRate(VstInt32 size, float rate);                                  // 146
    [[nodiscard]] virtual bool getErrorText(char*) { return false; }                                                  // 147
    virtual void* getIcon() { return nullptr; }                                                         // 148
    virtual bool setViewPosition(VstInt32, VstInt32) { return false; }                                  // 149
    // Answers effIdle, while needIdle is the request that asks the host for idle time.
    virtual VstInt32 fxIdle() { return 0; }                                                             // 150
    // Return true here if the plug-in wants the keys. The dispatcher inverts the answer, so the
    // default false reaches the host as 1.
    virtual bool keysRequired() { return false; }                                                       // 151
    // The last slot of this table. An operation added above it, or after it in this class, would
    // shift the slots of plug-in classes.
    virtual VstInt32 getChunkFile(void* nativePath);                                                    // 152

};
