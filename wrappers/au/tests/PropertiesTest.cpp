// Properties: one table of writes and reads with their status and effect.
#include "platform/carbon/Gestalt.h"
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/au/AUWrapper.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"

#include <functional>

namespace autest {
namespace {

class Properties : public AUWrapperTest {};

// One write and what should follow from it. `effect` runs whatever status the write gave, so a row
// can also check what a refused write left behind; an empty one means that the status alone is
// checked.
struct WriteCase {
    const char* what;
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    AudioUnitElement element;
    UInt32 value;
    OSStatus expected;
    std::function<void(AUTestHost&, wrappers::test::TestCoreControl&)> effect;
};

// Reads a property as T, which the caller must name since it cannot be deduced from the arguments.
// The value starts zeroed, and an unexpected status is reported with the property's ID without
// ending the test.
template <typename T>
T Read(AUTestHost& host, AudioUnitPropertyID id, AudioUnitScope scope = kAudioUnitScope_Global,
       AudioUnitElement element = 0, OSStatus expected = noErr)
{
    T value{};
    EXPECT_EQ(host.Get(id, scope, element, value), expected) << id;
    return value;
}

TEST_F(Properties, WritesAndTheirEffects)
{
    // The unit is opened once for the whole table, so state carries over from row to row and the
    // order matters: "1013 two" shows realtime MIDI going off after "1013 on" has switched it on.
    ASSERT_TRUE(OpenInitialized());
    // Each label starts with the property's number and names the failing row. For several
    // properties one row is accepted and another differs only in scope or element, which pins down
    // where the write is allowed: 13 takes a write on the input scope but not on the output scope.
    const WriteCase cases[] = {
        {"13 output", kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Output, 0, 2,
         kAudioUnitErr_PropertyNotWritable, {}},
        {"13 input", kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Input, 0, 2, noErr, {}},
        {"18", kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, 0, kAudioUnitErr_PropertyNotWritable,
         {}},
        {"21 bypass", kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, 1, noErr,
         [](AUTestHost& host, auto& core) {
             // Checks both ends: the core was told of the bypass, and the host reads the same
             // state back.
             EXPECT_TRUE(core.bypass);
             EXPECT_EQ(Read<UInt32>(host, kAudioUnitProperty_BypassEffect), 1u);
         }},
        {"21 input", kAudioUnitProperty_BypassEffect, kAudioUnitScope_Input, 0, 1, kAudioUnitErr_InvalidScope, {}},
        {"26 quality", kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, 64, noErr,
         [](AUTestHost& host, auto&) { EXPECT_EQ(Read<UInt32>(host, kAudioUnitProperty_RenderQuality), 64u); }},
        {"37 offline", kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0, 1, noErr,
         [](AUTestHost& host, auto&) { EXPECT_EQ(Read<UInt32>(host, kAudioUnitProperty_OfflineRender), 1u); }},
        {"1013 on", kMusicDeviceProperty_DualSchedulingMode, kAudioUnitScope_Global, 0, 1, noErr,
         [](AUTestHost&, auto& core) { EXPECT_TRUE(wrappers::test::TestCoreRealtimeMidi(core.lastCore)); }},
        {"1013 two", kMusicDeviceProperty_DualSchedulingMode, kAudioUnitScope_Global, 0, 2, noErr,
         [](AUTestHost&, auto& core) { EXPECT_FALSE(wrappers::test::TestCoreRealtimeMidi(core.lastCore)); }},
        {"1013 group", kMusicDeviceProperty_DualSchedulingMode, kAudioUnitScope_Group, 0, 1,
         kAudioUnitErr_InvalidScope, {}},
        {"70003 zero", kAudioProperty_ClientPointerSet, kAudioUnitScope_Global, 0, 0, noErr,
         [](AUTestHost& host, auto&) { EXPECT_EQ(Read<UInt32>(host, kAudioProperty_ClientPointerSet), 0u); }},
        {"101010", kAudioProperty_IOBufferSize, kAudioUnitScope_Global, 0, 256, noErr,
         [](AUTestHost&, auto& core) { EXPECT_EQ(core.ioBlockSize, 256); }},
        {"101010 output", kAudioProperty_IOBufferSize, kAudioUnitScope_Output, 0, 256, kAudioUnitErr_InvalidScope, {}},
        {"101011 value 1 on 5", kAudioProperty_PartSelect, kAudioUnitScope_Group, 5, 1, noErr,
         [](AUTestHost& host, auto& core) {
             // The element picks the part and the value 1 selects it: writing 1 on element 5 makes
             // 5 the core's panel part, and reading element 5 gives the 1 back.
             EXPECT_EQ(core.panelPart, 5);
             EXPECT_EQ(Read<SInt32>(host, kAudioProperty_PartSelect, kAudioUnitScope_Group, 5), 1);
         }},
        {"101011 value 2 on 5", kAudioProperty_PartSelect, kAudioUnitScope_Group, 5, 2, kAudioUnitErr_InvalidScope,
         [](AUTestHost& host, auto&) {
             // The write answers InvalidScope, yet the 2 is stored and replaces the 1 from the row
             // before. A host sees an error and a changed value together.
             EXPECT_EQ(Read<SInt32>(host, kAudioProperty_PartSelect, kAudioUnitScope_Group, 5), 2);
         }},
        {"101011 on 16", kAudioProperty_PartSelect, kAudioUnitScope_Group, 16, 1, kAudioUnitErr_InvalidElement, {}},
        {"101011 global", kAudioProperty_PartSelect, kAudioUnitScope_Global, 0, 1, kAudioUnitErr_InvalidScope, {}},
    };
    for (const WriteCase& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(mHost->Set(test.id, test.scope, test.element, test.value), test.expected);
        // Calling an empty std::function would throw, so rows without an effect are skipped.
        if (test.effect)
            test.effect(*mHost, *mCore);
    }
}

TEST_F(Properties, PresentationLatencyPerOutputElement)
{
    ASSERT_TRUE(OpenInitialized());
    // The latency is a double in seconds, kept per output element. Element 2 is accepted and 3 is
    // refused.
    EXPECT_EQ(mHost->Set(kAudioUnitProperty_PresentationLatency, kAudioUnitScope_Output, 2, 0.01), noErr);
    EXPECT_EQ(mHost->Set(kAudioUnitProperty_PresentationLatency, kAudioUnitScope_Output, 3, 0.5),
              kAudioUnitErr_InvalidElement);
    EXPECT_EQ(mHost->Set(kAudioUnitProperty_PresentationLatency, kAudioUnitScope_Input, 0, 0.5),
              kAudioUnitErr_InvalidScope);
    EXPECT_EQ(mHost->Set(kAudioUnitProperty_PresentationLatency, kAudioUnitScope_Global, 0, 0.5),
              kAudioUnitErr_InvalidScope);
    // The largest stored value times the rate, truncated.
    EXPECT_EQ(wrappers::test::TestCoreCallHost(mCore->lastCore, audioMasterGetOutputLatency), 441);
}

TEST_F(Properties, ReadsOfThePrivateAndStandardProperties)
{
    ASSERT_TRUE(OpenInitialized());
    // 70001 with element 1 still gives the core.
    EXPECT_EQ(Read<CVSTPlugIn*>(*mHost, kAudioProperty_PlugInObject, kAudioUnitScope_Global, 1), mCore->lastCore);
    int client = 0;
    // The address passed as the data is itself the value: what reads back is &client, not the
    // contents of `client`. The variable just provides a unique address.
    EXPECT_EQ(AudioUnitSetProperty(mHost->Unit(), kAudioProperty_ClientPointer, kAudioUnitScope_Global, 0, &client,
                                   sizeof(void*)),
              noErr);
    EXPECT_EQ(Read<void*>(*mHost, kAudioProperty_ClientPointer), &client);
    // Follows from the write above; the table in the test before covers the other direction, where
    // writing 0 makes this read 0.
    EXPECT_EQ(Read<UInt32>(*mHost, kAudioProperty_ClientPointerSet), 1u);
    // The value is given as UInt8 on purpose, as its type decides that a single byte is written
    // and not an int.
    EXPECT_EQ(mHost->Set(kAudioProperty_CocoaEditor, kAudioUnitScope_Global, 1, UInt8(1)), noErr);
    EXPECT_TRUE(mCore->cocoaEditor);
    EXPECT_EQ(Read<UInt32>(*mHost, kAudioProperty_Unnamed9000), 0u);
    EXPECT_EQ(Read<UInt32>(*mHost, kMusicDeviceProperty_InstrumentCount), 1u);
    UInt32 size = 0;
    // Starts as true, and the size as 0, so that the expected answers can only come from the call.
    Boolean writable = true;
    EXPECT_EQ(AudioUnitGetPropertyInfo(mHost->Unit(), kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global,
                                       0, &size, &writable),
              noErr);
    EXPECT_EQ(size, 20u);
    EXPECT_FALSE(writable);
    // 33 beyond N; 35 of an unknown clump.
    const float value = 0.5f;
    // IDs run from 0 to N - 1, which makes numParams itself the first one out of range.
    AudioUnitParameterStringFromValue text{UInt32(mCore->config.numParams), &value, nullptr};
    EXPECT_EQ(mHost->Get(kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global, 0, text),
              kAudioUnitErr_InvalidParameter);
    // No parameter has been described in this test, so nothing could have given clump 77 a name.
    AudioUnitParameterNameInfo clump{77, 0, nullptr};
    EXPECT_EQ(mHost->Get(kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, clump),
              kAudioUnitErr_InvalidPropertyValue);
}

TEST_F(Properties, CocoaViewFromTenFiveOn)
{
    ASSERT_TRUE(OpenInitialized());
    AudioUnitCocoaViewInfo info{};
    ASSERT_EQ(mHost->Get(kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, info), noErr);
    // Both must be assertions: the calls below use the two references, and CFRelease must not be
    // given null.
    ASSERT_NE(info.mCocoaAUViewBundleLocation, nullptr);
    ASSERT_NE(info.mCocoaAUViewClass[0], nullptr);
    char name[128] = {};
    EXPECT_TRUE(CFStringGetCString(info.mCocoaAUViewClass[0], name, sizeof name, kCFStringEncodingUTF8));
    // A host finds the factory by looking this class name up in the bundle, so the name is spelled
    // out here and a change to it fails the test.
    EXPECT_STREQ(name, "Talvo_ZN_Cocoa_AUViewFactory_Version_1");
    CFRelease(info.mCocoaAUViewBundleLocation);
    CFRelease(info.mCocoaAUViewClass[0]);

    // Makes the system's minor version read as 4, that is 10.4. The unit is still the one that
    // just answered, so the version must be consulted when the property is read and not just when
    // the unit is opened.
    platform::carbon::SetGestalt(0x73797332 /* 'sys2' */, 4);
    EXPECT_EQ(mHost->Get(kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, info), kAudioUnitErr_InvalidProperty);
}

} // namespace
} // namespace autest
