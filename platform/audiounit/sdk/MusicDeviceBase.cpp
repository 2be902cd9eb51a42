/*
 * Routes MIDI to handlers and, for an instrument, on to notes: MIDIEvent picks HandleNoteOn or
 * HandleNoteOff, which MusicDeviceBase overrides to call StartNote and StopNote. The default
 * handlers accept and ignore what they get, so a unit overrides only those it needs. Property
 * calls add the instrument count and leave the rest to AUBase.
 */
#include "platform/audiounit/sdk/MusicDeviceBase.h"

OSStatus AUMIDIBase::MIDIEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offsetSampleFrame)
{
    if (!mAUBaseInstance.IsInitialized())
        return kAudioUnitErr_Uninitialized;
    // The high half of the status byte is the kind and the low half the channel from 0: 0x93 is a
    // note-on for channel 3.
    const UInt8 kind = UInt8(status & 0xF0);
    const UInt8 channel = UInt8(status & 0x0F);
    // Only the low seven bits decide whether there is a velocity. A note-on with velocity 0 is
    // MIDI's other way to end a note, and falls through to the test below.
    if (kind == 0x90 && (data2 & 0x7F) != 0)
        return HandleNoteOn(channel, UInt8(data1), UInt8(data2), offsetSampleFrame);
    if (kind == 0x80 || kind == 0x90)
        return HandleNoteOff(channel, UInt8(data1), UInt8(data2), offsetSampleFrame);
    // System messages come this way too, with their low half as the channel: 0xF8 arrives as kind
    // 0xF0 and channel 8.
    return ForwardMidiEvent(kind, channel, UInt8(data1), UInt8(data2), offsetSampleFrame);
}

OSStatus AUMIDIBase::SysEx(const UInt8* data, UInt32 length)
{
    if (!mAUBaseInstance.IsInitialized())
        return kAudioUnitErr_Uninitialized;
    return HandleSysEx(data, length);
}

OSStatus AUMIDIBase::HandleNoteOn(UInt8, UInt8, UInt8, UInt32)
{
    return noErr;
}

OSStatus AUMIDIBase::HandleNoteOff(UInt8, UInt8, UInt8, UInt32)
{
    return noErr;
}

OSStatus AUMIDIBase::ForwardMidiEvent(UInt8, UInt8, UInt8, UInt8, UInt32)
{
    return noErr;
}

OSStatus AUMIDIBase::HandleSysEx(const UInt8*, UInt32)
{
    return noErr;
}

// AUBase is listed first among the bases and so is built before AUMIDIBase stores its reference to
// it.
MusicDeviceBase::MusicDeviceBase(ComponentInstance instance, UInt32 numInputs, UInt32 numOutputs, UInt32 numGroups)
    : AUBase(instance, numInputs, numOutputs, numGroups), AUMIDIBase(this)
{
}

OSStatus MusicDeviceBase::StartNote(MusicDeviceInstrumentID, MusicDeviceGroupID, NoteInstanceID*, UInt32,
                                    const MusicDeviceNoteParams&)
{
    return noErr;
}

OSStatus MusicDeviceBase::StopNote(MusicDeviceGroupID, NoteInstanceID, UInt32)
{
    return noErr;
}

OSStatus MusicDeviceBase::HandleNoteOn(UInt8 channel, UInt8 note, UInt8 velocity, UInt32 offsetSampleFrame)
{
    // The leading 2 counts the arguments that follow, pitch and velocity: note 60 at velocity 100
    // becomes {2, 60.0, 100.0}.
    MusicDeviceNoteParams params{2, Float32(note), Float32(velocity)};
    // StartNote gets a place for an instance id, but the id is dropped, because a MIDI note-off
    // names just the key.
    NoteInstanceID id = 0;
    return StartNote(kMusicNoteEvent_Unused, channel, &id, offsetSampleFrame, params);
}

OSStatus MusicDeviceBase::HandleNoteOff(UInt8 channel, UInt8 note, UInt8, UInt32 offsetSampleFrame)
{
    // The key number stands in for the instance id, so StopNote has to recognise 60 as the note
    // that MIDI key 60 started.
    return StopNote(channel, note, offsetSampleFrame);
}

OSStatus MusicDeviceBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                          UInt32& outDataSize, Boolean& outWritable)
{
    if (id == kMusicDeviceProperty_InstrumentCount) {
        outDataSize = sizeof(UInt32);
        outWritable = false;
        return noErr;
    }
    return AUBase::GetPropertyInfo(id, scope, element, outDataSize, outWritable);
}

OSStatus MusicDeviceBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                      void* outData)
{
    if (id == kMusicDeviceProperty_InstrumentCount) {
        *static_cast<UInt32*>(outData) = 1;
        return noErr;
    }
    return AUBase::GetProperty(id, scope, element, outData);
}
