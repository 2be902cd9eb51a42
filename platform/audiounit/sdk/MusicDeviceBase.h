#pragma once
// The SDK's MIDI handling and instrument base. AUMIDIBase splits a MIDI
// message into its kind and channel: note-on with a velocity reaches the
// note-on handler, note-off and note-on with velocity 0 the note-off
// handler, every other message ForwardMidiEvent; SysEx reaches HandleSysEx.
// MusicDeviceBase turns the note handlers into StartNote and StopNote.
#include "platform/audiounit/sdk/AUBase.h"

class AUMIDIBase {
public:
    explicit AUMIDIBase(AUBase* base) : mAUBaseInstance(*base) {}
    virtual ~AUMIDIBase() = default;

    // The host's MIDI: kAudioUnitErr_Uninitialized while the unit is not
    // initialised. Data values are passed on cut to a byte; a unit that must
    // see them whole overrides this (virtual, as in the SDK).
    [[nodiscard]] virtual OSStatus MIDIEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offsetSampleFrame);
    [[nodiscard]] OSStatus SysEx(const UInt8* data, UInt32 length);

protected:
    [[nodiscard]] virtual OSStatus HandleNoteOn(UInt8 channel, UInt8 note, UInt8 velocity, UInt32 offsetSampleFrame);
    [[nodiscard]] virtual OSStatus HandleNoteOff(UInt8 channel, UInt8 note, UInt8 velocity, UInt32 offsetSampleFrame);
    // Controllers, pitch bend, pressure, program changes.
    [[nodiscard]] virtual OSStatus ForwardMidiEvent(UInt8 status, UInt8 channel, UInt8 data1, UInt8 data2,
                                      UInt32 offsetSampleFrame);
    [[nodiscard]] virtual OSStatus HandleSysEx(const UInt8* data, UInt32 length);

private:
    AUBase& mAUBaseInstance;
};

enum : MusicDeviceInstrumentID { kMusicNoteEvent_Unused = 0xFFFFFFFF };

class MusicDeviceBase : public AUBase, public AUMIDIBase {
public:
    MusicDeviceBase(ComponentInstance instance, UInt32 numInputs, UInt32 numOutputs, UInt32 numGroups = 0);

    [[nodiscard]] virtual OSStatus StartNote(MusicDeviceInstrumentID instrument, MusicDeviceGroupID group,
                               NoteInstanceID* outNoteInstanceID, UInt32 offsetSampleFrame,
                               const MusicDeviceNoteParams& params);
    [[nodiscard]] virtual OSStatus StopNote(MusicDeviceGroupID group, NoteInstanceID noteInstanceID, UInt32 offsetSampleFrame);

    [[nodiscard]] OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             UInt32& outDataSize, Boolean& outWritable) override;
    [[nodiscard]] OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         void* outData) override;

protected:
    [[nodiscard]] OSStatus HandleNoteOn(UInt8 channel, UInt8 note, UInt8 velocity, UInt32 offsetSampleFrame) override;
    [[nodiscard]] OSStatus HandleNoteOff(UInt8 channel, UInt8 note, UInt8 velocity, UInt32 offsetSampleFrame) override;
};
