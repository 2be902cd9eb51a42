/*
 * Checks the test host itself, first without a plug-in and then with the probe library built for
 * it. The first tests call the host's callback through a FakePlugin record and compare the answers
 * with a HostScript, or inspect the list an EventBlock builds. The probe tests load the library,
 * make effects by its different entries, and read back what the host recorded: the requests, their
 * thread, and the host call they fell in. In each of them load comes before any create call, and
 * processing runs between start and suspend.
 */
#include "cmake/BuildPaths.h"
#include "platform/vst2/testing/VstTestHost.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using vst2test::HostScript;
using vst2test::VstTestHost;

// The host answers a record whose user field names it, as a loaded plug-in's.
struct FakePlugin {
    // The callback gets only the record, so the user field is its way back to the host. The host
    // must outlive this object.
    explicit FakePlugin(VstTestHost& host) { record.user = &host; }
    VstIntPtr call(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr) {
        return VstTestHost::callback(&record, opcode, index, value, ptr, 0.0f);
    }
    // Zeroed by its initializer before the constructor body runs, so the user field set there
    // stays.
    AEffect record{};
};

TEST(VstTestHost, AnswersFromItsScriptAndRecordsEveryRequest) {
    HostScript script;
    script.vendor = "Ableton";
    script.product = "Live";
    script.vendorVersion = 8001;
    script.canDo["sendVstTimeInfo"] = 1;
    // The key is the pair of index and value. The row below with the same index but another value
    // therefore finds no entry and is answered 0.
    script.vendorSpecific[{CCONST('m', 'r', 'v', 'x'), CCONST('V', 'S', 'T', '3')}] = 1;
    script.processLevel = kVstProcessLevelOffline;
    VstTestHost host(script);
    FakePlugin plugin(host);

    char text[kVstMaxVendorStrLen] = {};
    // Arrays instead of literals, because the callback takes a void* and a string literal is
    // const.
    char sendTime[] = "sendVstTimeInfo", other[] = "offline";
    struct Row {
        VstInt32 opcode, index;
        VstIntPtr value;
        void* ptr;
        VstIntPtr answer;
    };
    // The order matters: the checks after the loop pick requests 2, 4 and 7 by their position
    // here.
    const Row rows[] = {
        {audioMasterVersion, 0, 0, nullptr, kVstVersion},
        {audioMasterGetVendorVersion, 0, 0, nullptr, 8001},
        {audioMasterCanDo, 0, 0, sendTime, 1},
        {audioMasterCanDo, 0, 0, other, 0},
        {audioMasterVendorSpecific, CCONST('m', 'r', 'v', 'x'), CCONST('V', 'S', 'T', '3'), nullptr, 1},
        {audioMasterVendorSpecific, CCONST('m', 'r', 'v', 'x'), CCONST('N', 't', 'P', 'C'), nullptr, 0},
        {audioMasterGetCurrentProcessLevel, 0, 0, nullptr, kVstProcessLevelOffline},
        {audioMasterGetTime, 0, 0x9E0F, nullptr, 0},  // no time script: none
    };
    for (const Row& row : rows) {
        EXPECT_EQ(plugin.call(row.opcode, row.index, row.value, row.ptr), row.answer) << row.opcode;
    }
    EXPECT_EQ(plugin.call(audioMasterGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Live");

    auto requests = host.requests();
    // One request for each of the 8 rows and one for the product string, 9 in all; a question
    // answered with 0 is recorded too.
    ASSERT_EQ(requests.size(), std::size(rows) + 1);
    EXPECT_EQ(requests[2].text, "sendVstTimeInfo");
    EXPECT_EQ(requests[4].index, CCONST('m', 'r', 'v', 'x'));
    EXPECT_EQ(requests[7].value, 0x9E0F);
    // Both canDo rows count, the one the script knows and the one it does not.
    EXPECT_EQ(host.count(audioMasterCanDo), 2u);
}

TEST(VstTestHost, TimeInformationFollowsTheBlockNumber) {
    HostScript script;
    script.timeInfo = [](int64_t block) -> std::optional<VstTimeInfo> {
        if (block == 1) {
            return std::nullopt;
        }
        VstTimeInfo info{};
        info.ppqPos = static_cast<double>(block);
        info.flags = kVstPpqPosValid;
        return info;
    };
    VstTestHost host(script);
    FakePlugin plugin(host);
    // The answer is a pointer carried in a VstIntPtr. No block has been processed yet, so the
    // script is asked for block 0 and gives position 0.
    auto* info = reinterpret_cast<VstTimeInfo*>(plugin.call(audioMasterGetTime, 0, 0x9E0F));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ppqPos, 0.0);
}

// Adds a short message, a dump and another short message, then reads them through the raw list as
// a plug-in would. Each entry is cast to the record its type field names.
TEST(VstTestHost, EventBlockKeepsTheOrderAndTheDumps) {
    vst2test::EventBlock block;
    block.addMidi(5, 0x90, 60, 100, kVstMidiEventIsRealtime);
    block.addSysEx(7, {0xF0, 0x01, 0xF7});
    block.addMidi(9, 0xD1, 0x40);
    VstEvents* list = block.events();
    ASSERT_EQ(list->numEvents, 3);
    auto* first = reinterpret_cast<VstMidiEvent*>(list->events[0]);
    EXPECT_EQ(first->type, kVstMidiType);
    EXPECT_EQ(first->deltaFrames, 5);
    EXPECT_EQ(first->flags, kVstMidiEventIsRealtime);
    auto* dump = reinterpret_cast<VstMidiSysexEvent*>(list->events[1]);
    EXPECT_EQ(dump->type, kVstSysExType);
    EXPECT_EQ(dump->dumpBytes, 3);
    // The dump is stored as char, which may be signed; without the cast 0xF7 could read as -9 and
    // never equal 247.
    EXPECT_EQ(static_cast<uint8_t>(dump->sysexDump[2]), 0xF7);
    VstEvent* const* events = list->events; // past the two the record declares
    auto* third = reinterpret_cast<VstMidiEvent*>(events[2]);
    EXPECT_EQ(static_cast<uint8_t>(third->midiData[0]), 0xD1);
}

// A failed load returns false and leaves a message. create() after it must answer null instead of
// calling into a library that is not there.
TEST(VstTestHost, MissingLibraryIsReportedNotThrown) {
    VstTestHost host;
    EXPECT_FALSE(host.load("/nonexistent/Plugin.so"));
    EXPECT_FALSE(host.lastError().empty());
    EXPECT_EQ(host.create(), nullptr);
}

// ---- Loading a plug-in built on the base classes -----------------------------

const char* const kProbe = TALVO_VST2_PROBE_PLUGIN;

// Each entry of the probe gives its effect a different unique ID, so the ID shows which one ran.
// The null row's ID differs from those of main_macho and main, so create() picked neither of them.
TEST(VstTestHostProbe, EntryPointsInTheHostsOrder)
{
    struct Row {
        const char* entry;  // null: create() picks
        VstInt32 uniqueID;
    };
    const Row rows[] = {
        {nullptr, CCONST('P', 'r', 'b', '0')},
        {"main_macho", CCONST('P', 'r', 'b', '1')},
        {"main", CCONST('P', 'r', 'b', '2')},
    };
    for (const Row& row : rows) {
        VstTestHost host;
        ASSERT_TRUE(host.load(kProbe)) << host.lastError();
        AEffect* effect = row.entry != nullptr ? host.createWith(row.entry) : host.create();
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->uniqueID, row.uniqueID);
        EXPECT_EQ(host.requests().at(0).opcode, audioMasterVersion);
        // The question arrives while the entry is still making the effect, so it is recorded as
        // coming without one.
        EXPECT_FALSE(host.requests().at(0).hadEffect);
    }
    VstTestHost host;
    ASSERT_TRUE(host.load(kProbe));
    // Only the entry points are exported: the base classes stay inside.
    EXPECT_FALSE(host.hasSymbol("_Z13copyVstStringPcPKcm"));
    EXPECT_TRUE(host.hasSymbol("CreateCVSTPlugInEx"));
}

// What a careful host flags: an edit report inside its own call (a state or
// program handed over, a value set) and a report of a value it has (set,
// read or told); a report of a new value outside its calls is the user's.
TEST(VstTestHostProbe, ACarefulHostFlagsReportsInsideItsCallsAndValuesItHas)
{
    VstTestHost host;
    ASSERT_TRUE(host.load(kProbe)) << host.lastError();
    ASSERT_NE(host.create(), nullptr);
    host.start();
    host.setParameter(0, 0.6f);
    host.setParameter(1, 0.5f);
    // The state is a single byte holding parameter 0: 0.6 * 255 = 153, which reads back below as
    // 153 / 255.
    const std::vector<uint8_t> state = host.savedState();
    ASSERT_EQ(state.size(), 1u);
    // Setting values and saving the state must not be flagged by themselves, or the counts below
    // would be off.
    EXPECT_TRUE(host.flaggedRequests().empty());

    // Both ways of handing over the state lead to one report of parameter 0 from inside SetChunk.
    // For the program that call is nested in a wider one, and the inner one is recorded.
    for (const bool asProgram : {false, true}) {
        SCOPED_TRACE(asProgram ? "a program" : "a state");
        host.clearRequests();
        if (asProgram)
            host.loadProgram(state);
        else
            host.loadState(state);
        const std::vector<vst2test::HostRequest> flagged = host.flaggedRequests();
        ASSERT_EQ(flagged.size(), 1u);
        EXPECT_EQ(flagged[0].opcode, audioMasterAutomate);
        EXPECT_EQ(flagged[0].index, 0);
        EXPECT_EQ(flagged[0].insideCall, vst2test::HostCall::SetChunk) << "the innermost of the host's calls";
    }

    // Drops the recorded requests but not the values the host knows: the 0.5 set for parameter 1
    // above still makes its next report a repeat.
    host.clearRequests();
    // Reading parameter 2 gives the host its old value. The idle call then reports parameters 1
    // and 2, and only parameter 1 still has the value the host knew.
    host.getParameter(2);
    host.dispatch(effIdle);
    const std::vector<vst2test::HostRequest> flagged = host.flaggedRequests();
    ASSERT_EQ(flagged.size(), 1u) << "the value the host set, reported again";
    EXPECT_EQ(flagged[0].index, 1);
    EXPECT_TRUE(flagged[0].repeatsKnownValue);
    EXPECT_EQ(host.count(audioMasterAutomate), 2u) << "parameter 2's new value is no repeat";
    EXPECT_EQ(host.readParameters(), (std::vector<float>{float(153) / 255.0f, 0.5f, 0.25f}));
    host.dispatch(effIdle);
    // The requests were not cleared in between: 1 flagged from the first idle call and 2 from the
    // second.
    EXPECT_EQ(host.flaggedRequests().size(), 3u) << "both values are the host's now";
}

TEST(VstTestHostProbe, VariantsAndTheVersionQuestion)
{
    HostScript notVst2;
    // A host that answers 0 to the version question is refused by the entry functions, so both
    // create() and createVariant() give null.
    notVst2.version = 0;
    VstTestHost refused(notVst2);
    ASSERT_TRUE(refused.load(kProbe));
    EXPECT_EQ(refused.create(), nullptr);
    EXPECT_EQ(refused.createVariant(5), nullptr);
    // The refused attempts asked for the version, so their requests are cleared before the count
    // below.
    refused.clearRequests();
    // The object entry never asks for the version.
    void* object = refused.createObject(4);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(refused.count(audioMasterVersion), 0u);
    EXPECT_EQ(refused.effect()->uniqueID, CCONST('P', 'r', 'b', '4'));
    refused.close();  // slot 4, then the deleting destructor in slot 1
    EXPECT_EQ(refused.effect(), nullptr);

    VstTestHost host;
    ASSERT_TRUE(host.load(kProbe));
    AEffect* five = host.createVariant(5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->uniqueID, CCONST('P', 'r', 'b', '5'));
    // The failure case gets a host of its own, so the effect made above stays untouched. Variant 9
    // must give null both as an effect and as an object.
    VstTestHost other;
    ASSERT_TRUE(other.load(kProbe));
    EXPECT_EQ(other.createVariant(9), nullptr);  // the object's construction failed
    EXPECT_EQ(other.createObject(9), nullptr);
}

// The probe writes what it saw into its output: channel 0 the number of events in the block,
// channel 1 the time position, or -1 when the host reports offline processing.
TEST(VstTestHostProbe, AudioThreadGetsTimeAndEventsCreatingThreadIsOffline)
{
    HostScript script;
    script.timeInfo = [](int64_t block) -> std::optional<VstTimeInfo> {
        VstTimeInfo info{};
        // Half a quarter note per block, so block 3 is at 1.5.
        info.ppqPos = 0.5 * static_cast<double>(block);
        info.flags = kVstPpqPosValid;
        return info;
    };
    VstTestHost host(script);
    ASSERT_TRUE(host.load(kProbe));
    ASSERT_NE(host.create(), nullptr);
    host.start();

    // Block n gets n + 1 events. Blocks 0 to 3 get 1, 2, 3 and 4, and the output buffers keep the
    // last block's result.
    host.processOnAudioThread(4, 64, [](int block, vst2test::EventBlock& events) {
        for (int i = 0; i <= block; ++i) {
            events.addMidi(i, 0x90, 60, 100);
        }
    });
    EXPECT_EQ(host.output(0)[0], 4.0f) << "the last block's four events";
    EXPECT_EQ(host.output(1)[63], 1.5f) << "block 3's position";
    // Counted before processBlock below, so the total covers the four audio thread blocks, one
    // time request each.
    size_t timeRequests = 0;
    for (const vst2test::HostRequest& request : host.requests()) {
        if (request.opcode == audioMasterGetTime) {
            EXPECT_TRUE(request.onAudioThread);
            ++timeRequests;
        }
    }
    EXPECT_EQ(timeRequests, 4u);

    // Runs on the thread that made the effect, unlike the four blocks before; it still counts as a
    // block, which makes 5.
    host.processBlock(64);
    EXPECT_EQ(host.output(1)[0], -1.0f) << "the creating thread: offline";
    EXPECT_EQ(host.blocksProcessed(), 5);

    AEffect* effect = host.effect();
    // Calls through the record's own function pointers, not through the host's setParameter.
    effect->setParameter(effect, 2, 0.25f);
    EXPECT_EQ(effect->getParameter(effect, 2), 0.25f);
    host.suspend();
    host.close();
}

}  // namespace
