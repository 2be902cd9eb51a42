/*
 * Checks a fixed-size queue of view updates: notes come back in the order they were noted, and one
 * note too many turns the whole batch into a single request to refresh everything. Take drains the
 * queue into the pair of parts and flag that both tests compare.
 */
#include "plugin/editor/KPendingViewUpdates.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Kind = KPendingViewUpdates::Kind;

KPendingViewUpdates::Note Note(int part)
{
    return {Kind::kValue, nullptr, nullptr, part, false};
}

// The parts of the notes taken, and whether everything is to be refreshed.
std::pair<std::vector<int>, bool> Take(KPendingViewUpdates& pending)
{
    std::vector<int> parts;
    const bool everything = pending.take([&](const KPendingViewUpdates::Note& note) { parts.push_back(note.part); });
    return {parts, everything};
}

TEST(KPendingViewUpdates, HandsTheNotesBackInTheirOrderRoundAfterRound)
{
    // Three notes a round against four slots: fifteen pass in all, so a ring that carries on from
    // its last position has to wrap without mixing the order.
    KPendingViewUpdates pending(4);
    EXPECT_FALSE(pending.waiting());
    int next = 0;
    for (int round = 0; round < 5; ++round) {
        std::vector<int> noted;
        for (int i = 0; i < 3; ++i, ++next) {
            pending.note(Note(next));
            noted.push_back(next);
        }
        EXPECT_TRUE(pending.waiting());
        EXPECT_EQ(Take(pending), std::make_pair(noted, false)) << "round " << round;
        EXPECT_FALSE(pending.waiting());
    }
}

TEST(KPendingViewUpdates, AFullRingAsksForEverythingOnceAndTakesNotesAgain)
{
    KPendingViewUpdates pending(4);
    // The fifth note finds four slots taken, so parts 0 to 3 are given up with it.
    for (int part = 0; part < 5; ++part)
        pending.note(Note(part));
    EXPECT_TRUE(pending.waiting());
    EXPECT_EQ(Take(pending), std::make_pair(std::vector<int>{}, true)) << "the notes are dropped unseen";
    EXPECT_FALSE(pending.waiting());
    for (int part = 0; part < 4; ++part)
        pending.note(Note(part));
    EXPECT_EQ(Take(pending), std::make_pair(std::vector<int>{0, 1, 2, 3}, false)) << "the whole ring again";
}

} // namespace
