// The event list alone: the records, order, capacity and SysEx records.
#include "wrappers/vst3/Vst2EventList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const uint8_t kNote[3] = {0x90, 60, 100};

std::vector<int32_t> deltas(VstEvents* events)
{
    std::vector<int32_t> out;
    VstEvent* const* list = events->events; // past the two the record declares
    for (VstInt32 i = 0; i < events->numEvents; ++i)
        out.push_back(list[i]->deltaFrames);
    return out;
}

TEST(Vst2EventList, RecordsCarryTheMessageAndTheFixedFields)
{
    Vst2EventList list(8);
    const uint8_t pressure[2] = {0xD3, 0x40};
    ASSERT_TRUE(list.addMidiEvent(pressure, 2, 7, 1, -5, 100));
    VstEvents* events = list.getVstEvents();
    ASSERT_EQ(events->numEvents, 1);
    const auto* midi = reinterpret_cast<const VstMidiEvent*>(events->events[0]);
    EXPECT_EQ(midi->type, kVstMidiType);
    EXPECT_EQ(midi->byteSize, 32);
    EXPECT_EQ(midi->deltaFrames, 7);
    EXPECT_EQ(midi->flags, 1);
    EXPECT_EQ(midi->noteLength, 100);
    EXPECT_EQ(midi->noteOffset, 0);
    EXPECT_EQ(uint8_t(midi->midiData[0]), 0xD3);
    EXPECT_EQ(midi->midiData[1], 0x40);
    EXPECT_EQ(midi->midiData[2], 0);  // bytes beyond the message are zero
    EXPECT_EQ(midi->midiData[3], 0);
    EXPECT_EQ(midi->detune, -5);
    EXPECT_EQ(midi->noteOffVelocity, 64);
}

TEST(Vst2EventList, ReadSortsByDeltaKeepingArrivalOrderUntilCleared)
{
    Vst2EventList list(16);
    for (int32_t delta : {20, 10, 10, 0, 30, 10}) {
        ASSERT_TRUE(list.addMidiEvent(kNote, 3, delta, 0, 0, 0));
    }
    VstEvents* events = list.getVstEvents();
    EXPECT_EQ(deltas(events), (std::vector<int32_t>{0, 10, 10, 10, 20, 30}));
    // Equal deltas keep their arrival order: the records are in add order.
    VstEvent* const* records = events->events; // the list runs past the declared two
    EXPECT_LT(records[1], records[2]);
    EXPECT_LT(records[2], records[3]);
    // Read again before the clear: the same events.
    EXPECT_EQ(deltas(list.getVstEvents()), (std::vector<int32_t>{0, 10, 10, 10, 20, 30}));
    list.clear();
    EXPECT_EQ(list.getVstEvents()->numEvents, 0);
    ASSERT_TRUE(list.addMidiEvent(kNote, 3, 5, 0, 0, 0));
    EXPECT_EQ(deltas(list.getVstEvents()), (std::vector<int32_t>{5}));
}

TEST(Vst2EventList, AtMostCapacityEventsTheRestCounted)
{
    Vst2EventList list(1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(list.addMidiEvent(kNote, 3, 1024 - i, 0, 0, 0));
    EXPECT_FALSE(list.addMidiEvent(kNote, 3, 0, 0, 0, 0));
    const uint8_t dump[2] = {0xF0, 0xF7};
    EXPECT_FALSE(list.addSysexEvent(dump, 2, 0));
    EXPECT_EQ(list.droppedWhenFull(), 2u);
    VstEvents* events = list.getVstEvents();
    ASSERT_EQ(events->numEvents, 1024);
    VstEvent* const* records = events->events; // the list runs past the declared two
    EXPECT_EQ(records[0]->deltaFrames, 1);
    EXPECT_EQ(records[1023]->deltaFrames, 1024);
    // Handed out, the records stay taken until the clear.
    EXPECT_FALSE(list.addMidiEvent(kNote, 3, 0, 0, 0, 0));
    list.clear();
    EXPECT_TRUE(list.addMidiEvent(kNote, 3, 0, 0, 0, 0));
}

// A SysEx record points at the caller's bytes (valid until the clear; the
// audio thread copies nothing). Each clear frees the slot: a dump in a slot a
// note had keeps none of the note's bytes (the core reads the record's
// reserved field as the dump's channel).
TEST(Vst2EventList, SysExPointsAtTheCallersBytesAndItsSlotIsReused)
{
    Vst2EventList list(4);
    const std::vector<std::vector<uint8_t>> dumps = {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7}, {0xF0, 0x7E, 0xF7}};
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(list.addMidiEvent(kNote, 3, 0, 1, -3, 100));
        list.getVstEvents();
        list.clear();
        const std::vector<uint8_t>& dump = dumps[size_t(round % 2)];
        ASSERT_TRUE(list.addSysexEvent(dump.data(), int32_t(dump.size()), round));
        VstEvents* events = list.getVstEvents();
        ASSERT_EQ(events->numEvents, 1);
        const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(events->events[0]);
        EXPECT_EQ(sysex->type, kVstSysExType);
        EXPECT_EQ(sysex->byteSize, 48);
        EXPECT_EQ(sysex->deltaFrames, round);
        EXPECT_EQ(sysex->flags, 0);
        EXPECT_EQ(sysex->resvd1, 0);
        EXPECT_EQ(sysex->resvd2, 0);
        EXPECT_EQ(sysex->dumpBytes, int32_t(dump.size()));
        EXPECT_EQ(sysex->sysexDump, reinterpret_cast<const char*>(dump.data()));
        list.clear();
    }
    EXPECT_FALSE(list.addSysexEvent(nullptr, 3, 0));
    EXPECT_FALSE(list.addSysexEvent(dumps[0].data(), -1, 0));
    EXPECT_EQ(list.getVstEvents()->numEvents, 0);
}

} // namespace
