// Parameters: the list, their descriptions, and reads and writes.
#include "wrappers/au/tests/AUWrapperTestSupport.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace autest {
namespace {

using wrappers::test::TestCoreParameter;

// Builds an automatable core parameter with properties. The name goes into `properties.label`; the
// parameter's own `name` and `label`, the latter being the unit text, keep their defaults unless a
// test fills them in.
TestCoreParameter Described(const char* label, VstInt32 flags = 0, VstInt16 category = 0,
                            const char* categoryLabel = "")
{
    TestCoreParameter parameter{};
    parameter.hasProperties = true;
    parameter.automatable = true;
    std::strcpy(parameter.properties.label, label);
    parameter.properties.flags = flags;
    parameter.properties.category = category;
    std::strcpy(parameter.properties.categoryLabel, categoryLabel);
    return parameter;
}

// Copies the string as UTF-8 and leaves the reference with the caller, who still has to release
// it. Null gives an empty string, so a parameter without a unit compares equal to "". A text that
// needs more than 255 bytes fails the expectation.
std::string Text(CFStringRef text)
{
    char buffer[256] = {};
    if (text) {
        EXPECT_TRUE(CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8));
    }
    return buffer;
}

class Parameters : public AUWrapperTest {
protected:
    void SetUp() override
    {
        AUWrapperTest::SetUp();
        // The tests address these parameters by index, so their order matters. The config is
        // complete before OpenInitialized, so the unit is opened with these seven in place.
        auto& params = mCore->config.params;
        params[0] = Described("Part 03/Osc/Wave", 0, 3, "Part 03");
        params[1] = Described("Global/Volume\tMain");
        params[2] = Described("Unused");
        // Index 2 stays in the list but is described as "(free)", with neither the readable nor
        // the writable flag.
        params[2].automatable = false;
        // Without properties the description has to work from the plain name: "Part 05/Cutoff"
        // gives clump 5 and the name "Cutoff".
        params[3] = TestCoreParameter{};
        params[3].automatable = true;
        std::strcpy(params[3].name, "Part 05/Cutoff");
        params[4] = Described("Switch", kVstParameterIsSwitch | kVstParameterUsesIntegerMinMax);
        // The integer range is 0 to 1 here, and the switch flag turns the unit into Boolean.
        params[4].properties.maxInteger = 1;
        params[5] = Described("Freq", kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep);
        // The integer range reaches the host unscaled, as 0 to 1000 instead of 0 to 1.
        params[5].properties.maxInteger = 1000;
        params[5].properties.stepInteger = 1;
        std::strcpy(params[5].label, "Hz");
        params[6] = Described("Coarse", kVstParameterUsesFloatStep);
        // With a float step the description lacks the high resolution flag, unlike the integer
        // step of index 5.
        params[6].properties.smallStepFloat = 0.1f;
        mCore->config.numParams = 7;
        ASSERT_TRUE(OpenInitialized());
    }

    // Asks for a description, passing the parameter's ID as the element of the global scope. The
    // struct starts out zeroed. On success the caller owns `cfNameString` and, where there is one,
    // `unitName`, and must release both; `expected` lets a test ask for a refusal instead.
    AudioUnitParameterInfo Info(AudioUnitParameterID id, OSStatus expected = noErr)
    {
        AudioUnitParameterInfo info{};
        UInt32 size = sizeof info;
        EXPECT_EQ(AudioUnitGetProperty(mHost->Unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id,
                                       &info, &size),
                  expected);
        return info;
    }
};

TEST_F(Parameters, TheListIsTheCoresParameters)
{
    UInt32 size = 0;
    ASSERT_EQ(AudioUnitGetPropertyInfo(mHost->Unit(), kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                                       &size, nullptr),
              noErr);
    // Seven IDs of four bytes are 28 bytes. This has to be an assertion, as the next call fills an
    // array with room for exactly seven.
    ASSERT_EQ(size, 7 * sizeof(AudioUnitParameterID));
    AudioUnitParameterID ids[7] = {};
    ASSERT_EQ(AudioUnitGetProperty(mHost->Unit(), kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids,
                                   &size),
              noErr);
    for (UInt32 i = 0; i < 7; ++i)
        EXPECT_EQ(ids[i], i);
}

// One expected description. The flags are compared as a whole, so a flag too many fails just like
// a missing one.
struct InfoCase {
    AudioUnitParameterID id;
    const char* name;
    UInt32 clump;
    UInt32 unit;
    float min, max;
    UInt32 flags;
};

TEST_F(Parameters, DescriptionsFollowTheCoresProperties)
{
    constexpr UInt32 kRW = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    // Expected on every row, even the "(free)" one. CFNameRelease hands the name string to the
    // host, which is why the tests release it.
    constexpr UInt32 kText = kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_ValuesHaveStrings |
                             kAudioUnitParameterFlag_CFNameRelease;
    constexpr UInt32 kHigh = kAudioUnitParameterFlag_IsHighResolution;
    // In row 0 "Part 03/Osc/Wave" loses its part prefix, which becomes clump 3, and the remaining
    // slash turns into a colon. "Global/Volume\tMain" has no part prefix, so "Global" stays, clump
    // is 0, and both the slash and the tab become colons.
    const InfoCase cases[] = {
        {0, "Osc:Wave", 3, kAudioUnitParameterUnit_Generic, 0, 1, kRW | kHigh | kAudioUnitParameterFlag_HasClump | kText},
        {1, "Global:Volume:Main", 0, kAudioUnitParameterUnit_Generic, 0, 1, kRW | kHigh | kText},
        {2, "(free)", 0, kAudioUnitParameterUnit_Generic, 0, 1, kText},
        {3, "Cutoff", 5, kAudioUnitParameterUnit_Generic, 0, 1, 0xC0900000 | kText},
        {4, "Switch", 0, kAudioUnitParameterUnit_Boolean, 0, 1, kRW | kHigh | kText},
        {5, "Freq", 0, kAudioUnitParameterUnit_CustomUnit, 0, 1000, kRW | kHigh | kText},
        {6, "Coarse", 0, kAudioUnitParameterUnit_Generic, 0, 1, kRW | kText},
    };
    for (const InfoCase& test : cases) {
        SCOPED_TRACE(test.id);
        const AudioUnitParameterInfo info = Info(test.id);
        EXPECT_STREQ(info.name, test.name);
        EXPECT_EQ(Text(info.cfNameString), test.name);
        EXPECT_EQ(info.clumpID, test.clump);
        EXPECT_EQ(info.unit, test.unit);
        EXPECT_EQ(info.minValue, test.min);
        EXPECT_EQ(info.maxValue, test.max);
        EXPECT_EQ(info.flags, test.flags);
        if (info.unitName)
            CFRelease(info.unitName);
        if (info.cfNameString)
            CFRelease(info.cfNameString);
    }
    // Asked anew because the loop has released the strings of its own answer for this parameter.
    const AudioUnitParameterInfo hertz = Info(5);
    EXPECT_EQ(Text(hertz.unitName), "Hz");
    CFRelease(hertz.unitName);
    CFRelease(hertz.cfNameString);
    // The valid IDs are 0 to 6, so 7 is the first one past the end.
    Info(7, kAudioUnitErr_InvalidParameter);

    // The clump is named once a parameter of it was described.
    AudioUnitParameterNameInfo clump{3, 0, nullptr};
    // The struct carries the request in and the answer out: clump ID 3 goes in, and `outName`
    // comes back as a string the caller releases.
    ASSERT_EQ(mHost->Get(kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, clump), noErr);
    EXPECT_EQ(Text(clump.outName), "Part 03");
    CFRelease(clump.outName);
}

TEST_F(Parameters, ValuesGoStraightToTheCore)
{
    const float shownValue = 0.5f;
    // Parameter 4 is the switch, yet 0.75 arrives unrounded and is read back as it was written.
    // The value is exact in binary, so comparing with == is sound.
    EXPECT_EQ(AudioUnitSetParameter(mHost->Unit(), 4, kAudioUnitScope_Global, 0, 0.75f, 0), noErr);
    EXPECT_EQ(mCore->values[0][4], 0.75f);
    AudioUnitParameterValue value = 0;
    EXPECT_EQ(AudioUnitGetParameter(mHost->Unit(), 4, kAudioUnitScope_Global, 0, &value), noErr);
    EXPECT_EQ(value, 0.75f);
    // Direct reads and writes refuse a bad ID with InvalidPropertyValue, while the property
    // requests below answer InvalidParameter.
    EXPECT_EQ(AudioUnitSetParameter(mHost->Unit(), 7, kAudioUnitScope_Global, 0, 0.5f, 0),
              kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(AudioUnitGetParameter(mHost->Unit(), 7, kAudioUnitScope_Global, 0, &value),
              kAudioUnitErr_InvalidPropertyValue);
    // IDs from 2^31 are no parameter either (they passed the check as
    // negative indexes: GetParameter answered noErr with 0).
    for (AudioUnitParameterID id : {0x80000000u, 0xFFFFFFFFu}) {
        // A marker that no successful read here would give; finding it again afterwards shows that
        // the refused read left the caller's variable alone.
        value = -1;
        EXPECT_EQ(AudioUnitGetParameter(mHost->Unit(), id, kAudioUnitScope_Global, 0, &value),
                  kAudioUnitErr_InvalidPropertyValue) << id;
        EXPECT_EQ(value, -1) << id;
        EXPECT_EQ(AudioUnitSetParameter(mHost->Unit(), id, kAudioUnitScope_Global, 0, 0.5f, 0),
                  kAudioUnitErr_InvalidPropertyValue) << id;
        AudioUnitParameterInfo info{};
        UInt32 infoSize = sizeof info;
        EXPECT_EQ(AudioUnitGetProperty(mHost->Unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id,
                                       &info, &infoSize),
                  kAudioUnitErr_InvalidParameter) << id;
        AudioUnitParameterStringFromValue far{id, &shownValue, nullptr};
        EXPECT_EQ(mHost->Get(kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global, 0, far),
                  kAudioUnitErr_InvalidParameter) << id;
    }

    const float shown = 0.25f;
    // The text is made for the value the request points to, not for the parameter's current one:
    // nothing here has set parameter 0 to 0.25.
    AudioUnitParameterStringFromValue text{0, &shown, nullptr};
    ASSERT_EQ(mHost->Get(kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global, 0, text), noErr);
    EXPECT_EQ(Text(text.outString), "0.250");
    CFRelease(text.outString);
}

// Another of the host's threads asks for a text while the core is writing
// the first one's (the host's code inside the core's call, another thread's
// request joined there): each gets its own. Before, every instance built
// them in one buffer: the value 0.2 answered the other's "1.000", the
// parameter took the other's name, and its unit the other's empty label.
TEST_F(Parameters, TwoThreadsAskingForTextsGetTheirOwn)
{
    InsideTheCoresCall inside;
    inside.Arm(*mCore);
    // Used on both threads. The text is copied before the release, and the checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    const auto valueText = [this](AudioUnitParameterID id, float value) {
        AudioUnitParameterStringFromValue text{id, &value, nullptr};
        EXPECT_EQ(mHost->Get(kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global, 0, text), noErr);
        const std::string shown = Text(text.outString);
        if (text.outString)
            CFRelease(text.outString);
        return shown;
    };
    const auto described = [this](AudioUnitParameterID id) {
        AudioUnitParameterInfo info = Info(id);
        const std::pair<std::string, std::string> nameAndUnit{info.name, Text(info.unitName)};
        for (CFStringRef text : {info.unitName, info.cfNameString})
            if (text)
                CFRelease(text);
        return nameAndUnit;
    };
    // Joining at once makes the second request finish while the core's call for the first is still
    // open, so the overlap does not depend on timing. A lock held across that call and needed by
    // the second request would hang the test here.
    const auto onAnotherThread = [](const std::function<void()>& code) { std::thread(code).join(); };

    std::string otherText;
    inside.call = "getParameterDisplayForValue";
    // Both requests are for parameter 6, so the two texts can differ only through the values 0.2
    // and 1.0.
    inside.code = [&] { onAnotherThread([&] { otherText = valueText(6, 1.0f); }); };
    EXPECT_EQ(valueText(6, 0.2f), "0.200");
    EXPECT_EQ(otherText, "1.000");

    // Interrupts a description at two different calls into the core. Parameters 5 and 1 differ in
    // both name and unit, so a mix-up of either one shows.
    for (const char* call : {"canParameterBeAutomated", "getParameterLabel"}) {
        SCOPED_TRACE(call);
        std::pair<std::string, std::string> other;
        inside.call = call;
        inside.code = [&] { onAnotherThread([&] { other = described(1); }); };
        EXPECT_EQ(described(5), (std::pair<std::string, std::string>{"Freq", "Hz"}));
        EXPECT_EQ(other, (std::pair<std::string, std::string>{"Global:Volume:Main", ""}));
    }
    // Detaches the hook while `inside` still exists. Its code also refers to `other` of the last
    // round, which is already gone, so it must not run again.
    mCore->inside = nullptr;
}

// The clumps' names asked on one of the host's threads while another
// describes the parameters, which names them (before, the names' table was
// written and read at once: a data race under ThreadSanitizer).
TEST_F(Parameters, ClumpNamesAskedWhileTheParametersAreDescribed)
{
    std::atomic<bool> described{false};
    // Between here and the join there must be no early return, hence no ASSERT: destroying a
    // thread that is still joinable ends the program.
    std::thread describing([&] {
        for (int round = 0; round < 20; ++round)
            for (AudioUnitParameterID id = 0; id < 7; ++id) {
                AudioUnitParameterInfo info = Info(id);
                for (CFStringRef text : {info.unitName, info.cfNameString})
                    if (text)
                        CFRelease(text);
            }
        described = true;
    });
    for (bool last = false; !last;) {
        // The flag is read before the name is asked for. If it was already set, every description
        // has finished and this last request must succeed; read afterwards, it could turn true
        // just after a legitimate "not named yet". It also ensures one request after the
        // descriptions are done.
        last = described;
        AudioUnitParameterNameInfo clump{3, 0, nullptr};
        const OSStatus status = mHost->Get(kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, clump);
        if (status == noErr) {
            EXPECT_EQ(Text(clump.outName), "Part 03");
            CFRelease(clump.outName);
        } else {
            // Until parameter 0 has been described for the first time, clump 3 has no name and is
            // refused like an unknown clump.
            EXPECT_EQ(status, kAudioUnitErr_InvalidPropertyValue) << "not named yet";
            EXPECT_FALSE(last);
        }
    }
    describing.join();
}

} // namespace
} // namespace autest
