/*
 * Plays the part of a host for tests: it opens an instrument from a component bundle, sets its
 * properties, renders it, creates its view and records the notifications it sends. Open comes
 * first, since the other calls act on mUnit; Close or the destructor ends the unit's life. Render
 * feeds and collects audio through InputProc and mOutputs and advances the sample time. Listeners
 * and the notification observer all end in Hear, whose list is locked because notifications can
 * come from several threads.
 */
#include "platform/audiounit/testing/AUTestHost.h"
#include "platform/system/testing/SetupStep.h"

#include "platform/cocoa/ModalWindows.h"
#include "platform/cocoa/NSAutoreleasePool.h"
#include "platform/cocoa/NSClassRegistry.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFRunLoop.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>

namespace autest {

namespace {
// The hosts whose call is in progress on this thread, innermost first.
struct CallFrame {
    const AUTestHost* host;
    // The frames are locals of the HostCall invocations still running, linked from the innermost
    // outwards, so nothing is allocated.
    CallFrame* outer;
};
thread_local CallFrame* tCalls = nullptr;

// Looks through every nested call, not just the innermost: if host A's call leads to one of host
// B, both count as inside.
bool InsideCallOf(const AUTestHost* host)
{
    for (const CallFrame* frame = tCalls; frame; frame = frame->outer)
        if (frame->host == host)
            return true;
    return false;
}
} // namespace

AUTestHost::AUTestHost()
{
    // The lambda holds this host's address, so the observer has to be removed before the host is
    // gone.
    mObserver = platform::au::AddNotificationObserver([this](const platform::au::Notification& notification) {
        using Kind = platform::au::Notification::Kind;
        if (notification.kind == Kind::Event) {
            const AudioUnitEvent& event = notification.event;
            // The event's argument depends on its type: a property change carries mProperty, and
            // the other types are read as mParameter.
            if (event.mEventType == kAudioUnitEvent_PropertyChange)
                Hear({Heard::Kind::Event, event.mArgument.mProperty.mPropertyID, event.mEventType,
                      event.mArgument.mProperty.mScope, event.mArgument.mProperty.mElement, 0.0f});
            else
                Hear({Heard::Kind::Event, event.mArgument.mParameter.mParameterID, event.mEventType,
                      event.mArgument.mParameter.mScope, event.mArgument.mParameter.mElement, 0.0f});
        } else {
            Hear({notification.kind == Kind::ParameterSet ? Heard::Kind::ParameterSet : Heard::Kind::ParameterListener,
                  notification.parameter.mParameterID, 0, notification.parameter.mScope,
                  notification.parameter.mElement, notification.value});
        }
    });
}

AUTestHost::~AUTestHost()
{
    // Closing before the observer is removed lets the host still hear what the unit sends while it
    // shuts down.
    Close();
    platform::au::RemoveNotificationObserver(mObserver);
}

bool AUTestHost::Open(const std::string& componentPath)
{
    // The old unit goes before its component's registration is reset on the next line.
    Close();
    platform::au::ResetComponents();
    if (RegisterComponentsFromBundle(componentPath.c_str()) == 0) {
        mLastError = "no component registered from " + componentPath;
        return false;
    }
    // Zero fields match anything, so this takes the first instrument registered, whoever made it.
    ComponentDescription wanted{0x61756D75 /* 'aumu' */, 0, 0, 0, 0};
    Component component = FindNextComponent(nullptr, &wanted);
    if (!component) {
        mLastError = "no instrument in " + componentPath;
        return false;
    }
    if (OSErr result = OpenAComponent(component, &mUnit)) {
        mLastError = "open failed: " + std::to_string(result);
        // Keeps Close from acting on an instance that never opened.
        mUnit = nullptr;
        return false;
    }
    return true;
}

void AUTestHost::Close()
{
    // Makes a second Close harmless: Open and the destructor both call it whether or not a unit is
    // open.
    if (!mUnit)
        return;
    (void)AudioUnitUninitialize(mUnit); // ours: nothing left to undo if refused
    (void)CloseComponent(mUnit); // ours: nothing left to undo if refused
    mUnit = nullptr;
}

OSStatus AUTestHost::SetStereoFormat(AudioUnitScope scope, AudioUnitElement element, Float64 rate, UInt32 channels)
{
    AudioStreamBasicDescription format{};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsCanonical | kAudioFormatFlagIsNonInterleaved;
    // The size of one sample, not of one frame of all channels, because each channel has its own
    // buffer; it stays 4 for any channel count.
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return Set(kAudioUnitProperty_StreamFormat, scope, element, format);
}

OSStatus AUTestHost::SetSampleRate(Float64 rate)
{
    return Set(kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, 0, rate);
}

OSStatus AUTestHost::SetMaxFrames(UInt32 frames)
{
    return Set(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, frames);
}

OSStatus AUTestHost::SetBusCount(AudioUnitScope scope, UInt32 count)
{
    return Set(kAudioUnitProperty_ElementCount, scope, 0, count);
}

// The values are copied before the unit learns of the callbacks, so it can call them even while
// the property is being set.
OSStatus AUTestHost::SetHostCallbacks(const HostCallbacks& callbacks)
{
    mCallbacks = callbacks;
    HostCallbackInfo info{};
    info.hostUserData = this;
    // A group that the test leaves out becomes a null pointer, which is how a unit sees a host
    // without that callback.
    info.beatAndTempoProc = callbacks.beatAndTempo ? BeatAndTempo : nullptr;
    info.musicalTimeLocationProc = callbacks.musicalTime ? MusicalTime : nullptr;
    info.transportStateProc = callbacks.transport ? Transport : nullptr;
    return Set(kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, info);
}

// Feeds input element 0 with a constant level per channel. The callback reads mInput at each pull,
// so a later call changes the levels for the next slice.
OSStatus AUTestHost::SetInput(Float32 left, Float32 right)
{
    mInput[0] = left;
    mInput[1] = right;
    const AURenderCallbackStruct callback{InputProc, this};
    return Set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback);
}

OSStatus AUTestHost::InputProc(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                               UInt32 frames, AudioBufferList* data)
{
    auto* host = static_cast<AUTestHost*>(refCon);
    // Runs on the rendering thread in the middle of the unit's render, which lets a test act at
    // exactly that moment.
    if (host->mDuringRender)
        host->mDuringRender();
    // Buffer 0 gets the left level, and buffer 1 and any after it the right one.
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        auto* samples = static_cast<float*>(data->mBuffers[b].mData);
        for (UInt32 i = 0; i < frames; ++i)
            samples[i] = host->mInput[b < 2 ? b : 1];
    }
    return noErr;
}

// Renders one slice on each output bus with the same time stamp, as a host does for a unit with
// several outputs. The first bus that fails ends the loop, and its status is returned.
OSStatus AUTestHost::Render(UInt32 frames)
{
    UInt32 buses = 0;
    if (OSStatus result = Get(kAudioUnitProperty_ElementCount, kAudioUnitScope_Output, 0, buses))
        return result;
    mOutputs.resize(buses);
    AudioTimeStamp stamp{};
    stamp.mSampleTime = mSampleTime;
    // Host time is made up from the sample time, cut to a whole number first: sample 512 gives
    // 512000.
    stamp.mHostTime = UInt64(mSampleTime) * 1000;
    stamp.mSMPTETime = mSmpte;
    stamp.mFlags = mTimeStampFlags;
    OSStatus status = noErr;
    for (UInt32 bus = 0; bus < buses && status == noErr; ++bus) {
        // Room for two channels; null data asks the unit for its own buffers.
        struct {
            // Laid out like an AudioBufferList, which declares just one buffer, so that the cast
            // below can pass two.
            UInt32 count;
            AudioBuffer buffers[2];
        } list{2, {{1, frames * 4, nullptr}, {1, frames * 4, nullptr}}};
        AudioUnitRenderActionFlags flags = 0;
        status = AudioUnitRender(mUnit, &flags, &stamp, bus, frames, reinterpret_cast<AudioBufferList*>(&list));
        mOutputs[bus].resize(2);
        // The unit has put its own pointers into the list. The samples are copied out now, because
        // a later render may reuse that storage; a pointer still null leaves the channel empty.
        for (UInt32 channel = 0; channel < 2; ++channel) {
            const auto* samples = static_cast<const float*>(list.buffers[channel].mData);
            mOutputs[bus][channel].assign(samples ? samples : nullptr, samples ? samples + frames : nullptr);
        }
    }
    // When held, the next call repeats the same sample time. Otherwise time moves on by the slice
    // even after a failed render.
    if (!mHoldSampleTime)
        mSampleTime += frames;
    return status;
}

// Stops at the first failing cycle and returns its status. The lambda works on this function's
// locals by reference, so it relies on RunWhileServingRunLoop returning only after the cycles have
// ended.
OSStatus AUTestHost::RenderOnAudioThread(int cycles, UInt32 frames, const std::function<void(int)>& betweenCycles)
{
    OSStatus status = noErr;
    platform::cf::RunWhileServingRunLoop([&] {
        for (int cycle = 0; cycle < cycles && status == noErr; ++cycle) {
            // Runs ahead of every cycle including the first, which it sees as 0.
            if (betweenCycles)
                betweenCycles(cycle);
            status = Render(frames);
        }
    });
    return status;
}

void AUTestHost::Listen(AudioUnitPropertyID id)
{
    platform::test::RequireStep(AudioUnitAddPropertyListener(mUnit, id, PropertyListener, this) == 0, "AudioUnitAddPropertyListener");
}

void AUTestHost::PropertyListener(void* refCon, AudioUnit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element)
{
    // A property notice has no event type and no value, so both are recorded as zero.
    static_cast<AUTestHost*>(refCon)->Hear({Heard::Kind::Property, id, 0, scope, element, 0.0f});
}

// Where every kind of notification ends. It is recorded first and then passed to onHeard, so a
// handler that calls TakeHeard finds it in the list.
void AUTestHost::Hear(const Heard& heard)
{
    Heard marked = heard;
    // Has to be worked out on the notifying thread, as the call frames are kept per thread; a
    // notice from another thread is marked as outside.
    marked.insideHostCall = InsideCallOf(this);
    {
        std::lock_guard lock(mHeardMutex);
        mHeard.push_back(marked);
    }
    // Called after the lock is released, since a handler that calls TakeHeard would otherwise
    // block on the mutex.
    if (onHeard)
        onHeard(marked);
}

// Runs a call with this host marked as calling, so that notifications sent back on the same thread
// can be told from others.
void AUTestHost::HostCall(const std::function<void()>& call)
{
    // The counter covers the whole thread, so the difference gives this call's share: 3 before and
    // 5 after adds 2.
    const uint64_t windowsBefore = platform::cocoa::ModalWindowsOpenedOnThisThread();
    CallFrame frame{this, tCalls};
    tCalls = &frame;
    call();
    tCalls = frame.outer;
    mModalWindowsInside += platform::cocoa::ModalWindowsOpenedOnThisThread() - windowsBefore;
}

// Empties the list in the same locked step, so nothing heard in between is lost or returned twice.
std::vector<Heard> AUTestHost::TakeHeard()
{
    std::lock_guard lock(mHeardMutex);
    return std::exchange(mHeard, {});
}

// Follows a host's way to a Cocoa view: ask for the bundle and class, load the class, make its
// factory and ask that for the view. The caller owns the view returned and has to release it; null
// means failure.
NSView* AUTestHost::CreateView(NSSize preferredSize)
{
    AudioUnitCocoaViewInfo info{};
    if (Get(kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, info) != noErr) {
        mLastError = "no Cocoa view";
        return nullptr;
    }
    CFBundleRef bundle =
        info.mCocoaAUViewBundleLocation ? CFBundleCreate(nullptr, info.mCocoaAUViewBundleLocation) : nullptr;
    char name[256] = {};
    if (info.mCocoaAUViewClass[0])
        platform::test::RequireStep(CFStringGetCString(info.mCocoaAUViewClass[0], name, sizeof name, kCFStringEncodingUTF8), "CFStringGetCString");
    // The references in the property's answer belong to the caller. They are released only now,
    // after the bundle is made and the name copied out.
    if (info.mCocoaAUViewBundleLocation)
        CFRelease(info.mCocoaAUViewBundleLocation);
    if (info.mCocoaAUViewClass[0])
        CFRelease(info.mCocoaAUViewClass[0]);
    NSClassMaker maker = NSClassFromStringInBundle(bundle, name);
    if (bundle)
        CFRelease(bundle);
    if (!maker) {
        mLastError = std::string("no class ") + name;
        return nullptr;
    }
    NSObject* factory = maker();
    // Null when the factory does not conform; the view is then never asked for.
    auto* protocol = static_cast<AUCocoaUIBase*>(factory->conformsToProtocol(kAUCocoaUIBaseProtocol));
    NSView* view = nullptr;
    if (protocol) {
        // Catches what the factory autoreleases while it makes the view.
        NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
        mViewDescription = protocol->description();
        mViewInterfaceVersion = protocol->interfaceVersion();
        view = protocol->uiViewForAudioUnit(mUnit, preferredSize);
        // The host's own reference, taken before the pool is released, because the pool may hold
        // the only other one.
        if (view)
            view->retain();
        pool->release();
    } else {
        mLastError = "the factory does not conform to AUCocoaUIBase";
    }
    // Balances the maker, and is reached with or without a view.
    factory->release();
    return view;
}

// The status pointer may be null. On failure the result is null too, whatever the unit wrote into
// state.
CFPropertyListRef AUTestHost::SaveState(OSStatus* status)
{
    CFPropertyListRef state = nullptr;
    const OSStatus result = Get(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state);
    if (status)
        *status = result;
    return result == noErr ? state : nullptr;
}

OSStatus AUTestHost::RestoreState(CFPropertyListRef state)
{
    return Set(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, state);
}

// The user pointer is the host that SetHostCallbacks put into hostUserData. Values are read from
// mCallbacks at each call, so the unit gets what was set last.
OSStatus AUTestHost::BeatAndTempo(void* user, Float64* beat, Float64* tempo)
{
    const auto& c = static_cast<AUTestHost*>(user)->mCallbacks;
    *beat = c.beat;
    *tempo = c.tempo;
    return noErr;
}

OSStatus AUTestHost::MusicalTime(void* user, UInt32* toNextBeat, Float32* numerator, UInt32* denominator,
                                 Float64* downBeat)
{
    const auto& c = static_cast<AUTestHost*>(user)->mCallbacks;
    *toNextBeat = c.toNextBeat;
    *numerator = c.numerator;
    *denominator = c.denominator;
    *downBeat = c.downBeat;
    return noErr;
}

OSStatus AUTestHost::Transport(void* user, Boolean* playing, Boolean* changed, Float64* sample, Boolean* cycling,
                               Float64* cycleStart, Float64* cycleEnd)
{
    const auto& c = static_cast<AUTestHost*>(user)->mCallbacks;
    *playing = c.playing;
    *changed = c.changed;
    *sample = c.sampleInTimeline;
    *cycling = c.cycling;
    *cycleStart = c.cycleStart;
    *cycleEnd = c.cycleEnd;
    return noErr;
}

} // namespace autest
