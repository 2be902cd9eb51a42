#include "platform/vst2/testing/VstTestHost.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using vst2test::HostScript;
using vst2test::VstTestHost;

// The host answers a record whose user field names it, as a loaded plug-in's.
struct FakePlugin {
    explicit FakePlugin(VstTestHost& host) { record.user = &host; }
    VstIntPtr call(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr) {
        return VstTestHost::callback(&record, opcode, index, value, ptr, 0.0f);
    }
    AEffect record{};
};

TEST(VstTestHost, AnswersFromItsScriptAndRecordsEveryRequest) {
    HostScript script;
    script.vendor = "Ableton";
    script.product = "Live";
    script.vendorVersion = 8001;
    script.canDo["sendVstTimeInfo"] = 1;
    script.vendorSpecific[{CCONST('m', 'r', 'v', 'x'), CCONST('V', 'S', 'T', '3')}] = 1;
    script.processLevel = kVstProcessLevelOffline;
    VstTestHost host(script);
    FakePlugin plugin(host);

    char text[kVstMaxVendorStrLen] = {};
    char sendTime[] = "sendVstTimeInfo", other[] = "offline";
    struct Row {
        VstInt32 opcode, index;
        VstIntPtr value;
        void* ptr;
        VstIntPtr answer;
    };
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
    ASSERT_EQ(requests.size(), std::size(rows) + 1);
    EXPECT_EQ(requests[2].text, "sendVstTimeInfo");
    EXPECT_EQ(requests[4].index, CCONST('m', 'r', 'v', 'x'));
    EXPECT_EQ(requests[7].value, 0x9E0F);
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
    auto* info = reinterpret_cast<VstTimeInfo*>(plugin.call(audioMasterGetTime, 0, 0x9E0F));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ppqPos, 0.0);
}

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
    EXPECT_EQ(static_cast<uint8_t>(dump->sysexDump[2]), 0xF7);
    auto* third = reinterpret_cast<VstMidiEvent*>(list->events[2]);
    EXPECT_EQ(static_cast<uint8_t>(third->midiData[0]), 0xD1);
}

TEST(VstTestHost, MissingLibraryIsReportedNotThrown) {
    VstTestHost host;
    EXPECT_FALSE(host.load("/nonexistent/Plugin.so"));
    EXPECT_FALSE(host.lastError().empty());
    EXPECT_EQ(host.create(), nullptr);
}

}  // namespace
