// The wrapper as the core's VST 2 host: every request of the callback table,
// made by the test core as the core makes them.
#include "platform/system/HostClock.h"
#include "platform/vst2/VstOpcodes.h"
#include "wrappers/common/FourCharCode.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3wrapper::test;
using vst3test::HandlerCall;
using wrappers::MakeFourCC;

namespace {

class HostCallbackTest : public WrapperFixture {};

// Goes in the index of a vendor-specific request; the value then selects which request it is.
const VstInt32 kMrvx = VstInt32(MakeFourCC("mrvx"));

TEST_F(HostCallbackTest, FixedAnswers)
{
    // The instance is not used by name but has to stay alive: coreAsks speaks through the core
    // that it opened.
    auto instance = initialized();
    EXPECT_EQ(coreAsks(audioMasterVersion), 9216);
    EXPECT_EQ(coreAsks(audioMasterGetNumAutomatableParameters), 16384);
    EXPECT_EQ(coreAsks(audioMasterGetLanguage), 1);
    EXPECT_EQ(coreAsks(audioMasterVendorSpecific, kMrvx, VstIntPtr(MakeFourCC("VST3"))), 1);
    // Tag and value must both match: the known tag with another value answers 0, and so does
    // another tag with the known value.
    EXPECT_EQ(coreAsks(audioMasterVendorSpecific, kMrvx, VstIntPtr(MakeFourCC("abcd"))), 0);
    EXPECT_EQ(coreAsks(audioMasterVendorSpecific, VstInt32(MakeFourCC("xxxx")), VstIntPtr(MakeFourCC("VST3"))), 0);
    EXPECT_EQ(coreAsks(audioMasterGetTime, 0, 0xFFFF), 0);  // no process context yet
    EXPECT_EQ(coreAsks(audioMasterWantMidi), 0);
    // The questions are arrays because coreAsks takes a plain void pointer, to which a string
    // literal does not convert.
    char canDo[] = "sendVstMidiEventFlagIsRealtime";
    // Differs from the question above only in the lower-case r of "realtime", so the answer 0
    // shows that the comparison is case-sensitive.
    char otherCase[] = "sendVstMidiEventFlagIsrealtime";
    char timeInfo[] = "sendVstTimeInfo";
    char ioChanges[] = "acceptIOChanges";
    EXPECT_EQ(coreAsks(audioMasterCanDo, 0, 0, canDo), 1);
    EXPECT_EQ(coreAsks(audioMasterCanDo, 0, 0, otherCase), 0);
    EXPECT_EQ(coreAsks(audioMasterCanDo, 0, 0, timeInfo), 1);
    EXPECT_EQ(coreAsks(audioMasterCanDo, 0, 0, ioChanges), 1);
}

TEST_F(HostCallbackTest, DuringConstructionTheVst3QuestionIsAnsweredAndCanDoIsNot)
{
    // The core puts these questions while initialized() is creating it, so the test can only read
    // them back afterwards from the core's request record.
    auto instance = initialized();
    bool sawQuestion = false, sawCanDo = false;
    for (int32_t i = 0; i < core().requestCount.load(); ++i) {
        const auto& request = core().requests[i];
        // Requests made once the wrapper was known are left out. FixedAnswers covers that later
        // state, where the same canDo question gets 1 instead of 0.
        if (request.hadWrapper)
            continue;
        if (request.opcode == audioMasterVendorSpecific && request.index == kMrvx &&
            request.value == VstIntPtr(MakeFourCC("VST3"))) {
            sawQuestion = true;
            EXPECT_EQ(request.answer, 1);
        }
        if (request.opcode == audioMasterCanDo && std::string(request.text) == "sendVstMidiEventFlagIsRealtime") {
            sawCanDo = true;
            EXPECT_EQ(request.answer, 0);
        }
    }
    // Without these two checks the test would also pass if the core had asked nothing and the loop
    // had compared nothing.
    EXPECT_TRUE(sawQuestion);
    EXPECT_TRUE(sawCanDo);
}

// Edits reach the component handler at once; restart requests wait for the
// host's main thread outside its own calls, and go there together.
TEST_F(HostCallbackTest, EditsGoToTheComponentHandlerAndRestartsWaitForTheMainThread)
{
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    auto instance = initialized();
    EXPECT_EQ(coreAsks(audioMasterIOChanged), 0);
    EXPECT_EQ(coreAsks(audioMasterUpdateDisplay), 1);
    EXPECT_EQ(coreAsks(audioMasterBeginEdit, 3), 1);
    EXPECT_EQ(coreAsks(audioMasterAutomate, 3, 0, nullptr, 0.25f), 0);
    EXPECT_EQ(coreAsks(audioMasterEndEdit, 3), 1);
    const std::vector<HandlerCall> edits{
        {HandlerCall::kBeginEdit, 3}, {HandlerCall::kPerformEdit, 3, 0.25}, {HandlerCall::kEndEdit, 3}};
    // The whole call list is compared, so this also shows that the two restart requests made
    // before the edits have not gone out yet.
    EXPECT_EQ(instance->handler().calls(), edits);
    // (The core's own idle step runs on the main thread too.)
    const std::vector<HandlerCall> restart{{HandlerCall::kRestart, kLatencyChanged | kParamTitlesChanged}};
    mainThreadTick();
    // The two requests arrive as one call with their flags combined: audioMasterIOChanged gives
    // kLatencyChanged and audioMasterUpdateDisplay gives kParamTitlesChanged.
    EXPECT_EQ(instance->handler().callsOf(HandlerCall::kRestart), restart);
    mainThreadTick();
    EXPECT_EQ(instance->handler().callsOf(HandlerCall::kRestart), restart) << "told once";

    // Without a handler the edits answer 0 and a restart waits for one.
    EXPECT_EQ(instance->controller()->setComponentHandler(nullptr), Steinberg::kResultOk);
    EXPECT_EQ(coreAsks(audioMasterBeginEdit, 3), 0);
    EXPECT_EQ(coreAsks(audioMasterIOChanged), 0);
    // This tick runs while no handler is set, so the pending restart has to outlast it and reach
    // the handler given next.
    mainThreadTick();
    instance->useHandler(true);
    mainThreadTick();
    EXPECT_EQ(instance->handler().callsOf(HandlerCall::kRestart),
              (std::vector<HandlerCall>{{HandlerCall::kRestart, kLatencyChanged}}));
}

TEST_F(HostCallbackTest, APartChangeOfTheCoreIsToldToTheUnitHandlerOnce)
{
    auto instance = initialized();
    const VstIntPtr partChanged = VstIntPtr(MakeFourCC("NtPC"));
    // The request carries no part number, so the unit told is checked against the controller's own
    // selected unit. The answer is 0 even when the handler is told.
    EXPECT_EQ(coreAsks(audioMasterVendorSpecific, kMrvx, partChanged), 0);
    EXPECT_EQ(coreAsks(audioMasterVendorSpecific, kMrvx, partChanged), 0);  // the same part again
    const auto told = instance->handler().callsOf(HandlerCall::kUnitSelection);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].id, instance->units()->getSelectedUnit());

    // A handler without the unit-handler interface hears nothing.
    auto second = host->create(0);
    // This instance's core is now the one that coreAsks speaks for.
    second->initialize(host->context());
    second->useHandler(false);
    coreAsks(audioMasterVendorSpecific, kMrvx, partChanged);
    EXPECT_TRUE(second->handler().calls().empty());
}

TEST_F(HostCallbackTest, ProcessLevelFollowsTheProcessMode)
{
    auto instance = initialized();
    EXPECT_EQ(coreAsks(audioMasterGetCurrentProcessLevel), 0);
    // The value 7 is none of the three named modes and gives 0, the same answer as before the
    // first setup.
    const std::pair<int32, VstIntPtr> cases[] = {{kRealtime, 2}, {kPrefetch, 3}, {kOffline, 4}, {7, 0}};
    for (const auto& [mode, level] : cases) {
        instance->setup(mode, 64);
        EXPECT_EQ(coreAsks(audioMasterGetCurrentProcessLevel), level) << mode;
    }
}

TEST_F(HostCallbackTest, ProductStringIsTheHostNameCutAt64Bytes)
{
    const std::string longName(100, 'h');
    // Loaded explicitly, because initialized() would otherwise make a host with the default name.
    loadHost(longName);
    auto instance = initialized();
    char text[128];
    // The filler makes a write past the limit visible, and it leaves no chance zero byte to end
    // the string if the terminator were missing.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(coreAsks(audioMasterGetProductString, 0, 0, text), 1);
    // The 64 bytes include the terminator, so 63 of the 100 characters remain and text[63] is the
    // zero.
    EXPECT_EQ(std::string(text), std::string(63, 'h'));
    EXPECT_EQ(text[64], 'x');  // nothing written beyond 64 bytes
}

TEST_F(HostCallbackTest, WithoutAHostApplicationTheProductStringIsEmpty)
{
    loadHost();
    auto instance = host->create(0);
    // Called directly, because initialized() passes the host's context and this test needs none.
    ASSERT_EQ(instance->initialize(nullptr), kResultOk);
    // The old text shows that the empty string is really written: the request still answers 1, so
    // the buffer must not keep what it held.
    char text[64] = "stale";
    EXPECT_EQ(coreAsks(audioMasterGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "");
}

TEST_F(HostCallbackTest, OutputLatencyAndDirectory)
{
    auto instance = initialized();
    EXPECT_EQ(instance->latency()->setAudioPresentationLatencySamples(kOutput, 1, 480), kResultOk);
    // The input latency is refused, and the 99 must not replace the 480 that the core reads next.
    EXPECT_EQ(instance->latency()->setAudioPresentationLatencySamples(kInput, 0, 99), kNotImplemented);
    EXPECT_EQ(coreAsks(audioMasterGetOutputLatency), 480);
    // The answer is a pointer to text carried in the integer result, so it is checked for null
    // before it is read as a string.
    const auto* directory = reinterpret_cast<const char*>(coreAsks(audioMasterGetDirectory));
    ASSERT_NE(directory, nullptr);
    // The directory is a file URL: each space of the bundle name becomes %20, and a slash closes
    // the folder.
    EXPECT_EQ(std::string(directory),
              "file://" + std::string(vst3test::kVst3Folder) + "Talvo%20Control%20VST3.vst3/");
}

} // namespace
