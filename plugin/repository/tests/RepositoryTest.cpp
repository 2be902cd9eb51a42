// The repository: locations, the global lists and their subscribers, dumps
// from the synthesizer, entry operations, search and start-up.
#include "plugin/repository/Repository.h"

#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/repository/FileLocation.h"
#include "plugin/repository/RepositorySearchResult.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/repository/tests/RepositoryFixtures.h"
#include "plugin/storage/LocationURL.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace repotest;
using namespace RepositoryLists;

namespace {

struct Fixture : ::testing::Test {
    // Members are destroyed in reverse order: the repository goes before the shared repository it
    // refers to, and the temporary root outlives both.
    platform::test::TempRoot root;
    CSharedRepository shared;
    CRepository repository{shared};

    // A dump from the synthesizer for a device slot.
    void deviceStore(int bank, int program, const std::string& name)
    {
        const Bytes dump = MakeDump(kLongDumpLength, name, 12, bank, program);
        // This path handles the dump within the call. A test can look at the slot right
        // afterwards, without an idle tick, unlike with SendMidiToFIFO.
        repository.SendMidiEvent(dump.data(), dump.size(), 0, 0);
    }
    // One RAM bank with D0 and D1 at programs 0 and 1, and a library folder
    // with one library holding one patch.
    void populate()
    {
        // A failed ASSERT leaves only this helper, not the test that called it, so the test would
        // run on with a partly filled repository.
        ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://DT0001/1/0", 0));
        deviceStore(1, 0, "D0");
        deviceStore(1, 1, "D1");
        // The library has to be on disk before its folder is added; a file written later shows up
        // only after refreshFileLocations.
        ASSERT_TRUE(root.WriteFile("/p/Lib.mid", LibraryImage({MakeDump(kLongDumpLength, "Lib One")})));
        ASSERT_TRUE(repository.addLocation("Personal Libraries", "file:///p", kForkLibraries));
    }
    std::string entryName(int list, int index)
    {
        // For an index outside the list the call still returns true and the name stays empty, so
        // callers tell a miss by the empty string.
        _RepositoryNodeDescr descr;
        EXPECT_TRUE(repository.getRepListEntry(list, 0, index, descr));
        return descr.name;
    }
    int listSize(int list)
    {
        int size = 0;
        // A counter of 0 stands for a caller that holds no copy yet, so the call has to report a
        // change and fill in the size.
        uint64_t counter = 0;
        EXPECT_TRUE(repository.getRepListSize(list, size, counter));
        return size;
    }
};

// Hears list 5 and notes what the search result held at that moment.
class OrderListener : public CRepositoryListNotificationListener {
public:
    explicit OrderListener(CRepository& r) : mRepository(r) {}
    void entryInserted(int, CRepositoryNode*, int, int) override { seen.push_back("ins " + matches()); }
    void entryRemoved(int, CRepositoryNode*, int) override { seen.push_back("rem " + matches()); }
    std::vector<std::string> seen;

private:
    std::string matches()
    {
        // The result is looked up anew at each notification, because it can be created or deleted
        // between two of them. A -1 means there was none, which keeps that case apart from a
        // result with 0 matches.
        CRepositorySearchResult* result = mRepository.getSearchResult();
        return std::to_string(result ? result->getNumMatches() : -1);
    }
    CRepository& mRepository;
};

} // namespace

TEST_F(Fixture, LateSubscriberHearsEveryEntryInOrder)
{
    populate();
    RecordingListener listener;
    repository.subscribeToList(kSinglesLoad, &listener);
    // Subscribing replays the present entries as insertions. The second number is the position in
    // the whole list and the three digits belong to the name: Lib One is at position 2 of the list
    // but is 000 in its own library.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"ins 1 0 000 D0", "ins 1 1 001 D1", "ins 1 2 000 Lib One"}));
    // The slot already holds D1, so storing into it is heard as an update at the same position and
    // not as a removal and an insertion.
    deviceStore(1, 1, "Changed");
    EXPECT_EQ(listener.events.back(), "upd 1 1 001 Changed");
    EXPECT_EQ(listener.changes, 1);
    repository.unsubscribeFromList(kSinglesLoad, &listener);
    deviceStore(1, 0, "Again");
    // Three replayed insertions and one update make 4; the store after unsubscribing adds nothing.
    EXPECT_EQ(listener.events.size(), 4u);
}

TEST_F(Fixture, ListSizeCounterTellsWhenACopyIsStale)
{
    populate();
    int size = 0;
    uint64_t counter = 0;
    EXPECT_TRUE(repository.getRepListSize(kSinglesLoad, size, counter));
    EXPECT_EQ(size, 3);
    // The call before wrote the current counter back, so the same question now answers false: the
    // caller's copy is up to date.
    EXPECT_FALSE(repository.getRepListSize(kSinglesLoad, size, counter));
    const uint64_t kept = counter;
    // An uninitialized slot is no entry of the list, so emptying program 0 takes the size from 3
    // to 2 and moves the counter on.
    repository.getPatchByProgram(1, 0)->UnInitialize();
    EXPECT_TRUE(repository.getRepListSize(kSinglesLoad, size, counter));
    EXPECT_EQ(size, 2);
    EXPECT_NE(counter, kept);
    EXPECT_FALSE(repository.getRepListSize(kSinglesLoad, size, counter));
}

TEST_F(Fixture, EntriesAndPathsSpanTheLocationsInOrder)
{
    populate();
    EXPECT_EQ(entryName(kSinglesLoad, 0), "Talvo Banks/RAM 1+2/000 D0");
    EXPECT_EQ(entryName(kSinglesLoad, 2), "Personal Libraries/Lib.mid/000 Lib One");
    // Index 3 is one past the three entries and -1 lies before them; both give an empty name.
    EXPECT_EQ(entryName(kSinglesLoad, 3), "");
    EXPECT_EQ(entryName(kSinglesLoad, -1), "");

    struct Case {
        const char* path;
        int index;
    };
    // The expected indexes count through all locations: D0 is 0, D1 is 1 and Lib One is 2. A path
    // that stops at a location, or differs by a single trailing character, gives -1.
    const Case cases[] = {
        {"Personal Libraries/Lib.mid/000 Lib One", 2},
        {"Talvo Banks/RAM 1+2/001 D1", 1},
        {"Talvo Banks", -1},
        {"Nowhere/Lib.mid/000 Lib One", -1},
        // A miss names no entry: loading by it must load nothing.
        {"Personal Libraries/Lib.mid/000 Lib One\n", -1},
        {"Personal Libraries/Lib.mid/001 Other", -1},
        {"Personal Libraries/Gone.mid/000 Lib One", -1},
        {"Talvo Banks/RAM 1+2/005 D5", -1},
    };
    for (const Case& c : cases) {
        // 99 is neither a valid index nor the mark for a miss, so a call that left the variable
        // untouched would fail the check.
        int index = 99;
        // The return value is true for a miss too; only the index tells whether the path was
        // found.
        EXPECT_TRUE(repository.getRepListIndexOfPath(kSinglesLoad, 0, c.path, index));
        EXPECT_EQ(index, c.index) << c.path;
    }
    EXPECT_EQ(repository.getPatchByPath("Personal Libraries/Lib.mid/000 Lib One")->getName(), "Lib One");
    // A path that ends at a bank names no patch, so the result is null and not the bank's first
    // entry.
    EXPECT_EQ(repository.getPatchByPath("Personal Libraries/Lib.mid"), nullptr);
    EXPECT_EQ(repository.getPatchByPath("Missing/Lib.mid/000 Lib One"), nullptr);
    EXPECT_EQ(repository.getPatchByPath(""), nullptr);
    EXPECT_EQ(repository.getLocation("Missing"), nullptr);
    EXPECT_EQ(repository.getPatchByProgram(1, 1)->getName(), "D1");
    // The populated device has a single RAM bank, so bank 2 has no slots at all and gives null,
    // whereas an empty slot of bank 1 would still give a node.
    EXPECT_EQ(repository.getPatchByProgram(2, 1), nullptr);
}

TEST_F(Fixture, OnlyBankDumpsOfKnownFormsReachTheDeviceBanks)
{
    struct Case {
        int length, bank;
        unsigned char type;
        bool forwarded;
    };
    // The last two rows differ from the accepted second row in one field each: the type 0x11 in
    // place of 0x10, and the length 300.
    const Case cases[] = {
        {kShortDumpLength, 0, 0x10, false}, {kLongDumpLength, 1, 0x10, true}, {kShortDumpLength, 2, 0x14, true},
        {kLongDumpLength, 1, 0x11, false},  {300, 1, 0x10, false},
    };
    Bytes dump = MakeDump(kLongDumpLength, "Dump");
    repository.SendMidiEvent(dump.data(), dump.size(), 0, 0); // no device banks yet: ignored
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://A1/2/0", 0));
    for (const Case& c : cases) {
        Bytes d = MakeDump(kLongDumpLength, "Dump", 12, c.bank);
        d.resize(static_cast<size_t>(c.length));
        // The type is written at offset 6 after the length is set, so one kind of dump serves for
        // every row.
        d[6] = c.type;
        // Both marks are put into a known state for each row. A dump that reaches the banks sets
        // the request clock to 0 and asks for a save; a refused one must leave the 500 and the
        // cleared save cycle alone.
        repository.setNextRequestClock(500);
        repository.clearSaveCycle();
        repository.SendMidiEvent(d.data(), d.size(), 0, 0);
        EXPECT_EQ(repository.getNextRequestClock(), c.forwarded ? 0 : 500);
        EXPECT_EQ(repository.needsSaveCycle(), c.forwarded);
    }
}

TEST_F(Fixture, QueuedDumpsReachTheDeviceBanksAtIdle)
{
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://A1/2/0", 0));
    const Bytes dump = MakeDump(kLongDumpLength, "Later", 12, 1);
    EXPECT_TRUE(repository.SendMidiToFIFO(dump.data(), dump.size(), 0, 0));
    // Queuing alone changes no slot; the dump waits until the next idle call.
    EXPECT_FALSE(repository.getPatchByProgram(1, 0)->isInitialized());
    // No device link is needed to drain the FIFO, so a null link will do here.
    repository.idle(nullptr);
    EXPECT_EQ(repository.getPatchByProgram(1, 0)->getName(), "Later");
}

// Idle ticks that do not drain the FIFO (no device banks, or the repository
// closing) give no places back: what waits stays within the bound, the rest
// is refused with a logged error, and the banks that come later take what
// waited and make room again.
TEST_F(Fixture, TheFifoStaysWithinItsBoundWhileIdleDoesNotDrainIt)
{
    struct Case {
        const char* what;
        bool closing;
    };
    const Case cases[] = {{"no device banks", false}, {"closing", true}};
    const int bound = CRepository::kMostDumpsWaiting;
    for (const Case& c : cases) {
        // Each case gets a repository of its own, because closing one and filling its FIFO would
        // spoil it for the next case.
        CRepository fresh{shared};
        if (c.closing)
            fresh.cleanUpRepository();
        platform::log::Capture log;
        for (int tick = 0; tick < 3; ++tick) {
            // The loop sends one dump more than the bound. In the first round just the last is
            // refused; in the next two the FIFO is still full, so all of them are.
            for (int n = 0; n <= bound; ++n) {
                const Bytes dump = MakeDump(kLongDumpLength, "Wait", 12, 1, n % 128);
                (void)fresh.SendMidiToFIFO(dump.data(), dump.size(), 0, 0); // beyond the bound refused and counted: the log is checked
            }
            fresh.idle(nullptr);
            EXPECT_EQ(fresh.getDumpsWaiting(), bound) << c.what << ", tick " << tick;
        }
        // The error is logged once for a round and not for each message: three rounds give three
        // lines, although the second and third refuse bound + 1 dumps each.
        EXPECT_EQ(log.Count("bank messages from the synthesizer refused"), 3u) << c.what;
        if (c.closing)
            continue;
        ASSERT_TRUE(fresh.addLocation("Talvo Banks", "talvo://A1/2/0", 0));
        // One idle call with device banks present empties the whole FIFO, however full it was.
        fresh.idle(nullptr);
        EXPECT_EQ(fresh.getDumpsWaiting(), 0);
        EXPECT_EQ(fresh.getPatchByProgram(1, 5)->getName(), "Wait");
        const Bytes dump = MakeDump(kLongDumpLength, "Room", 12, 1, 6);
        EXPECT_TRUE(fresh.SendMidiToFIFO(dump.data(), dump.size(), 0, 0));
        fresh.idle(nullptr);
        // The accepted dump shows that the places were given back; its new name has to replace
        // what program 6 held before.
        EXPECT_EQ(fresh.getPatchByProgram(1, 6)->getName(), "Room");
    }
}

TEST_F(Fixture, DeviceURLsPickTheProductAndGoFirst)
{
    ASSERT_TRUE(repository.addLocation("Personal Libraries", "file:///p", kForkLibraries));
    // This URL has one number after the serial where the accepted ones have two. It is refused and
    // must leave no half-made device location behind.
    EXPECT_FALSE(repository.addLocation("Talvo Banks", "talvo://DT01/4", 0));
    EXPECT_EQ(repository.getDeviceBanks(), nullptr);
    struct Case {
        const char* url;
        const char* firstBank;
    };
    // The numbers 4 and 2 are the same in all rows, so the name of the first bank can depend only
    // on the serial: DT01 and DS01 give RAM 1+2, E123 gives RAM A. A further part such as /A does
    // no harm.
    const Case cases[] = {{"talvo://DT01/4/2", "RAM 1+2"}, {"talvo://DS01/4/2/A", "RAM 1+2"}, {"talvo://E123/4/2", "RAM A"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(repository.addLocation("Talvo Banks", c.url, 0)) << c.url;
        CTalvoBanksLocation* device = repository.getDeviceBanks();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getBanks().front()->getName(), c.firstBank) << c.url;
        // Personal Libraries was added earlier, yet the device location has to stand in front of
        // it.
        EXPECT_EQ(repository.getLocations().front(), device);
        // The location was added with fork type 0; the device banks set their own type regardless.
        EXPECT_EQ(device->getForkType(), kForkDeviceBanks);
        // Each row uses the same key, so the location has to go before the next one can be added.
        ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
        EXPECT_EQ(repository.getDeviceBanks(), nullptr);
    }
}

TEST_F(Fixture, FileLocationKeysAreUniqueAndOtherSchemesAddNothing)
{
    EXPECT_TRUE(repository.addLocation("User Libraries", "file:///a", kForkLibraries));
    CRepositoryLocation* first = repository.getLocation("User Libraries");
    EXPECT_FALSE(repository.addLocation("User Libraries", "file:///b", kForkLibraries));
    // The second add is refused because the key is taken, and the location already there is kept,
    // not replaced by the one for the other folder.
    EXPECT_EQ(repository.getLocation("User Libraries"), first);
    EXPECT_FALSE(repository.addLocation("Search Results", "search://", 0));
    EXPECT_FALSE(repository.addLocation("Odd", "ftp://x", 0));
    EXPECT_EQ(repository.getLocations().size(), 1u);
}

TEST_F(Fixture, RemovingALocationReleasesBankWatchViewsAndEntries)
{
    populate();
    RecordingClient client;
    const int watch = repository.createBankWatchReference(kBanks, 0, &client);
    ASSERT_NE(repository.getBankWatchReferences()[0].view, nullptr);
    CRepositoryLocation* folder = repository.getLocation("Personal Libraries");
    RecordingListener listener;
    repository.subscribeToList(kSinglesLoad, &listener);
    // Subscribing has just replayed the three entries; they are dropped so that only the removals
    // are compared.
    listener.events.clear();

    EXPECT_FALSE(repository.removeLocation("Nope"));
    ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
    // Bound by reference, so the checks after changeBankReference see the new location through the
    // same variable.
    const CRepositoryClientReference& reference = repository.getBankWatchReferences()[static_cast<size_t>(watch)];
    EXPECT_EQ(reference.location, nullptr);
    EXPECT_EQ(reference.view, nullptr);
    // Entries leave from the last to the first, so each position is still right when it is heard:
    // D1 at 1, then D0 at 0.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"rem 1 1 001 D1", "rem 1 0 000 D0"}));
    int size = 0;
    uint64_t counter = 0;
    EXPECT_TRUE(repository.getRepListSize(kSinglesLoad, size, counter));
    EXPECT_EQ(size, 1);
    EXPECT_EQ(entryName(kSinglesLoad, 0), "Personal Libraries/Lib.mid/000 Lib One");
    // The reference gets a view again when it is pointed anew.
    repository.changeBankReference(watch, 0);
    // With the device banks gone, entry 0 of the bank list is Lib.mid, so the same index now leads
    // to the library folder.
    EXPECT_EQ(reference.location, folder);
    EXPECT_EQ(client.names[0], "Lib One");

    ASSERT_TRUE(repository.removeLocation("Personal Libraries"));
    // Removing the location also ends its registration in the shared repository. The pointer is
    // only compared here, since the folder may no longer exist.
    EXPECT_FALSE(shared.isSharedLocation(folder));
    EXPECT_TRUE(repository.getRepListSize(kSinglesLoad, size, counter));
    EXPECT_EQ(size, 0);
}

TEST_F(Fixture, SearchResultHearsRemovalsFirstAndInsertionsLast)
{
    populate();
    OrderListener listener(repository);
    repository.subscribeToList(kSearch, &listener);
    repository.updateSearch("d1", 0, "");
    // Case does not matter to the search, so "d1" finds D1 alone. The listener hears the insertion
    // while the result still counts 0 matches; the count is 1 once updateSearch has returned.
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"ins 0"}));
    EXPECT_EQ(repository.getSearchResult()->getNumMatches(), 1);
    EXPECT_EQ(repository.getSearchDescription(), "Search Results/Name contains \"d1\" (page 1 of 1)");
    EXPECT_EQ(repository.getLocations().back(), repository.getSearchResult());

    repository.getPatchByProgram(1, 1)->UnInitialize();
    // For a removal the order is the other way round: the result has already dropped from 1 to 0
    // when the listener hears of it.
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"ins 0", "rem 0"}));
}

TEST_F(Fixture, EmptyFilterDeletesTheSearchResultAndANewOneComesLast)
{
    populate();
    repository.updateSearch("lib", 0, "ignored");
    // With 0 as the second argument the category text is not taken over; the call with 2 further
    // down keeps "Bass".
    EXPECT_EQ(repository.mCategoryName, "");
    ASSERT_NE(repository.getLocation("Search Results"), nullptr);
    repository.updateSearch("", 0, "");
    EXPECT_EQ(repository.getLocation("Search Results"), nullptr);
    EXPECT_EQ(repository.getSearchResult(), nullptr);
    // The patch outlives the search result, so its membership must be taken back or it would still
    // refer to a deleted result.
    EXPECT_EQ(repository.getPatchByPath("Personal Libraries/Lib.mid/000 Lib One")->getSearchMemberships().size(), 0u);
    int size = 0;
    uint64_t counter = 0;
    EXPECT_TRUE(repository.getRepListSize(kSearch, size, counter));
    EXPECT_EQ(size, 0);

    ASSERT_TRUE(repository.addLocation("User Libraries", "file:///u", kForkLibraries));
    repository.updateSearch("a/b", 2, "Bass");
    EXPECT_EQ(repository.mSearchText, "a/b"); // names keep a "/", so the search does
    EXPECT_EQ(repository.mCategoryName, "Bass");
    // User Libraries was added after the first search, and the new result still has to come behind
    // it.
    EXPECT_EQ(repository.getLocations().back(), repository.getSearchResult());
}

TEST_F(Fixture, StoreAndLoadGoThroughTheListEntries)
{
    populate();
    // The dump is addressed to 9, 9 on purpose, to show that the list entry decides where it goes
    // and not the address inside the dump.
    const Bytes dump = MakeDump(kLongDumpLength, "Stored", 12, 9, 9);
    repository.storePatch(kSinglesSave, 1, dump.data(), dump.size(), 2);
    CSinglePatchNode* slot = repository.getPatchByProgram(1, 1);
    EXPECT_EQ(slot->getName(), "Stored");
    // Entry 1 is D1 in bank 1, program 1, so the stored bytes are readdressed and keep neither 9.
    EXPECT_EQ(slot->getMemory()[7], 1);
    EXPECT_EQ(slot->getLocation(), 1);
    // The change was made on this side, so the slot is marked to be sent to the synthesizer.
    EXPECT_TRUE(slot->needSyncToDevice());

    RecordingQueue target;
    // Entry 2 is Lib One. The 3 passed as the fourth argument turns up at offset 8 of the message,
    // as checked below.
    repository.loadPatch(kSinglesLoad, 2, 0, 3, 0, &target, false);
    ASSERT_EQ(target.messages.size(), 1u);
    EXPECT_EQ(target.messages[0][8], 3);
    EXPECT_EQ(target.messages[0][10], 0x20);

    platform::log::Capture capture;
    // An entry of the bank list is a bank and not a patch, so loading it logs an error and the
    // queue stays at one message.
    repository.loadPatch(kBanks, 0, 0, 3, 0, &target, false);
    EXPECT_TRUE(capture.Contains("internal error? -- action not correctly assigned?"));
    EXPECT_EQ(target.messages.size(), 1u);
}

TEST_F(Fixture, ExecuteReachesTheListsSubscribersAndAsksForASave)
{
    RecordingListener listener;
    repository.subscribeToList(kSync, &listener);
    repository.execute(static_cast<kTriggerActionsEnum>(kActionSyncTrouble), kSync, 4, nullptr);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"act 33 0 4"}));
    EXPECT_TRUE(repository.needsSaveCycle());
}

TEST_F(Fixture, CleanUpRemovesEverythingSilently)
{
    populate();
    repository.updateSearch("d", 0, "");
    RecordingListener listener;
    repository.subscribeToList(kSinglesLoad, &listener);
    // The replay at subscription is cleared, so any event found below would come from the clean-up
    // itself.
    listener.events.clear();
    CRepositoryLocation* folder = repository.getLocation("Personal Libraries");
    // Unlike removeLocation, which reports each entry that goes, the clean-up tells subscribers
    // nothing, though it also releases the shared folder.
    repository.cleanUpRepository();
    EXPECT_TRUE(repository.getLocations().empty());
    EXPECT_FALSE(shared.isSharedLocation(folder));
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(listener.changes, 0);
}

TEST_F(Fixture, RefreshRereadsSharedFoldersAndTellsEveryList)
{
    populate();
    RecordingListener listener;
    repository.subscribeToList(kBanks, &listener);
    CRepositoryLocation* folder = repository.getLocation("Personal Libraries");
    ASSERT_TRUE(root.WriteFile("/p/New.mid", LibraryImage({MakeDump(kLongDumpLength, "New One")})));
    repository.refreshFileLocations();
    // The folder still reports to the shared repository after the reread, not to this one
    // repository.
    EXPECT_EQ(folder->getSearchInterface(), &shared);
    EXPECT_EQ(folder->getItemCount(), 2);
    // D0, D1 and Lib One from before, plus New One from the file just written.
    EXPECT_EQ(listSize(kSinglesLoad), 4);
    EXPECT_EQ(entryName(kBanks, 2), "Personal Libraries/New.mid");
    // The reread folder holds two libraries, but the subscriber is told of the change once.
    EXPECT_EQ(listener.changes, 1);
}

// Bank tables watch libraries while the folders are read again: the
// libraries' nodes are destroyed and made anew. Each table then shows the
// bank its list entry names, and its operations act on that same bank; a
// table whose entry names nothing any more shows and changes nothing. No
// operation reaches a destroyed node.
TEST_F(Fixture, BankTablesShowWhatTheirEntriesNameAfterARefresh)
{
    populate(); // entries of list 3: the RAM bank, Lib.mid
    ASSERT_TRUE(root.WriteFile("/p/Gone.mid", LibraryImage({MakeDump(kLongDumpLength, "Gone One")})));
    repository.refreshFileLocations(); // the RAM bank, Gone.mid, Lib.mid
    RecordingClient second, third;
    const int atSecond = repository.createBankWatchReference(kBanks, 1, &second);
    const int atThird = repository.createBankWatchReference(kBanks, 2, &third);
    ASSERT_EQ(second.names[0], "Gone One");
    ASSERT_EQ(third.names[0], "Lib One");

    // One file is added and one removed, so the number of entries stays the same while entry 1
    // changes from Gone.mid to A.mid. A table that watched only the list's size would miss it.
    ASSERT_TRUE(root.WriteFile("/p/A.mid", LibraryImage({MakeDump(kLongDumpLength, "First")})));
    ASSERT_EQ(platform::fs::unlink("/p/Gone.mid"), 0);
    // Emptied first, so that the names checked below must have been delivered by the refresh and
    // cannot be left over.
    second.names[0].clear();
    third.names[0].clear();
    repository.refreshFileLocations(); // the RAM bank, A.mid, Lib.mid
    EXPECT_EQ(second.names[0], "First");
    EXPECT_EQ(third.names[0], "Lib One");
    struct Case {
        int watch;
        RecordingClient& client;
        // The renamed patch carries a name padded to ten characters: "Renamed" has 7, so three
        // blanks follow, in the path as well.
        const char* renamed;
    } cases[] = {{atSecond, second, "Personal Libraries/A.mid/000 Renamed   "},
                 {atThird, third, "Personal Libraries/Lib.mid/000 Renamed   "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renamed);
        EXPECT_EQ(repository.bankWatchGetSliceSize(c.watch), 128);
        EXPECT_TRUE(repository.bankWatchAcceptsData(c.watch));
        // The state is saved before the rename, since undoBankChanges goes back to it at the end
        // of each round.
        repository.saveUndoState();
        repository.bankWatchRenamePatch(c.watch, 0, "Renamed");
        EXPECT_TRUE(repository.SaveUnsavedPatches());
        EXPECT_NE(repository.getPatchByPath(c.renamed), nullptr);
        EXPECT_EQ(c.client.names[0], "Renamed   "); // the table shows the bank it changed
        repository.undoBankChanges();
        // "Renamed" and "Lib One" both have 7 characters, so the cut is long enough to tell them
        // apart and ignores padding after the latter.
        EXPECT_EQ(c.client.names[0].substr(0, 7), c.watch == atSecond ? "First" : "Lib One");
    }

    // Lib.mid goes: the third entry names nothing any more.
    ASSERT_EQ(platform::fs::unlink("/p/Lib.mid"), 0);
    // The bank list shrinks to the RAM bank and A.mid, so index 2 of the third table lies past its
    // end.
    repository.refreshFileLocations();
    EXPECT_EQ(repository.bankWatchGetSliceSize(atThird), 0);
    EXPECT_FALSE(repository.bankWatchAcceptsData(atThird));
    EXPECT_FALSE(repository.bankWatchIsEntryInitialized(atThird, 0));
    // These calls have no result to compare: a table without a bank must take them all, down to
    // its own deletion, without touching a destroyed node.
    repository.saveUndoState();
    repository.bankWatchRenamePatch(atThird, 0, "Nowhere");
    repository.bankWatchSortBank(atThird);
    repository.undoBankChanges();
    repository.deleteBankWatchReference(atThird);
    repository.deleteBankWatchReference(atSecond);
}

namespace {
// For the tests below that use no fixture; within the fixture's tests the member of the same name
// hides this one.
std::string entryName(CRepository& repository, int list, int index)
{
    _RepositoryNodeDescr descr;
    EXPECT_TRUE(repository.getRepListEntry(list, 0, index, descr));
    return descr.name;
}
} // namespace

TEST(RepositoryStartUp, PreparesFoldersFilesAndLocations)
{
    platform::test::TempRoot root; // HOME=/Users/tester
    const std::string installed = "/Library/Application Support/Morvex Music/Talvo ZN/Cache/RemoteSets";
    const std::string sets(5000, 'r');
    // Start-up copies this installed file into the user's own folder, so it has to exist before
    // Initialize runs.
    ASSERT_TRUE(root.WriteFile(installed, sets));

    struct Case {
        int mode;
        size_t locations;
    };
    // The repositories are new in each round but the root stays, so mode 2 starts on the folders
    // and files that mode 1 left behind.
    for (const Case& c : {Case{-1, 0}, Case{1, 3}, Case{2, 5}}) {
        CSharedRepository shared;
        CRepository repository(shared);
        repository.Initialize(c.mode);
        const auto& locations = repository.getLocations();
        ASSERT_EQ(locations.size(), c.locations) << c.mode;
        if (c.locations) {
            auto* personal = dynamic_cast<CFileLocation*>(locations[0]);
            ASSERT_NE(personal, nullptr);
            EXPECT_EQ(personal->getName(), "Personal Libraries");
            EXPECT_EQ(personal->getFolderName(), "/Users/tester/Documents/Morvex Music/Talvo ZN/Patches");
            EXPECT_EQ(personal->getForkType(), kForkLibraries);
            // No library was written by the test, so My Patches.mid in the list shows that
            // start-up made the file before the folder was read.
            EXPECT_EQ(entryName(repository, kBanks, 0), "Personal Libraries/My Patches.mid");
        }
        if (c.locations == 5) {
            EXPECT_EQ(locations[4]->getName(), "Public Remote Templates");
            EXPECT_EQ(locations[4]->getForkType(), kForkPublicTemplates);
            EXPECT_EQ(locations[3]->getForkType(), kForkPersonalTemplates);
        }
    }
    const std::string docs = "/Users/tester/Documents/Morvex Music/Talvo ZN";
    // Read after the last start-up: the file listed in the round for mode 1 must still have its 26
    // bytes after the round for mode 2.
    EXPECT_EQ(root.ReadFile(docs + "/Patches/My Patches.mid").size(), 26u);
    // The keyword struct is needed because the function stat hides the type of the same name.
    struct ::stat st;
    // The plain system call knows nothing of the temporary root, so Host turns the path into the
    // real one first.
    EXPECT_EQ(::stat(root.Host(docs + "/Remote Templates").c_str(), &st), 0);
    EXPECT_EQ(root.ReadFile("/Users/tester/Library/Application Support/Morvex Music/Talvo ZN/RemoteSets"), sets);
}

TEST(RepositoryThreads, SubscribersMayComeAndGoWhileActionsAreSent)
{
    CSharedRepository shared;
    CRepository repository(shared);
    RecordingListener steady;
    // Subscribed before the other thread starts, so this listener is there for every action sent.
    repository.subscribeToList(kSync, &steady);
    std::atomic<bool> done{false};
    std::thread churn([&] {
        RecordingListener passing;
        for (int i = 0; i < 2000; ++i) {
            repository.subscribeToList(kSync, &passing);
            // Each subscription is undone in the same round, so none is left when the listener
            // goes out of scope with the thread's function.
            repository.unsubscribeFromList(kSync, &passing);
        }
        done = true;
    });
    int sent = 0;
    while (!done) {
        repository.execute(static_cast<kTriggerActionsEnum>(kActionSyncTrouble), kSync, 0, nullptr);
        // This is counted as a change and not recorded as an event, so each round adds exactly one
        // event to the steady listener.
        repository.notifyListSubscribers(kSync);
        ++sent;
    }
    churn.join();
    // The steady listener must have heard each action once, whatever the other thread did
    // meanwhile. Should that thread finish before the first round, both sides are 0 and the check
    // still holds.
    EXPECT_EQ(steady.events.size(), static_cast<size_t>(sent));
}
