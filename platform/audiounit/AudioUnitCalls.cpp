/*
 * Turns typed C calls on an audio unit into the single untyped form a component understands. Each
 * wrapper hands its selector and arguments to Call, which lays them out in a ComponentParameters
 * on the stack and sends it through CallComponentDispatch to the instance's entry routine. The
 * wrappers keep no state and check nothing themselves: a null unit comes back as paramErr from the
 * dispatch, and other results are the component's own.
 */
#include "platform/audiounit/AudioUnitCalls.h"

#include "platform/audiounit/Components.h"
#include "platform/audiounit/Notifications.h"

namespace {

// Slots fill in argument order, because a comma fold evaluates left to right and i steps once per
// argument. The record has ten slots, so a call may carry ten arguments at most. With 64-bit
// pointers, AudioUnitReset fills params[0] and params[1] and sends a paramSize of 16;
// AudioUnitInitialize has no arguments and sends 0.
template <typename... Args>
[[nodiscard]] OSStatus Call(AudioUnit unit, SInt16 selector, Args... args)
{
    // Zeroed first, so flags and the slots past the last argument are 0 rather than stack
    // contents.
    ComponentParameters params{};
    params.what = selector;
    params.paramSize = UInt8(sizeof...(Args) * sizeof(intptr_t));
    int i = 0;
    ((params.params[i++] = [](auto arg) {
         // Pointers, including function pointers such as a listener proc, need reinterpret_cast.
         // Integers convert by value, so with 64-bit slots a UInt32 of 0xFFFFFFFF arrives as
         // 4294967295, not as -1.
         if constexpr (std::is_pointer_v<decltype(arg)>)
             return reinterpret_cast<intptr_t>(arg);
         else
             return static_cast<intptr_t>(arg);
     }(args)),
     ...);
    return CallComponentDispatch(unit, &params);
}

intptr_t FloatBits(float value)
{
    UInt32 bits;
    static_assert(sizeof bits == sizeof value);
    __builtin_memcpy(&bits, &value, sizeof bits);
    return intptr_t(bits);
}

} // namespace

extern "C" {

OSStatus AudioUnitInitialize(AudioUnit unit)
{
    return Call(unit, kAudioUnitInitializeSelect);
}

OSStatus AudioUnitUninitialize(AudioUnit unit)
{
    return Call(unit, kAudioUnitUninitializeSelect);
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, UInt32* outDataSize, Boolean* outWritable)
{
    return Call(unit, kAudioUnitGetPropertyInfoSelect, id, scope, element, outDataSize, outWritable);
}

OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* outData, UInt32* ioDataSize)
{
    return Call(unit, kAudioUnitGetPropertySelect, id, scope, element, outData, ioDataSize);
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* inData, UInt32 inDataSize)
{
    return Call(unit, kAudioUnitSetPropertySelect, id, scope, element, inData, inDataSize);
}

OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                      void* refCon)
{
    return Call(unit, kAudioUnitAddPropertyListenerSelect, id, proc, refCon);
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue)
{
    return Call(unit, kAudioUnitGetParameterSelect, id, scope, element, outValue);
}

OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, UInt32 bufferOffset)
{
    // The component has to read params[3] back as float bits, not as a number.
    return Call(unit, kAudioUnitSetParameterSelect, id, scope, element, FloatBits(value), bufferOffset);
}

OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element)
{
    return Call(unit, kAudioUnitResetSelect, scope, element);
}

OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp,
                         UInt32 outputBusNumber, UInt32 numberFrames, AudioBufferList* ioData)
{
    return Call(unit, kAudioUnitRenderSelect, ioActionFlags, timeStamp, outputBusNumber, numberFrames, ioData);
}

OSStatus MusicDeviceMIDIEvent(AudioUnit unit, UInt32 status, UInt32 data1, UInt32 data2, UInt32 offsetSampleFrame)
{
    return Call(unit, kMusicDeviceMIDIEventSelect, status, data1, data2, offsetSampleFrame);
}

OSStatus MusicDeviceSysEx(AudioUnit unit, const UInt8* data, UInt32 length)
{
    return Call(unit, kMusicDeviceSysExSelect, data, length);
}

OSStatus MusicDeviceStartNote(AudioUnit unit, MusicDeviceInstrumentID instrument, MusicDeviceGroupID group,
                              NoteInstanceID* outNoteInstanceID, UInt32 offsetSampleFrame,
                              const MusicDeviceNoteParams* params)
{
    return Call(unit, kMusicDeviceStartNoteSelect, instrument, group, outNoteInstanceID, offsetSampleFrame, params);
}

OSStatus MusicDeviceStopNote(AudioUnit unit, MusicDeviceGroupID group, NoteInstanceID noteInstanceID,
                             UInt32 offsetSampleFrame)
{
    return Call(unit, kMusicDeviceStopNoteSelect, group, noteInstanceID, offsetSampleFrame);
}

} // extern "C"
