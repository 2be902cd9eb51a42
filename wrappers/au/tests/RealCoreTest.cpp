// The wrapper on the real plug-in core: its parameters in part clumps and
// its state (a program of its own: a process loads one core).
#include "plugin/shell/VSTPlugIn.h"
#include "platform/carbon/Gestalt.h"
#include "platform/cocoa/AlertScript.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/HostClock.h"
#include "plugin/model/ParameterInstance.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "wrappers/au/AUWrapper.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"
#include "wrappers/common/testing/CoreModel.h"
#include "wrappers/common/testing/SaveLoadSequences.h"
#include "platform/corefoundation/CFAllocator.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace autest {
namespace {

class RealCore : public AUWrapperTest {
protected:
    wrappers::test::CoreKind CoreKindOfTest() const override { return wrappers::test::CoreKind::Real; }

    std::string Text(CFStringRef text)
    {
        char buffer[256] = {};
        if (text) {
            EXPECT_TRUE(CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8));
        }
        return buffer;
    }

    // The clump of each of the 125 parameters (0: none), or empty when a
    // parameter's information is missing.
    std::vector<UInt32> Clumps()
    {
        std::vector<UInt32> clumps;
        for (AudioUnitParameterID id = 0; id < 125; ++id) {
            AudioUnitParameterInfo info{};
            UInt32 infoSize = sizeof info;
            if (AudioUnitGetProperty(mHost->Unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id,
                                     &info, &infoSize) != noErr)
                return {};
            clumps.push_back((info.flags & kAudioUnitParameterFlag_HasClump) ? info.clumpID : 0);
            if (info.unitName)
                CFRelease(info.unitName);
            if (info.cfNameString)
                CFRelease(info.cfNameString);
        }
        return clumps;
    }
};

TEST_F(RealCore, ParametersComeInPartClumps)
{
    ASSERT_TRUE(OpenInitialized());
    UInt32 size = 0;
    ASSERT_EQ(AudioUnitGetPropertyInfo(mHost->Unit(), kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                                       &size, nullptr),
              noErr);
    ASSERT_EQ(size / sizeof(AudioUnitParameterID), 125u);
    const std::vector<UInt32> clumps = Clumps();
    ASSERT_EQ(clumps.size(), 125u);
    std::map<UInt32, int> perClump;
    for (UInt32 clump : clumps)
        if (clump)
            ++perClump[clump];
    ASSERT_FALSE(perClump.empty());
    for (const auto& [clump, count] : perClump) {
        AudioUnitParameterNameInfo name{clump, 0, nullptr};
        ASSERT_EQ(mHost->Get(kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, name), noErr);
        char expected[16];
        std::snprintf(expected, sizeof expected, "Part %02u", unsigned(clump));
        EXPECT_EQ(Text(name.outName), expected);
        CFRelease(name.outName);
    }
}

TEST_F(RealCore, ASavedStateRestoresToTheSameState)
{
    ASSERT_TRUE(OpenInitialized());
    const auto bytes = [](CFPropertyListRef state) {
        auto data = static_cast<CFDataRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), CFSTR("data")));
        return data ? std::vector<UInt8>(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data))
                    : std::vector<UInt8>();
    };
    CFPropertyListRef state = mHost->SaveState();
    ASSERT_NE(state, nullptr) << "the core gives its bank chunk";
    const std::vector<UInt8> saved = bytes(state);
    ASSERT_GT(saved.size(), 4u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "MIDI");
    ASSERT_EQ(mHost->RestoreState(state), noErr);
    CFPropertyListRef again = mHost->SaveState();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(bytes(again), saved);
    CFRelease(again);
    CFRelease(state);
}

// The state's bytes (its "data").
std::vector<UInt8> SavedBytes(CFPropertyListRef state)
{
    auto data = state ? static_cast<CFDataRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), CFSTR("data")))
                      : nullptr;
    return data ? std::vector<UInt8>(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data))
                : std::vector<UInt8>();
}

// A host's allocator for the thread it is set on (the data objects made
// there take their bytes from it) that first runs some of the host's code.
struct HostAllocator {
    std::function<void()> first;
    static void* Allocate(CFIndex size, CFOptionFlags, void* info)
    {
        if (std::function<void()> code = std::exchange(static_cast<HostAllocator*>(info)->first, {}))
            code();
        return std::malloc(size_t(size));
    }
    static void Deallocate(void* ptr, void*) { std::free(ptr); }
};

// The host makes the first save's data object while another of its threads
// saves (the default allocator of the host's saving thread, from which the
// data object takes its bytes' storage, runs the host's code: the other
// save, joined): both saves give the whole state (before, the second save
// freed the core's block the first was copying into its data object: all of
// it read from freed memory, a heap use after free under the address
// sanitizer).
TEST_F(RealCore, ASaveCopiesItsWholeStateWhileTheHostSavesAgainAsItMakesTheData)
{
    ASSERT_TRUE(OpenInitialized());
    CFPropertyListRef reference = mHost->SaveState();
    const std::vector<UInt8> state = SavedBytes(reference);
    CFRelease(reference);
    ASSERT_GT(state.size(), 4u);
    HostAllocator host;
    std::vector<UInt8> second;
    host.first = [&] {
        std::thread([&] {
            CFPropertyListRef other = mHost->SaveState();
            second = SavedBytes(other);
            CFRelease(other);
        }).join();
    };
    CFAllocatorContext context{};
    context.info = &host;
    context.allocate = &HostAllocator::Allocate;
    context.deallocate = &HostAllocator::Deallocate;
    CFAllocatorRef allocator = CFAllocatorCreate(nullptr, &context);
    CFAllocatorSetDefault(allocator);
    CFPropertyListRef first = mHost->SaveState();
    CFAllocatorSetDefault(nullptr);
    EXPECT_FALSE(host.first) << "the host's code ran";
    EXPECT_EQ(SavedBytes(first), state);
    EXPECT_EQ(second, state);
    CFRelease(first);
    CFRelease(allocator);
}

// Seeded sequences of saves and loads of three states on two of the host's
// threads at once: every save is one of the states, whole (TALVO_AU_STATE_
// SEQUENCES and _SEED for a soak).
TEST_F(RealCore, EverySaveIsAStateWholeAcrossSavesAndLoadsOnTwoThreads)
{
    using wrappers::test::StateBytes;
    ASSERT_TRUE(OpenInitialized());
    const wrappers::test::StateDoors doors{
        [this] {
            CFPropertyListRef state = mHost->SaveState();
            const std::vector<UInt8> bytes = SavedBytes(state);
            if (state)
                CFRelease(state);
            return bytes;
        },
        [this](const std::vector<UInt8>& bytes) {
            CFMutableDictionaryRef state = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                     &kCFTypeDictionaryValueCallBacks);
            CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
            CFDictionarySetValue(state, CFSTR("data"), data);
            CFRelease(data);
            EXPECT_EQ(mHost->RestoreState(state), noErr);
            CFRelease(state);
        }};
    // The starting state, and two with parameters of two parts changed.
    const std::vector<UInt32> clumps = Clumps();
    ASSERT_EQ(clumps.size(), 125u);
    std::vector<AudioUnitParameterID> ids;
    for (AudioUnitParameterID id = 0; id < 125 && ids.size() < 3; ++id)
        if (clumps[id])
            ids.push_back(id);
    std::vector<StateBytes> states{doors.save()};
    for (const AudioUnitParameterValue value : {0.25f, 0.75f}) {
        for (AudioUnitParameterID id : ids)
            ASSERT_EQ(AudioUnitSetParameter(mHost->Unit(), id, kAudioUnitScope_Global, 0, value, 0), noErr);
        states.push_back(doors.save());
    }
    EXPECT_EQ(wrappers::test::FirstWrongSave("AU_STATE", 3, states, doors), "");
}

// The parts' values come back from a saved state, restored on the thread
// that made the unit and on another of the host's threads: two parameters
// of different parts are changed, the state saved, both changed again, and
// GetParameter on the restoring thread reads the saved values as soon as
// RestoreState returns, before any idle. What the host hears: nothing inside
// its call (a restore is no user's edit: no parameter set, no gesture); the
// core's next idle, on the main thread, tells it to read the values again
// (the parameter list) and reports no edit either.
TEST_F(RealCore, AStateRestoredOnAnyThreadReadsBackAtOnceAndIsNoEdit)
{
    ASSERT_TRUE(OpenInitialized());
    // The first parameter of part 1 and of part 2.
    const std::vector<UInt32> clumps = Clumps();
    ASSERT_EQ(clumps.size(), 125u);
    std::map<UInt32, AudioUnitParameterID> firstOfPart;
    for (AudioUnitParameterID id = 0; id < 125; ++id)
        if (clumps[id] && !firstOfPart.count(clumps[id]))
            firstOfPart[clumps[id]] = id;
    ASSERT_TRUE(firstOfPart.count(1) && firstOfPart.count(2));
    const std::vector<AudioUnitParameterID> ids = {firstOfPart[1], firstOfPart[2]};
    const auto set = [&](const std::vector<AudioUnitParameterValue>& values) {
        for (size_t i = 0; i < ids.size(); ++i)
            ASSERT_EQ(AudioUnitSetParameter(mHost->Unit(), ids[i], kAudioUnitScope_Global, 0, values[i], 0), noErr);
    };
    const auto get = [&] {
        std::vector<AudioUnitParameterValue> values;
        for (AudioUnitParameterID id : ids) {
            AudioUnitParameterValue value = -1;
            EXPECT_EQ(AudioUnitGetParameter(mHost->Unit(), id, kAudioUnitScope_Global, 0, &value), noErr);
            values.push_back(value);
        }
        return values;
    };
    const auto edits = [](const std::vector<Heard>& heard) {
        size_t count = 0;
        for (const auto& h : heard)
            count += h.kind == Heard::Kind::ParameterSet || h.kind == Heard::Kind::ParameterListener ||
                             (h.kind == Heard::Kind::Event &&
                              (h.type == kAudioUnitEvent_BeginParameterChangeGesture ||
                               h.type == kAudioUnitEvent_EndParameterChangeGesture))
                         ? 1
                         : 0;
        return count;
    };
    CVSTPlugIn* core = nullptr;
    ASSERT_EQ(mHost->Get(kAudioProperty_PlugInObject, kAudioUnitScope_Global, 0, core), noErr);
    ASSERT_NE(core, nullptr);
    mHost->Listen(kAudioUnitProperty_ParameterList);

    for (const bool onMainThread : {true, false}) {
        SCOPED_TRACE(onMainThread ? "restored on the unit's thread" : "restored on another thread");
        set({0.25f, 0.75f});
        const std::vector<AudioUnitParameterValue> saved = get();
        CFPropertyListRef state = mHost->SaveState();
        ASSERT_NE(state, nullptr);
        set({0.9f, 0.1f});
        const std::vector<AudioUnitParameterValue> changed = get();
        for (size_t i = 0; i < ids.size(); ++i)
            ASSERT_GT(std::fabs(changed[i] - saved[i]), 0.3f) << "parameter " << ids[i] << " did not change";
        core->fxIdle();
        mHost->TakeHeard();

        OSStatus status = -1;
        std::vector<AudioUnitParameterValue> readBack;
        const auto restoreAndReadBack = [&] {
            status = mHost->RestoreState(state);
            readBack = get();
        };
        if (onMainThread)
            restoreAndReadBack();
        else
            std::thread(restoreAndReadBack).join();
        CFRelease(state);
        ASSERT_EQ(status, noErr);
        for (size_t i = 0; i < ids.size(); ++i)
            EXPECT_FLOAT_EQ(readBack[i], saved[i]) << "parameter " << ids[i] << " when RestoreState returns";
        const std::vector<Heard> inside = mHost->TakeHeard();
        EXPECT_TRUE(inside.empty()) << "nothing inside the host's call: " << inside.size() << " heard";

        core->fxIdle();
        const std::vector<Heard> heard = mHost->TakeHeard();
        EXPECT_EQ(edits(heard), 0u) << "the restore is no edit";
        bool listChanged = false;
        for (const auto& h : heard)
            listChanged = listChanged || (h.kind == Heard::Kind::Property && h.id == kAudioUnitProperty_ParameterList);
        EXPECT_TRUE(listChanged) << "told to read the values again after its call";
        const std::vector<AudioUnitParameterValue> restored = get();
        for (size_t i = 0; i < ids.size(); ++i)
            EXPECT_FLOAT_EQ(restored[i], saved[i]) << "parameter " << ids[i] << " after the idle";
    }
}

// Every property and state call and the other calls an Audio Unit host
// makes, each after host MIDI that the core decodes into the side-chain IO
// configuration (whose reaction asks the user in a modal box): the host
// hears nothing inside any of them and no modal window opens there; the
// box comes from the main thread's run loop (the core's idle), once.
TEST_F(RealCore, NoHostCallReachesAReactionItsBoxComesFromTheMainThreadOnce)
{
    namespace script = platform::cocoa::script;
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    ASSERT_TRUE(OpenInitialized(64));
    AudioUnit unit = mHost->Unit();
    CVSTPlugIn* core = nullptr;
    ASSERT_EQ(mHost->Get(kAudioProperty_PlugInObject, kAudioUnitScope_Global, 0, core), noErr);
    ASSERT_NE(core, nullptr);
    CParameterInstance* configuration =
        wrappers::test::CoreSetting(*core, "Global USB/Talvo Control USB IO Configuration");
    ASSERT_NE(configuration, nullptr);
    mHost->Listen(kAudioUnitProperty_Latency);
    mHost->Listen(kAudioUnitProperty_ParameterList);
    mHost->Listen(kAudioUnitProperty_ParameterInfo);
    CFPropertyListRef state = mHost->SaveState();
    ASSERT_NE(state, nullptr);

    // A property read, any CF object it hands over released.
    const auto read = [unit](AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element) {
        return [=] {
            UInt32 size = 0;
            Boolean writable = false;
            if (AudioUnitGetPropertyInfo(unit, id, scope, element, &size, &writable) != noErr || size > 4096)
                return;
            alignas(8) UInt8 data[4096] = {};
            EXPECT_EQ(AudioUnitGetProperty(unit, id, scope, element, data, &size), noErr);
            if (id == kAudioUnitProperty_CocoaUI) {
                const auto* view = reinterpret_cast<const AudioUnitCocoaViewInfo*>(data);
                if (view->mCocoaAUViewBundleLocation)
                    CFRelease(view->mCocoaAUViewBundleLocation);
                if (view->mCocoaAUViewClass[0])
                    CFRelease(view->mCocoaAUViewClass[0]);
            }
        };
    };
    // A property written back with the value it holds.
    const auto rewrite = [unit](AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element) {
        return [=] {
            alignas(8) UInt8 data[256] = {};
            UInt32 size = sizeof data;
            if (AudioUnitGetProperty(unit, id, scope, element, data, &size) == noErr) {
                (void)AudioUnitSetProperty(unit, id, scope, element, data, size); // one the unit does not take back is fine: the test looks for races
            }
        };
    };
    const auto text = [unit](AudioUnitPropertyID id) {
        return [=] {
            AudioUnitParameterStringFromValue fromValue{0, nullptr, nullptr};
            AudioUnitParameterValue value = 0.5f;
            fromValue.inValue = &value;
            AudioUnitParameterNameInfo clump{1, 0, nullptr};
            void* data = id == kAudioUnitProperty_ParameterStringFromValue ? static_cast<void*>(&fromValue)
                                                                            : static_cast<void*>(&clump);
            UInt32 size = id == kAudioUnitProperty_ParameterStringFromValue ? sizeof fromValue : sizeof clump;
            if (AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, data, &size) != noErr)
                return;
            CFStringRef made = id == kAudioUnitProperty_ParameterStringFromValue ? fromValue.outString : clump.outName;
            if (made)
                CFRelease(made);
        };
    };
    const auto parameterInfo = [unit] {
        AudioUnitParameterInfo info{};
        UInt32 size = sizeof info;
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 0, &info, &size) !=
            noErr)
            return;
        if (info.unitName)
            CFRelease(info.unitName);
        if (info.cfNameString)
            CFRelease(info.cfNameString);
    };
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"element count", read(kAudioUnitProperty_ElementCount, kAudioUnitScope_Output, 0)},
        {"sample rate", rewrite(kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0)},
        {"stream format", rewrite(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0)},
        {"maximum frames", rewrite(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0)},
        {"latency", read(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0)},
        {"tail time", read(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0)},
        {"supported channels", read(kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0)},
        {"parameter list", read(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0)},
        {"parameter info", parameterInfo},
        {"string from value", text(kAudioUnitProperty_ParameterStringFromValue)},
        {"clump name", text(kAudioUnitProperty_ParameterClumpName)},
        {"bypass", rewrite(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0)},
        {"render quality", rewrite(kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0)},
        {"offline render", rewrite(kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0)},
        {"Cocoa view", read(kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0)},
        {"plug-in object", read(kAudioProperty_PlugInObject, kAudioUnitScope_Global, 0)},
        {"part select", [unit] {
             SInt32 selected = 1;
             EXPECT_EQ(AudioUnitSetProperty(unit, kAudioProperty_PartSelect, kAudioUnitScope_Group, 3, &selected,
                                  sizeof selected), noErr);
         }},
        {"class info saved", [this] {
             if (CFPropertyListRef saved = mHost->SaveState())
                 CFRelease(saved);
         }},
        {"class info restored", [this, state] { mHost->RestoreState(state); }},
        {"get parameter", [unit] {
             AudioUnitParameterValue value = 0;
             EXPECT_EQ(AudioUnitGetParameter(unit, 0, kAudioUnitScope_Global, 0, &value), noErr);
         }},
        {"set parameter", [unit] { EXPECT_EQ(AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, 0.5f, 0), noErr); }},
        {"MIDI", [this] { mHost->Midi(0x90, 60, 100); }},
        {"SysEx", [this] { mHost->SysEx({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}); }},
        {"render", [this] { mHost->Render(64); }},
        {"reset", [unit] { EXPECT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), noErr); }},
        // Both in one row: an uninitialised unit takes no MIDI for the next.
        {"uninitialize, initialize", [this] {
             mHost->Uninitialize();
             mHost->Initialize();
         }},
    };
    const auto idle = [] {
        platform::clock::Advance(10'000'000);
        platform::cf::ServeDueRunLoopWork();
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        configuration->setListIndex(1, true);
        idle();
        script::ResetAlerts();
        mHost->TakeHeard();
        mHost->ClearModalWindowsInside();

        mHost->HostCall([&] {
            mHost->SysEx({0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x72, 0x00, 0x64, 0x02, 0xF7});
            mHost->Render(64);
        });
        mHost->HostCall(call);
        size_t inside = 0;
        for (const Heard& heard : mHost->TakeHeard())
            inside += heard.insideHostCall ? 1 : 0;
        EXPECT_EQ(inside, 0u) << "heard inside the host's call";
        EXPECT_EQ(mHost->ModalWindowsInside(), 0u) << "a modal window inside the host's call";
        EXPECT_TRUE(script::ShownAlerts().empty());
        idle();
        idle();
        EXPECT_EQ(script::ShownAlerts().size(), 1u) << "the box from the main thread's run loop, once";
        if (HasFailure())
            break; // the first call that fails is enough
    }
    CFRelease(state);
}

// A soft knob's change waiting to be decoded when the host saves or restores
// (the host's soft knob message, or the synthesizer's), with the view open:
// its reaction sets the soft knob and its destination (the cutoff) inside
// the host's call, so that a save holds them, and the host hears nothing
// inside the call (no parameter set or change, no gesture, no property
// change, no box); the soft knob's change (its parameter, in the default
// automation) reaches the host from the run loop afterwards.
TEST_F(RealCore, ASoftKnobsReactionInsideTheHostsCallReachesNothingOfTheHostsThere)
{
    struct Case {
        const char* what;
        bool fromSynthesizer; // else the host's message
        bool restore;         // else a save
    };
    const Case cases[] = {
        {"the host's soft knob message, then a save", false, false},
        {"the synthesizer's soft knob, then a save", true, false},
        {"the host's soft knob message, then a restore", false, true},
        {"the synthesizer's soft knob, then a restore", true, true},
    };
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    const auto idle = [] {
        platform::clock::Advance(10'000'000);
        platform::cf::ServeDueRunLoopWork();
    };
    ASSERT_TRUE(OpenInitialized(64));
    NSView* view = mHost->CreateView(NSMakeSize(640, 480));
    ASSERT_NE(view, nullptr) << mHost->LastError();
    CVSTPlugIn* core = nullptr;
    ASSERT_EQ(mHost->Get(kAudioProperty_PlugInObject, kAudioUnitScope_Global, 0, core), noErr);
    ASSERT_NE(core, nullptr);
    CParameterInstance* cutoff = wrappers::test::CoreSetting(*core, "Filter 1/Cutoff");
    CParameterInstance* destination = wrappers::test::CoreSetting(*core, "Soft Knobs/Destination 1");
    CParameterInstance* knob = wrappers::test::CoreSetting(*core, "Softknobs/Softknob 1");
    ASSERT_TRUE(cutoff && destination && knob);
    destination->setValue(1, false); // entry 1: Filter 1/Cutoff
    idle();
    const auto knobId = AudioUnitParameterID(knob->getAutomationIndex());
    ASSERT_LT(knobId, 125u) << "the soft knob has a parameter";
    mHost->Listen(kAudioUnitProperty_ParameterList);
    mHost->Listen(kAudioUnitProperty_ParameterInfo);
    CFPropertyListRef state = mHost->SaveState();
    ASSERT_NE(state, nullptr);

    int value = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        value += 7;
        idle();
        mHost->TakeHeard();
        mHost->ClearModalWindowsInside();
        const std::vector<UInt8> message = wrappers::test::ParameterMessage(wrappers::test::Page::E, 60, value);
        if (c.fromSynthesizer) {
            wrappers::test::FromSynthesizer(*core, message);
        } else {
            mHost->HostCall([&] {
                mHost->SysEx(message);
                mHost->Render(64);
            });
        }
        ASSERT_NE(cutoff->getValue(), value) << "nothing decoded before the host's call";
        mHost->HostCall([&] {
            if (c.restore) {
                EXPECT_EQ(mHost->RestoreState(state), noErr);
            } else if (CFPropertyListRef saved = mHost->SaveState()) {
                CFRelease(saved);
            }
        });
        if (!c.restore) {
            EXPECT_EQ(knob->getValue(), value) << "the reaction ran inside the save";
            EXPECT_EQ(cutoff->getValue(), value) << "the reaction ran inside the save";
        }
        size_t inside = 0;
        for (const Heard& heard : mHost->TakeHeard())
            inside += heard.insideHostCall ? 1 : 0;
        EXPECT_EQ(inside, 0u) << "heard inside the host's call";
        EXPECT_EQ(mHost->ModalWindowsInside(), 0u) << "a modal window inside the host's call";
        if (c.restore)
            continue;
        idle();
        idle();
        bool heard = false;
        for (const Heard& h : mHost->TakeHeard())
            heard = heard || (h.id == knobId && h.kind == Heard::Kind::Event &&
                              h.type == kAudioUnitEvent_ParameterValueChange);
        EXPECT_TRUE(heard) << "the soft knob's change from the run loop";
    }
    CFRelease(state);
    view->release();
}

// A knob turned on the synthesizer under an Audio Unit host that sets the
// value the plug-in reports to it again: two panel edits of the cutoff, the
// first decoded by the idle step and reported, the second arriving before
// the host's copy of that report. An Audio Unit host's copy comes at once,
// inside the report: from the framework (a host without QuickTime 7; this
// one was never lost) or from the host's listener; the second edit is what
// the core, what the host reads and a saved state end on (before, a copy
// after the report's echo count was spent took a number newer than the
// waiting edit, which the decode then left out). The reported value the
// host sets later, from a thread of its own, after another value of its
// own, or after a preset load (a flat automation lane), is its own change,
// newer than what arrived before it: that one stays (before, the first and
// the last were taken for the report's copy and lost to the waiting edit and
// to the load).
TEST_F(RealCore, AHostSettingAReportedValueAgainKeepsTheSynthesizersLastStep)
{
    enum class Copy { ByTheFramework, AtOnceAfterTheEdit, LaterFromItsThread, AfterAnotherValue, AfterALoad };
    struct Case {
        const char* host;
        Copy copy;
        int ends; // the value everything ends on
    };
    const Case cases[] = {
        {"QuickTime 6: the framework sets the reported value inside the report", Copy::ByTheFramework, 31},
        {"the host's listener sets it again at once, after the second edit arrived", Copy::AtOnceAfterTheEdit, 31},
        {"the host sets it again later from its own thread", Copy::LaterFromItsThread, 30},
        {"the host sets another value, then the reported one again", Copy::AfterAnotherValue, 30},
        {"a preset with another value loaded, then the host sets the reported one", Copy::AfterALoad, 30},
    };
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    const auto idle = [] {
        platform::clock::Advance(10'000'000);
        platform::cf::ServeDueRunLoopWork();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        platform::carbon::SetGestalt(0x7174696D /* 'qtim' */, c.copy == Copy::ByTheFramework ? 0x06508000 : 0x07608000);
        ASSERT_TRUE(OpenInitialized(64));
        AudioUnit unit = mHost->Unit();
        CVSTPlugIn* core = nullptr;
        ASSERT_EQ(mHost->Get(kAudioProperty_PlugInObject, kAudioUnitScope_Global, 0, core), noErr);
        ASSERT_NE(core, nullptr);
        CParameterInstance* cutoff = wrappers::test::CoreSetting(*core, "Filter 1/Cutoff");
        ASSERT_NE(cutoff, nullptr);
        const auto id = AudioUnitParameterID(cutoff->getAutomationIndex());
        ASSERT_LT(id, 125u) << "the cutoff has a parameter";
        const auto panelEdit = [&](int value) {
            wrappers::test::PanelEdit(*core, 40, value); // the cutoff
        };
        const auto set = [&](AudioUnitParameterValue value) {
            EXPECT_EQ(AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0), noErr);
        };
        const auto get = [&] {
            AudioUnitParameterValue value = -1;
            EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &value), noErr);
            return value;
        };
        idle();
        idle();

        // The host reads the reported value when it hears the report (its
        // answer ends with the case, also one that fails).
        AudioUnitParameterValue told = -1;
        bool edited = false;
        struct Answering {
            std::function<void(const Heard&)>& answer;
            ~Answering() { answer = nullptr; }
        } answering {mHost->onHeard};
        mHost->onHeard = [&](const Heard& heard) {
            const bool event = heard.kind == Heard::Kind::Event && heard.type == kAudioUnitEvent_ParameterValueChange;
            const bool change = event || heard.kind == Heard::Kind::ParameterSet;
            const bool report = change && heard.id == id && !heard.insideHostCall;
            if (!report || told >= 0)
                return;
            told = get();
            if (c.copy == Copy::AtOnceAfterTheEdit) {
                panelEdit(31);
                edited = true;
                set(told);
            }
        };
        CFPropertyListRef preset = nullptr;
        if (c.copy == Copy::AfterALoad) {
            set(100.0f / 127.0f);
            idle();
            preset = mHost->SaveState();
            ASSERT_NE(preset, nullptr);
        }
        panelEdit(30);
        idle();
        ASSERT_NEAR(told, 30.0f / 127.0f, 0.25f / 127.0f) << "the first edit was decoded and reported";
        switch (c.copy) {
        case Copy::ByTheFramework:
            panelEdit(31);
            break;
        case Copy::AtOnceAfterTheEdit:
            ASSERT_TRUE(edited);
            break;
        case Copy::LaterFromItsThread:
            panelEdit(31);
            std::thread([&] { set(told); }).join();
            break;
        case Copy::AfterAnotherValue:
            set(50.0f / 127.0f);
            panelEdit(31);
            set(told);
            break;
        case Copy::AfterALoad:
            EXPECT_EQ(mHost->RestoreState(preset), noErr);
            CFRelease(preset);
            EXPECT_EQ(cutoff->getValue(), 100) << "the preset";
            set(told);
            break;
        }
        idle();
        idle();

        EXPECT_EQ(cutoff->getValue(), c.ends) << "the core";
        EXPECT_NEAR(get(), float(c.ends) / 127.0f, 0.25f / 127.0f) << "what the host reads";
        CFPropertyListRef state = mHost->SaveState();
        ASSERT_NE(state, nullptr);
        set(100.0f / 127.0f);
        idle();
        ASSERT_EQ(mHost->RestoreState(state), noErr);
        CFRelease(state);
        EXPECT_EQ(cutoff->getValue(), c.ends) << "the saved state";
        EXPECT_NEAR(get(), float(c.ends) / 127.0f, 0.25f / 127.0f) << "the saved state, read back";
    }
}

} // namespace
} // namespace autest
