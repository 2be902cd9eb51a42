/*
 * Gives hosts plain C functions for driving an open component instance, and gives components the
 * functions that report changes back. A host gets its AudioUnit from OpenAComponent, sets stream
 * formats and similar properties, initializes, renders, and uninitializes before CloseComponent.
 * Each function returns its OSStatus as nodiscard, so a caller that drops a result gets a compiler
 * warning.
 */
#pragma once
// The Audio Unit and music-device calls a host makes: each packs its
// arguments into component parameters for the instance's entry.
#include "platform/audiounit/AudioUnitTypes.h"

extern "C" {

[[nodiscard]] OSStatus AudioUnitInitialize(AudioUnit unit);
[[nodiscard]] OSStatus AudioUnitUninitialize(AudioUnit unit);
// Tells a caller how many bytes a value takes, so that it can size the buffer for
// AudioUnitGetProperty when the length varies.
[[nodiscard]] OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, UInt32* outDataSize, Boolean* outWritable);
// ioDataSize works both ways: the capacity of outData going in, the size of the value coming out.
[[nodiscard]] OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* outData, UInt32* ioDataSize);
[[nodiscard]] OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* inData, UInt32 inDataSize);
[[nodiscard]] OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                      void* refCon);
[[nodiscard]] OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue);
[[nodiscard]] OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, UInt32 bufferOffset);
[[nodiscard]] OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element);
// numberFrames has to stay within kAudioUnitProperty_MaximumFramesPerSlice, the limit a unit sizes
// its buffers for.
[[nodiscard]] OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp,
                         UInt32 outputBusNumber, UInt32 numberFrames, AudioBufferList* ioData);

[[nodiscard]] OSStatus MusicDeviceMIDIEvent(AudioUnit unit, UInt32 status, UInt32 data1, UInt32 data2, UInt32 offsetSampleFrame);
[[nodiscard]] OSStatus MusicDeviceSysEx(AudioUnit unit, const UInt8* data, UInt32 length);
[[nodiscard]] OSStatus MusicDeviceStartNote(AudioUnit unit, MusicDeviceInstrumentID instrument, MusicDeviceGroupID group,
                              NoteInstanceID* outNoteInstanceID, UInt32 offsetSampleFrame,
                              const MusicDeviceNoteParams* params);
// noteInstanceID is the value MusicDeviceStartNote wrote through outNoteInstanceID, so the caller
// keeps it for as long as the note sounds.
[[nodiscard]] OSStatus MusicDeviceStopNote(AudioUnit unit, MusicDeviceGroupID group, NoteInstanceID noteInstanceID,
                             UInt32 offsetSampleFrame);

// Notifications a component sends to the host's listeners.
[[nodiscard]] OSStatus AUEventListenerNotify(AUEventListenerRef sendingListener, void* sendingObject, const AudioUnitEvent* event);
[[nodiscard]] OSStatus AUParameterSet(AUParameterListenerRef sendingListener, void* sendingObject,
                        const AudioUnitParameter* parameter, AudioUnitParameterValue value, UInt32 bufferOffset);
[[nodiscard]] OSStatus AUParameterListenerNotify(AUParameterListenerRef sendingListener, void* sendingObject,
                                   const AudioUnitParameter* parameter);

} // extern "C"
