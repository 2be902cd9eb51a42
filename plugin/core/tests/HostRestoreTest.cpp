// The bundle under a careful VST 2 host (the test host's record of what it
// set, read and was told): a saved state or program the host hands over,
// and a value it sets, are what the host asked for, never reported back as
// the user's edits; values the host already has are not announced again;
// every value reads back as restored, also while the plug-in's idle step
// holds the model on the host's main thread; an edit in the editor is still
// the user's edit; the reaction to a host value that would call the host or
// ask the user waits for the next idle, after the host's call.
#include "platform/cocoa/AlertScript.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "plugin/core/tests/BundleUnderVstHost.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/tests/GateSeam.h"
#include "plugin/shell/VSTPlugIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using vst2test::HostCall;
using vst2test::HostRequest;
using vst2test::VstTestHost;

namespace hostrestore {

using bundlehost::Idle;
using bundlehost::kGestureEndNs;
using bundlehost::kIdleStepNs;
using bundlehost::kMaker;
using bundlehost::Model;
using bundlehost::Setting;

// What the host set before it saved, and the other values a running
// instance has when the host loads: distinct per parameter and part.
float SavedValue(VstInt32 index)
{
    return float((index * 37 + 11) % 101) / 100.0f;
}

float OtherValue(VstInt32 index)
{
    return 1.0f - SavedValue(index);
}

// The slots the state carries: the default assignment gives each part six,
// Filter 1 Cutoff and Resonance and Oscillators Volume+Saturation first,
// then three softknobs, whose values a patch does not hold.
constexpr VstInt32 kSlotsPerPart = 6;
constexpr VstInt32 kPatchSlots = 3;

// What reads back after a load: the saved value of every slot the state
// carries, the value before the load of every other.
std::vector<float> Restored(const std::vector<float>& saved, const std::vector<float>& before)
{
    std::vector<float> values = before;
    for (size_t i = 0; i < values.size() && i < saved.size(); ++i)
        if (i < size_t(kSlotsPerPart * 16) && i % kSlotsPerPart < kPatchSlots)
            values[i] = saved[i];
    return values;
}

std::string Describe(const std::vector<HostRequest>& requests)
{
    std::string text;
    for (const HostRequest& r : requests)
        text += "opcode " + std::to_string(r.opcode) + " index " + std::to_string(r.index) + " value " +
                std::to_string(r.opt) + " inside call " + std::to_string(int(r.insideCall)) +
                (r.repeatsKnownValue ? " repeats the host's value" : "") + "\n";
    return text;
}

class HostRestore : public ::testing::Test {
protected:
    void SetUp() override
    {
        binary = talvo::test::InstallTalvoControlBundle();
        ASSERT_FALSE(binary.empty());
    }

    std::unique_ptr<VstTestHost> Start()
    {
        auto host = std::make_unique<VstTestHost>();
        EXPECT_TRUE(host->load(binary)) << host->lastError();
        EXPECT_NE(host->create(), nullptr);
        host->start();
        return host;
    }

    // The slot of part 1's Filter 1 Cutoff, -1 where it has none.
    static VstInt32 CutoffSlot(VstTestHost& host)
    {
        CParameterInstance* cutoff = Setting(host, "Filter 1/Cutoff");
        return cutoff != nullptr ? cutoff->getAutomationIndex() : -1;
    }


    // Every parameter read on another thread of the host while the idle
    // step on its main thread is inside the model.
    static std::vector<float> ReadDuringIdleStep(VstTestHost& host)
    {
        GateSeam seam(Model(host)->modelGate());
        seam.stopAt(CModelGate::Point::kIdleStep);
        std::vector<float> read;
        std::thread reader([&] {
            seam.waitFor(CModelGate::Point::kIdleStep);
            read = host.readParameters();
            seam.release(CModelGate::Point::kIdleStep);
        });
        host.dispatch(effIdle);
        reader.join();
        return read;
    }

    // The editor's edit of part 4's cutoff is the user's: reported outside
    // the host's calls with the edited value, nothing flagged.
    static void EditInTheEditor(VstTestHost& host)
    {
        host.clearRequests();
        CParameterInstance* cutoff = Setting(host, "Filter 1/Cutoff", 3);
        ASSERT_NE(cutoff, nullptr);
        const VstInt32 slot = cutoff->getAutomationIndex();
        ASSERT_GE(slot, 0) << "the cutoff of part 4 has a slot";
        const float edited = cutoff->getNormalizedValue() > 0.5f ? 0.25f : 0.75f;
        cutoff->automateNormalizedValue(edited);
        Idle(host, kGestureEndNs);
        bool reported = false;
        for (const HostRequest& r : host.requests())
            reported = reported || (r.opcode == audioMasterAutomate && r.index == slot && r.opt == edited &&
                                    r.insideCall == HostCall::None);
        EXPECT_TRUE(reported) << "the editor's edit:\n" << Describe(host.requests());
        EXPECT_TRUE(host.flaggedRequests().empty()) << Describe(host.flaggedRequests());
        EXPECT_NEAR(host.getParameter(slot), edited, 0.01f);
    }

    platform::clock::ScopedVirtual time {1'000'000'000ull, true};
    platform::test::TempRoot root;
    std::string binary;
};

// A state and a program, each into a fresh instance whose host read the
// starting values and into a running one whose host set other values, each
// loaded on the host's main thread and on another of its threads: the load
// and the idle steps after it report nothing a careful host flags (no edit
// report inside the host's call, no value it already has), the values read
// back as saved (every parameter, every part) on the loading thread as soon
// as its call returns, on another thread while the idle step on the main
// thread is inside the model, and after the idle steps, and the host is told
// to read them through audioMasterUpdateDisplay after its call; an edit in
// the editor afterwards is still reported as the user's.
TEST_F(HostRestore, ALoadedStateOrProgramIsNoEditAndReadsBackAsSaved)
{
    std::unique_ptr<VstTestHost> source = Start();
    const VstInt32 count = source->effect()->numParams;
    ASSERT_EQ(count, 125);
    const std::vector<float> starting = source->readParameters();
    for (VstInt32 i = 0; i < count; ++i)
        source->setParameter(i, SavedValue(i));
    Idle(*source, kGestureEndNs);
    const std::vector<float> saved = source->readParameters();
    for (VstInt32 part = 0; part < 16; ++part) {
        int changed = 0;
        for (VstInt32 i = part * kSlotsPerPart; i < part * kSlotsPerPart + kPatchSlots; ++i)
            changed += saved[size_t(i)] != starting[size_t(i)] ? 1 : 0;
        ASSERT_EQ(changed, kPatchSlots) << "the saved values differ from the starting patch in part " << part;
    }
    const std::vector<uint8_t> state = source->savedState(false);
    const std::vector<uint8_t> program = source->savedState(true);
    ASSERT_FALSE(state.empty());
    ASSERT_FALSE(program.empty());
    source.reset();

    for (const bool running : {false, true})
        for (const bool asProgram : {false, true})
            for (const bool onMainThread : {true, false}) {
                SCOPED_TRACE(std::string(asProgram ? "a program" : "a state") +
                             (running ? " into a running instance the host set" : " into a fresh instance") +
                             (onMainThread ? ", on the main thread" : ", on another thread"));
                std::unique_ptr<VstTestHost> host = Start();
                host->readParameters();
                Idle(*host, kGestureEndNs);
                EXPECT_TRUE(host->flaggedRequests().empty())
                    << "the starting patch is not announced again:\n" << Describe(host->flaggedRequests());
                if (running) {
                    host->clearRequests();
                    for (VstInt32 i = 0; i < count; ++i)
                        host->setParameter(i, OtherValue(i));
                    host->processBlock(256);
                    Idle(*host, kGestureEndNs);
                    EXPECT_EQ(host->count(audioMasterAutomate) + host->count(audioMasterBeginEdit), 0u)
                        << "the values the host set are not reported back:\n" << Describe(host->requests());
                }
                const std::vector<float> expected = Restored(saved, host->readParameters());
                host->clearRequests();

                // Read back on the loading thread as soon as the call returns,
                // no idle in between.
                const auto loadAndReadBack = [&] {
                    if (asProgram)
                        host->loadProgram(program);
                    else
                        host->loadState(state);
                    return host->readParameters();
                };
                std::vector<float> readBack;
                if (onMainThread)
                    readBack = loadAndReadBack();
                else
                    std::thread([&] { readBack = loadAndReadBack(); }).join();
                EXPECT_EQ(readBack, expected) << "read back when the host's call returns";
                EXPECT_EQ(ReadDuringIdleStep(*host), expected) << "read back while the idle step is inside the model";
                Idle(*host, kGestureEndNs);
                EXPECT_EQ(host->readParameters(), expected) << "read back after the idle steps";

                EXPECT_TRUE(host->flaggedRequests().empty()) << Describe(host->flaggedRequests());
                EXPECT_EQ(host->count(audioMasterAutomate), 0u) << "nobody edited";
                EXPECT_EQ(host->count(audioMasterBeginEdit), 0u);
                EXPECT_EQ(host->count(audioMasterEndEdit), 0u);
                size_t displayUpdates = 0;
                for (const HostRequest& r : host->requests())
                    displayUpdates += r.opcode == audioMasterUpdateDisplay && r.insideCall == HostCall::None ? 1 : 0;
                EXPECT_GE(displayUpdates, 1u) << "told to read the values again, after its call";

                EditInTheEditor(*host);
            }
}

// A host value that a reaction of the plug-in answers by calling the host
// or asking the user: Live Mode and Plugin Latency change the delay
// (audioMasterIOChanged), the panel part is told through the maker's vendor
// call, the side-chain IO configuration asks in a modal box. Each setting on
// a host slot (as a state's slot assignment can put it), set by the host
// through effSetParameter: nothing arrives from the plug-in inside the
// host's call and no box opens there; the call or the box comes at the next
// idle, once. The same change made in the editor is answered at once.
TEST_F(HostRestore, WhatAReactionToAHostValueOwesComesAtTheNextIdle)
{
    using platform::cocoa::script::ShownAlerts;
    constexpr VstInt32 kSlot = 120;  // beyond the default assignment
    constexpr VstInt32 kAlert = -1;  // owes a modal box, not a request
    struct Case {
        const char* path;
        float value;     // the host's value; the instance starts at 0
        VstInt32 owed;   // the request the reaction owes, or kAlert
        VstIntPtr vendorValue;
    };
    const Case cases[] = {
        {"TalvoControl/Live Mode", 1.0f, audioMasterIOChanged, 0},
        {"TalvoControl/Plugin Latency", 1.0f, audioMasterIOChanged, 0},
        {"Multi Parameters/Panel Part", 1.0f, audioMasterVendorSpecific, CCONST('N', 't', 'P', 'C')},
        {"Global USB/Talvo Control USB IO Configuration", 2.0f / 7.0f, kAlert, 0},
    };
    const auto owed = [](const VstTestHost& host, const Case& c) {
        if (c.owed == kAlert)
            return ShownAlerts().size();
        size_t n = 0;
        for (const HostRequest& r : host.requests())
            n += r.opcode == c.owed && r.insideCall == HostCall::None &&
                         (c.owed != audioMasterVendorSpecific || (r.index == kMaker && r.value == c.vendorValue))
                     ? 1
                     : 0;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<VstTestHost> host = Start();
        Idle(*host, kGestureEndNs);
        CParameterInstance* setting = Setting(*host, c.path);
        ASSERT_NE(setting, nullptr);
        ASSERT_EQ(setting->getListIndex(), 0);
        // The host's main thread is the model's only thread here.
        Model(*host)->automation().assign(kSlot, setting);
        platform::cocoa::script::ResetAlerts();
        host->clearRequests();

        host->setParameter(kSlot, c.value);
        const int hostIndex = setting->getListIndex();
        EXPECT_NE(hostIndex, 0) << "the host's value is applied inside its call";
        std::vector<HostRequest> inside;
        for (const HostRequest& r : host->requests())
            if (r.insideCall != HostCall::None)
                inside.push_back(r);
        EXPECT_TRUE(inside.empty()) << "requests inside the host's call:\n" << Describe(inside);
        EXPECT_TRUE(ShownAlerts().empty()) << "no modal box inside the host's call";

        host->dispatch(effIdle);
        EXPECT_EQ(owed(*host, c), 1u) << "at the next idle:\n" << Describe(host->requests());
        Idle(*host, kGestureEndNs);
        EXPECT_EQ(owed(*host, c), 1u) << "once";
        EXPECT_TRUE(host->flaggedRequests().empty()) << Describe(host->flaggedRequests());

        setting->setListIndex(0, true);
        host->clearRequests();
        platform::cocoa::script::ResetAlerts();
        setting->setListIndex(hostIndex, true);
        EXPECT_GE(owed(*host, c), 1u) << "a change in the editor is answered at once";
        setting->setListIndex(0, true);
    }
}

// Live Mode turned off and Plugin Latency changed by the host, each on a
// host slot, before one idle: Live Mode found off takes Plugin Latency's
// current value, which is Plugin Latency's whole reaction (the extra delay,
// sound off, the host told). At the next idle each reaction runs once and
// the changed delay is announced once.
TEST_F(HostRestore, LiveModeOffAndAPluginLatencyFromTheHostEachReactOnceAtTheNextIdle)
{
    constexpr VstInt32 kLiveModeSlot = 120, kLatencySlot = 121;  // beyond the default assignment
    constexpr char kLatencyReaction[] = "Plugin Latency: ";
    std::unique_ptr<VstTestHost> host = Start();
    Idle(*host, kGestureEndNs);
    CParameterInstance* liveMode = Setting(*host, "TalvoControl/Live Mode");
    CParameterInstance* latency = Setting(*host, "TalvoControl/Plugin Latency");
    ASSERT_NE(liveMode, nullptr);
    ASSERT_NE(latency, nullptr);
    // The host's main thread is the model's only thread here.
    liveMode->setListIndex(1, true);
    Model(*host)->automation().assign(kLiveModeSlot, liveMode);
    Model(*host)->automation().assign(kLatencySlot, latency);
    Idle(*host, kGestureEndNs);
    host->clearRequests();

    platform::log::Capture log;
    host->setParameter(kLiveModeSlot, 0.0f);
    host->setParameter(kLatencySlot, 1.0f);
    ASSERT_EQ(liveMode->getListIndex(), 0);
    ASSERT_NE(latency->getListIndex(), 0);
    EXPECT_EQ(log.Count(kLatencyReaction), 0u) << "nothing inside the host's calls";
    host->dispatch(effIdle);
    EXPECT_EQ(log.Count("Live Mode not active"), 1u);
    EXPECT_EQ(log.Count(kLatencyReaction), 1u) << "Plugin Latency's reaction, once at the idle";
    Idle(*host, kGestureEndNs);
    EXPECT_EQ(log.Count(kLatencyReaction), 1u);
    size_t announced = 0;
    for (const HostRequest& r : host->requests())
        announced += r.opcode == audioMasterIOChanged ? 1 : 0;
    EXPECT_EQ(announced, 1u) << Describe(host->requests());
    EXPECT_TRUE(host->flaggedRequests().empty()) << Describe(host->flaggedRequests());
}

// A reaction to a host value that changes the delay (Live Mode turned on,
// a Plugin Latency) and a setting the host hands over that changes it too
// (the IO block size), both before one idle: the host hears of the new
// delay once, at that idle.
TEST_F(HostRestore, ADelayAReactionAndTheHostsSettingChangedIsAnnouncedOnce)
{
    constexpr VstInt32 kSlot = 120; // beyond the default assignment
    for (const char* path : {"TalvoControl/Live Mode", "TalvoControl/Plugin Latency"}) {
        SCOPED_TRACE(path);
        std::unique_ptr<VstTestHost> host = Start();
        Idle(*host, kGestureEndNs);
        CParameterInstance* setting = Setting(*host, path);
        ASSERT_NE(setting, nullptr);
        // The host's main thread is the model's only thread here.
        Model(*host)->automation().assign(kSlot, setting);
        host->clearRequests();

        host->setParameter(kSlot, 1.0f);
        int32_t ioBlock = 512;
        host->dispatch(effVendorSpecific, kMaker, CCONST('i', 'o', 's', 'z'), &ioBlock);
        ASSERT_NE(setting->getListIndex(), 0);
        EXPECT_EQ(host->count(audioMasterIOChanged), 0u) << "nothing inside the host's calls";
        host->dispatch(effIdle);
        EXPECT_EQ(host->count(audioMasterIOChanged), 1u) << Describe(host->requests());
        Idle(*host, kGestureEndNs);
        EXPECT_EQ(host->count(audioMasterIOChanged), 1u) << "once";
        EXPECT_TRUE(host->flaggedRequests().empty()) << Describe(host->flaggedRequests());
    }
}

// A reaction the host's value left for the idle step (an arpeggiator command
// set through a slot: it edits the pattern's steps and reports each edit)
// when the host's next call is a state load: nothing of it arrives inside
// the load; the next idle makes it, outside the host's calls.
TEST_F(HostRestore, AReactionAHostValueLeftWaitsForTheNextIdleNotTheNextLoad)
{
    constexpr VstInt32 kCommandSlot = 121; // beyond the default assignment
    constexpr VstInt32 kStepSlot = 122;
    constexpr int kPart = 2;
    std::unique_ptr<VstTestHost> host = Start();
    Idle(*host, kGestureEndNs);
    CParameterInstance* command = Setting(*host, "TalvoControl/ExecuteARPRandomVelo", kPart);
    CParameterInstance* step = Setting(*host, "Arpeggiator User Pattern/Step 1 Velocity", kPart);
    ASSERT_NE(command, nullptr);
    ASSERT_NE(step, nullptr);
    // The host's main thread is the model's only thread here; the state
    // keeps the assignment.
    Model(*host)->automation().assign(kCommandSlot, command);
    Model(*host)->automation().assign(kStepSlot, step);
    const std::vector<uint8_t> state = host->savedState(false);
    ASSERT_FALSE(state.empty());
    host->clearRequests();

    host->setParameter(kCommandSlot, 1.0f);
    host->loadState(state);
    EXPECT_TRUE(host->flaggedRequests().empty()) << Describe(host->flaggedRequests());

    host->dispatch(effIdle);
    size_t stepReports = 0;
    for (const HostRequest& r : host->requests())
        stepReports += r.opcode == audioMasterAutomate && r.index == kStepSlot ? 1 : 0;
    EXPECT_GE(stepReports, 1u) << "the command's edits at the next idle:\n" << Describe(host->requests());
    Idle(*host, kGestureEndNs);
    EXPECT_TRUE(host->flaggedRequests().empty()) << Describe(host->flaggedRequests());
}

// Settings the host hands over that change the plug-in's delay: the new
// delay is announced (audioMasterIOChanged) from the next idle, never
// inside the host's call that changed it.
TEST_F(HostRestore, AChangedDelayIsAnnouncedAtTheNextIdleNotInsideTheHostsCall)
{
    struct Case {
        const char* what;
        std::function<void(VstTestHost&)> change;
        bool alwaysOwed; // the IO block size is announced whatever the delay
    };
    const Case cases[] = {
        {"a block size", [](VstTestHost& host) { host.dispatch(effSetBlockSize, 0, 1024); }, false},
        {"a sample rate", [](VstTestHost& host) { host.dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f); },
         false},
        {"the IO block size",
         [](VstTestHost& host) {
             int32_t ioBlock = 512;
             host.dispatch(effVendorSpecific, kMaker, CCONST('i', 'o', 's', 'z'), &ioBlock);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<VstTestHost> host = Start();
        Idle(*host, kGestureEndNs);
        host->clearRequests();
        const VstInt32 delayBefore = host->effect()->initialDelay;
        c.change(*host);
        const bool owed = c.alwaysOwed || host->effect()->initialDelay != delayBefore;
        EXPECT_TRUE(host->flaggedRequests().empty()) << Describe(host->flaggedRequests());
        host->dispatch(effIdle);
        EXPECT_EQ(host->count(audioMasterIOChanged), owed ? 1u : 0u) << Describe(host->requests());
        EXPECT_TRUE(host->flaggedRequests().empty()) << Describe(host->flaggedRequests());
    }
}

// The block a save hands the host stays valid until that host's next save,
// whatever the host's other threads do meanwhile: the host saves on one of
// its threads and reads the block there after its other thread resumed the
// plug-in (the two threads share nothing the plug-in sees; the flags only
// put the steps in that order). Before, the resume freed the block.
TEST_F(HostRestore, TheSavedBlockOutlivesAResumeOnAnotherThread)
{
    std::unique_ptr<VstTestHost> host = Start();
    Idle(*host, kGestureEndNs);
    host->suspend();
    const std::vector<uint8_t> expected = host->savedState(false);
    ASSERT_FALSE(expected.empty());

    std::atomic<bool> saved {false}, resumed {false};
    std::vector<uint8_t> read;
    std::thread saver([&] {
        void* data = nullptr;
        const VstIntPtr size = host->dispatch(effGetChunk, 0, 0, &data);
        saved.store(true, std::memory_order_relaxed);
        while (!resumed.load(std::memory_order_relaxed))
            std::this_thread::yield();
        if (size > 0 && data)
            read.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    });
    std::thread resumer([&] {
        while (!saved.load(std::memory_order_relaxed))
            std::this_thread::yield();
        host->resume();
        resumed.store(true, std::memory_order_relaxed);
    });
    resumer.join();
    saver.join();
    EXPECT_EQ(read, expected) << "the block the save handed out, read after the resume";
}

// A parameter message of the first part as the host and the synthesizer
// send it: page A (0x6E) carries a part's patch (number 40 the cutoff, 42
// the resonance), page E (0x72) the device's settings (60 the first soft
// knob's value).
constexpr uint8_t kPatchPage = 0x6E;
constexpr uint8_t kSettingsPage = 0x72;
std::vector<uint8_t> ParameterMessage(uint8_t page, uint8_t number, uint8_t value)
{
    return {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, page, 0x00, number, value, 0xF7};
}

std::vector<uint8_t> CutoffMessage(uint8_t value)
{
    return ParameterMessage(kPatchPage, 40, value);
}

// A byte of the first part's patch in a saved state (49 the cutoff, 51 the
// resonance); -1 without the part.
constexpr size_t kCutoffByte = 49;
constexpr size_t kResonanceByte = 51;
int SavedPatchByte(const std::vector<uint8_t>& state, size_t byte)
{
    const auto big = [&](size_t at) {
        return uint32_t(state[at]) << 24 | uint32_t(state[at + 1]) << 16 | uint32_t(state[at + 2]) << 8 | state[at + 3];
    };
    for (size_t at = 8; at + 4 <= state.size();) {
        const size_t length = big(at);
        at += 4;
        if (length == 524 && at + length <= state.size() && state[at + 6] == 0x10 && state[at + 8] == 0)
            return state[at + byte];
        at += length;
    }
    return -1;
}

int SavedCutoff(const std::vector<uint8_t>& state)
{
    return SavedPatchByte(state, kCutoffByte);
}

// The host's audio thread is stopped inside its write of a parameter message
// into the model's incoming ring when the host loads a state on another
// thread: the state reads back as saved when the call returns, and still
// after the idle steps decoded the older message (before, the load waited
// in the ring behind the message: it returned with the values from before
// it, and they changed at the next idle).
TEST_F(HostRestore, ALoadDoesNotWaitForHostMidiBeingWrittenOnTheAudioThread)
{
    std::unique_ptr<VstTestHost> source = Start();
    for (VstInt32 i = 0; i < source->effect()->numParams; ++i)
        source->setParameter(i, SavedValue(i));
    Idle(*source, kGestureEndNs);
    const std::vector<float> saved = source->readParameters();
    const std::vector<uint8_t> state = source->savedState(false);
    ASSERT_FALSE(state.empty());
    source.reset();

    std::unique_ptr<VstTestHost> host = Start();
    for (VstInt32 i = 0; i < host->effect()->numParams; ++i)
        host->setParameter(i, OtherValue(i));
    Idle(*host, kGestureEndNs);
    const std::vector<float> expected = Restored(saved, host->readParameters());

    GateSeam seam(Model(*host)->modelGate());
    seam.stopAt(CModelGate::Point::kIncomingReserved);
    host->nextEvents().addSysEx(0, CutoffMessage(5));
    std::thread audio([&] { host->processBlock(256); });
    seam.waitFor(CModelGate::Point::kIncomingReserved);
    std::vector<float> readBack;
    std::thread([&] {
        host->loadState(state);
        readBack = host->readParameters();
    }).join();
    seam.release(CModelGate::Point::kIncomingReserved);
    audio.join();
    EXPECT_EQ(readBack, expected) << "read back when the host's call returns";
    Idle(*host, kGestureEndNs);
    EXPECT_EQ(host->readParameters(), expected) << "the older message leaves the loaded state";
    EXPECT_TRUE(host->flaggedRequests().empty()) << Describe(host->flaggedRequests());
}

// The host sends a parameter's message and then sets the parameter through
// its slot: the host reads back, and saves, its value, which the
// synthesizer was sent last (before, saving decoded the older message over
// it).
TEST_F(HostRestore, AValueSetAfterTheHostsMessageIsTheOneSaved)
{
    std::unique_ptr<VstTestHost> host = Start();
    Idle(*host, kGestureEndNs);
    const VstInt32 slot = CutoffSlot(*host);
    ASSERT_GE(slot, 0) << "part 1's cutoff has a slot";

    host->nextEvents().addSysEx(0, CutoffMessage(5));
    std::thread([&] { host->processBlock(256); }).join();
    host->setParameter(slot, 100.0f / 127.0f);
    EXPECT_EQ(SavedCutoff(host->savedState(false)), 100) << "the state saved";
    EXPECT_FLOAT_EQ(host->getParameter(slot), 100.0f / 127.0f) << "read back";
    Idle(*host, kGestureEndNs);
    EXPECT_FLOAT_EQ(host->getParameter(slot), 100.0f / 127.0f) << "read back after the idle steps";
    EXPECT_TRUE(host->flaggedRequests().empty()) << Describe(host->flaggedRequests());
}

// The host resumes the plug-in while its own message for a part's outputs
// (sent on to the synthesizer at once) waits to be decoded; the part, which
// the model routes to the third output pair the audio setup lacks, is
// routed to the first USB pair by the resume and sent so: that value is the
// newer one, and the older message, decoded at the next idle, leaves it
// (before, the resume's value took no order, and the older one replaced it
// in the model while the synthesizer held the resume's). The same with the
// synthesizer's own message: ArrivalOrder.ValuesThePlugInSetsAreNewerThanAMessageWaitingFromThePanel.
TEST_F(HostRestore, TheOutputsAResumeAllowsAreNewerThanAMessageWaiting)
{
    std::unique_ptr<VstTestHost> host = Start();
    Idle(*host, kGestureEndNs);
    constexpr int kPart = 2;
    constexpr int kSecondOutputs = 41, kThirdOutputs = 42, kOut2 = 4, kUsb1 = 10, kUsb3 = 15;
    const auto hostSends = [&](int number, int value) {
        host->nextEvents().addSysEx(0, {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x71, uint8_t(kPart), uint8_t(number),
                                        uint8_t(value), 0xF7});
        std::thread([&] { host->processBlock(256); }).join();
    };
    CParameterInstance* second = Setting(*host, "Multi Part Parameter/Output Select Control2", kPart);
    CParameterInstance* third = Setting(*host, "Multi Part Parameter/Output Select Control3", kPart);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    hostSends(kThirdOutputs, kUsb3);
    Idle(*host, kIdleStepNs);
    ASSERT_EQ(third->getListIndex(), kUsb3);

    hostSends(kSecondOutputs, kOut2);
    host->suspend();
    host->resume();
    Idle(*host, kIdleStepNs);
    EXPECT_EQ(second->getListIndex(), kUsb1);
    EXPECT_EQ(third->getListIndex(), kUsb1);
}

// A value the host sets while one of its other threads reads a parameter
// inside the model's gate waits for the gate; that read, which found the
// older value, leaves the host's value what the host reads back, also while
// a third thread's entry applies it (before, the read put the older value
// back until the application was done).
TEST_F(HostRestore, AValueSetDuringAnotherThreadsReadReadsBackAsSet)
{
    std::unique_ptr<VstTestHost> host = Start();
    Idle(*host, kGestureEndNs);
    const VstInt32 slot = CutoffSlot(*host);
    ASSERT_GE(slot, 0) << "part 1's cutoff has a slot";
    const float set = host->getParameter(slot) > 0.5f ? 10.0f / 127.0f : 110.0f / 127.0f;

    GateSeam seam(Model(*host)->modelGate());
    seam.stopAt(CModelGate::Point::kHostReadInside);
    std::thread reader([&] { host->getParameter(slot); });
    seam.waitFor(CModelGate::Point::kHostReadInside);
    host->setParameter(slot, set);
    EXPECT_FLOAT_EQ(host->getParameter(slot), set) << "while the read is inside";
    seam.stopAt(CModelGate::Point::kHostValueInside);
    seam.release(CModelGate::Point::kHostReadInside);
    reader.join();
    // Another thread's entry applies the waiting value and stops there.
    std::thread applier([&] { host->getParameter(0); });
    seam.waitFor(CModelGate::Point::kHostValueInside);
    EXPECT_FLOAT_EQ(host->getParameter(slot), set) << "while another entry applies it";
    seam.release(CModelGate::Point::kHostValueInside);
    applier.join();
    EXPECT_FLOAT_EQ(host->getParameter(slot), set) << "once applied";
}

// A plain VST 2 host has the copy of a report inside it (the plug-in's own
// setParameterAutomated): a value the host sets later is its own change,
// also one equal to what it was told, and newer than what arrived before
// it. A flat automation lane plays back after a preset load (the host was
// told 42, the load set 100, the lane sets 42); an edit reported (42) and a
// parameter message waiting in the model's ring (38) when the host sets the
// reported value again end on the host's value, through the parameter's
// slot and through the soft knob's (its destination the cutoff).
// Everything ends on the host's value: the parameter, what the host reads
// back, a saved state, after the idle steps too (before, the window for the
// report's copy stayed open until the host set another value: the host's
// value took the report's older number and was lost to the load or to the
// waiting message). The edit is the editor's (reported at once); the
// message the host's MIDI, which waits for the idle step as a panel edit on
// the synthesizer does (the program reaches no synthesizer's link).
TEST_F(HostRestore, AReportedValueTheHostSetsLaterIsItsOwnChange)
{
    struct Case {
        const char* what;
        const char* path;        // the parameter the host sets through its slot
        uint8_t page, number;    // its message
        size_t savedByte;        // the part's patch byte that holds it, or its destination's
        bool load;               // a state with another value loaded between, else a message waits
    };
    const Case cases[] = {
        {"a flat automation lane after a preset load", "Filter 1/Cutoff", kPatchPage, 40, kCutoffByte, true},
        {"an edit reported, a message waiting", "Filter 1/Resonance", kPatchPage, 42, kResonanceByte, false},
        {"the same through the soft knob", "Softknobs/Softknob 1", kSettingsPage, 60, kCutoffByte, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<VstTestHost> host = Start();
        Idle(*host, kGestureEndNs);
        // The first soft knob on the cutoff (entry 1), as the editor's menu sets it.
        CParameterInstance* destination = Setting(*host, "Soft Knobs/Destination 1");
        ASSERT_NE(destination, nullptr);
        destination->setValue(1, false);
        CParameterInstance* parameter = Setting(*host, c.path);
        ASSERT_NE(parameter, nullptr);
        const VstInt32 slot = parameter->getAutomationIndex();
        ASSERT_GE(slot, 0) << "it has a slot";
        const auto message = [&](uint8_t value) {
            host->nextEvents().addSysEx(0, ParameterMessage(c.page, c.number, value));
            std::thread([&] { host->processBlock(256); }).join();
        };
        constexpr uint8_t kTold = 42;
        const uint8_t other = c.load ? 100 : 38;
        std::vector<uint8_t> loaded;
        if (c.load) {
            host->setParameter(slot, float(other) / 127.0f);
            Idle(*host, kGestureEndNs);
            loaded = host->savedState(false);
        }

        host->clearRequests();
        parameter->automateNormalizedValue(float(kTold) / 127.0f);
        bool told = false;
        for (const HostRequest& r : host->requests())
            told = told || (r.opcode == audioMasterAutomate && r.index == slot &&
                            std::lround(r.opt * 127.0f) == kTold);
        ASSERT_TRUE(told) << "the edit was reported\n" << Describe(host->requests());
        if (c.load)
            host->loadState(loaded);
        else
            message(other);
        host->setParameter(slot, float(kTold) / 127.0f);

        const auto expectTheHostsValue = [&](const char* when) {
            SCOPED_TRACE(when);
            EXPECT_EQ(parameter->getValue(), kTold) << "the parameter";
            EXPECT_EQ(std::lround(host->getParameter(slot) * 127.0f), kTold) << "what the host reads";
            EXPECT_EQ(SavedPatchByte(host->savedState(false), c.savedByte), kTold) << "the saved state";
        };
        expectTheHostsValue("when the host's call returns");
        Idle(*host, kGestureEndNs);
        expectTheHostsValue("after the idle steps");
    }
}

} // namespace hostrestore
