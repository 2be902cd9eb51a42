// The last value sent per filter slot (LastSentValues.h): over every order
// in which four notes of one slot can come (their arrival numbers out of
// order, as threads note them), after each note `since` answers the value
// of the highest arrival number noted so far when it is above the one
// asked, and nothing otherwise. A slot is shared by a parameter message and
// the channel message of the same page, channel and number; other slots
// and messages the filter does not take keep nothing.
#include "plugin/remote/LastSentValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace {

using Message = std::vector<unsigned char>;

Message LastSentParameter(unsigned char page, unsigned char channel, unsigned char number, unsigned char value)
{
    return {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, page, channel, number, value, 0xF7};
}

std::optional<unsigned char> Since(const CLastSentValues& values, const Message& message, uint64_t order)
{
    return values.since(message.data(), message.size(), order);
}

TEST(LastSentValues, TheHighestArrivalNumberNotedWinsInEveryOrderOfNotes)
{
    struct Note {
        uint64_t order;
        unsigned char value;
    };
    std::array<Note, 4> notes {{{1, 11}, {2, 22}, {3, 33}, {7, 77}}};
    const Message asked = LastSentParameter(0x6E, 3, 40, 0);
    int orders = 0;
    do {
        CLastSentValues values;
        uint64_t highest = 0;
        unsigned char newest = 0;
        for (const Note& note : notes) {
            const Message sent = LastSentParameter(0x6E, 3, 40, note.value);
            values.note(sent.data(), sent.size(), note.order);
            if (note.order > highest) {
                highest = note.order;
                newest = note.value;
            }
            for (uint64_t after = 0; after <= 8; ++after) {
                const std::optional<unsigned char> expected =
                    highest > after ? std::optional<unsigned char>(newest) : std::nullopt;
                EXPECT_EQ(expected, Since(values, asked, after)) << "after " << after << ", order " << orders;
            }
        }
        ++orders;
    } while (std::next_permutation(notes.begin(), notes.end(),
                                   [](const Note& a, const Note& b) { return a.order < b.order; }));
    EXPECT_EQ(24, orders);
}

TEST(LastSentValues, SlotsAreTheFiltersSlots)
{
    CLastSentValues values;
    const Message controller {0xB2, 74, 90}; // page C's slot of channel 2, number 74
    values.note(controller.data(), controller.size(), 5);
    EXPECT_EQ(std::optional<unsigned char>(90), Since(values, LastSentParameter(0x70, 2, 74, 0), 4)) << "the shared slot";
    EXPECT_EQ(std::nullopt, Since(values, LastSentParameter(0x70, 3, 74, 0), 0)) << "another channel";
    EXPECT_EQ(std::nullopt, Since(values, LastSentParameter(0x6E, 2, 74, 0), 0)) << "another page";

    const Message note {0x92, 74, 90}; // no slot: kept nowhere
    values.note(note.data(), note.size(), 9);
    EXPECT_EQ(std::nullopt, Since(values, note, 0));
    const Message unnumbered {0xB2, 74, 12}; // no arrival number: nothing noted
    values.note(unnumbered.data(), unnumbered.size(), 0);
    EXPECT_EQ(std::optional<unsigned char>(90), Since(values, controller, 4));
}

} // namespace
