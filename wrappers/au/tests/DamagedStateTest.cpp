// The unit's class-info state on the real plug-in core, generated: a saved
// state whose data is cut or damaged at every item boundary (DamagedStates)
// is refused whole (kAudioUnitErr_InvalidPropertyValue) and leaves the
// unit's state, its name included, as it was; the whole state is restored
// (noErr) and is then the unit's state.
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFString.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"
#include "wrappers/common/testing/DamagedStates.h"

#include <map>
#include <string>
#include <vector>

namespace autest {
namespace {

class DamagedState : public AUWrapperTest {
protected:
    wrappers::test::CoreKind CoreKindOfTest() const override { return wrappers::test::CoreKind::Real; }

    // The state's bytes and its name, as the unit saves them now.
    struct Saved {
        std::vector<UInt8> data;
        std::string name;
        bool operator==(const Saved&) const = default;
    };
    Saved Save()
    {
        Saved saved;
        CFPropertyListRef state = mHost->SaveState();
        EXPECT_NE(state, nullptr);
        if (!state)
            return saved;
        const auto dictionary = static_cast<CFDictionaryRef>(state);
        if (auto data = static_cast<CFDataRef>(CFDictionaryGetValue(dictionary, CFSTR("data"))))
            saved.data.assign(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
        char name[64] = {};
        if (auto text = static_cast<CFStringRef>(CFDictionaryGetValue(dictionary, CFSTR("name")))) {
            EXPECT_TRUE(CFStringGetCString(text, name, sizeof name, kCFStringEncodingUTF8));
        }
        saved.name = name;
        CFRelease(state);
        return saved;
    }
    // A class-info state of the unit (its keys as the unit saved them) with
    // these bytes and this name.
    [[nodiscard]] OSStatus Restore(const std::vector<UInt8>& bytes, const char* name)
    {
        if (!mClassInfo)
            mClassInfo = mHost->SaveState();
        if (!mClassInfo)
            return -1;
        CFMutableDictionaryRef state =
            CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(mClassInfo));
        CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
        CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
        CFDictionarySetValue(state, CFSTR("data"), data);
        CFDictionarySetValue(state, CFSTR("name"), text);
        CFRelease(data);
        CFRelease(text);
        const OSStatus status = mHost->RestoreState(state);
        CFRelease(state);
        return status;
    }
    void TearDown() override
    {
        if (mClassInfo)
            CFRelease(mClassInfo);
        AUWrapperTest::TearDown();
    }
    void Set(AudioUnitParameterID id, AudioUnitParameterValue value)
    {
        ASSERT_EQ(AudioUnitSetParameter(mHost->Unit(), id, kAudioUnitScope_Global, 0, value, 0), noErr);
    }

    CFPropertyListRef mClassInfo = nullptr;
};

TEST_F(DamagedState, AStateCutOrDamagedAtAnyItemBoundaryIsRefusedWholeAndChangesNothing)
{
    ASSERT_TRUE(OpenInitialized());
    // The first parameter of part 1 and of part 2: two of the state's items
    // (each part's single dump); the automation block is an item too.
    std::map<UInt32, AudioUnitParameterID> firstOfPart;
    for (AudioUnitParameterID id = 0; id < 125; ++id) {
        AudioUnitParameterInfo info{};
        UInt32 size = sizeof info;
        ASSERT_EQ(AudioUnitGetProperty(mHost->Unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id,
                                       &info, &size),
                  noErr);
        if ((info.flags & kAudioUnitParameterFlag_HasClump) && !firstOfPart.count(info.clumpID))
            firstOfPart[info.clumpID] = id;
        if (info.unitName)
            CFRelease(info.unitName);
        if (info.cfNameString)
            CFRelease(info.cfNameString);
    }
    ASSERT_TRUE(firstOfPart.count(1) && firstOfPart.count(2));
    Set(firstOfPart[1], 0.25f);
    Set(firstOfPart[2], 0.75f);
    const Saved whole = Save();
    Set(firstOfPart[1], 0.9f);
    Set(firstOfPart[2], 0.1f);
    const Saved before = Save();
    ASSERT_NE(before.data, whole.data);

    const std::vector<wrappers::test::DamagedState> damaged = wrappers::test::DamagedStates(whole.data);
    ASSERT_GT(damaged.size(), 4 * 18u) << "the automation block and every part's dump are items";
    for (const wrappers::test::DamagedState& state : damaged) {
        EXPECT_EQ(Restore(state.bytes, "Damaged"), kAudioUnitErr_InvalidPropertyValue) << state.what;
        ASSERT_EQ(Save(), before) << state.what << ": nothing of it applied, the name neither";
    }

    EXPECT_EQ(Restore(whole.data, "Whole"), noErr);
    const Saved restored = Save();
    EXPECT_EQ(restored.data, whole.data) << "all of it applied";
    EXPECT_EQ(restored.name, "Whole");
}

} // namespace
} // namespace autest
