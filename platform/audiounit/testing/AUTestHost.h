#pragma once
// An Audio Unit host application for tests: it opens a component from its
// bundle the way a host does (registration from the bundle's Info.plist,
// the Component Manager's open), sets formats, slice size, host callbacks
// (each may be absent) and input, sends MIDI and SysEx with offsets,
// renders every output bus, on the calling thread or on an audio thread
// while the main thread pumps the run loop, records the notifications it
// listens to, and saves and restores the class-info state.
#include "platform/audiounit/AudioUnitCalls.h"
#include "platform/audiounit/Components.h"
#include "platform/audiounit/Notifications.h"
#include "platform/cocoa/AUCocoaUIBase.h"
#include "platform/corefoundation/CFPropertyList.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace autest {

// The host's answers to the beat, musical-time and transport callbacks; an
// absent callback is not offered to the unit.
struct HostCallbacks {
    bool beatAndTempo = false;
    Float64 beat = 0.0, tempo = 120.0;
    bool musicalTime = false;
    UInt32 toNextBeat = 0;
    Float32 numerator = 4.0f;
    UInt32 denominator = 4;
    Float64 downBeat = 0.0;
    bool transport = false;
    bool playing = false, changed = false, cycling = false;
    Float64 sampleInTimeline = 0.0, cycleStart = 0.0, cycleEnd = 0.0;
};

// A property change the host's listener saw, or a notification call.
struct Heard {
    enum class Kind { Property, Event, ParameterSet, ParameterListener } kind;
    UInt32 id;       // property ID, or parameter ID
    UInt32 type;     // event type (Event)
    AudioUnitScope scope;
    AudioUnitElement element;
    Float32 value;   // ParameterSet
    // Heard inside one of the host's calls (HostCall) on that call's thread.
    bool insideHostCall = false;
};

class AUTestHost {
public:
    AUTestHost();
    ~AUTestHost();
    AUTestHost(const AUTestHost&) = delete;
    AUTestHost& operator=(const AUTestHost&) = delete;

    // Registers the components of the bundle (a macOS path) and opens the
    // first instrument ('aumu'); false, with lastError, when that fails.
    bool Open(const std::string& componentPath);
    void Close();
    AudioUnit Unit() const { return mUnit; }
    const std::string& LastError() const { return mLastError; }

    OSStatus Initialize() { return AudioUnitInitialize(mUnit); }
    OSStatus Uninitialize() { return AudioUnitUninitialize(mUnit); }
    OSStatus SetStereoFormat(AudioUnitScope scope, AudioUnitElement element, Float64 rate, UInt32 channels = 2);
    OSStatus SetSampleRate(Float64 rate);
    OSStatus SetMaxFrames(UInt32 frames);
    OSStatus SetBusCount(AudioUnitScope scope, UInt32 count);
    OSStatus SetHostCallbacks(const HostCallbacks& callbacks);
    HostCallbacks& Callbacks() { return mCallbacks; }
    // Input 0 gives these constant samples per channel from now on.
    OSStatus SetInput(Float32 left, Float32 right);
    // Runs while the unit pulls its input, inside a render call.
    void SetDuringRender(std::function<void()> action) { mDuringRender = std::move(action); }

    OSStatus Midi(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset = 0)
    {
        return MusicDeviceMIDIEvent(mUnit, status, data1, data2, offset);
    }
    OSStatus SysEx(const std::vector<UInt8>& bytes)
    {
        return MusicDeviceSysEx(mUnit, bytes.data(), UInt32(bytes.size()));
    }

    // Renders one slice on every output bus at the next sample time; the
    // samples of each bus's channels are kept (Output).
    OSStatus Render(UInt32 frames);
    // The time stamp's flags and SMPTE time of the next renders.
    void SetTimeStampFlags(UInt32 flags) { mTimeStampFlags = flags; }
    void SetSmpte(const SMPTETime& smpte) { mSmpte = smpte; }
    void HoldSampleTime(bool hold) { mHoldSampleTime = hold; }
    Float64 SampleTime() const { return mSampleTime; }
    // Renders `cycles` slices on an audio thread while this thread pumps the
    // run loop; `betweenCycles` runs on the audio thread before each slice.
    OSStatus RenderOnAudioThread(int cycles, UInt32 frames, const std::function<void(int)>& betweenCycles = {});
    const std::vector<float>& Output(UInt32 bus, UInt32 channel) const { return mOutputs.at(bus).at(channel); }
    UInt32 OutputBuses() const { return UInt32(mOutputs.size()); }

    template <typename T>
    OSStatus Get(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, T& value)
    {
        UInt32 size = sizeof(T);
        return AudioUnitGetProperty(mUnit, id, scope, element, &value, &size);
    }
    template <typename T>
    OSStatus Set(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const T& value)
    {
        return AudioUnitSetProperty(mUnit, id, scope, element, &value, sizeof(T));
    }

    // Listens to a property's changes.
    void Listen(AudioUnitPropertyID id);
    std::vector<Heard> TakeHeard();
    // What the host does with each notification it hears, from inside it on
    // the notifying thread (after recording it): its automation may set the
    // parameter again.
    std::function<void(const Heard&)> onHeard;

    // One of the host's calls into the unit, made by `call` on the calling
    // thread: what the host hears inside it is marked (Heard::insideHostCall)
    // and every modal window the plug-in opens inside it is counted.
    void HostCall(const std::function<void()>& call);
    size_t ModalWindowsInside() const { return mModalWindowsInside; }
    void ClearModalWindowsInside() { mModalWindowsInside = 0; }

    // The unit's Cocoa view as a host gets it: property 31, the factory
    // class by name from the named bundle, a view of the preferred size.
    // Null when a step fails; otherwise the host holds one reference
    // (release it to let the view go). The factory's answers are kept.
    NSView* CreateView(NSSize preferredSize);
    const std::string& ViewDescription() const { return mViewDescription; }
    unsigned ViewInterfaceVersion() const { return mViewInterfaceVersion; }

    // The class-info state (owned by the caller) or null with the status.
    CFPropertyListRef SaveState(OSStatus* status = nullptr);
    OSStatus RestoreState(CFPropertyListRef state);

private:
    static OSStatus InputProc(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                              UInt32 bus, UInt32 frames, AudioBufferList* data);
    static void PropertyListener(void* refCon, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element);
    static OSStatus BeatAndTempo(void* user, Float64* beat, Float64* tempo);
    static OSStatus MusicalTime(void* user, UInt32* toNextBeat, Float32* numerator, UInt32* denominator,
                                Float64* downBeat);
    static OSStatus Transport(void* user, Boolean* playing, Boolean* changed, Float64* sample, Boolean* cycling,
                              Float64* cycleStart, Float64* cycleEnd);
    void Hear(const Heard& heard);

    AudioUnit mUnit = nullptr;
    std::string mLastError;
    HostCallbacks mCallbacks;
    Float32 mInput[2] = {};
    std::function<void()> mDuringRender;
    Float64 mSampleTime = 0.0;
    bool mHoldSampleTime = false;
    UInt32 mTimeStampFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    SMPTETime mSmpte{};
    std::vector<std::vector<std::vector<float>>> mOutputs;
    std::mutex mHeardMutex;
    std::vector<Heard> mHeard;
    int mObserver = 0;
    size_t mModalWindowsInside = 0;
    std::string mViewDescription;
    unsigned mViewInterfaceVersion = 99;
};

} // namespace autest
