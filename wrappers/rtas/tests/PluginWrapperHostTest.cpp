// The RTAS wrapper's VST 2 host of the core, on the test core installed at
// the core's fixed path (or on no core at all).
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/VstOpcodes.h"
#include "wrappers/rtas/PluginWrapperLite_RTAS.h"
#include "wrappers/rtas/testing/RtasInstall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::clock::kNsPerMs;

// Turns every callback into a line of text in one list, so a test can compare both the values and
// the order across different callbacks. Floats carry six decimals, as in "automate:0=1.000000".
struct Reports : CPluginWrapperCallback_RTAS {
    void IdlePump() override { calls.push_back("pump"); }
    void AutomateParameter(int32_t index, float value) override
    {
        calls.push_back("automate:" + std::to_string(index) + "=" + std::to_string(value));
    }
    void LatencyChanged(int32_t delay) override { calls.push_back("latency:" + std::to_string(delay)); }
    void EditParameter(int32_t index, int32_t begin) override
    {
        calls.push_back("edit:" + std::to_string(index) + "," + std::to_string(begin));
    }
    void ResizeView(int32_t width, int32_t height) override
    {
        calls.push_back("resize:" + std::to_string(width) + "x" + std::to_string(height));
    }
    void IdleTick() override { calls.push_back("tick"); }
    std::vector<std::string> calls;
};

// The values are exact in binary, so tests can compare them with ==. Parameter 1 is the one
// switch, and index 3 is the first one out of range.
RtasTestCoreConfig ThreeParameters()
{
    RtasTestCoreConfig config;
    config.names = {"Volume", "Mute", "Cutoff"};
    config.switches = {false, true, false};
    config.values = {0.5f, 1.0f, 0.25f};
    return config;
}

// The wrapper is declared last and therefore destroyed first, while the reports it calls back, the
// virtual clock and the file root still exist.
class WrapperHost : public ::testing::Test {
protected:
    // `bound`: Load's answer, 1 when the core's record was bound.
    void Bind(RtasTestCoreConfig config = ThreeParameters(), int32_t bound = 1)
    {
        // The core has to be installed and configured before Load, since the wrapper reads the
        // effect record then. The failed assertion below leaves only Bind, not the calling test.
        core = rtastest::InstallTestCore(std::move(config));
        ASSERT_NE(core, nullptr);
        wrapper.reset(NewPluginWrapperLite_RTAS());
        wrapper->SetCallback(&reports);
        ASSERT_EQ(wrapper->Load("STATIC LINKED."), bound);
    }
    // Calls the wrapper as the core would, with the callback and effect the core stored when it
    // was made. It needs a successful Bind first, because the callback stays null when the core
    // refuses.
    VstIntPtr Master(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0)
    {
        return core->host(core->effect, opcode, index, value, ptr, opt);
    }

    platform::test::TempRoot root;
    platform::clock::ScopedVirtual clock;
    RtasTestCoreState* core = nullptr;
    Reports reports;
    std::unique_ptr<CPluginWrapperLite_RTAS> wrapper;
};

// No core is installed below the temporary root, so Load finds nothing. The wrapper then reports
// two channels and leaves the audio buffers as they were.
TEST_F(WrapperHost, WithoutACoreLoadAnswersNothingBoundAndTheWrapperStaysUsable)
{
    wrapper.reset(NewPluginWrapperLite_RTAS());
    EXPECT_EQ(wrapper->Load("STATIC LINKED."), 0);
    EXPECT_EQ(wrapper->GetNumParams(), 0);
    int32_t channels = 0;
    wrapper->GetChannelCount(&channels);
    EXPECT_EQ(channels, 2);
    wrapper->SetBlockSize(64);
    std::vector<float> left(64, 0.5f), right(64, -0.5f);
    float* buffers[2] = {left.data(), right.data()};
    wrapper->Process(buffers, 64, nullptr);
    EXPECT_EQ(left, std::vector<float>(64, 0.5f));
    EXPECT_EQ(right, std::vector<float>(64, -0.5f));
    EXPECT_EQ(wrapper->Resume(), 0);
    int32_t size = -1;
    EXPECT_EQ(wrapper->GetChunkSize(&size), 0);
    EXPECT_EQ(wrapper->GetChunk(left.data(), 64, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(wrapper->GetInitialDelay(), 0);
    // Events wait in the fill block, at most one block's worth.
    for (int i = 0; i < 1100; ++i)
        wrapper->QueueMidiEvent(0x90, 60, 100, 0, 0);
    EXPECT_EQ(wrapper->QueuedEvents(), 1024);
}

TEST_F(WrapperHost, BindsTheCoreAsItsRtasHostWithVariantOne)
{
    Bind();
    EXPECT_EQ(core->variant, 1);
    EXPECT_EQ(core->vendor, "Quillon/Brosk Digital GmbH");
    EXPECT_EQ(core->product, "RTAS Wrapper");
    // The wrapper stores itself in the record's resvd1.
    EXPECT_EQ(reinterpret_cast<CPluginWrapperLite_RTAS*>(core->effect->resvd1), wrapper.get());
    // Loading asks for the host version and then sends opcodes 0 and 2, open and set program.
    // Neither a sample rate nor a block size reaches the core at this point.
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"version", "d0", "d2"}));
    EXPECT_EQ(wrapper->GetNumParams(), 3);
    int32_t channels = 0;
    wrapper->GetChannelCount(&channels);
    EXPECT_EQ(channels, 6);
    EXPECT_EQ(wrapper->IsParameterSwitch(1), 1);
    EXPECT_EQ(wrapper->IsParameterSwitch(0), 0);
    EXPECT_EQ(wrapper->IsParameterSwitch(3), 0);
    char name[64];
    wrapper->GetParameterName(2, name);
    EXPECT_STREQ(name, "Cutoff");
    // An index out of range must clear the text; otherwise the "Cutoff" of the call before would
    // remain.
    wrapper->GetParameterName(7, name);
    EXPECT_STREQ(name, "");

    EXPECT_EQ(wrapper->Unload(), 1);
    // The core's state can still be read after Unload because InstallTestCore loaded the same file
    // itself and keeps that handle open.
    EXPECT_EQ(core->Calls().back(), "d1");
    EXPECT_EQ(wrapper->GetNumParams(), 0);
}

TEST_F(WrapperHost, ARecordWithoutTheMagicOrNoRecordBindsNothing)
{
    for (bool refuse : {false, true}) {
        RtasTestCoreConfig config = ThreeParameters();
        // The first round hands over a record with a wrong magic, the second no record at all.
        config.badMagic = !refuse;
        config.refuse = refuse;
        Bind(config, /*bound=*/0);
        EXPECT_EQ(wrapper->GetNumParams(), 0) << refuse;
        // The log ends with the version query: a record that was not bound is neither opened nor
        // closed.
        EXPECT_EQ(core->Calls(), (std::vector<std::string>{"version"}));
    }
}

TEST_F(WrapperHost, SampleRatesOutsideTheRangeBecome44100)
{
    Bind();
    // Both limits, 15000 and 200000, belong to the range. NaN is listed because it fails every
    // comparison, so a test written as "below or above" would let it through.
    const std::pair<float, int> cases[] = {{12000, 44100}, {250000, 44100}, {15000, 15000}, {200000, 200000},
                                           {std::numeric_limits<float>::quiet_NaN(), 44100}};
    for (auto [rate, stored] : cases) {
        core->ClearCalls();
        wrapper->SetSampleRate(rate);
        // The corrected rate has to show in three places: what the core is told, what the host
        // callback answers and what the time info holds.
        EXPECT_EQ(core->Calls(), (std::vector<std::string>{"d10:" + std::to_string(stored)})) << rate;
        EXPECT_EQ(Master(audioMasterGetSampleRate), stored);
        EXPECT_EQ(wrapper->GetTimeInfo()->sampleRate, stored);
    }
}

TEST_F(WrapperHost, EventsBeyondABlockAreDroppedAndTheDeliveredBlockEmptiesAfterProcess)
{
    Bind();
    wrapper->SetBlockSize(32);
    std::vector<float> buffer(6 * 32, 0.0f);
    float* buffers[6];
    for (int c = 0; c < 6; ++c)
        buffers[c] = buffer.data() + 32 * c;
    // One event more than the 1024 a block holds. The remainders keep notes below 128 and offsets
    // inside the 32 frames.
    for (int i = 0; i < 1025; ++i)
        wrapper->QueueMidiEvent(0x90, uint8_t(i % 128), 100, 0, i % 32);
    uint8_t dump[] = {0xF0, 0x01, 0xF7};
    wrapper->QueueSysexEvent(dump, 3); // the block is full: dropped as well
    core->ClearCalls();
    wrapper->Process(buffers, 32, nullptr);
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"d25", "replacing"}));
    // Output 2 is the first one past the two audio outputs, so it carries the core's event count.
    EXPECT_EQ(buffers[2][0], 1024.0f) << "the core saw 1024 events";
    EXPECT_EQ(wrapper->QueuedEvents(), 0);

    // Both blocks come round again empty; a SysEx event keeps the caller's bytes.
    wrapper->QueueMidiEvent(0x80, 61, 0, 0, 5);
    wrapper->QueueSysexEvent(dump, 3);
    wrapper->Process(buffers, 32, nullptr);
    // One MIDI event and one SysEx event make 2, which also shows that nothing of the 1024 was
    // delivered again.
    EXPECT_EQ(buffers[2][0], 2.0f);
    {
        // Held in a scope of its own: the Process calls below make the core take this mutex on the
        // same thread, which would deadlock.
        std::lock_guard hold(core->lock);
        ASSERT_EQ(core->sysexData.size(), 1u);
        EXPECT_EQ(core->sysexData[0], std::string("\xF0\x01\xF7", 3));
    }
    core->ClearCalls();
    // Two calls, because the wrapper alternates between two event blocks and both must be empty.
    // With nothing queued it sends no event call at all.
    wrapper->Process(buffers, 32, nullptr);
    wrapper->Process(buffers, 32, nullptr);
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"replacing", "replacing"}));
    EXPECT_EQ(buffers[2][0], 0.0f);
}

TEST_F(WrapperHost, TheBlockTimeFillsTheTimeInfoAndATransportChangeShowsForOneCall)
{
    Bind();
    wrapper->SetSampleRate(48000);
    wrapper->SetBlockSize(16);
    std::vector<float> buffer(6 * 16, 0.0f);
    float* buffers[6];
    for (int c = 0; c < 6; ++c)
        buffers[c] = buffer.data() + 16 * c;
    auto flagsAfter = [&](int playing) {
        // The figures agree with each other: 8.5 quarter notes at 90 beats per minute last 5.667
        // seconds, which is 272000 samples at 48000 Hz.
        SBlockTime time{90.0, playing, 8.5, 3, 8, 272000};
        wrapper->Process(buffers, 16, &time);
        std::lock_guard hold(core->lock);
        return core->time.flags;
    };
    const VstInt32 base = kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid;
    // A new wrapper counts as stopped, so a first block that is stopped shows no change. After
    // that the changed flag appears in the one block where playing differs from the block before,
    // on starting and on stopping.
    EXPECT_EQ(flagsAfter(0), base);
    EXPECT_EQ(flagsAfter(1), base | kVstTransportChanged | kVstTransportPlaying);
    EXPECT_EQ(flagsAfter(1), base | kVstTransportPlaying);
    EXPECT_EQ(flagsAfter(0), base | kVstTransportChanged);
    EXPECT_EQ(flagsAfter(0), base);
    // Locked after the last flagsAfter call, because that lambda takes the same mutex.
    std::lock_guard hold(core->lock);
    EXPECT_EQ(core->time.tempo, 90.0);
    EXPECT_EQ(core->time.ppqPos, 8.5);
    EXPECT_EQ(core->time.samplePos, 272000.0);
    EXPECT_EQ(core->time.sampleRate, 48000.0);
    EXPECT_EQ(core->time.timeSigNumerator, 3);
    EXPECT_EQ(core->time.timeSigDenominator, 8);
}

TEST_F(WrapperHost, AutomationInRangeIsForwardedAndOutOfRangeLocksTheParameter)
{
    Bind();
    EXPECT_EQ(Master(audioMasterAutomate, 0, 0, nullptr, 1.0f), 0);
    EXPECT_EQ(reports.calls, (std::vector<std::string>{"automate:0=1.000000"}));
    Master(audioMasterAutomate, 3, 0, nullptr, 0.5f); // beyond the parameters: ignored

    // One bad value for each parameter, so that every one of them proves the lock by itself: too
    // high, too low and NaN.
    const float outside[] = {1.5f, -0.1f, std::numeric_limits<float>::quiet_NaN()};
    for (int index = 0; index < 3; ++index) {
        Master(audioMasterAutomate, index, 0, nullptr, outside[index]);
        core->ClearCalls();
        // 0.125 differs from all three initial values, so an unlocked parameter would be read and
        // then set. The empty log shows that a locked one is not even read.
        wrapper->SetParameter(index, 0.125f);
        EXPECT_TRUE(core->Calls().empty()) << "parameter " << index << " is locked";
    }
    // The one report is the 1.0 from the start: values out of range lock the parameter without
    // being forwarded.
    EXPECT_EQ(reports.calls.size(), 1u);
}

TEST_F(WrapperHost, SetParameterSendsOnlyAValueTheCoreDoesNotHold)
{
    Bind();
    // The core already holds 0.5, so the wrapper reads the value and stops there. With 0.75 the
    // read is followed by a set.
    wrapper->SetParameter(0, 0.5f);
    EXPECT_EQ(core->Calls().back(), "get:0");
    wrapper->SetParameter(0, 0.75f);
    EXPECT_EQ(core->Calls().back(), "set:0");
    EXPECT_EQ(core->values[0].load(), 0.75f);
    core->ClearCalls();
    wrapper->SetParameter(-1, 0.2f);
    wrapper->SetParameter(3, 0.2f);
    EXPECT_TRUE(core->Calls().empty());
}

TEST_F(WrapperHost, CanDoAnswersFromTheTableOnly)
{
    Bind();
    // Names must match exactly, including case: "sendvstevents" gets 0 although "sendVstEvents"
    // gets 1.
    const std::pair<const char*, VstIntPtr> cases[] = {
        {"sendVstEvents", 1}, {"receiveVstEvents", 0}, {"acceptIOChanges", 1}, {"sizeWindow", 1},
        {"supplyIdle", 1},    {"asyncProcessing", 0},  {"end", 0},             {"sendvstevents", 0},
        {"unknown", 0},
    };
    for (auto [name, answer] : cases)
        EXPECT_EQ(Master(audioMasterCanDo, 0, 0, const_cast<char*>(name)), answer) << name;
}

TEST_F(WrapperHost, AudioMasterAnswersWithAndWithoutAWrapper)
{
    Bind();
    // A block size of 0 makes the size query in the table answer 1024.
    wrapper->SetBlockSize(0);
    char text[65] = {};
    struct Case {
        VstInt32 opcode;
        VstIntPtr withWrapper, without;
    };
    const Case cases[] = {
        {audioMasterVersion, 2200, 2200},
        {audioMasterCurrentId, CCONST('n', 'u', 'l', 'l'), CCONST('n', 'u', 'l', 'l')},
        {audioMasterTempoAt, 1200000, 1200000},
        {audioMasterNeedIdle, 1, 1},
        {audioMasterGetSampleRate, 44100, 44100},
        {audioMasterGetBlockSize, 1024, 1024},
        {audioMasterGetVendorString, 1, 1},
        {audioMasterGetProductString, 1, 1},
        {audioMasterGetDirectory, 0, 0},
        {audioMasterBeginEdit, 1, 0},
        {audioMasterEndEdit, 1, 0},
        {audioMasterWantMidi, 0, 0},
        {audioMasterGetCurrentProcessLevel, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Master(c.opcode, 1, 0, text), c.withWrapper) << c.opcode;
        // The same opcode without an effect, and so without a wrapper. Only the two edit calls
        // answer differently, because they need somebody to report to.
        EXPECT_EQ(core->host(nullptr, c.opcode, 1, 0, text, 0), c.without) << c.opcode;
    }
    EXPECT_EQ(Master(audioMasterSizeWindow, 640, 480), 1);
    EXPECT_EQ(Master(audioMasterIOChanged), 0);
    // Each edit call reports 1 for begin or 0 for end and then pumps idle once. The calls without
    // an effect left no entry, and the latency is the test core's initial delay of 0.
    EXPECT_EQ(reports.calls, (std::vector<std::string>{"edit:1,1", "pump", "edit:1,0", "pump", "resize:640x480",
                                                       "latency:0"}));
    EXPECT_EQ(Master(audioMasterBeginEdit, 3), 0) << "beyond the parameters";
    EXPECT_EQ(Master(audioMasterGetTime), reinterpret_cast<VstIntPtr>(wrapper->GetTimeInfo()));
    EXPECT_EQ(core->host(nullptr, audioMasterGetTime, 0, 0, nullptr, 0), 0);

    wrapper->SetBlockSize(256);
    wrapper->SetSampleRate(96000);
    EXPECT_EQ(Master(audioMasterGetBlockSize), 256);
    EXPECT_EQ(Master(audioMasterGetSampleRate), 96000);
    // The fraction is dropped before scaling by 10000: 120.7 becomes 120 and answers 1200000, not
    // 1207000, and 99.9 answers 990000.
    wrapper->GetTimeInfo()->tempo = 120.7;
    EXPECT_EQ(Master(audioMasterTempoAt), 1200000) << "truncated";
    wrapper->GetTimeInfo()->tempo = 99.9;
    EXPECT_EQ(Master(audioMasterTempoAt), 990000);
}

TEST_F(WrapperHost, TheIdleTimerTicksEvery30msAndAnIdleCallNeverReentersIdle)
{
    Bind();
    core->ClearCalls();
    // The clock is virtual, so 29 ms must leave the 30 ms timer silent and one more must fire it
    // once.
    platform::clock::Advance(29 * kNsPerMs);
    (void)RunCurrentEventLoop(kEventDurationNoWait); // runs for the time: timed out is its usual answer
    EXPECT_TRUE(core->Calls().empty());
    platform::clock::Advance(1 * kNsPerMs);
    (void)RunCurrentEventLoop(kEventDurationNoWait); // runs for the time: timed out is its usual answer
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"d53"}));
    EXPECT_EQ(reports.calls, (std::vector<std::string>{"tick"}));
    platform::clock::Advance(30 * kNsPerMs);
    (void)RunCurrentEventLoop(kEventDurationNoWait); // runs for the time: timed out is its usual answer
    EXPECT_EQ(core->Calls().size(), 2u);

    core->ClearCalls();
    reports.calls.clear();
    // An idle request from the core idles it once and pumps the host, but reports no tick, unlike
    // the timer. A single d53 shows that the call did not nest.
    EXPECT_EQ(Master(audioMasterIdle), 0);
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"d53"}));
    EXPECT_EQ(reports.calls, (std::vector<std::string>{"pump"}));
}

TEST_F(WrapperHost, TheAccumulatingPathProcessesIntoScratchAndCopiesBack)
{
    RtasTestCoreConfig config = ThreeParameters();
    config.canReplace = false;
    config.gain = 2.0f;
    Bind(config);
    wrapper->SetBlockSize(8);
    // The channels are twice the block size, so the longer render further down still has valid
    // memory behind it.
    std::vector<std::vector<float>> channels(6, std::vector<float>(16, 0.25f));
    float* buffers[6];
    for (int c = 0; c < 6; ++c)
        buffers[c] = channels[size_t(c)].data();
    wrapper->Process(buffers, 8, nullptr);
    EXPECT_EQ(core->Calls().back(), "process");
    // 0.25 times the gain of 2. Had the core added straight into this buffer, the result would be
    // 0.75.
    EXPECT_EQ(channels[0][0], 0.5f) << "the core's output replaced the buffer";
    // Channel 3 carries the event count, 0 here, so its old 0.25 must be gone as well.
    EXPECT_EQ(channels[3][7], 0.0f);
    // A render longer than the scratch buffers is not processed.
    core->ClearCalls();
    wrapper->Process(buffers, 16, nullptr);
    EXPECT_TRUE(core->Calls().empty());
    // 16 frames exceed the block size of 8: the core is not called and the buffer keeps its input.
    EXPECT_EQ(channels[0][15], 0.25f);
}

} // namespace
