// The wrapper on the real plug-in core: its parameters in part clumps and
// its state (a program of its own: a process loads one core).
#include "plugin/shell/VSTPlugIn.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "wrappers/au/AUWrapper.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace autest {
namespace {

class RealCore : public AUWrapperTest {
protected:
    wrappers::test::CoreKind CoreKindOfTest() const override { return wrappers::test::CoreKind::Real; }

    std::string Text(CFStringRef text)
    {
        char buffer[256] = {};
        if (text)
            CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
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

} // namespace
} // namespace autest
