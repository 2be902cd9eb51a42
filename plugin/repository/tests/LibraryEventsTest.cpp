// Libraries as other programs write them, through the browser: every event
// a MIDI file may hold is read past, so every patch is shown and a store
// keeps every patch and every event; a library holding what cannot be read
// is shown read-only and never written.
#include "plugin/repository/tests/InstanceFixtures.h"

#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

using namespace repotest;
using namespace RepositoryLists;

namespace {

// Each test gets a temporary root of its own, so a library written by one test is not there for
// the next.
struct LibraryEvents : ::testing::Test {
    platform::test::TempRoot root;

    // Dump p goes to program p under the name "O" and its number, alternating long and short: p =
    // 0 is a long "O0", p = 1 a short "O1".
    static std::vector<Bytes> Patches(size_t count)
    {
        std::vector<Bytes> dumps;
        for (size_t p = 0; p < count; ++p)
            dumps.push_back(MakeDump(p % 2 ? kShortDumpLength : kLongDumpLength, "O" + std::to_string(p), 12, 1, int(p)));
        return dumps;
    }
    // The lookup has to succeed even for a path that is not in the list; only an index left below
    // 0 says the library takes no data.
    bool acceptsData(CRepository& repository, const std::string& path)
    {
        int index = -1;
        EXPECT_TRUE(repository.getRepListIndexOfPath(kBanksAccepting, 0, path, index));
        return index >= 0;
    }
};

} // namespace

TEST_F(LibraryEvents, AStoreKeepsEveryPatchAndEveryEventOfALibraryAnotherProgramWrote)
{
    const size_t count = talvo::test::EveryOtherEvent().size();
    ASSERT_TRUE(root.WriteFile("/lib/other.mid", LibraryImageWithEveryEvent(Patches(count))));
    Instance instance;
    for (size_t p = 0; p < count; ++p)
        EXPECT_EQ(instance.shown("other.mid", int(p)), "O" + std::to_string(p)) << p;
    EXPECT_TRUE(acceptsData(instance.repository(), "Lib/other.mid"));

    // Program 3 already holds "O3", so this store replaces a patch. The expected map gets its
    // "New" only if count is above 3.
    instance.store("other.mid", 3, "New");
    instance.save();
    std::map<int, std::string> expected;
    for (size_t p = 0; p < count; ++p)
        expected[int(p)] = p == 3 ? "New" : "O" + std::to_string(p);
    EXPECT_EQ(FileSlotNames(root.ReadFile("/lib/other.mid")), expected);
    EXPECT_EQ(OtherEventBytes(root.ReadFile("/lib/other.mid")), EveryOtherEventBytes());
    EXPECT_TRUE(instance.heard.told.empty());
}

TEST_F(LibraryEvents, ALibraryHoldingWhatCannotBeReadIsShownReadOnly)
{
    // An empty second name means reading ends at the event; "Behind" means it goes on past it, yet
    // the library is still read-only. The damaged length has four bytes with the top bit set and
    // then a fifth, while a MIDI file's variable length takes four at most.
    const struct {
        const char* what;
        talvo::test::Bytes event;
        std::vector<std::string> shown; // programs 0, 1
    } cases[] = {
        {"a status a MIDI file does not hold", {0x00, 0xF3, 0x01}, {"Good", ""}},
        {"a data byte without a status", {0x00, 0x3C, 0x40}, {"Good", "Behind"}},
        {"a damaged SysEx length", {0x00, 0xF0, 0x81, 0x81, 0x81, 0x81, 0x01}, {"Good", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        talvo::test::TrackBuilder track;
        const Bytes good = MakeDump(kLongDumpLength, "Good", 12, 1, 0);
        const Bytes behind = MakeDump(kLongDumpLength, "Behind", 12, 1, 1);
        // The bad event sits between the two dumps, so program 0 shows what was read before it and
        // program 1 whether anything after it was.
        track.SysEx(talvo::test::Bytes(good.begin(), good.end())).Raw(c.event);
        track.SysEx(talvo::test::Bytes(behind.begin(), behind.end())).EndOfTrack();
        talvo::test::SmfBuilder smf;
        const talvo::test::Bytes& image = smf.Header(0, 1).Track(track).Image();
        const std::string bytes(image.begin(), image.end());
        ASSERT_TRUE(root.WriteFile("/lib/odd.mid", bytes));
        Instance instance;
        EXPECT_EQ(instance.shown("odd.mid", 0), c.shown[0]);
        EXPECT_EQ(instance.shown("odd.mid", 1), c.shown[1]);
        EXPECT_FALSE(acceptsData(instance.repository(), "Lib/odd.mid"));

        // Neither dump uses program 2, so a "New" there could come only from this store.
        instance.store("odd.mid", 2, "New");
        instance.save();
        // Comparing whole images also catches a rewrite that keeps the patches but drops or
        // repairs the odd event.
        EXPECT_EQ(root.ReadFile("/lib/odd.mid"), bytes);
        EXPECT_EQ(instance.shown("odd.mid", 2), "");
    }
}
