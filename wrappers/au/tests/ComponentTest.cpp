// The component, its construction on the core, and the host callback.
#include "cmake/BuildPaths.h"
#include "platform/system/Log.h"
#include "platform/system/testing/DynamicExports.h"
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/au/AUWrapper.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace autest {
namespace {

using wrappers::test::CoreKind;

// Keeps the default core kind, so each test starts on the test core unless it calls UseCore
// itself.
class Component : public AUWrapperTest {};

TEST_F(Component, WithoutACoreItOpensAndStaysSilent)
{
    // SetUp has already installed the test core; this replaces it before anything is opened. It
    // also sets mCore to null, so the rest of the test can look only at what the unit answers.
    UseCore(CoreKind::None);
    ASSERT_TRUE(OpenInitialized());
    EXPECT_EQ(CallComponentDispatch(mHost->Unit(), [] {
                  // Static because the lambda returns its address, which must stay valid until the
                  // dispatch call has read it.
                  static ComponentParameters version{0, 0, kComponentVersionSelect, {}};
                  return &version;
              }()),
              0x00050107);
    // Initialising succeeded, yet a MIDI event is refused as uninitialised while SysEx is
    // accepted: without a core the two paths answer differently, and both answers are pinned here.
    EXPECT_EQ(mHost->Midi(0x90, 60, 100), kAudioUnitErr_Uninitialized);
    EXPECT_EQ(mHost->SysEx({0xF0, 0x7E, 0xF7}), noErr);
    UInt32 count = 99;
    UInt32 size = 0;
    EXPECT_EQ(AudioUnitGetPropertyInfo(mHost->Unit(), kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                                       &size, nullptr),
              noErr);
    EXPECT_EQ(size, 0u);
    (void)count;
    ASSERT_EQ(mHost->Render(64), noErr);
    for (UInt32 bus = 0; bus < 3; ++bus)
        for (float sample : mHost->Output(bus, 0))
            ASSERT_EQ(sample, 0.0f);
    // Starts as noErr, so the error expected below must have been written by the save itself.
    OSStatus status = noErr;
    EXPECT_EQ(mHost->SaveState(&status), nullptr);
    EXPECT_EQ(status, kAudioUnitErr_Uninitialized);
}

TEST_F(Component, ConstructionUsesTheCoreInItsOrder)
{
    ASSERT_TRUE(Open());
    const char* order[] = {"CreateCVSTPlugInEx", "construct", "setSampleRate", "setBlockSize", "open",
                           "inputConnected", "outputConnected", "getInputPinProperties", "getOutputProperties",
                           "resume"};
    // Each search starts where the previous name was found, so other calls may lie between the
    // listed ones but none may come early. With "construct" at index 1, "setSampleRate" is looked
    // for from 1 on; if it was recorded only before that, CallIndex gives -1 and the assertion
    // fails.
    int at = 0;
    for (const char* name : order) {
        const int found = CallIndex(name, at);
        ASSERT_GE(found, at) << name << " missing or out of order";
        at = found;
    }
    EXPECT_EQ(mCore->calls[CallIndex("setBlockSize")].a, 512);
    EXPECT_EQ(mCore->calls[CallIndex("setSampleRate")].f, 44100.0);
    // One call per channel: two inputs and six outputs.
    EXPECT_EQ(mCore->Count("inputConnected"), 2);
    EXPECT_EQ(mCore->Count("outputConnected"), 6);
    EXPECT_FALSE(wrappers::test::TestCoreRealtimeMidi(mCore->lastCore));

    // Destroying the host closes the unit, and the core's record can still be read afterwards. The
    // search for "suspend" starts at "resume" so that an earlier suspend is not mistaken for the
    // one at closing. The expected order is suspend, close, destroy.
    mHost.reset();
    const int suspend = CallIndex("suspend", CallIndex("resume"));
    ASSERT_GE(suspend, 0);
    EXPECT_GT(CallIndex("close", suspend), suspend);
    EXPECT_GT(CallIndex("destroy", suspend), CallIndex("close", suspend));
}

// One request the core makes and the answer it must get; `text` stays null for opcodes that take
// no string.
struct CallbackCase {
    int32_t opcode;
    int32_t index;
    const char* text;
    VstIntPtr expected;
};

TEST_F(Component, HostCallbackAnswers)
{
    ASSERT_TRUE(OpenInitialized());
    CVSTPlugIn* core = mCore->lastCore;
    // The answers hold for an initialised unit that is not rendering, hence process level 1. The
    // can-do strings are matched by exact case: "Isrealtime" gives 1 and "IsRealtime" gives 0.
    const CallbackCase cases[] = {
        {audioMasterGetNumAutomatableParameters, 0, nullptr, 16384},
        {audioMasterVersion, 0, nullptr, 0},
        {audioMasterVendorSpecific, 0, nullptr, 0},
        {audioMasterIdle, 0, nullptr, 0},
        {audioMasterWantMidi, 0, nullptr, 0},
        {audioMasterGetLanguage, 0, nullptr, 1},
        {audioMasterGetCurrentProcessLevel, 0, nullptr, 1},
        {audioMasterIOChanged, 0, nullptr, 0},
        {audioMasterNeedIdle, 0, nullptr, 0},
        {audioMasterGetOutputLatency, 0, nullptr, 0},
        {audioMasterUpdateDisplay, 0, nullptr, 1},
        {audioMasterBeginEdit, 3, nullptr, 1},
        {audioMasterEndEdit, 3, nullptr, 1},
        {audioMasterCanDo, 0, "sendVstTimeInfo", 1},
        {audioMasterCanDo, 0, "sendVstMidiEventFlagIsrealtime", 1},
        {audioMasterCanDo, 0, "sendVstMidiEventFlagIsRealtime", 0},
        {audioMasterCanDo, 0, "acceptIOChanges", 1},
        {audioMasterCanDo, 0, "asyncProcessing", 0},
    };
    for (const CallbackCase& test : cases) {
        SCOPED_TRACE(std::to_string(test.opcode) + (test.text ? std::string(" ") + test.text : ""));
        EXPECT_EQ(wrappers::test::TestCoreCallHost(core, test.opcode, test.index, 0, const_cast<char*>(test.text)),
                  test.expected);
    }
    // Version and vendor-specific requests are not served, with their line.
    for (int32_t opcode : {audioMasterVersion, audioMasterVendorSpecific}) {
        // A new capture for each opcode, so the line logged for the first cannot satisfy the check
        // for the second.
        platform::log::Capture capture;
        EXPECT_EQ(wrappers::test::TestCoreCallHost(core, opcode, 0, 0), 0);
        EXPECT_TRUE(capture.Contains("UNIMPLEMENTED HOST CALLBACK!!! IMPLEMENT ME!!!")) << opcode;
    }

    // Get time: the wrapper's time information.
    const VstIntPtr time = wrappers::test::TestCoreCallHost(core, audioMasterGetTime, 0, 0);
    EXPECT_NE(time, 0);
    // The directory: the file URL text of the wrapper's bundle.
    const auto* directory =
        reinterpret_cast<const char*>(wrappers::test::TestCoreCallHost(core, audioMasterGetDirectory));
    ASSERT_NE(directory, nullptr);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The next check expects the spaces of the bundle's name as %20, since the text is a URL and
    // not a plain path.
    EXPECT_EQ(std::string(directory).rfind("file://", 0), 0u) << directory;
    EXPECT_NE(std::string(directory).find("Talvo%20Control%20AU.component"), std::string::npos) << directory;
}

// The level depends on when the core asks. During Render the core itself notes 2; asked again
// after Render has returned, the answer is back to 1; once the offline property is set it is 4,
// even with no render in progress.
TEST_F(Component, ProcessLevelFollowsRenderingAndOfflineRendering)
{
    ASSERT_TRUE(OpenInitialized());
    ASSERT_EQ(mHost->Render(32), noErr);
    EXPECT_EQ(mCore->processLevelSeen, 2);
    EXPECT_EQ(wrappers::test::TestCoreCallHost(mCore->lastCore, audioMasterGetCurrentProcessLevel), 1);
    ASSERT_EQ(mHost->Set(kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0, UInt32(1)), noErr);
    EXPECT_EQ(wrappers::test::TestCoreCallHost(mCore->lastCore, audioMasterGetCurrentProcessLevel), 4);
}

TEST_F(Component, RequestsDuringConstructionNeedNoWrapper)
{
    ASSERT_TRUE(Open());
    // The real object asked for vendor, product and version while it was
    // built, before the wrapper set itself in the effect record.
    const auto vendor = Requests(audioMasterGetVendorString);
    // Must hold before front() is used. The first request is the one that matters, as it dates
    // from the core's construction; later ones may already find a wrapper.
    ASSERT_FALSE(vendor.empty());
    EXPECT_FALSE(vendor.front().hadWrapper);
    // The vendor is the middle part of the identifier com.example.TestHost that SetUp gave the
    // host bundle.
    EXPECT_STREQ(vendor.front().text, "example");
    const auto product = Requests(audioMasterGetProductString);
    ASSERT_FALSE(product.empty());
    EXPECT_STREQ(product.front().text, "Test Host");
    const auto version = Requests(audioMasterGetVendorVersion);
    ASSERT_FALSE(version.empty());
    // The host's version string "2.1.0" from SetUp reaches the core as the number 2100.
    EXPECT_EQ(version.front().answer, 2100);
    // The core's spelling of the realtime flag is not the host's.
    bool askedRealtime = false;
    for (const auto& request : Requests(audioMasterCanDo))
        if (std::strcmp(request.text, "sendVstMidiEventFlagIsRealtime") == 0) {
            askedRealtime = true;
            EXPECT_EQ(request.answer, 0);
        }
    // Without this the loop would pass even if the core had never asked the question.
    EXPECT_TRUE(askedRealtime);
}

} // namespace
} // namespace autest

namespace autest {
namespace {

// Reads the built binary directly, with no root, host or core. The sets must be equal, so an
// additional export fails the test just as a missing one does, and a deliberate change to the
// exports has to be made here too.
TEST(ComponentBundle, ExportsItsEightNamesOnly)
{
    const std::string binary = std::string(TALVO_AU_BUNDLE_DIR) + "/Contents/MacOS/Talvo Control AU";
    EXPECT_EQ(platform::test::DynamicExports(binary),
              (std::set<std::string>{"AUWrapperEntry", "AUWrapperVSTCallback", "gHostCanDos", "getBundleVendorString",
                                     "getBundleProductString", "getBundleVendorVersion", "MyAUPropertyStr",
                                     "AddNumToDictionary"}));
}

} // namespace
} // namespace autest
