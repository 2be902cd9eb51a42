// What the core gets of the host's MIDI: every row of CCoreEvents' table.
#include "wrappers/common/CoreEvents.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using wrappers::CCoreEvents;

// An event as "status data1 data2 @offset".
struct Midi {
    uint8_t status, data1, data2;
    int32_t offset;
};

// A null block and a block of no events both give an empty text. The data bytes go through uint8_t
// because char may be signed: status 0x90 would otherwise print as FFFFFF90.
std::string Text(const VstEvents* block)
{
    std::string text;
    VstEvent* const* list = block ? block->events : nullptr; // past the two the record declares
    for (int32_t i = 0; block && i < block->numEvents; ++i) {
        const auto& event = *reinterpret_cast<const VstMidiEvent*>(list[i]);
        char line[32];
        std::snprintf(line, sizeof line, "%s%02X %d %d @%d", text.empty() ? "" : ", ", uint8_t(event.midiData[0]),
                      int(uint8_t(event.midiData[1])), int(uint8_t(event.midiData[2])), int(event.deltaFrames));
        text += line;
    }
    return text;
}

// One block's host events as the wrapper's records.
struct HostBlock {
    // Builds the records completely before taking their addresses, since push_back may move the
    // vector's storage. The pointers refer to this object's own records, so a copy of it would
    // still point into the original.
    explicit HostBlock(const std::vector<Midi>& midi)
    {
        for (const Midi& m : midi) {
            VstMidiEvent event{};
            event.type = kVstMidiType;
            event.byteSize = sizeof event;
            event.deltaFrames = m.offset;
            event.midiData[0] = char(m.status);
            event.midiData[1] = char(m.data1);
            event.midiData[2] = char(m.data2);
            records.push_back(event);
        }
        for (VstMidiEvent& record : records)
            pointers.push_back(reinterpret_cast<VstEvent*>(&record));
    }
    std::vector<VstMidiEvent> records;
    std::vector<VstEvent*> pointers;
};

// The text is made while the host block is still alive, because the returned events may point into
// its records. With the default 64 frames the last valid offset is 63.
std::string Deliver(CCoreEvents& events, const std::vector<Midi>& midi, int32_t frames = 64)
{
    HostBlock block(midi);
    return Text(events.Block(block.pointers.data(), int32_t(block.pointers.size()), frames));
}

// Passes on the three bytes and no offset: a dropped event has no place in time, and what it
// leaves owed is expected at offset 0 of the next block.
void Drop(CCoreEvents& events, const std::vector<Midi>& midi)
{
    for (const Midi& m : midi) {
        const uint8_t bytes[3] = {m.status, m.data1, m.data2};
        events.Dropped(bytes);
    }
}

struct Case {
    const char* what;
    std::vector<Midi> heard;   // a block the core heard first
    std::vector<Midi> dropped; // then dropped
    std::vector<Midi> next;    // then the next block the core hears
    std::string expected;      // what it gets in that block
};

TEST(CoreEvents, EachDroppedEventEndsWhatItWouldHaveEndedAtTheNextBlock)
{
    // An end made up for a dropped event shows velocity 64 at offset 0, while the host's own
    // note-offs are written here with velocity 0, so the expected text tells them apart. In the
    // last row order follows the offsets as sent, before they are limited: -5 comes ahead of 0
    // though both end at 0, 4000 ends at 63, and the two events at 10 keep their order of arrival.
    const Case cases[] = {
        {"a note's end dropped: its end first", {{0x90, 60, 100, 3}}, {{0x80, 60, 0, 9}}, {{0x90, 62, 90, 0}},
         "80 60 64 @0, 90 62 90 @0"},
        {"a note-on at velocity 0 dropped: the same", {{0x91, 61, 100, 0}}, {{0x91, 61, 0, 0}}, {}, "81 61 64 @0"},
        {"the end of a note that does not sound: nothing", {}, {{0x80, 60, 0, 0}}, {}, ""},
        {"a note's start dropped: nothing of it", {}, {{0x90, 60, 100, 0}}, {{0x80, 60, 0, 5}}, "80 60 0 @5"},
        {"all notes off dropped: every note of the channel (its pedal stays down)",
         {{0x92, 60, 1, 0}, {0x92, 64, 1, 0}, {0x93, 60, 1, 0}, {0xB2, 64, 127, 0}},
         {{0xB2, 123, 0, 0}},
         {},
         "82 60 64 @0, 82 64 64 @0"},
        {"all sound off dropped: the same", {{0x92, 127, 1, 0}}, {{0xB2, 120, 0, 0}}, {}, "82 127 64 @0"},
        {"a pedal's release dropped", {{0xB4, 64, 127, 0}}, {{0xB4, 64, 0, 0}}, {}, "B4 64 0 @0"},
        {"a pedal's release dropped while it is up: nothing", {}, {{0xB4, 64, 0, 0}}, {}, ""},
        {"a controller dropped: nothing", {{0x90, 60, 1, 0}}, {{0xB0, 7, 100, 0}}, {}, ""},
        {"offsets held inside the block, in time order",
         {},
         {},
         {{0x90, 1, 1, 40}, {0x90, 6, 1, 0}, {0x90, 2, 1, -5}, {0x90, 3, 1, 10}, {0x90, 4, 1, 4000}, {0x90, 5, 1, 10}},
         "90 2 1 @0, 90 6 1 @0, 90 3 1 @10, 90 5 1 @10, 90 1 1 @40, 90 4 1 @63"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tracker for each row, so no sounding note or owed end carries over. Room for 16 is
        // more than a row uses; the largest block has six events.
        CCoreEvents events(16);
        Deliver(events, c.heard);
        Drop(events, c.dropped);
        EXPECT_EQ(Deliver(events, c.next), c.expected);
        // An empty block after the expected one shows that the owed ends were cleared when they
        // were sent.
        EXPECT_EQ(Deliver(events, {}), "") << "owed once";
    }
}

TEST(CoreEvents, EndAllEndsEverythingSoundingOnceAndABlockOfNoFramesHoldsItsEventsAtZero)
{
    CCoreEvents events(16);
    // Note 61 starts and ends inside this block, so EndAll must leave it out; note 60, the note on
    // the last channel and that channel's pedal are still held.
    EXPECT_EQ(Deliver(events, {{0x90, 60, 1, 0}, {0x9F, 0, 1, 1}, {0xBF, 64, 127, 2}, {0x90, 61, 1, 3},
                               {0x80, 61, 0, 4}}),
              "90 60 1 @0, 9F 0 1 @1, BF 64 127 @2, 90 61 1 @3, 80 61 0 @4");
    EXPECT_EQ(Text(events.EndAll()), "80 60 64 @0, 8F 0 64 @0, BF 64 0 @0");
    EXPECT_EQ(events.EndAll(), nullptr) << "nothing sounds any more";
    // Offsets 0 to 4 fit in 64 frames, so nothing was moved so far. In a block of 0 frames no
    // offset is valid: the event at 7 is held at 0 and counted as moved once.
    EXPECT_EQ(events.TakeMoved(), 0u);
    EXPECT_EQ(Deliver(events, {{0x90, 60, 1, 7}}, 0), "90 60 1 @0");
    EXPECT_EQ(events.TakeMoved(), 1u);
}

TEST(CoreEvents, EventsBeyondTheHostsRoomAreDroppedWithTheirNotesEnded)
{
    // Room for two host events. In the second delivery the third event, the end of note 60, does
    // not fit: it is counted as dropped and its note is ended at the start of the next block.
    CCoreEvents events(2);
    EXPECT_EQ(Deliver(events, {{0x90, 60, 1, 0}}), "90 60 1 @0");
    EXPECT_EQ(Deliver(events, {{0x90, 61, 1, 0}, {0x90, 62, 1, 1}, {0x80, 60, 0, 2}}), "90 61 1 @0, 90 62 1 @1");
    EXPECT_EQ(events.TakeDropped(), 1u);
    EXPECT_EQ(Deliver(events, {}), "80 60 64 @0");
    // Notes 61 and 62 are still sounding here. Reset forgets them, so the dropped end of 61 owes
    // nothing; without it the next block would begin with 80 61 64.
    events.Reset();
    Drop(events, {{0x80, 61, 0, 0}});
    EXPECT_EQ(Deliver(events, {}), "") << "a new core: nothing sounds";
}

} // namespace
