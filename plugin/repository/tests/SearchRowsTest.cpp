// The search's rows and matches, each naming the patch it shows: two
// patches of one name are two matches whatever their bytes sum to, and a
// row dragged after a match left the search, or moved in the name order,
// copies the patch that row shows.
#include "plugin/repository/tests/InstanceFixtures.h"

#include "platform/system/testing/TempRoot.h"
#include "plugin/repository/RepositoryPatchCluster.h"
#include "plugin/repository/RepositorySearchResult.h"

#include <gtest/gtest.h>

using namespace repotest;
using namespace RepositoryLists;

namespace {

struct SearchRows : ::testing::Test {
    platform::test::TempRoot root;
    CSharedRepository shared;
    CRepository repository{shared};
    RecordingClient searchClient, libraryClient;

    void SetUp() override
    {
        ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
        ASSERT_TRUE(root.WriteFile("/lib/lib.mid", LibraryImage({})));
        ASSERT_TRUE(repository.addLocation("Lib", "file:///lib", kForkLibraries));
    }
    // A dump from the synthesizer for RAM A; `change` alters its sound.
    Bytes fromSynthesizer(int program, const std::string& name, const std::function<void(Bytes&)>& change = {})
    {
        Bytes dump = MakeDump(kLongDumpLength, name, 12, 1, program);
        if (change)
            change(dump);
        CMidiMessage::recalcChecksum(dump.data(), dump.size());
        repository.SendMidiEvent(dump.data(), dump.size(), 0, 0);
        return dump;
    }
    int indexOf(int list, const std::string& path) { return IndexOfPath(repository, list, path); }
    int watch(const std::string& path, RecordingClient& client)
    {
        return repository.createBankWatchReference(kBanks, indexOf(kBanks, path), &client);
    }
};

} // namespace

// Patches of one name whose bytes sum alike are still different patches:
// two matches, each loading its own sound.
TEST_F(SearchRows, TwoPatchesOfOneNameAreTwoMatchesWhateverTheirBytesSum)
{
    const struct {
        const char* what;
        std::function<void(Bytes&)> first, second;
    } cases[] = {
        {"two values traded one step", [](Bytes& d) { d[40] = 10, d[41] = 20; },
         [](Bytes& d) { d[40] = 11, d[41] = 19; }},
        {"two values swapped", [](Bytes& d) { d[40] = 10, d[41] = 20; }, [](Bytes& d) { d[40] = 20, d[41] = 10; }},
        {"a difference in the second half only", [](Bytes& d) { d[300] = 1; }, [](Bytes& d) { d[300] = 2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes first = fromSynthesizer(0, "Same", c.first);
        const Bytes second = fromSynthesizer(1, "Same", c.second);
        repository.updateSearch("same", 0, "");
        ASSERT_EQ(repository.getSearchResult()->getNumMatches(), 2);
        std::vector<Bytes> loaded;
        for (int entry = indexOf(kSinglesLoad, repository.getSearchDescription()), n = 0; n < 2; ++n) {
            RecordingQueue queue;
            repository.loadPatch(kSinglesLoad, entry + n, 0, 0, 0, &queue, false);
            ASSERT_EQ(queue.messages.size(), 1u);
            loaded.push_back(Sound(queue.messages.front()));
        }
        std::sort(loaded.begin(), loaded.end());
        std::vector<Bytes> expected = {Sound(first), Sound(second)};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(loaded, expected);
        repository.updateSearch("", 0, "");
    }
}

// With the search shown, the synthesizer sends a patch over a match: it
// leaves the search (or moves in the name order), and every row the table
// shows then copies, dragged into a library, the sound that row plays.
TEST_F(SearchRows, ARowDraggedAfterAMatchLeftOrMovedCopiesThePatchItShows)
{
    const struct {
        const char* what;
        std::string newName;
        std::vector<std::string> rows;
    } cases[] = {
        {"the match leaves the search", "Omni", {"Beta", "Beta", "Gamma", ""}},
        {"the match moves in the name order", "Zeta", {"Beta", "Beta", "Gamma", "Zeta"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fromSynthesizer(0, "Alpha");
        fromSynthesizer(1, "Beta", [](Bytes& d) { d[40] = 1; });
        fromSynthesizer(2, "Beta", [](Bytes& d) { d[40] = 2; });
        fromSynthesizer(3, "Gamma");
        repository.updateSearch("a", 0, "");
        const int searchWatch = watch(repository.getSearchDescription(), searchClient);
        const int libraryWatch = watch("Lib/lib.mid", libraryClient);
        ASSERT_EQ(searchClient.names[0], "Alpha");

        fromSynthesizer(0, c.newName);
        for (int row = 0; row < 4; ++row) {
            SCOPED_TRACE(row);
            EXPECT_EQ(searchClient.names[row], c.rows[size_t(row)]);
            if (searchClient.names[row].empty())
                continue;
            char number[8];
            std::snprintf(number, sizeof number, "%03d ", row);
            repository.bankWatchCopyPatchFromPath(libraryWatch, 10 + row, repository.getSearchDescription() + "/" +
                                                                              number + searchClient.names[row]);
            EXPECT_EQ(Sound(LibrarySlot(repository, "/lib/lib.mid", 10 + row)), Sound(PlayedBy(repository, searchWatch, row)));
        }
        repository.deleteBankWatchReference(libraryWatch);
        repository.deleteBankWatchReference(searchWatch);
        repository.updateSearch("", 0, "");
    }
}
