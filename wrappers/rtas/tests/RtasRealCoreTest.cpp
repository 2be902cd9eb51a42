// The RTAS file with the real plug-in core, no synthesizer connected (a
// program of its own: a process loads one core): a state the host loads
// reaches its controls inside its call; a knob turned on the synthesizer
// keeps its last step when the host sends the reported control back.
#include "platform/corefoundation/CFBundle.h"
#include "platform/rtas/testing/RtasTestHost.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"
#include "wrappers/common/testing/CoreModel.h"
#include "wrappers/common/testing/SaveLoadSequences.h"
#include "wrappers/common/testing/DamagedStates.h"
#include "wrappers/common/testing/WrapperBundles.h"
#include "wrappers/rtas/testing/RtasPlugInInstall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The core's entry as the RTAS file finds it in the core's bundle, and the
// effect record it last made: the test watches the entry through the
// platform's bundle symbols, as an interposer would, to reach the loaded
// core's model (the synthesizer's messages), whose classes are hidden in
// the bundle.
using CoreEntry = AEffect* (*)(audioMasterCallback host, int variant);
std::atomic<CoreEntry> gCoreEntry {nullptr};
std::atomic<AEffect*> gCoreEffect {nullptr};

AEffect* WatchedCoreEntry(audioMasterCallback host, int variant)
{
    AEffect* effect = gCoreEntry.load()(host, variant);
    gCoreEffect = effect;
    return effect;
}

// The host with the RTAS plug-in and the real core installed below a
// temporary root, one process created and run for a block.
class RtasRealCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::cf::InterposeBundleSymbols([](const std::string& name, void* symbol) -> void* {
            if (name != "VSTPluginMainEx" || !symbol)
                return symbol;
            gCoreEntry = reinterpret_cast<CoreEntry>(symbol);
            return reinterpret_cast<void*>(&WatchedCoreEntry);
        });
        ASSERT_TRUE(wrappers::test::InstallCore(wrappers::test::CoreKind::Real));
        ASSERT_TRUE(rtastest::InstallRtasPlugIn());
        ASSERT_TRUE(host.Load(rtastest::kRtasBundleName, rtastest::kRtasFileName)) << host.LastError();
        ASSERT_EQ(host.NewPlugIn(), 0);
        process = host.CreateProcess(0, 44100.0, 64);
        ASSERT_NE(process, 0);
        host.Render(process, 64);
        host.Tick(0.03);
    }
    void TearDown() override { platform::cf::InterposeBundleSymbols(nullptr); }

    // The core the process's wrapper loaded.
    static CVSTPlugIn* Core()
    {
        AEffect* effect = gCoreEffect;
        return effect && effect->object ? static_cast<CVSTPlugIn*>(static_cast<AudioEffect*>(effect->object))
                                        : nullptr;
    }

    // The values of the core's controls (2 and on), in order.
    std::vector<int32_t> ReadControls()
    {
        std::vector<int32_t> values;
        const int32_t controls = host.ControlCount(process);
        for (int32_t index = 2; index <= controls; ++index)
            values.push_back(host.Control(process, index));
        return values;
    }

    // What the core holds of its state (the 'All ' chunk past its header).
    std::vector<uint8_t> CoreState()
    {
        const std::vector<uint8_t> chunk = host.GetChunk(process, RtasCode("All "));
        if (chunk.size() < kFicPlugInChunkHeaderSize)
            return {};
        const int32_t size = reinterpret_cast<const SFicPlugInChunk*>(chunk.data())->fSize;
        return std::vector<uint8_t>(chunk.begin() + kFicPlugInChunkHeaderSize, chunk.begin() + size);
    }

    // A control value far from `value` (the other end of the range).
    static int32_t Away(int32_t value) { return value < 0 ? INT32_MAX : INT32_MIN; }

    platform::test::TempRoot root;
    // The core waits on the host clock while it looks for a synthesizer.
    platform::clock::ScopedVirtual clock {1'000'000'000ull, true};
    rtastest::CRtasTestHost host;
    int32_t process = 0;
};

// The 'All ' chunk, generated: the core's state in it cut or damaged at
// every item boundary (DamagedStates) is refused whole
// (kRtasBadArgumentErr): the core's state and every control stay as they
// were. The whole chunk is taken (kRtasNoErr) and is then the core's state.
TEST_F(RtasRealCore, AStateCutOrDamagedAtAnyItemBoundaryIsRefusedWholeAndChangesNothing)
{
    const OSType all = RtasCode("All ");
    // Part 1's volume and cutoff and part 4's cutoff (three of the state's
    // items: the parts' dumps) far from where they start.
    const std::vector<int32_t> moved = {2, 9, 69};
    std::vector<int32_t> start = ReadControls();
    for (int32_t index : moved)
        ASSERT_EQ(host.SetControl(process, index, Away(start[size_t(index - 2)])), kRtasNoErr);
    host.Tick(0.03);
    const std::vector<uint8_t> whole = host.GetChunk(process, all);
    const std::vector<uint8_t> wholeCore = CoreState();
    for (int32_t index : moved)
        ASSERT_EQ(host.SetControl(process, index, start[size_t(index - 2)]), kRtasNoErr);
    host.Tick(0.03);
    const std::vector<uint8_t> before = CoreState();
    const std::vector<int32_t> controls = ReadControls();
    ASSERT_NE(before, wholeCore);

    const std::vector<wrappers::test::DamagedState> damaged = wrappers::test::DamagedStates(wholeCore);
    ASSERT_GT(damaged.size(), 4 * 8u) << "every part's dump is an item";
    for (const wrappers::test::DamagedState& state : damaged) {
        std::vector<uint8_t> chunk(whole.begin(), whole.begin() + kFicPlugInChunkHeaderSize);
        chunk.insert(chunk.end(), state.bytes.begin(), state.bytes.end());
        reinterpret_cast<SFicPlugInChunk*>(chunk.data())->fSize = int32_t(chunk.size());
        EXPECT_EQ(host.SetChunk(process, all, chunk), kRtasBadArgumentErr) << state.what;
        ASSERT_EQ(CoreState(), before) << state.what << ": nothing of it applied";
        ASSERT_EQ(ReadControls(), controls) << state.what;
    }
    std::vector<uint8_t> header(whole.begin(), whole.begin() + kFicPlugInChunkHeaderSize);
    reinterpret_cast<SFicPlugInChunk*>(header.data())->fSize = kFicPlugInChunkHeaderSize;
    EXPECT_EQ(host.SetChunk(process, all, header), kRtasBadArgumentErr) << "a header alone is no state";

    EXPECT_EQ(host.SetChunk(process, all, whole), kRtasNoErr);
    EXPECT_EQ(CoreState(), wholeCore) << "all of it applied";
    for (int32_t index : moved)
        EXPECT_NE(host.Control(process, index), start[size_t(index - 2)]) << "control " << index;
}

// The state ('All ' chunk) the host saved, loaded on the host's main thread
// and on another of its threads after the host moved three controls of the
// patch far from their saved values (part 1's volume and cutoff, part 4's
// cutoff; the performance controllers are no part of a state). A host
// whose automation plays the moved controls puts each one's value back
// from inside the report of the load that set it, on the loading thread;
// that change reaches the core. When SetChunk returns, every control and
// the core hold the same value (the loaded one, or the automation's), none
// is touched, and the core's display update at its next idle finds nothing
// to change.
TEST_F(RtasRealCore, WhenSetChunkReturnsEveryControlAndTheCoreHoldTheSameValue)
{
    const int32_t controls = host.ControlCount(process);
    ASSERT_EQ(controls, 1 + 80);
    ASSERT_STREQ(host.ControlInfo(process, 69).name, "67: [4] Filter 1/Cutoff\n[4] F\n[4]");
    const OSType all = RtasCode("All ");
    const std::vector<uint8_t> state = host.GetChunk(process, all);
    ASSERT_GT(state.size(), kFicPlugInChunkHeaderSize);
    const std::vector<uint8_t> savedCore = CoreState();
    const std::vector<int32_t> saved = ReadControls();
    const std::vector<int32_t> moved = {2, 9, 69};
    std::vector<int32_t> away = saved;
    for (int32_t index : moved)
        away[size_t(index - 2)] = Away(saved[size_t(index - 2)]);

    for (const bool automationPlays : {false, true})
        for (const bool onMainThread : {true, false}) {
            SCOPED_TRACE(automationPlays ? "the host's automation plays the moved controls" : "the host rests");
            SCOPED_TRACE(onMainThread ? "loaded on the host's main thread" : "loaded on another thread");
            ASSERT_EQ(host.SetChunk(process, all, state), kRtasNoErr);
            ASSERT_EQ(ReadControls(), saved);
            for (int32_t index : moved)
                ASSERT_EQ(host.SetControl(process, index, away[size_t(index - 2)]), kRtasNoErr);
            host.Tick(0.03);
            const std::vector<uint8_t> movedCore = CoreState();
            ASSERT_NE(movedCore, savedCore) << "the moves reached the core's state";
            host.controlChanges.clear();
            host.touches.clear();

            if (automationPlays)
                host.onControlChanged = [&](const rtastest::CRtasTestHost::ControlReport& report) {
                    const int32_t played = away[size_t(report.index - 2)];
                    if (report.value != played)
                        host.SetControl(process, report.index, played);
                };
            ComponentResult status = -1;
            std::vector<int32_t> readBack;
            const auto loadAndReadBack = [&] {
                status = host.SetChunk(process, all, state);
                readBack = ReadControls();
            };
            if (onMainThread)
                loadAndReadBack();
            else
                std::thread(loadAndReadBack).join();
            ASSERT_EQ(status, kRtasNoErr);
            EXPECT_EQ(readBack, automationPlays ? away : saved) << "the controls when SetChunk returns";
            EXPECT_EQ(CoreState(), automationPlays ? movedCore : savedCore) << "the core holds what they show";
            std::vector<int32_t> reported;
            for (const auto& change : host.controlChanges)
                reported.push_back(change.index);
            if (!automationPlays) {
                EXPECT_EQ(reported, moved) << "only the controls the load changed";
            }
            EXPECT_TRUE(host.touches.empty()) << "a restore is no user's edit";

            host.controlChanges.clear();
            host.Tick(0.1);
            EXPECT_TRUE(host.controlChanges.empty()) << "the display update finds nothing to change";
            EXPECT_TRUE(host.touches.empty());
            EXPECT_EQ(ReadControls(), readBack);
            host.onControlChanged = nullptr;
        }
    host.DeleteProcess(process);
}

// Every call the RTAS host makes (its selectors, the idle aside), each after
// the host's MIDI for the block before it (which the core takes in and
// decodes, also inside a save): inside none of them does the plug-in report
// a control change other than the ones the call itself makes (the control
// the host set, the controls of a loaded state), touch a control, post a
// message or open a modal window.
// Seeded sequences of saves and loads of three states ('All ' chunks) on
// two of the host's threads at once: every chunk the host gets holds one of
// the states whole, its size and its bytes from one save (TALVO_RTAS_STATE_
// SEQUENCES and _SEED for a soak).
TEST_F(RtasRealCore, EverySaveIsAStateWholeAcrossSavesAndLoadsOnTwoThreads)
{
    using wrappers::test::StateBytes;
    const OSType all = RtasCode("All ");
    const std::vector<uint8_t> header = [&] {
        std::vector<uint8_t> chunk = host.GetChunk(process, all);
        chunk.resize(kFicPlugInChunkHeaderSize);
        return chunk;
    }();
    const wrappers::test::StateDoors doors{[this] { return CoreState(); },
                                          [&](const StateBytes& state) {
                                              std::vector<uint8_t> chunk = header;
                                              chunk.insert(chunk.end(), state.begin(), state.end());
                                              reinterpret_cast<SFicPlugInChunk*>(chunk.data())->fSize =
                                                  int32_t(chunk.size());
                                              EXPECT_EQ(host.SetChunk(process, all, chunk), kRtasNoErr);
                                          }};
    // The starting state, and two with three controls of the patch moved.
    std::vector<StateBytes> states{doors.save()};
    for (const bool far : {true, false}) {
        for (const int32_t index : {2, 9, 69})
            ASSERT_EQ(host.SetControl(process, index, far ? Away(host.Control(process, index)) : 0), kRtasNoErr);
        states.push_back(doors.save());
    }
    EXPECT_EQ(wrappers::test::FirstWrongSave("RTAS_STATE", 3, states, doors), "");
}

TEST_F(RtasRealCore, NoHostCallReachesAReactionOrAModalWindow)
{
    const OSType all = RtasCode("All ");
    const std::vector<uint8_t> state = host.GetChunk(process, all);
    ASSERT_FALSE(state.empty());
    WindowRef window = host.NewWindow(Rect{0, 0, 600, 900});

    struct Call {
        const char* what;
        std::function<void()> call;
    };
    const std::vector<Call> calls = {
        {"effect types", [&] { host.EffectTypes(); }},
        {"group", [&] { host.GroupInfo(); }},
        {"sample rate", [&] { host.SetSampleRate(process, 44100.0); }},
        {"block size", [&] { host.SetBlockSize(process, 64); }},
        {"render", [&] { host.Render(process, 64); }},
        {"latency", [&] { host.Latency(process); }},
        {"IO", [&] { host.IO(process); }},
        {"controls", [&] { host.ControlCount(process); }},
        {"control info", [&] { host.ControlInfo(process, 2); }},
        {"control set", [&] { host.SetControl(process, 2, host.Control(process, 2) / 2); }},
        {"control read", [&] { host.Control(process, 2); }},
        {"value text", [&] { host.ValueString(process, 2, 0); }},
        {"stem", [&] { host.Stem(process, 0); }},
        {"chunks", [&] { host.NumChunks(process); }},
        {"chunk id", [&] { host.ChunkID(process, 0); }},
        {"chunk name", [&] { host.ChunkName(process, all); }},
        {"chunk size", [&] { host.ChunkSize(process, all); }},
        {"chunk saved", [&] { host.GetChunk(process, all); }},
        {"chunk loaded", [&] { host.SetChunk(process, all, state); }},
        {"chunk compared", [&] { host.CompareActiveChunk(process, state); }},
        {"view port", [&] { host.SetViewPort(process, window); }},
        {"view rectangle", [&] { host.ViewRect(process); }},
        {"view port closed", [&] { host.SetViewPort(process, nullptr); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.what);
        host.Midi().SetInput({rtastest::CTestHostMidi::Packet(0, 0x90, 60, 100),
                              rtastest::CTestHostMidi::Packet(8, 0xB0, 1, 64),
                              rtastest::CTestHostMidi::Packet(16, 0x80, 60, 0)});
        host.Render(process, 64);
        host.Midi().ClearInput();
        host.controlChanges.clear();
        host.touches.clear();
        host.messages.clear();
        host.messagesInside.clear();
        host.modalWindowsInside.clear();

        call.call();
        for (const auto& change : host.controlChanges) {
            const bool itsOwn = change.insideSelector == kRtasSetChunk ||
                                (change.insideSelector == kRtasSetControlValue && change.index == 2);
            EXPECT_TRUE(change.insideSelector == 0 || itsOwn)
                << "control " << change.index << " reported inside selector " << change.insideSelector;
        }
        for (const auto& touch : host.touches)
            EXPECT_EQ(touch.insideSelector, 0) << "control " << touch.index << " touched inside the host's call";
        for (int32_t selector : host.messagesInside)
            EXPECT_EQ(selector, 0) << "a message posted inside the host's call";
        EXPECT_TRUE(host.modalWindowsInside.empty()) << "a modal window inside the host's call";
        host.Tick(0.1);
        EXPECT_TRUE(host.modalWindowsInside.empty());
        if (::testing::Test::HasFailure())
            break; // the first call that fails is enough
    }
    host.DeleteProcess(process);
}

// A knob turned on the synthesizer under an RTAS host that sends the
// control the plug-in reports back to it (the process hands a control's
// change to the core): two panel edits of the cutoff, the first decoded by
// the idle step and reported (the process's own change of the control goes
// to the core inside the report), the second arriving before the host
// sends the control back. The second is what the core, the control and a
// saved state end on. The wrapper hands the core only a value it does not
// hold, so the copy reaches the core once the second edit is in it: a save
// decoded it. Before, that copy came after the report's echo count was
// spent and was taken as a new value, put over the second edit. A host
// that set the control to another value first, or loaded a preset that
// brought the control to another value, makes a new change when it sets
// the reported value again (a flat automation lane after a preset load):
// that one stays (before, after the load it was taken for the report's
// copy and the load's value stayed).
TEST_F(RtasRealCore, AHostSendingAReportedControlBackKeepsTheSynthesizersLastStep)
{
    enum class Back { AfterASave, InsideTheReport, Later, AfterAnotherValue, AfterALoad };
    struct Case {
        const char* host;
        Back back;
        bool secondEnds; // else the first edit's value, set again by the host
    };
    const Case cases[] = {
        {"sent back after a save decoded the second edit", Back::AfterASave, true},
        {"sent back from inside its report, after the second edit arrived", Back::InsideTheReport, true},
        {"sent back later, after the second edit arrived", Back::Later, true},
        {"another value set first, then the reported one again", Back::AfterAnotherValue, false},
        {"a preset with another value loaded, then the reported value set", Back::AfterALoad, false},
    };
    CVSTPlugIn* core = Core();
    ASSERT_NE(core, nullptr);
    CParameterInstance* cutoff = wrappers::test::CoreSetting(*core, "Filter 1/Cutoff");
    ASSERT_NE(cutoff, nullptr);
    const int32_t control = cutoff->getAutomationIndex() + 2;
    ASSERT_NE(std::string(host.ControlInfo(process, control).name).find(": [1] Filter 1/Cutoff\n"), std::string::npos);
    const auto panelEdit = [&](int value) {
        wrappers::test::PanelEdit(*core, 40, value); // the cutoff
    };
    // The cutoff's value a control shows, and a control showing a value.
    const auto valueOf = [](int32_t shown) { return (double(shown) + 2147483648.0) / 4294967295.0 * 127.0; };
    const auto controlOf = [](int value) {
        return int32_t(std::nearbyint(double(float(value) / 127.0f) * 4294967295.0 - 2147483648.0));
    };
    const OSType all = RtasCode("All ");

    int first = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const int second = first + 1;
        const int ends = c.secondEnds ? second : first;
        // The host's answer to the report of the first edit, made by the
        // core's idle step (outside the host's calls); it ends with the
        // case, also one that fails.
        int32_t told = 0;
        bool reported = false;
        struct Answering {
            std::function<void(const rtastest::CRtasTestHost::ControlReport&)>& answer;
            ~Answering() { answer = nullptr; }
        } answering {host.onControlChanged};
        host.onControlChanged = [&](const rtastest::CRtasTestHost::ControlReport& report) {
            if (report.index != control || report.insideSelector != 0 || reported)
                return;
            reported = true;
            told = report.value;
            if (c.back == Back::InsideTheReport) {
                panelEdit(second);
                host.SetControl(process, control, told);
            }
        };
        std::vector<uint8_t> preset;
        if (c.back == Back::AfterALoad) {
            ASSERT_EQ(host.SetControl(process, control, controlOf(first + 50)), kRtasNoErr);
            host.Tick(0.03);
            preset = host.GetChunk(process, all);
            ASSERT_FALSE(preset.empty());
        }
        panelEdit(first);
        host.Tick(0.03);
        ASSERT_TRUE(reported) << "the first edit was decoded and reported";
        ASSERT_NEAR(valueOf(told), first, 0.01);
        switch (c.back) {
        case Back::AfterASave:
            panelEdit(second);
            ASSERT_FALSE(host.GetChunk(process, all).empty());
            host.SetControl(process, control, told);
            break;
        case Back::InsideTheReport:
            break;
        case Back::Later:
            panelEdit(second);
            host.SetControl(process, control, told);
            break;
        case Back::AfterAnotherValue:
            host.SetControl(process, control, controlOf(first + 5));
            panelEdit(second);
            host.SetControl(process, control, told);
            break;
        case Back::AfterALoad:
            ASSERT_EQ(host.SetChunk(process, all, preset), kRtasNoErr);
            EXPECT_EQ(cutoff->getValue(), first + 50) << "the preset";
            host.SetControl(process, control, told);
            break;
        }
        host.Tick(0.1);

        EXPECT_EQ(cutoff->getValue(), ends) << "the core";
        EXPECT_NEAR(valueOf(host.Control(process, control)), ends, 0.01) << "the control";
        const std::vector<uint8_t> saved = host.GetChunk(process, all);
        ASSERT_FALSE(saved.empty());
        ASSERT_EQ(host.SetControl(process, control, controlOf(100)), kRtasNoErr);
        host.Tick(0.03);
        ASSERT_EQ(host.SetChunk(process, all, saved), kRtasNoErr);
        EXPECT_EQ(cutoff->getValue(), ends) << "the saved state";
        EXPECT_NEAR(valueOf(host.Control(process, control)), ends, 0.01) << "the saved state's control";
        first += 10;
    }
    host.DeleteProcess(process);
}

} // namespace
