// The RTAS effect process through the test host: controls, rendering with
// bypass, MIDI and transport, block-size changes, chunks and the editor's
// view port, on the test core or without a core.
#include "platform/system/Log.h"
#include "platform/system/testing/GeneratedSequences.h"
#include "platform/vst2/VstOpcodes.h"
#include "wrappers/common/testing/HostMidiRule.h"
#include "wrappers/rtas/tests/RtasFixture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Process = RtasFixture;
using rtastest::CTestHostMidi;
using wrappers::test::RuleEvent;

// The core's events of its last effProcessEvents, as the rule reads them.
std::vector<RuleEvent> CoreMidi(RtasTestCoreState& core)
{
    std::lock_guard hold(core.lock);
    std::vector<RuleEvent> events;
    for (const VstMidiEvent& e : core.midi)
        events.push_back({{uint8_t(e.midiData[0]), uint8_t(e.midiData[1]), uint8_t(e.midiData[2])}, e.deltaFrames});
    return events;
}

size_t CountOf(const std::vector<std::string>& calls, const std::string& name)
{
    return size_t(std::count(calls.begin(), calls.end(), name));
}

int32_t ControlValue(double x)
{
    return int32_t(std::nearbyint(x * 4294967295.0 - 2147483648.0));
}

TEST_F(Process, TheCoreParametersBecomeControlsAfterTheMasterBypass)
{
    Start(FiveParameters());
    const int32_t process = host->CreateProcess(0);
    ASSERT_EQ(host->ControlCount(process), 6);
    const SRtasControlInfo bypass = host->ControlInfo(process, 1);
    EXPECT_EQ(bypass.id, RtasCode("bypa"));
    EXPECT_STREQ(bypass.name, "Master Bypass\nMstr Byp\nMBYP");
    EXPECT_EQ(bypass.kind, kRtasControlOnOff);
    EXPECT_EQ(host->Control(process, 1), INT32_MIN);
    EXPECT_EQ(host->IO(process).masterBypass, 1);

    const SRtasControlInfo cutoff = host->ControlInfo(process, 6);
    EXPECT_EQ(cutoff.id, RtasCode("qlon") + 4);
    EXPECT_STREQ(cutoff.name, "4: Cutoff\nCutof\nCut");
    EXPECT_EQ(cutoff.kind, kRtasControlContinuous);
    EXPECT_EQ(cutoff.step, 0.01);
    EXPECT_TRUE(cutoff.automatable);
    EXPECT_EQ(host->Control(process, 6), ControlValue(0.25));

    const SRtasControlInfo mute = host->ControlInfo(process, 3);
    EXPECT_EQ(mute.kind, kRtasControlOnOff);
    EXPECT_EQ(host->Control(process, 3), INT32_MIN) << "0.7 truncates to off";

    // Value texts: the core's own within 0.005 of its value, else a percentage.
    EXPECT_EQ(host->ValueString(process, 6, ControlValue(0.25)), "quarter");
    EXPECT_EQ(host->ValueString(process, 6, ControlValue(0.253)), "quarter");
    EXPECT_EQ(host->ValueString(process, 6, ControlValue(0.5)), "50%");
    EXPECT_EQ(host->ValueString(process, 5, ControlValue(0.004)), "0%") << "the core holds 0.01";
    EXPECT_EQ(host->ValueString(process, 6, ControlValue(0.25), 4), "qua");
}

TEST_F(Process, ControlChangesReachTheCoreAndAutomationReachesTheControls)
{
    Start(FiveParameters());
    const int32_t process = Running();
    core->ClearCalls();
    ASSERT_EQ(host->SetControl(process, 6, ControlValue(0.75)), kRtasNoErr);
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"get:4", "set:4"}));
    EXPECT_NEAR(core->values[4].load(), 0.75f, 1e-6);
    host->SetControl(process, 3, INT32_MAX);
    EXPECT_EQ(core->values[1].load(), 1.0f);

    // The core automates: the control follows, and the core is not asked again.
    host->controlChanges.clear();
    core->host(core->effect, audioMasterAutomate, 2, 0, nullptr, 1.0f);
    ASSERT_EQ(host->controlChanges.size(), 1u);
    EXPECT_EQ(host->controlChanges[0].index, 4);
    EXPECT_EQ(host->controlChanges[0].value, INT32_MAX);
    core->host(core->effect, audioMasterBeginEdit, 2, 0, nullptr, 0.0f);
    core->host(core->effect, audioMasterEndEdit, 2, 0, nullptr, 0.0f);
    ASSERT_EQ(host->touches.size(), 2u);
    EXPECT_EQ(host->touches[0].index, 4);
    EXPECT_EQ(host->touches[0].value, 1);
    EXPECT_EQ(host->touches[1].value, 0);

    // A value outside 0..1 locks the parameter for good.
    core->host(core->effect, audioMasterAutomate, 0, 0, nullptr, std::numeric_limits<float>::quiet_NaN());
    core->ClearCalls();
    host->SetControl(process, 2, ControlValue(0.1));
    EXPECT_TRUE(core->Calls().empty());
}

TEST_F(Process, RenderingIsSilentUntilTheIdleTickThenBypassPassesTheInput)
{
    RtasTestCoreConfig config = FiveParameters();
    config.initialDelay = 1234;
    Start(config);
    const int32_t process = host->CreateProcess(0, 44100.0, 64);
    host->SetOutputFill(9.0f);
    host->Input(process, 0).assign(8192, 0.5f);
    host->Input(process, 1).assign(8192, -0.5f);
    host->Render(process, 64);
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(host->Output(process, c)[63], 0.0f) << c;
    host->Tick(0.02);
    host->Render(process, 64);
    EXPECT_EQ(host->Output(process, 0)[0], 0.0f) << "still waiting for the tick";
    host->Tick(0.01);
    host->Render(process, 64);
    EXPECT_EQ(host->Output(process, 0)[0], 0.25f);
    EXPECT_EQ(host->Output(process, 1)[63], -0.25f);

    ASSERT_EQ(host->SetControl(process, 1, INT32_MAX), kRtasNoErr);
    EXPECT_EQ(core->Calls().back(), "d12:0");
    host->Render(process, 64);
    EXPECT_EQ(host->Output(process, 0)[0], 0.5f) << "dry input";
    EXPECT_EQ(host->Output(process, 1)[0], -0.5f);
    EXPECT_EQ(host->Output(process, 2)[0], 0.0f) << "the stems silent (they kept the host's old samples before)";

    EXPECT_EQ(host->Latency(process), 1234);
    // The core reports an I/O change: bypass goes off and the core runs again.
    core->host(core->effect, audioMasterIOChanged, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(host->Control(process, 1), INT32_MIN);
    host->Render(process, 64);
    EXPECT_EQ(host->Output(process, 0)[0], 0.25f);
}

TEST_F(Process, ABlockSizeChangeRepeatsTheSilentGapAndTheReinitialisation)
{
    Start(FiveParameters());
    const int32_t process = Running(64);
    host->Input(process, 0).assign(8192, 1.0f);
    host->Render(process, 64);
    EXPECT_EQ(host->Output(process, 0)[0], 0.5f);
    core->ClearCalls();
    host->SetBlockSize(process, 128);
    host->Render(process, 128);
    EXPECT_EQ(host->Output(process, 0)[0], 0.0f);
    EXPECT_TRUE(core->Calls().empty());
    host->Tick(0.03);
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"d53", "d12:0", "d11:128", "d12:1", "d12:0", "d12:1"}));
    host->Render(process, 128);
    EXPECT_EQ(host->Output(process, 0)[127], 0.5f);
}

// The core's values changed as a whole, and the core tells it with
// audioMasterUpdateDisplay at its idle: the controls take them, those that
// changed reported to the host once, none touched (a restore is no user's
// edit); a second update reports nothing.
TEST_F(Process, TheCoresValuesAfterARestoreReachTheControlsAtItsDisplayUpdate)
{
    Start(FiveParameters());
    const int32_t process = Running();
    const std::vector<float> before = {core->values[0].load(), core->values[1].load(), core->values[2].load(),
                                       core->values[3].load(), core->values[4].load()};
    const std::vector<float> restored = {0.75f, before[1], 1.0f, before[3], 0.875f};
    for (size_t i : {0u, 2u, 4u})
        ASSERT_NE(restored[i], before[i]);
    for (size_t i = 0; i < restored.size(); ++i)
        core->values[i].store(restored[i]);
    host->controlChanges.clear();
    host->touches.clear();

    EXPECT_EQ(core->host(core->effect, audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f), 1);
    for (int32_t i = 0; i < 5; ++i) {
        const int32_t control = host->Control(process, i + 2);
        if (i == 1)
            EXPECT_EQ(control, INT32_MIN) << "the switch at 0.7 stays off";
        else
            EXPECT_EQ(control, ControlValue(restored[size_t(i)])) << "parameter " << i;
    }
    std::vector<int32_t> reported;
    for (const auto& change : host->controlChanges)
        reported.push_back(change.index);
    EXPECT_EQ(reported, (std::vector<int32_t>{2, 4, 6})) << "only the controls whose value changed";
    EXPECT_TRUE(host->touches.empty()) << "no edit gesture";

    host->controlChanges.clear();
    core->host(core->effect, audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
    EXPECT_TRUE(host->controlChanges.empty());
}

// A state the host loads ('All ' SetChunk), on its main thread and on
// another of its threads: the core holds the loaded values when its call
// returns, and the controls the host reads hold them too, on that thread,
// as soon as the host's call returns. Only the controls whose value changed
// are reported, none is touched (a restore is no user's edit), and nothing
// of the controls' change goes back to the core, which holds the values
// (0.001 would come back from its control's 32-bit value as another float).
// The core's display update at its next idle then finds nothing to change.
// Before, the controls took the loaded values only at that display update.
TEST_F(Process, ALoadedStateIsInTheControlsWhenTheHostsSetChunkReturns)
{
    Start(FiveParametersInTheChunk());
    const int32_t process = Running();
    const OSType all = RtasCode("All ");
    // Volume, Mute (a switch), Pan (the same before and after), Drive, Cutoff.
    const std::vector<float> saved = {0.75f, 1.0f, 0.5f, 0.001f, 0.875f};
    const std::vector<float> before = {0.25f, 0.0f, 0.5f, 0.5f, 0.125f};
    const auto controlOf = [](size_t i, float x) {
        return i == 1 ? (x != 0.0f ? INT32_MAX : INT32_MIN) : ControlValue(x);
    };
    for (const bool onMainThread : {true, false}) {
        SCOPED_TRACE(onMainThread ? "loaded on the host's main thread" : "loaded on another thread");
        for (size_t i = 0; i < saved.size(); ++i)
            core->values[i].store(saved[i]);
        const std::vector<uint8_t> state = host->GetChunk(process, all);
        ASSERT_FALSE(state.empty());
        for (size_t i = 0; i < before.size(); ++i)
            ASSERT_EQ(host->SetControl(process, int32_t(i) + 2, controlOf(i, before[i])), kRtasNoErr);
        host->controlChanges.clear();
        host->touches.clear();
        core->ClearCalls();

        ComponentResult status = -1;
        std::vector<int32_t> readBack;
        const auto loadAndReadBack = [&] {
            status = host->SetChunk(process, all, state);
            for (int32_t i = 0; i < 5; ++i)
                readBack.push_back(host->Control(process, i + 2));
        };
        if (onMainThread)
            loadAndReadBack();
        else
            std::thread(loadAndReadBack).join();
        ASSERT_EQ(status, kRtasNoErr);
        for (size_t i = 0; i < saved.size(); ++i) {
            EXPECT_EQ(readBack[i], controlOf(i, saved[i])) << "control " << i + 2 << " when SetChunk returns";
            EXPECT_EQ(core->values[i].load(), saved[i]) << "parameter " << i << " as loaded";
        }
        std::vector<int32_t> reported;
        for (const auto& change : host->controlChanges)
            reported.push_back(change.index);
        EXPECT_EQ(reported, (std::vector<int32_t>{2, 3, 5, 6})) << "only the controls whose value changed";
        EXPECT_TRUE(host->touches.empty()) << "no edit gesture";
        for (const std::string& call : core->Calls())
            EXPECT_NE(call.rfind("set:", 0), 0u) << "the core holds the values: " << call;

        host->controlChanges.clear();
        core->ClearCalls();
        core->host(core->effect, audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
        EXPECT_TRUE(host->controlChanges.empty()) << "the display update finds nothing to change";
        for (const std::string& call : core->Calls())
            EXPECT_NE(call.rfind("set:", 0), 0u) << call;
    }
}

// A control the host moves on another of its threads while SetChunk brings
// the controls to the loaded values, between the core's value read for that
// control and the control set to it (the loading thread stopped inside the
// core's read, where the real core's gate passes its host-read point): the
// host's change reaches the core, and the control ends with it too, not set
// back to the value read before. When SetChunk returns every control holds
// what the core holds, and the display update finds nothing to change.
TEST_F(Process, AControlTheHostMovesWhileSetChunkSetsTheControlsIsNotSetBack)
{
    Start(FiveParametersInTheChunk());
    const int32_t process = Running();
    const OSType all = RtasCode("All ");
    const std::vector<float> saved = {0.75f, 1.0f, 0.5f, 0.001f, 0.875f};
    for (size_t i = 0; i < saved.size(); ++i)
        core->values[i].store(saved[i]);
    const std::vector<uint8_t> state = host->GetChunk(process, all);
    ASSERT_FALSE(state.empty());
    for (size_t i = 0; i < saved.size(); ++i)
        ASSERT_EQ(host->SetControl(process, int32_t(i) + 2, i == 1 ? INT32_MIN : ControlValue(0.25)), kRtasNoErr);
    const int32_t moved = ControlValue(0.125);

    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false, go = false;
    std::thread::id loading;
    core->onRead = [&](int32_t index) {
        if (index != 0)
            return;
        std::unique_lock<std::mutex> hold(lock);
        if (stopped || std::this_thread::get_id() != loading)
            return;
        stopped = true;
        changed.notify_all();
        changed.wait(hold, [&] { return go; });
    };
    std::thread loader([&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            loading = std::this_thread::get_id();
        }
        host->SetChunk(process, all, state);
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return stopped; });
    }
    std::thread([&] { host->SetControl(process, 2, moved); }).join();
    {
        std::lock_guard<std::mutex> hold(lock);
        go = true;
    }
    changed.notify_all();
    loader.join();
    core->onRead = nullptr;

    EXPECT_NEAR(core->values[0].load(), 0.125f, 1e-6f) << "the host's change reached the core";
    EXPECT_EQ(host->Control(process, 2), moved) << "and stays in its control";
    EXPECT_EQ(host->Control(process, 3), INT32_MAX);
    for (size_t i = 2; i < saved.size(); ++i)
        EXPECT_EQ(host->Control(process, int32_t(i) + 2), ControlValue(saved[i])) << "control " << i + 2;
    host->controlChanges.clear();
    core->host(core->effect, audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
    EXPECT_TRUE(host->controlChanges.empty()) << "the display update finds nothing to change";
}

TEST_F(Process, HostMidiPacketsReachTheCoreWithTheirTimeStamps)
{
    Start(FiveParameters());
    const int32_t process = Running();
    host->Midi().SetInput({rtastest::CTestHostMidi::Packet(3, 0x90, 60, 100),
                           rtastest::CTestHostMidi::Packet(40, 0x80, 60, 0)});
    host->Render(process, 64);
    host->Midi().ClearInput();
    EXPECT_EQ(host->Output(process, 2)[0], 2.0f) << "the core saw two events with this block";
    std::lock_guard hold(core->lock);
    ASSERT_EQ(core->midi.size(), 2u);
    EXPECT_EQ(core->midi[0].deltaFrames, 3);
    EXPECT_EQ(uint8_t(core->midi[0].midiData[0]), 0x90);
    EXPECT_EQ(core->midi[0].midiData[1], 60);
    EXPECT_EQ(core->midi[0].midiData[2], 100);
    EXPECT_EQ(core->midi[1].deltaFrames, 40);
    EXPECT_EQ(uint8_t(core->midi[1].midiData[0]), 0x80);
    EXPECT_EQ(core->midi[0].byteSize, int32_t(sizeof(VstMidiEvent)));
}

// A note held when the master bypass goes on is ended: its end reaches the
// core before the core is suspended. The host's notes while bypassed (more
// than a block holds) reach the core never: when bypass goes off, the next
// block brings the core only its own events. Before, nothing ended the held
// note, and the first block after bypass brought the core the first 1,024
// events played while bypassed, all at once.
TEST_F(Process, NotesPlayedWhileBypassedNeverReachTheCoreAndBypassEndsTheSoundingOnes)
{
    Start(FiveParameters());
    const int32_t process = Running();
    host->Midi().SetInput({CTestHostMidi::Packet(3, 0x90, 60, 100), CTestHostMidi::Packet(9, 0xB1, 64, 127)});
    host->Render(process, 64);
    host->Midi().ClearInput();
    core->ClearCalls();
    ASSERT_EQ(host->SetControl(process, 1, INT32_MAX), kRtasNoErr);
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"d25", "d12:0"})) << "the ends, then the suspend";
    EXPECT_EQ(CoreMidi(*core), (std::vector<RuleEvent>{{{0x80, 60, 64}, 0}, {{0xB1, 64, 0}, 0}}));

    for (int block = 0; block < 3; ++block) {
        std::vector<SHostMidiPacket> packets;
        for (int i = 0; i < 400; ++i)
            packets.push_back(CTestHostMidi::Packet(i % 64, uint8_t(i % 2 ? 0x80 : 0x90), uint8_t(62 + i % 5), 90));
        host->Midi().SetInput(packets);
        host->Render(process, 64);
    }
    core->ClearCalls();
    ASSERT_EQ(host->SetControl(process, 1, INT32_MIN), kRtasNoErr);
    host->Midi().SetInput({CTestHostMidi::Packet(7, 0x90, 64, 80)});
    host->Render(process, 64);
    host->Midi().ClearInput();
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"d12:1", "d25", "replacing"}));
    EXPECT_EQ(CoreMidi(*core), (std::vector<RuleEvent>{{{0x90, 64, 80}, 7}})) << "only the block's own note";
    EXPECT_EQ(host->Output(process, 2)[0], 1.0f);
}

// A note ended in a block of the gap after the host changed its block size
// (the core waits for the idle tick's re-initialisation, the block is
// silent and its MIDI dropped) is ended all the same: the first block the
// core renders again begins with its end. What the gap started never
// sounds. Before, the gap's MIDI was never queued and the note kept
// sounding.
TEST_F(Process, ANoteEndedWhileTheBlockSizeChangesIsEnded)
{
    Start(FiveParameters());
    const int32_t process = Running(64);
    host->Midi().SetInput({CTestHostMidi::Packet(3, 0x90, 60, 100)});
    host->Render(process, 64);
    host->SetBlockSize(process, 128);
    host->SetOutputFill(9.0f);
    core->ClearCalls();
    host->Midi().SetInput({CTestHostMidi::Packet(10, 0x80, 60, 0), CTestHostMidi::Packet(20, 0x90, 61, 100)});
    host->Render(process, 128);
    host->Midi().ClearInput();
    EXPECT_TRUE(core->Calls().empty()) << "the gap's block reaches the core in no way";
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(host->Output(process, c)[127], 0.0f) << c;
    host->Tick(0.03);
    core->ClearCalls();
    host->Render(process, 128);
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"d25", "replacing"}));
    EXPECT_EQ(CoreMidi(*core), (std::vector<RuleEvent>{{{0x80, 60, 64}, 0}}));
}

// The master bypass switched on another of the host's threads while the
// core renders a block (the render held inside the core's process call):
// the core is suspended only after the block, never beside it. Before, the
// bypass suspended the core from inside the block.
TEST_F(Process, ABypassToggledDuringABlockWaitsForItsEnd)
{
    Start(FiveParameters());
    const int32_t process = Running();
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, go = false;
    core->onProcess = [&] {
        std::unique_lock hold(lock);
        inside = true;
        changed.notify_all();
        changed.wait(hold, [&] { return go; });
    };
    platform::clock::SetSleepAdvances(false);
    std::thread audio([&] { host->Render(process, 64); });
    {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return inside; });
    }
    core->ClearCalls();
    std::atomic<bool> switched{false};
    std::thread bypass([&] {
        EXPECT_EQ(host->SetControl(process, 1, INT32_MAX), kRtasNoErr);
        switched = true;
    });
    // The switch either ends at once or waits for the block on the clock.
    while (!switched && platform::clock::Sleepers() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(switched) << "the bypass ended while the block was under way";
    EXPECT_EQ(CountOf(core->Calls(), "d12:0"), 0u) << "the core suspended inside its block";
    {
        std::lock_guard hold(lock);
        go = true;
    }
    changed.notify_all();
    audio.join();
    while (!switched) {
        platform::clock::Advance(platform::clock::kNsPerMs);
        std::this_thread::yield();
    }
    bypass.join();
    platform::clock::SetSleepAdvances(true);
    core->onProcess = nullptr;
    EXPECT_EQ(CountOf(core->Calls(), "d12:0"), 1u) << "suspended after the block";
    EXPECT_EQ(host->Control(process, 1), INT32_MAX);
}

// The host destroys the process on another of its threads while the core
// renders a block of it (the render held inside the core's process call):
// the destruction waits for the block on the clock, and the core is
// suspended and closed only after it, never beside it.
TEST_F(Process, DestroyingTheProcessDuringABlockWaitsForItsEnd)
{
    Start(FiveParameters());
    const int32_t process = Running();
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, go = false;
    core->onProcess = [&] {
        std::unique_lock hold(lock);
        inside = true;
        changed.notify_all();
        changed.wait(hold, [&] { return go; });
    };
    platform::clock::SetSleepAdvances(false);
    std::thread audio([&] { host->Render(process, 64); });
    {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return inside; });
    }
    core->ClearCalls();
    std::atomic<bool> destroyed{false};
    std::thread main([&] {
        host->DeleteProcess(process);
        destroyed = true;
    });
    while (!destroyed && platform::clock::Sleepers() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(destroyed) << "the process went while its block was under way";
    EXPECT_EQ(CountOf(core->Calls(), "d12:0") + CountOf(core->Calls(), "d1"), 0u)
        << "the core suspended or closed inside its block";
    {
        std::lock_guard hold(lock);
        go = true;
    }
    changed.notify_all();
    audio.join();
    while (!destroyed) {
        platform::clock::Advance(platform::clock::kNsPerMs);
        std::this_thread::yield();
    }
    main.join();
    platform::clock::SetSleepAdvances(true);
    core->onProcess = nullptr;
    EXPECT_EQ(CountOf(core->Calls(), "d1"), 1u) << "closed after the block";
}

// Generated host sequences: blocks with MIDI (notes, the hold pedal, all
// notes off, offsets inside and outside the block), the master bypass, the
// host's block size and sample rate changing, idle ticks, in any order.
// After each block every output holds what the block wrote (none the
// host's old samples), and its MIDI reached the core in that block or was
// dropped with the notes it ends ended (HostMidiRule); a bypass going on
// ends what sounds. TALVO_RTAS_HOST_SEQUENCES and _SEED for a soak.
struct RtasStep {
    enum Kind { Block, BypassOn, BypassOff, BlockSize, Rate, Tick } kind;
    int32_t value; // block: frames; block size: the size; rate: the rate
    std::vector<SHostMidiPacket> midi;
};

class RtasHostSequence {
public:
    static constexpr float kFill = -7.25f;

    RtasHostSequence()
    {
        root = std::make_unique<platform::test::TempRoot>();
        EXPECT_TRUE(rtastest::InstallRtasPlugIn());
        core = rtastest::InstallTestCore(FiveParameters());
        host = std::make_unique<rtastest::CRtasTestHost>(2);
        EXPECT_TRUE(host->Load(rtastest::kRtasBundleName, rtastest::kRtasFileName));
        EXPECT_EQ(host->NewPlugIn(), 0);
        process = host->CreateProcess(0, 44100.0, 64);
        host->SetOutputFill(kFill);
    }
    ~RtasHostSequence()
    {
        host->DeleteProcess(process);
        host.reset();
    }

    std::string run(const RtasStep& step)
    {
        const size_t before = CountOf(core->Calls(), "d25");
        switch (step.kind) {
        case RtasStep::Block:
            return Render(step);
        case RtasStep::BypassOn:
        case RtasStep::BypassOff:
            EXPECT_EQ(host->SetControl(process, 1, step.kind == RtasStep::BypassOn ? INT32_MAX : INT32_MIN), kRtasNoErr);
            if (step.kind == RtasStep::BypassOn && CountOf(core->Calls(), "d25") > before)
                return rule.Ends(CoreMidi(*core), true);
            return CountOf(core->Calls(), "d25") > before ? "events reached the core outside a block" : "";
        case RtasStep::BlockSize:
            host->SetBlockSize(process, step.value);
            blockSize = step.value;
            return {};
        case RtasStep::Rate:
            host->SetSampleRate(process, step.value);
            return {};
        case RtasStep::Tick:
            host->Tick(0.03);
            return CountOf(core->Calls(), "d25") > before ? "events reached the core outside a block" : "";
        }
        return {};
    }

private:
    std::string Render(const RtasStep& step)
    {
        core->ClearCalls();
        host->Midi().SetInput(step.midi);
        const int32_t frames = std::min(step.value, blockSize);
        host->Render(process, frames);
        host->Midi().ClearInput();
        for (int32_t c = 0; c < 6; ++c)
            for (int32_t i = 0; i < frames; ++i)
                if (host->Output(process, c)[size_t(i)] == kFill)
                    return "output " + std::to_string(c) + " unwritten at frame " + std::to_string(i);
        const std::vector<std::string> calls = core->Calls();
        const bool heard = CountOf(calls, "replacing") == 1;
        std::vector<RuleEvent> sent;
        for (const SHostMidiPacket& p : step.midi)
            sent.push_back({{p.bytes[0], p.bytes[1], p.bytes[2]}, p.timeStamp});
        return rule.Block(sent, frames, heard, CountOf(calls, "d25") ? CoreMidi(*core) : std::vector<RuleEvent>{});
    }

    std::unique_ptr<platform::test::TempRoot> root;
    RtasTestCoreState* core = nullptr;
    std::unique_ptr<rtastest::CRtasTestHost> host;
    int32_t process = 0;
    int32_t blockSize = 64;
    wrappers::test::HostMidiRule rule;
};

std::vector<RtasStep> RtasSteps(uint64_t seed)
{
    platform::test::SeededRandom random(seed);
    return platform::test::SeededRandom::Steps<RtasStep>(40, [&] {
        RtasStep step{RtasStep::Kind(random.weighted({10, 2, 2, 1, 1, 3})), 0, {}};
        if (step.kind == RtasStep::Block) {
            step.value = 16 << random.below(4);
            for (int n = random.below(5); n > 0; --n) {
                const RuleEvent m = wrappers::test::RandomMessage(random, -5, step.value + 14);
                step.midi.push_back(CTestHostMidi::Packet(m.delta, m.midi[0], m.midi[1], m.midi[2]));
            }
        } else if (step.kind == RtasStep::BlockSize) {
            step.value = 32 << random.below(3);
        } else if (step.kind == RtasStep::Rate) {
            step.value = random.below(2) ? 48000 : 44100;
        }
        return step;
    });
}

std::string DescribeStep(const RtasStep& step)
{
    static const char* const kNames[] = {"block", "bypass on", "bypass off", "block size", "rate", "tick"};
    std::string text = std::string(kNames[step.kind]) + " " + std::to_string(step.value);
    for (const SHostMidiPacket& p : step.midi)
        text += " " + wrappers::test::Describe({{{p.bytes[0], p.bytes[1], p.bytes[2]}, p.timeStamp}});
    return text;
}

TEST(RtasHostSequences, EveryBlockWritesItsOutputsAndItsMidiReachesTheCoreInItOrEndsItsNotes)
{
    platform::clock::ScopedVirtual clock{1'000'000'000ull, true};
    EXPECT_EQ((platform::test::FirstFailingRun<RtasHostSequence, RtasStep>(
                  platform::test::SequenceRange::FromEnvironment("RTAS_HOST", 20), RtasSteps, DescribeStep)),
              "");
}

TEST_F(Process, TheBlockTimeComesFromTheHostInterfaceOrItsDefaults)
{
    for (int32_t version : {2, 1, 0}) {
        Start(FiveParameters(), true, version);
        rtastest::HostTransport& transport = host->Midi().transport;
        transport.tempo = 100.0;
        transport.numerator = 7;
        transport.denominator = 8;
        transport.playing = true;
        transport.ticks = 4'800'000'000; // beyond 32 bits: 5000 quarter notes
        transport.ticksPerQuarter = 0;   // the default rate, 960000
        const int32_t process = Running();
        host->Render(process, 64);
        std::lock_guard hold(core->lock);
        ASSERT_TRUE(core->hadTime);
        if (version > 0) {
            EXPECT_EQ(core->time.tempo, 100.0);
            EXPECT_EQ(core->time.ppqPos, 5000.0);
            EXPECT_EQ(core->time.samplePos, 132300000.0);
            EXPECT_EQ(core->time.timeSigNumerator, 7);
            EXPECT_EQ(core->time.timeSigDenominator, 8);
            EXPECT_TRUE(core->time.flags & kVstTransportPlaying);
        } else {
            EXPECT_EQ(core->time.tempo, 120.0);
            EXPECT_EQ(core->time.ppqPos, 0.0);
            EXPECT_EQ(core->time.samplePos, 0.0);
            EXPECT_EQ(core->time.timeSigNumerator, 4);
            EXPECT_FALSE(core->time.flags & kVstTransportPlaying);
        }
    }
}

TEST_F(Process, ALongBlockWithAMissingHostBufferNeverOverrunsTheScratchBuffers)
{
    Start(FiveParameters());
    const int32_t process = Running(512);
    host->OmitOutput(process, 3);
    host->Input(process, 0).assign(8192, 1.0f);
    host->Render(process, 5000);
    EXPECT_EQ(host->Output(process, 0)[4999], 0.0f) << "silent: longer than the 4096-frame scratch buffers";
    // The host's block size of 5000 grows them when the core is re-initialised.
    host->SetBlockSize(process, 5000);
    host->Render(process, 5000);
    host->Tick(0.03);
    host->Render(process, 5000);
    EXPECT_EQ(host->Output(process, 0)[4999], 0.5f);
}

TEST_F(Process, TheCallsReachTheCoreInTheirOrder)
{
    Start(FiveParameters());
    const int32_t process = host->CreateProcess(0, 48000.0, 64);
    std::vector<std::string> expected = {"version", "d0", "d2", "d10:48000", "d11:0"};
    for (int i = 0; i < 5; ++i)
        expected.insert(expected.end(), {"d8:" + std::to_string(i), "d56:" + std::to_string(i),
                                         "get:" + std::to_string(i)});
    EXPECT_EQ(core->Calls(), expected);

    core->ClearCalls();
    host->Render(process, 64);
    host->Tick(0.03);
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"d53", "d12:0", "d11:64", "d12:1", "d12:0", "d12:1"}));
    core->ClearCalls();
    host->Midi().SetInput({rtastest::CTestHostMidi::Packet(0, 0x90, 64, 90)});
    host->Render(process, 64);
    host->Midi().ClearInput();
    host->Render(process, 64);
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"d25", "replacing", "replacing"}));

    core->ClearCalls();
    WindowRef window = host->NewWindow(Rect{100, 100, 700, 900});
    host->SetViewPort(process, window);
    host->ViewRect(process);
    host->Tick(0.03);
    host->SetViewPort(process, nullptr);
    host->GetChunk(process, RtasCode("All "));
    host->DeleteProcess(process);
    // Saving: the size question, then one save for the chunk's size and bytes.
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"d13", "d13", "d14", "d50", "d13", "d53", "d19", "d15", "d23",
                                                        "d23", "d12:0", "d1"}));
}

TEST_F(Process, TheAllChunkHoldsAHeaderAndTheCoreState)
{
    Start(FiveParameters());
    const int32_t process = host->CreateProcess(2);
    const OSType all = RtasCode("All ");
    EXPECT_EQ(host->NumChunks(process), 1);
    EXPECT_EQ(host->ChunkID(process, 1), all);
    EXPECT_EQ(host->ChunkName(process, all), "Complete State");
    EXPECT_EQ(host->ChunkSize(process, all), 10 + 65592);
    const std::vector<uint8_t> chunk = host->GetChunk(process, all);
    ASSERT_EQ(chunk.size(), size_t(10 + 65592));
    SFicPlugInChunk header;
    std::memcpy(&header, chunk.data(), kFicPlugInChunkHeaderSize);
    EXPECT_EQ(header.fSize, 66);
    EXPECT_EQ(header.fVersion, 1);
    EXPECT_EQ(header.fManufacturerID, RtasCode("Mrvx"));
    EXPECT_EQ(header.fProductID, RtasCode("TQRZ"));
    EXPECT_EQ(header.fPlugInID, RtasCode("mtos"));
    EXPECT_EQ(header.fChunkID, all);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.data()) + 24, 12), std::string("\x0bVST Plug-In"));
    EXPECT_EQ(chunk[36], 0);
    EXPECT_EQ(chunk[37], 0xEE) << "not written";
    EXPECT_EQ(std::vector<uint8_t>(chunk.begin() + 56, chunk.begin() + 66), core->config.chunk);
    EXPECT_EQ(chunk[66], 0xEE);

    EXPECT_EQ(host->SetChunk(process, all, chunk), kRtasNoErr);
    EXPECT_EQ(core->restored, core->config.chunk);
    std::vector<uint8_t> empty(chunk.begin(), chunk.begin() + 56);
    reinterpret_cast<SFicPlugInChunk*>(empty.data())->fSize = 56;
    core->restored.clear();
    core->ClearCalls();
    EXPECT_EQ(host->SetChunk(process, all, empty), kRtasBadArgumentErr) << "a header alone is no state";
    EXPECT_TRUE(core->Calls().empty()) << "a header alone gives the core nothing";
    // A state the core refuses (it takes one whole or not at all) is
    // answered as refused.
    core->config.refuseChunks = true;
    EXPECT_EQ(host->SetChunk(process, all, chunk), kRtasBadArgumentErr);
    EXPECT_TRUE(core->restored.empty());
    core->config.refuseChunks = false;

    EXPECT_EQ(host->CompareActiveChunk(process, chunk), 0);
    std::vector<uint8_t> other = chunk;
    reinterpret_cast<SFicPlugInChunk*>(other.data())->fChunkID = RtasCode("Othr");
    EXPECT_EQ(host->CompareActiveChunk(process, other), -7157);
    EXPECT_EQ(host->ChunkSize(process, RtasCode("Othr")), -1) << "another ID is the library's";
}

// Another of the host's threads loads a larger state while the process
// writes the 'All ' chunk (the core's state changes right after the save
// the chunk is written from): the chunk holds that save whole, its size and
// its bytes (before, the size came from one save and the bytes from a
// second, after the load: the host read the first 10 bytes of the 20-byte
// state as the state).
TEST_F(Process, TheChunksSizeAndBytesComeFromOneSaveOfTheCore)
{
    RtasTestCoreConfig config = FiveParameters();
    const std::vector<uint8_t> saved(10, 0x5A), loaded(20, 0x4B);
    config.chunk = saved;
    Start(config);
    const int32_t process = host->CreateProcess(2);
    const OSType all = RtasCode("All ");
    int saves = 0;
    core->onSave = [&] {
        if (++saves == 2) // the first save after the host's size question
            core->config.chunk = loaded;
    };
    const std::vector<uint8_t> chunk = host->GetChunk(process, all);
    core->onSave = nullptr;
    ASSERT_GE(chunk.size(), size_t(kFicPlugInChunkHeaderSize + 20));
    SFicPlugInChunk header;
    std::memcpy(&header, chunk.data(), kFicPlugInChunkHeaderSize);
    ASSERT_EQ(header.fSize, kFicPlugInChunkHeaderSize + 10);
    EXPECT_EQ(std::vector<uint8_t>(chunk.begin() + kFicPlugInChunkHeaderSize, chunk.begin() + header.fSize), saved);
    host->DeleteProcess(process);
}

TEST_F(Process, ACoreChunkThatGrewBeyondTheAnsweredSizeIsNotWrittenPastIt)
{
    Start(FiveParameters());
    const int32_t process = host->CreateProcess(0);
    const OSType all = RtasCode("All ");
    const int32_t size = host->ChunkSize(process, all);
    std::vector<uint8_t> room(size_t(size), 0xEE);
    core->config.chunk.assign(70000, 0x11);
    SRtasCall call;
    call.process = process;
    call.id = all;
    call.data = room.data();
    // The host is told: a chunk without the core's state is no saved state.
    ASSERT_EQ(host->Call(kRtasGetChunk, call), kRtasBadArgumentErr);
    EXPECT_EQ(reinterpret_cast<SFicPlugInChunk*>(room.data())->fSize, 56);
    EXPECT_EQ(room[56], 0xEE);
    EXPECT_EQ(room.back(), 0xEE);
}

TEST_F(Process, TheEditorOpensInTheHostWindowAboveItsBottomEdge)
{
    Start(FiveParameters());
    const int32_t process = host->CreateProcess(0);
    WindowRef window = host->NewWindow(Rect{100, 100, 700, 900});
    ASSERT_EQ(host->SetViewPort(process, window), kRtasNoErr);
    EXPECT_EQ(core->editorParent, window);
    EXPECT_EQ(core->offsetY, 300.0f) << "window height 600 - editor height 300";
    const Rect view = host->ViewRect(process);
    EXPECT_EQ(view.top, 0);
    EXPECT_EQ(view.left, 0);
    EXPECT_EQ(view.bottom, 300);
    EXPECT_EQ(view.right, 500);

    host->Idle();
    ASSERT_EQ(host->messages.size(), 1u);
    const std::vector<uint8_t>& message = host->messages[0];
    ASSERT_EQ(message.size(), 38u);
    auto i32 = [&](size_t at) {
        int32_t v;
        std::memcpy(&v, message.data() + at, 4);
        return v;
    };
    auto i16 = [&](size_t at) {
        int16_t v;
        std::memcpy(&v, message.data() + at, 2);
        return v;
    };
    EXPECT_EQ(i32(0), i32(20));
    EXPECT_EQ(OSType(i32(4)), RtasCode("SETV"));
    EXPECT_EQ(OSType(i32(8)), RtasCode("WNRS"));
    EXPECT_EQ(OSType(i32(12)), RtasCode("DGDN"));
    EXPECT_EQ(OSType(i32(16)), RtasCode("Proc"));
    EXPECT_EQ(i16(30), 0);
    EXPECT_EQ(i16(36), 38);

    core->ClearCalls();
    host->SetViewPort(process, window);
    EXPECT_TRUE(core->Calls().empty()) << "the same port changes nothing";
    host->SetViewPort(process, nullptr);
    EXPECT_EQ(core->Calls(), (std::vector<std::string>{"d15"}));
}

TEST_F(Process, WithoutACoreOnlyTheBypassControlAndADryRender)
{
    Start({}, /*withCore=*/false);
    platform::log::Capture log;
    const int32_t process = host->CreateProcess(2, 44100.0, 32);
    EXPECT_EQ(log.Count("loading the plug-in core failed"), 1u) << "the missing core is told";
    EXPECT_EQ(host->ControlCount(process), 1);
    EXPECT_EQ(host->Midi().registered.size(), 1u);
    EXPECT_EQ(host->IO(process).stems, 2);
    EXPECT_EQ(host->Latency(process), 0);
    EXPECT_EQ(host->ChunkSize(process, RtasCode("All ")), 65592);
    EXPECT_EQ(reinterpret_cast<const SFicPlugInChunk*>(host->GetChunk(process, RtasCode("All ")).data())->fSize, 56);
    const Rect view = host->ViewRect(process);
    EXPECT_EQ(view.bottom, 0);
    EXPECT_EQ(view.right, 0);

    host->SetOutputFill(9.0f);
    host->Input(process, 0).assign(8192, 0.75f);
    host->Render(process, 32);
    host->Tick(0.03);
    host->Render(process, 32);
    EXPECT_EQ(host->Output(process, 0)[31], 0.75f);
    EXPECT_EQ(host->Output(process, 1)[31], 0.75f) << "the mono input on both outputs";
    EXPECT_EQ(host->Output(process, 2)[31], 0.0f) << "the stems silent (they kept the host's old samples before)";
}

TEST_F(Process, RenderingOnTheAudioThreadAgainstReinitialisationAndControlChanges)
{
    Start(FiveParameters());
    const int32_t process = Running(64);
    host->Input(process, 0).assign(8192, 1.0f);
    host->RenderOnAudioThread(process, 2000, 64, [&] {
        for (int i = 0; i < 20; ++i) {
            host->SetControl(process, 6, ControlValue(i / 20.0));
            host->SetControl(process, 1, i % 2 ? INT32_MAX : INT32_MIN);
            host->SetBlockSize(process, i % 2 ? 128 : 64);
            host->Tick(0.03);
        }
    });
    // Back to 64 frames with bypass off. A size the render thread saw last
    // may still be pending for the next re-initialisation; the one after it
    // takes the host's size again.
    host->SetControl(process, 1, INT32_MIN);
    host->SetBlockSize(process, 64);
    for (int i = 0; i < 2; ++i) {
        host->Render(process, 64);
        host->Tick(0.03);
    }
    host->Render(process, 64);
    EXPECT_EQ(host->Output(process, 0)[0], 0.5f);
}

} // namespace
