/*
 * Turns a component call's untyped parameter words into typed arguments and calls the matching
 * method of the unit. Selectors that concern any Audio Unit are tried first; the rest need a
 * MusicDeviceBase and otherwise answer badComponentSelector. Pointers that become references are
 * checked here, since the methods behind them cannot see a null. Exceptions pass through to
 * ComponentEntryPoint<T>::Dispatch, which turns them into a result.
 */
#include "platform/audiounit/sdk/ComponentEntryPoint.h"

#include <cstring>
#include <vector>

namespace {

// Each parameter takes one word. Pointers need a reinterpret_cast and integers a narrowing
// static_cast, so the choice is made at compile time.
template <typename T>
T Arg(const ComponentParameters* params, int index)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(params->params[index]);
    else
        return static_cast<T>(params->params[index]);
}

// A float travels as its bit pattern in the low 32 bits, so Arg<float> would convert the number
// instead: 1.0 arrives as 0x3F800000 and would become 1065353216.0.
float FloatArg(const ComponentParameters* params, int index)
{
    const UInt32 bits = UInt32(params->params[index]);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Asks for the property's size first, then chooses between answering the size alone, writing
// straight into the host's buffer, and going through a temporary one.
[[nodiscard]] OSStatus GetPropertyCall(AUBase* unit, const ComponentParameters* params)
{
    const auto id = Arg<AudioUnitPropertyID>(params, 0);
    const auto scope = Arg<AudioUnitScope>(params, 1);
    const auto element = Arg<AudioUnitElement>(params, 2);
    void* data = Arg<void*>(params, 3);
    auto* size = Arg<UInt32*>(params, 4);
    if (!size)
        return paramErr;
    UInt32 needed = 0;
    Boolean writable = false;
    const OSStatus info = unit->DispatchGetPropertyInfo(id, scope, element, needed, writable);
    if (info != noErr) {
        // A property that is not announced may still answer.
        if (info != kAudioUnitErr_InvalidProperty || !data)
            return info;
        return unit->DispatchGetProperty(id, scope, element, data);
    }
    // Without a buffer the call is a question about the size, and the property itself is not
    // fetched.
    if (!data) {
        *size = needed;
        return noErr;
    }
    if (*size >= needed)
        return unit->DispatchGetProperty(id, scope, element, data);
    // GetProperty is not told how much room there is and writes the whole value. For an 8-byte
    // property and a 4-byte host buffer it fills these 8 bytes, and the host gets the first 4.
    std::vector<uint8_t> whole(needed);
    const OSStatus result = unit->DispatchGetProperty(id, scope, element, whole.data());
    // A failed call leaves the host's buffer untouched.
    if (result == noErr)
        std::memcpy(data, whole.data(), *size);
    return result;
}

} // namespace

ComponentResult AUComponentDispatch(ComponentParameters* params, AUBase* unit)
{
    switch (params->what) {
    case kComponentVersionSelect:
        return unit->Version();
    case kAudioUnitInitializeSelect:
        return unit->DoInitialize();
    case kAudioUnitUninitializeSelect:
        unit->DoCleanup();
        return noErr;
    case kAudioUnitGetPropertyInfoSelect: {
        UInt32 size = 0;
        Boolean writable = false;
        const OSStatus result =
            unit->DispatchGetPropertyInfo(Arg<AudioUnitPropertyID>(params, 0), Arg<AudioUnitScope>(params, 1),
                                          Arg<AudioUnitElement>(params, 2), size, writable);
        if (result == noErr) {
            // Either result pointer may be null when the host wants only the other, or just the
            // status.
            if (auto* outSize = Arg<UInt32*>(params, 3))
                *outSize = size;
            if (auto* outWritable = Arg<Boolean*>(params, 4))
                *outWritable = writable;
        }
        return result;
    }
    case kAudioUnitGetPropertySelect:
        return GetPropertyCall(unit, params);
    case kAudioUnitSetPropertySelect:
        return unit->DispatchSetProperty(Arg<AudioUnitPropertyID>(params, 0), Arg<AudioUnitScope>(params, 1),
                                         Arg<AudioUnitElement>(params, 2), Arg<const void*>(params, 3),
                                         Arg<UInt32>(params, 4));
    case kAudioUnitAddPropertyListenerSelect:
        return unit->AddPropertyListener(Arg<AudioUnitPropertyID>(params, 0),
                                         Arg<AudioUnitPropertyListenerProc>(params, 1), Arg<void*>(params, 2));
    case kAudioUnitGetParameterSelect: {
        auto* value = Arg<AudioUnitParameterValue*>(params, 3);
        // GetParameter writes through a reference, so a null has to be refused before the call.
        if (!value)
            return paramErr;
        return unit->GetParameter(Arg<AudioUnitParameterID>(params, 0), Arg<AudioUnitScope>(params, 1),
                                  Arg<AudioUnitElement>(params, 2), *value);
    }
    case kAudioUnitSetParameterSelect:
        return unit->SetParameter(Arg<AudioUnitParameterID>(params, 0), Arg<AudioUnitScope>(params, 1),
                                  Arg<AudioUnitElement>(params, 2), FloatArg(params, 3), Arg<UInt32>(params, 4));
    case kAudioUnitResetSelect:
        return unit->Reset(Arg<AudioUnitScope>(params, 0), Arg<AudioUnitElement>(params, 1));
    case kAudioUnitRenderSelect: {
        auto* flags = Arg<AudioUnitRenderActionFlags*>(params, 0);
        const auto* timeStamp = Arg<const AudioTimeStamp*>(params, 1);
        // DoRender takes both by reference.
        if (!flags || !timeStamp)
            return paramErr;
        return unit->DoRender(*flags, *timeStamp, Arg<UInt32>(params, 2), Arg<UInt32>(params, 3),
                              Arg<AudioBufferList*>(params, 4));
    }
    default:
        break;
    }
    // An effect is an AUBase but no MusicDeviceBase, so it answers the instrument selectors below
    // as unknown ones.
    auto* device = dynamic_cast<MusicDeviceBase*>(unit);
    if (!device)
        return badComponentSelector;
    switch (params->what) {
    // No initialised check here, unlike for the notes below: AUMIDIBase makes it in MIDIEvent and
    // SysEx. An override of MIDIEvent takes that duty over.
    case kMusicDeviceMIDIEventSelect:
        return device->MIDIEvent(Arg<UInt32>(params, 0), Arg<UInt32>(params, 1), Arg<UInt32>(params, 2),
                                 Arg<UInt32>(params, 3));
    case kMusicDeviceSysExSelect:
        return device->SysEx(Arg<const UInt8*>(params, 0), Arg<UInt32>(params, 1));
    case kMusicDeviceStartNoteSelect: {
        const auto* note = Arg<const MusicDeviceNoteParams*>(params, 4);
        if (!note)
            return paramErr;
        // StartNote and StopNote have no such check in the base class. Notes that come as MIDI
        // reach them by way of MIDIEvent, so this covers only the direct calls.
        if (!device->IsInitialized())
            return kAudioUnitErr_Uninitialized;
        return device->StartNote(Arg<MusicDeviceInstrumentID>(params, 0), Arg<MusicDeviceGroupID>(params, 1),
                                 Arg<NoteInstanceID*>(params, 2), Arg<UInt32>(params, 3), *note);
    }
    case kMusicDeviceStopNoteSelect:
        if (!device->IsInitialized())
            return kAudioUnitErr_Uninitialized;
        return device->StopNote(Arg<MusicDeviceGroupID>(params, 0), Arg<NoteInstanceID>(params, 1),
                                Arg<UInt32>(params, 2));
    default:
        return badComponentSelector;
    }
}
