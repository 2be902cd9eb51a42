// The SDK classes as a component relies on them: property dispatch,
// element formats, the MIDI split, rendering once per time stamp, and the
// entry's mapping of thrown statuses.
#include "platform/audiounit/AudioUnitCalls.h"
#include "platform/audiounit/Notifications.h"
#include "platform/audiounit/sdk/ComponentEntryPoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A probe that appends each format change, note start, note stop and other MIDI message to calls
// as the base class hands it over, and counts its slices in renders. The tests drive the unit from
// outside and compare these two records.
class CProbeInstrument : public MusicDeviceBase {
public:
    // One input, two outputs and one group: a new global sample rate therefore leaves three format
    // records, and the group scope counts one element.
    explicit CProbeInstrument(ComponentInstance instance) : MusicDeviceBase(instance, 1, 2, 1) {}

    OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                const AudioStreamBasicDescription& oldFormat,
                                const AudioStreamBasicDescription& newFormat) override
    {
        calls.push_back("format " + std::to_string(scope) + "/" + std::to_string(element));
        // The base still makes the change, and its status is the one the setter sees.
        return MusicDeviceBase::ChangeStreamFormat(scope, element, oldFormat, newFormat);
    }
    OSStatus StartNote(MusicDeviceInstrumentID, MusicDeviceGroupID group, NoteInstanceID*, UInt32 offset,
                       const MusicDeviceNoteParams& params) override
    {
        // The pitch is a float; without the cut to int the record would read 60.000000 and not 60.
        calls.push_back("start " + std::to_string(group) + " " + std::to_string(int(params.mPitch)) + " " +
                        std::to_string(offset));
        return noErr;
    }
    OSStatus StopNote(MusicDeviceGroupID group, NoteInstanceID note, UInt32) override
    {
        calls.push_back("stop " + std::to_string(group) + " " + std::to_string(note));
        return noErr;
    }
    // The status arrives without its channel: 0xB3 is recorded as 176 (0xB0) and channel 3.
    OSStatus ForwardMidiEvent(UInt8 status, UInt8 channel, UInt8 data1, UInt8, UInt32) override
    {
        calls.push_back("other " + std::to_string(status) + " " + std::to_string(channel) + " " +
                        std::to_string(data1));
        return noErr;
    }
    OSStatus Render(AudioUnitRenderActionFlags&, const AudioTimeStamp&, UInt32 frames) override
    {
        ++renders;
        // Marks only the first sample of every buffer with the bus number plus one, so bus 0 gives
        // 1.0 and bus 1 gives 2.0 and a mix-up of buses shows.
        for (UInt32 bus = 0; bus < 2; ++bus) {
            AudioBufferList& list = GetOutput(bus)->PrepareBuffer(frames);
            for (UInt32 b = 0; b < list.mNumberBuffers; ++b)
                static_cast<float*>(list.mBuffers[b].mData)[0] = float(bus + 1);
        }
        return noErr;
    }

    std::vector<std::string> calls;
    int renders = 0;
};

// Packs the arguments into a component call in the order given, so each test must list them in the
// order the selector expects. Going through Dispatch turns a thrown status into a returned one.
ComponentResult Call(CProbeInstrument* unit, SInt16 selector, std::initializer_list<intptr_t> args)
{
    ComponentParameters params{};
    params.what = selector;
    int i = 0;
    for (intptr_t arg : args)
        params.params[i++] = arg;
    return ComponentEntryPoint<CProbeInstrument>::Dispatch(&params, unit);
}

class AudioUnitSdk : public ::testing::Test {
protected:
    // A separate step after construction, because virtual calls made in a base constructor would
    // not reach the probe's overrides. It must leave no record, as the tests compare the whole
    // list.
    void SetUp() override { unit.PostConstructor(); }
    CProbeInstrument unit{nullptr};
};

TEST_F(AudioUnitSdk, SampleRateReachesEveryElementAndStreamFormatsLockWhenInitialised)
{
    const Float64 rate = 48000.0;
    ASSERT_EQ(unit.DispatchSetProperty(kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, 0, &rate, sizeof rate),
              noErr);
    // Scope 1 is input and scope 2 is output: the input comes first, then both outputs in order.
    EXPECT_EQ(unit.calls, (std::vector<std::string>{"format 1/0", "format 2/0", "format 2/1"}));
    EXPECT_EQ(unit.GetSampleRate(), 48000.0);

    ASSERT_EQ(unit.DoInitialize(), noErr);
    const AudioStreamBasicDescription format = CanonicalFormat(44100.0, 2);
    EXPECT_EQ(unit.DispatchSetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format,
                                       sizeof format),
              kAudioUnitErr_PropertyNotWritable);
    const UInt32 buses = 4;
    // Only the refusal matters here, not which status reports it.
    EXPECT_NE(unit.DispatchSetProperty(kAudioUnitProperty_ElementCount, kAudioUnitScope_Output, 0, &buses, 4), noErr);
}

TEST_F(AudioUnitSdk, MidiIsSplitIntoNotesAndOtherMessagesOnceInitialised)
{
    // Refused before initialisation and not recorded: the list at the end holds no entry for it.
    EXPECT_EQ(unit.MIDIEvent(0x91, 60, 100, 0), kAudioUnitErr_Uninitialized);
    ASSERT_EQ(unit.DoInitialize(), noErr);
    EXPECT_EQ(unit.MIDIEvent(0x91, 60, 100, 7), noErr);
    EXPECT_EQ(unit.MIDIEvent(0x81, 60, 0, 0), noErr);
    // A note-on with velocity 0 counts as a note-off, so this gives "stop 2 61" and no start.
    EXPECT_EQ(unit.MIDIEvent(0x92, 61, 0, 0), noErr);
    EXPECT_EQ(unit.MIDIEvent(0xB3, 7, 90, 0), noErr);
    // The low half of the status byte becomes the group or channel: 0x91 starts a note in group 1,
    // and its offset 7 comes through.
    EXPECT_EQ(unit.calls, (std::vector<std::string>{"start 1 60 7", "stop 1 60", "stop 2 61", "other 176 3 7"}));
}

TEST_F(AudioUnitSdk, OneRenderPerTimeStampServesEveryBus)
{
    const UInt32 frames = 16;
    ASSERT_EQ(unit.DispatchSetProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames,
                                       sizeof frames),
              noErr);
    ASSERT_EQ(unit.DoInitialize(), noErr);
    // The stamp stays the same for both buses, which is what makes the second call part of the
    // same slice.
    AudioTimeStamp stamp{};
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    for (UInt32 bus = 0; bus < 2; ++bus) {
        // Laid out like an AudioBufferList, whose declared array has one buffer, but with room for
        // two. Each buffer is 64 bytes, 16 frames of 4-byte floats, and the null data pointers
        // leave it to the unit to supply the memory read below.
        struct {
            UInt32 count;
            AudioBuffer buffers[2];
        } list{2, {{1, 64, nullptr}, {1, 64, nullptr}}};
        ASSERT_EQ(unit.DoRender(flags, stamp, bus, frames, reinterpret_cast<AudioBufferList*>(&list)), noErr);
        EXPECT_EQ(static_cast<float*>(list.buffers[1].mData)[0], float(bus + 1));
    }
    EXPECT_EQ(unit.renders, 1);
    // 17 frames against the maximum of 16 set above; the refusal has to come before the null
    // buffer list is used.
    EXPECT_EQ(unit.DoRender(flags, stamp, 0, frames + 1, nullptr), kAudioUnitErr_TooManyFramesToProcess);
    // A missing bus: the SDK's thrown status comes back from the entry.
    AudioUnitRenderActionFlags entryFlags = 0;
    // The arguments are flags, stamp, bus 5, 16 frames and a null list, while the unit has only
    // buses 0 and 1.
    EXPECT_EQ(Call(&unit, kAudioUnitRenderSelect,
                   {reinterpret_cast<intptr_t>(&entryFlags), reinterpret_cast<intptr_t>(&stamp), 5, 16, 0}),
              kAudioUnitErr_InvalidElement);
}

TEST_F(AudioUnitSdk, UnknownPropertiesAndScopes)
{
    UInt32 size = 0;
    Boolean writable = false;
    EXPECT_EQ(unit.DispatchGetPropertyInfo(4242, kAudioUnitScope_Global, 0, size, writable),
              kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(Call(&unit, kAudioUnitGetPropertyInfoSelect,
                   {kAudioUnitProperty_ElementCount, 7, 0, reinterpret_cast<intptr_t>(&size), 0}),
              kAudioUnitErr_InvalidScope);
    UInt32 count = 0;
    ASSERT_EQ(unit.DispatchGetProperty(kAudioUnitProperty_ElementCount, kAudioUnitScope_Group, 0, &count), noErr);
    EXPECT_EQ(count, 1u);
    UInt32 instruments = 0;
    ASSERT_EQ(unit.DispatchGetProperty(kMusicDeviceProperty_InstrumentCount, kAudioUnitScope_Global, 0, &instruments),
              noErr);
    EXPECT_EQ(instruments, 1u);
}

// An event names an open unit: one for no unit (or one whose open call has
// not returned) is refused and reaches no listener.
TEST(AudioUnitNotifications, AnEventOfNoOpenUnitIsRefusedAndReachesNoOne)
{
    int heard = 0;
    // The observer counts whatever it is told, so a count of 0 at the end proves that neither
    // event got through.
    const int observer = platform::au::AddNotificationObserver([&](const platform::au::Notification&) { ++heard; });
    AudioUnitEvent event{};
    event.mEventType = kAudioUnitEvent_PropertyChange;
    event.mArgument.mProperty = {nullptr, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0};
    EXPECT_EQ(AUEventListenerNotify(nullptr, nullptr, &event), badComponentInstance);
    // The second event fills the parameter member of the argument instead of the property member,
    // so the refusal is tested for both forms.
    event.mEventType = kAudioUnitEvent_BeginParameterChangeGesture;
    event.mArgument.mParameter = {nullptr, 0, kAudioUnitScope_Global, 0};
    EXPECT_EQ(AUEventListenerNotify(nullptr, nullptr, &event), badComponentInstance);
    EXPECT_EQ(heard, 0);
    // The observer refers to the local counter, so it has to go before the test returns.
    platform::au::RemoveNotificationObserver(observer);
}

} // namespace
