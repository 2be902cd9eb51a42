// The event list alone: order, capacity, SysEx copies, and adds from a
// second thread while the audio thread adds and reads.
#include "wrappers/vst3/Vst2EventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const uint8_t kNote[3] = {0x90, 60, 100};

std::vector<int32_t> deltas(VstEvents* events)
{
    std::vector<int32_t> out;
    for (VstInt32 i = 0; i < events->numEvents; ++i)
        out.push_back(events->events[i]->deltaFrames);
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
    EXPECT_EQ(list.getVstEvents()->numEvents, 0);
}

TEST(Vst2EventList, ReadSortsByDeltaKeepingArrivalOrderAndBlocksAlternate)
{
    Vst2EventList list(16);
    for (int32_t delta : {20, 10, 10, 0, 30, 10})
        list.addMidiEvent(kNote, 3, delta, 0, 0, 0);
    VstEvents* first = list.getVstEvents();
    EXPECT_EQ(deltas(first), (std::vector<int32_t>{0, 10, 10, 10, 20, 30}));
    // Equal deltas keep their arrival order: the slots are in ring order.
    EXPECT_LT(first->events[1], first->events[2]);
    EXPECT_LT(first->events[2], first->events[3]);
    list.addMidiEvent(kNote, 3, 5, 0, 0, 0);
    VstEvents* second = list.getVstEvents();
    EXPECT_NE(second, first);
    EXPECT_EQ(first->numEvents, 6);  // the earlier block stays untouched
    EXPECT_EQ(list.getVstEvents(), first);
}

TEST(Vst2EventList, AtMostCapacityMinusOnePendingTheRestCounted)
{
    Vst2EventList list(1024);
    for (int i = 0; i < 1023; ++i)
        ASSERT_TRUE(list.addMidiEvent(kNote, 3, 1023 - i, 0, 0, 0));
    EXPECT_FALSE(list.addMidiEvent(kNote, 3, 0, 0, 0, 0));
    EXPECT_EQ(list.droppedWhenFull(), 1u);
    VstEvents* events = list.getVstEvents();
    ASSERT_EQ(events->numEvents, 1023);
    EXPECT_EQ(events->events[0]->deltaFrames, 1);
    EXPECT_EQ(events->events[1022]->deltaFrames, 1023);
    // Handed out, the slots stay taken until released.
    EXPECT_FALSE(list.addMidiEvent(kNote, 3, 0, 0, 0, 0));
    list.releaseVstEvents();
    EXPECT_TRUE(list.addMidiEvent(kNote, 3, 0, 0, 0, 0));
}

TEST(Vst2EventList, SysExIsCopiedAndItsSlotReused)
{
    Vst2EventList list(4);
    std::vector<uint8_t> dump = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7};
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(list.addSysexEvent(dump.data(), int32_t(dump.size()), round));
        dump[1] = uint8_t(round + 10);  // the list holds its own copy
        VstEvents* events = list.getVstEvents();
        ASSERT_EQ(events->numEvents, 1);
        const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(events->events[0]);
        EXPECT_EQ(sysex->type, kVstSysExType);
        EXPECT_EQ(sysex->byteSize, 48);
        EXPECT_EQ(sysex->dumpBytes, 11);
        EXPECT_NE(sysex->sysexDump, reinterpret_cast<char*>(dump.data()));
        EXPECT_EQ(uint8_t(sysex->sysexDump[10]), 0xF7);
        list.addMidiEvent(kNote, 3, 0, 0, 0, 0);  // a MIDI event taking a SysEx slot frees the copy
        list.getVstEvents();
    }
    EXPECT_FALSE(list.addSysexEvent(nullptr, 3, 0));
}

// The main thread adds while the audio thread adds and reads: every event
// added is read exactly once, or counted as dropped.
TEST(Vst2EventList, AddsFromTwoThreadsWhileTheAudioThreadReads)
{
    Vst2EventList list(1024);
    constexpr int kMainAdds = 20000;
    constexpr int kBlocks = 2000;
    std::atomic<bool> mainDone{false};
    int mainAccepted = 0;
    std::thread main([&] {
        const uint8_t pressure[2] = {0xD0, 0x40};
        for (int i = 0; i < kMainAdds; ++i)
            mainAccepted += list.addMidiEvent(pressure, 2, 0, 0, 0, 0);
        mainDone = true;
    });
    int audioAccepted = 0;
    int64_t read = 0;
    for (int block = 0; block < kBlocks || !mainDone.load(); ++block) {
        audioAccepted += list.addMidiEvent(kNote, 3, block % 64, 0, 0, 0);
        VstEvents* events = list.getVstEvents();
        for (VstInt32 i = 0; i < events->numEvents; ++i) {
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(events->events[i]);
            ASSERT_TRUE(uint8_t(midi->midiData[0]) == 0x90 || uint8_t(midi->midiData[0]) == 0xD0);
        }
        read += events->numEvents;
        list.releaseVstEvents();
    }
    main.join();
    read += list.getVstEvents()->numEvents;
    EXPECT_EQ(read, int64_t(mainAccepted) + audioAccepted);
}

} // namespace
