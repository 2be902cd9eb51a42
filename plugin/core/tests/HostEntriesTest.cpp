// The bundle under the VST 2 test host, which flags every request that asks
// it to act and every modal window opened inside one of its calls: whatever
// the host delivered before one of its calls (host MIDI that the model
// decodes into a setting, a host value that waited for the model's gate, an
// offline bounce), no call into the plug-in but the idle ones reaches a
// reaction that calls back into the host or waits for the user; what the
// reaction owes comes at the next idle, once.
#include "platform/cocoa/AlertScript.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "platform/vstgui/CImageParent.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "plugin/core/tests/BundleUnderVstHost.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/tests/GateSeam.h"
#include "plugin/shell/VSTPlugIn.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using vst2test::HostCall;
using vst2test::HostRequest;
using vst2test::VstTestHost;

namespace hostentries {

namespace script = platform::cocoa::script;

using bundlehost::Idle;
using bundlehost::kGestureEndNs;
using bundlehost::kMaker;
using bundlehost::Model;
using bundlehost::PlugIn;
using bundlehost::Setting;
// Slots beyond the default assignment: the setting a trigger sets, the
// arpeggiator's steps it edits, and one nothing is assigned to.
constexpr VstInt32 kSettingSlot = 120;
constexpr VstInt32 kFirstStepSlot = 110;
constexpr VstInt32 kStepSlots = 4;
constexpr VstInt32 kEmptySlot = 123;
constexpr int kArpPart = 2;

std::string Describe(const std::vector<HostRequest>& requests)
{
    std::string text;
    for (const HostRequest& r : requests)
        text += "opcode " + std::to_string(r.opcode) + " index " + std::to_string(r.index) + " value " +
                std::to_string(r.value) + " inside call " + std::to_string(int(r.insideCall)) + " opcode " +
                std::to_string(r.insideOpcode) + (r.repeatsKnownValue ? " repeats the host's value" : "") + "\n";
    return text;
}

size_t Count(VstTestHost& host, VstInt32 opcode, const std::function<bool(const HostRequest&)>& also = {})
{
    size_t n = 0;
    for (const HostRequest& r : host.requests())
        n += r.opcode == opcode && (!also || also(r)) ? 1 : 0;
    return n;
}

// Something the host delivers before its call that leads the plug-in to a
// reaction owing the host a request or the user a box.
struct Trigger {
    const char* what;
    // Makes the plug-in ready for the trigger (outside the host's calls).
    std::function<void(VstTestHost&)> prepare;
    // Puts the setting back where the trigger moves it from (outside the
    // host's calls; what that owes is answered at once and forgotten).
    std::function<void(VstTestHost&)> rest;
    std::function<void(VstTestHost&)> deliver;
    // What the reaction owed, counted after the idle.
    std::function<size_t(VstTestHost&)> owed;
    bool atLeastOnce = false; // an edit gesture reports more than one request
};

// A host value for the setting's slot while another of the host's threads
// reads a parameter (stopped inside the model's gate): it waits for the
// gate's next entry, which may be inside any of the host's calls.
void WaitingHostValue(VstTestHost& host, float value)
{
    GateSeam seam(Model(host)->modelGate());
    seam.stopAt(CModelGate::Point::kHostReadInside);
    std::thread reader([&] { host.getParameter(0); });
    seam.waitFor(CModelGate::Point::kHostReadInside);
    host.setParameter(kSettingSlot, value);
    seam.release(CModelGate::Point::kHostReadInside);
    reader.join();
}

std::function<void(VstTestHost&)> AssignSetting(const char* path)
{
    return [path](VstTestHost& host) {
        CParameterInstance* setting = Setting(host, path);
        ASSERT_NE(setting, nullptr) << path;
        // The host's main thread is the model's only thread here.
        Model(host)->automation().assign(kSettingSlot, setting);
    };
}

std::function<void(VstTestHost&)> SetOutside(const char* path, int index, int part = 0)
{
    return [=](VstTestHost& host) { Setting(host, path, part)->setListIndex(index, true); };
}

size_t Boxes(VstTestHost&)
{
    return script::ShownAlerts().size();
}

size_t IOChanges(VstTestHost& host)
{
    return Count(host, audioMasterIOChanged);
}

constexpr char kIOConfiguration[] = "Global USB/Talvo Control USB IO Configuration";
constexpr char kArpCommand[] = "TalvoControl/ExecuteARPRandomVelo";

std::vector<Trigger> Triggers()
{
    return {
        {"the side-chain IO configuration in the host's MIDI (a parameter message the model decodes)", {},
         SetOutside(kIOConfiguration, 1),
         [](VstTestHost& host) {
             host.nextEvents().addSysEx(0, {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x72, 0x00, 0x64, 0x02, 0xF7});
             host.processBlock(64);
         },
         Boxes},
        {"the side-chain IO configuration as a waiting host value", AssignSetting(kIOConfiguration),
         SetOutside(kIOConfiguration, 1), [](VstTestHost& host) { WaitingHostValue(host, 2.0f / 7.0f); }, Boxes},
        {"Live Mode as a waiting host value (the delay changes)", AssignSetting("TalvoControl/Live Mode"),
         SetOutside("TalvoControl/Live Mode", 0), [](VstTestHost& host) { WaitingHostValue(host, 1.0f); }, IOChanges},
        {"Plugin Latency as a waiting host value (the delay changes)", AssignSetting("TalvoControl/Plugin Latency"),
         SetOutside("TalvoControl/Plugin Latency", 0), [](VstTestHost& host) { WaitingHostValue(host, 1.0f); },
         IOChanges},
        {"the panel part as a waiting host value", AssignSetting("Multi Parameters/Panel Part"),
         SetOutside("Multi Parameters/Panel Part", 0), [](VstTestHost& host) { WaitingHostValue(host, 1.0f); },
         [](VstTestHost& host) {
             return Count(host, audioMasterVendorSpecific, [](const HostRequest& r) {
                 return r.index == kMaker && r.value == CCONST('N', 't', 'P', 'C');
             });
         }},
        {"an arpeggiator command as a waiting host value (it edits the pattern's steps)",
         [](VstTestHost& host) {
             CParameterInstance* command = Setting(host, kArpCommand, kArpPart);
             ASSERT_NE(command, nullptr);
             Model(host)->automation().assign(kSettingSlot, command);
             // Sixteen steps; the first four on slots, so that a random
             // draw that repeats a step's value leaves others to report.
             Setting(host, "Arpeggiator/UserPatternLength", kArpPart)->setListIndex(15, true);
             for (int n = 0; n < kStepSlots; ++n) {
                 const std::string path = "Arpeggiator User Pattern/Step " + std::to_string(n + 1) + " Velocity";
                 CParameterInstance* step = Setting(host, path.c_str(), kArpPart);
                 ASSERT_NE(step, nullptr);
                 Model(host)->automation().assign(kFirstStepSlot + n, step);
             }
         },
         SetOutside(kArpCommand, 0, kArpPart), [](VstTestHost& host) { WaitingHostValue(host, 1.0f); },
         [](VstTestHost& host) {
             return Count(host, audioMasterAutomate, [](const HostRequest& r) {
                 return r.index >= kFirstStepSlot && r.index < kFirstStepSlot + kStepSlots;
             });
         },
         true},
        {"an offline bounce (its warning)", {},
         [](VstTestHost& host) {
             // A realtime block ends the offline run.
             host.script().processLevel = kVstProcessLevelRealtime;
             host.processBlock(64);
         },
         [](VstTestHost& host) {
             host.script().processLevel = kVstProcessLevelOffline;
             host.processBlock(64);
         },
         Boxes},
    };
}

// One of the host's calls into the plug-in.
struct Entry {
    std::string what;
    std::function<void(VstTestHost&)> call;
};

std::vector<Entry> Entries(CImageParent& window)
{
    // A zeroed buffer for every pointer the host passes: names and texts,
    // records the plug-in fills, the chunk pointer, an empty event list, a
    // state that is no state.
    static std::array<uint8_t, 4096> buffer;
    const auto pointer = [] {
        buffer.fill(0);
        return static_cast<void*>(buffer.data());
    };
    std::vector<Entry> entries;
    for (VstInt32 opcode = 0; opcode <= effGetNumMidiOutputChannels; ++opcode) {
        if (opcode == effClose || opcode == effIdle || opcode == effEditIdle)
            continue;
        if (opcode == effMainsChanged) {
            entries.push_back({"suspend", [](VstTestHost& host) { host.suspend(); }});
            entries.push_back({"resume", [](VstTestHost& host) { host.resume(); }});
            continue;
        }
        if (opcode == effEditOpen) {
            entries.push_back({"effEditOpen", [&window](VstTestHost& host) { host.openEditor(window.handle()); }});
            continue;
        }
        VstIntPtr value = 0;
        float opt = 0.0f;
        if (opcode == effSetSampleRate)
            opt = 44100.0f;
        else if (opcode == effSetBlockSize)
            value = 256;
        else if (opcode == effSetChunk)
            value = 4;
        entries.push_back({"dispatcher opcode " + std::to_string(opcode), [=](VstTestHost& host) {
                               host.dispatch(opcode, 0, value, pointer(), opt);
                           }});
    }
    const std::pair<VstInt32, VstIntPtr> vendorCalls[] = {
        {kMaker, CCONST('i', 'o', 's', 'z')},
        {kMaker, CCONST('g', 'p', 'f', 's')},
        {CCONST('s', 't', 'C', 'A'), CCONST('W', 'h', 'e', 'e')},
        {CCONST('Q', 'L', 'O', 'N'), CCONST('O', 'f', 'f', 'Y')},
    };
    for (const auto& call : vendorCalls)
        entries.push_back({"vendor-specific " + std::to_string(call.second),
                           [=, index = call.first, value = call.second](VstTestHost& host) {
                               host.dispatch(effVendorSpecific, index, value, pointer(), 1.0f);
                           }});
    entries.push_back({"setParameter", [](VstTestHost& host) { host.setParameter(kEmptySlot, 0.5f); }});
    entries.push_back({"getParameter", [](VstTestHost& host) { host.getParameter(0); }});
    entries.push_back({"processReplacing", [](VstTestHost& host) { host.processBlock(64); }});
    return entries;
}

class HostEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        binary = talvo::test::InstallTalvoControlBundle();
        ASSERT_FALSE(binary.empty());
    }

    static void Forget(VstTestHost& host)
    {
        host.clearRequests();
        host.clearModalWindowsInside();
        script::ResetAlerts();
    }

    platform::clock::ScopedVirtual time {1'000'000'000ull, true};
    platform::test::TempRoot root;
    std::string binary;
};

// Every trigger before every call of the host's: nothing flagged inside
// the call (no request asking the host to act, no modal window), and what
// the trigger's reaction owes comes at the next idle, once.
TEST_F(HostEntries, NoCallButTheIdleOnesReachesAReactionWhatItOwesComesAtTheNextIdleOnce)
{
    for (const Trigger& trigger : Triggers()) {
        SCOPED_TRACE(trigger.what);
        VstTestHost host;
        ASSERT_TRUE(host.load(binary)) << host.lastError();
        ASSERT_NE(host.create(), nullptr);
        host.start();
        Idle(host, kGestureEndNs);
        if (trigger.prepare)
            trigger.prepare(host);
        CImageParent window;
        for (const Entry& entry : Entries(window)) {
            SCOPED_TRACE(entry.what);
            if (PlugIn(host)->isSuspended())
                host.resume();  // a suspended plug-in refuses the process calls
            trigger.rest(host);
            Idle(host, kGestureEndNs);
            Forget(host);

            trigger.deliver(host);
            entry.call(host);
            EXPECT_TRUE(host.flaggedRequests().empty()) << "inside the host's calls:\n"
                                                        << Describe(host.flaggedRequests());
            EXPECT_TRUE(host.modalWindowsInside().empty())
                << host.modalWindowsInside().size() << " modal window(s) inside the host's call, the first inside "
                << int(host.modalWindowsInside()[0].call) << " opcode " << host.modalWindowsInside()[0].opcode;
            host.clearModalWindowsInside();

            host.dispatch(effIdle);
            if (trigger.atLeastOnce)
                Idle(host, kGestureEndNs);
            const size_t owed = trigger.owed(host);
            Idle(host, kGestureEndNs);
            if (trigger.atLeastOnce)
                EXPECT_GE(owed, 1u) << "at the next idle:\n" << Describe(host.requests());
            else
                EXPECT_EQ(owed, 1u) << "at the next idle:\n" << Describe(host.requests());
            EXPECT_EQ(trigger.owed(host), owed) << "once";
            EXPECT_TRUE(host.flaggedRequests().empty()) << Describe(host.flaggedRequests());
            EXPECT_TRUE(host.modalWindowsInside().empty());
            if (::testing::Test::HasFailure())
                break;  // the first call that fails is enough
        }
        host.closeEditor();
        Forget(host);
        trigger.rest(host);
        trigger.deliver(host);
        host.close();
        EXPECT_TRUE(host.flaggedRequests().empty()) << "closed:\n" << Describe(host.flaggedRequests());
        EXPECT_TRUE(host.modalWindowsInside().empty()) << "closed";
    }
}

} // namespace hostentries
