// The repository: locations, the global lists and their subscribers, dumps
// from the synthesizer, entry operations, search and start-up.
#include "plugin/repository/Repository.h"

#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/repository/tests/RepositoryFixtures.h"
#include "plugin/storage/LocationURL.h"

#include <gtest/gtest.h>

using namespace repotest;
using namespace RepositoryLists;

namespace {

// Stands in for the process-wide holder of folder locations: makes one
// location per key and hands its changes to the one repository it serves.
class FakeFolders : public CRepositoryFolderLocations {
public:
    CRepository* repository = nullptr;
    std::vector<std::string> urls;
    std::vector<CRepositoryLocation*> made;

    CRepositoryLocation* addLocation(CRepository* r, const std::string& key, const std::string& url, int forkType) override
    {
        repository = r;
        urls.push_back(key + "=" + url + "#" + std::to_string(forkType));
        auto* location = new TestLocation(key, this);
        location->setForkType(static_cast<kLocationForkType>(forkType));
        made.push_back(location);
        return location;
    }
    bool isSharedLocation(const CRepositoryNode* location) const override
    {
        return std::find(made.begin(), made.end(), location) != made.end();
    }
    bool removeLocation(CRepository*, CRepositoryLocation* location) override
    {
        made.erase(std::find(made.begin(), made.end(), location));
        repository = nullptr; // the released repository hears no more of it
        location->prepareDestruction();
        delete location;
        return true;
    }
    void resetRequestClockIfOut() override {}
    void insertIntoListOutCall(int list, CRepositoryNode* l, CRepositoryNode* n, int i, int a) override
    {
        if (repository)
            repository->insertIntoListOutCall(list, l, n, i, a);
    }
    void updateInListOutCall(int list, CRepositoryNode* l, CRepositoryNode* n, int i, int a) override
    {
        if (repository)
            repository->updateInListOutCall(list, l, n, i, a);
    }
    void removeFromListOutCall(int list, CRepositoryNode* l, CRepositoryNode* n, int i) override
    {
        if (repository)
            repository->removeFromListOutCall(list, l, n, i);
    }
};

class FakeSearchResult : public CRepositorySearchResultBase {
public:
    FakeSearchResult(CRepositorySearchInterface* search, std::vector<std::string>* log)
        : CRepositorySearchResultBase("Search Results"), mLog(log)
    {
        setSearchInterface(search);
    }
    ~FakeSearchResult() override { prepareDestruction(); }
    CRepositoryLocationViewBase* createRepositoryViewObject(int l, int e, CRepositoryBankWatchClient* c) override
    {
        return new RecordingView(l, e, c);
    }
    void updateViewObject(CRepositoryLocationViewBase*, int, int) override {}
    void SendMidiEvent(const unsigned char*, unsigned long, long, int) override {}
    void addPatchToSearchResult(CRepositoryNode* p) override { mLog->push_back("result add " + p->getKeyName()); }
    void updatePatchInSearchResult(CRepositoryNode* p) override { mLog->push_back("result upd " + p->getKeyName()); }
    void removePatchFromSearchResult(CRepositoryNode* p) override { mLog->push_back("result rem " + p->getKeyName()); }
    void refreshMatches() override { mLog->push_back("result refresh"); }
    std::string getFirstPageKeyPath() const override { return "Search Results/00000"; }

private:
    std::vector<std::string>* mLog;
};

// A listener that writes into a shared log, to check ordering against the
// search result.
class LoggingListener : public CRepositoryListNotificationListener {
public:
    explicit LoggingListener(std::vector<std::string>* log) : mLog(log) {}
    void entryInserted(int list, CRepositoryNode* node, int index, int) override { mLog->push_back(Str("ins", list, index, node)); }
    void entryUpdated(int list, CRepositoryNode* node, int index, int) override { mLog->push_back(Str("upd", list, index, node)); }
    void entryRemoved(int list, CRepositoryNode* node, int index) override { mLog->push_back(Str("rem", list, index, node)); }

private:
    std::vector<std::string>* mLog;
};

struct Fixture : ::testing::Test {
    FakeFolders folders;
    std::vector<std::string> log;
    std::vector<RepositoryDeviceBanksSetup> deviceSetups;
    TestLocation* device = nullptr;
    CRepository repository{&folders, makers()};

    RepositoryLocationMakers makers()
    {
        RepositoryLocationMakers m;
        m.deviceBanks = [this](const RepositoryDeviceBanksSetup& setup) {
            deviceSetups.push_back(setup);
            device = new TestLocation(setup.key, setup.search);
            device->setForkType(kForkLibraries);
            return device;
        };
        m.searchResult = [this](const std::string&, const std::string&, CRepositorySearchInterface* search) {
            return new FakeSearchResult(search, &log);
        };
        return m;
    }

    TestBank* addDeviceBank(int bankNum, std::initializer_list<int> programs, const char* name)
    {
        auto* bank = new TestBank(name, bankNum, true, true);
        device->addChild(bank);
        for (int program : programs)
            store(bank->addSlot(program), "D" + std::to_string(program), bankNum);
        return bank;
    }
    static void store(CSinglePatchNode* slot, const std::string& name, int bank = 1)
    {
        const Bytes dump = MakeDump(kLongDumpLength, name, 12, bank, slot->getKeyIndex());
        slot->SendMidiEvent(dump.data(), dump.size(), 0, 0);
    }
    // Device banks with bank 1 (programs 0, 1) and a library folder with one
    // patch.
    void populate()
    {
        ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://DT0001/2/0", 0));
        addDeviceBank(1, {0, 1}, "Bank A");
        ASSERT_TRUE(repository.addLocation("Personal Libraries", "file:///Users/x/Patches", kForkLibraries));
        auto* library = new TestBank("Lib", 1, true);
        repository.getLocation("Personal Libraries")->addChild(library);
        store(library->addSlot(-1), "Lib One");
    }
    std::string entryName(int list, int index)
    {
        _RepositoryNodeDescr descr;
        repository.getRepListEntry(list, 0, index, descr);
        return descr.name;
    }
};

} // namespace

TEST_F(Fixture, LateSubscriberHearsEveryEntryInOrder)
{
    populate();
    RecordingListener listener;
    repository.subscribeToList(kSinglesLoad, &listener);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"ins 1 0 000 D0", "ins 1 1 001 D1", "ins 1 2 Lib One"}));
    store(static_cast<CSinglePatchNode*>(repository.getPatchByProgram(1, 1)), "Changed");
    EXPECT_EQ(listener.events.back(), "upd 1 1 001 Changed");
    EXPECT_EQ(listener.changes, 1);
    repository.unsubscribeFromList(kSinglesLoad, &listener);
    store(repository.getPatchByProgram(1, 0), "Again");
    EXPECT_EQ(listener.events.size(), 4u);
}

TEST_F(Fixture, ListSizeCounterTellsWhenACopyIsStale)
{
    populate();
    int size = 0;
    uint64_t counter = 0;
    EXPECT_TRUE(repository.getRepListSize(kSinglesLoad, size, counter));
    EXPECT_EQ(size, 3);
    EXPECT_FALSE(repository.getRepListSize(kSinglesLoad, size, counter));
    const uint64_t kept = counter;
    repository.getPatchByProgram(1, 0)->UnInitialize();
    EXPECT_TRUE(repository.getRepListSize(kSinglesLoad, size, counter));
    EXPECT_EQ(size, 2);
    EXPECT_NE(counter, kept);
    EXPECT_FALSE(repository.getRepListSize(kSinglesLoad, size, counter));
}

TEST_F(Fixture, EntriesAndPathsSpanTheLocationsInOrder)
{
    populate();
    EXPECT_EQ(entryName(kSinglesLoad, 0), "Talvo Banks/Bank A/000 D0");
    EXPECT_EQ(entryName(kSinglesLoad, 2), "Personal Libraries/Lib/Lib One");
    EXPECT_EQ(entryName(kSinglesLoad, 3), "");
    EXPECT_EQ(entryName(kSinglesLoad, -1), "");

    struct Case {
        const char* path;
        int index;
    };
    const Case cases[] = {
        {"Personal Libraries/Lib/Lib One", 2},
        {"Talvo Banks/Bank A/001 D1", 1},
        {"Talvo Banks", -1},
        {"Nowhere/Lib/Lib One", -1},
    };
    for (const Case& c : cases) {
        int index = 99;
        repository.getRepListIndexOfPath(kSinglesLoad, 0, c.path, index);
        EXPECT_EQ(index, c.index) << c.path;
    }
    EXPECT_EQ(repository.getPatchByPath("Personal Libraries/Lib/Lib One")->getName(), "Lib One");
    EXPECT_EQ(repository.getPatchByPath("Personal Libraries/Lib"), nullptr);
    EXPECT_EQ(repository.getPatchByPath("Missing/Lib/Lib One"), nullptr);
    EXPECT_EQ(repository.getLocation("Missing"), nullptr);
    EXPECT_EQ(repository.getPatchByProgram(1, 1)->getName(), "D1");
    EXPECT_EQ(repository.getPatchByProgram(2, 1), nullptr);
}

TEST_F(Fixture, OnlyBankDumpsOfKnownFormsReachTheDeviceBanks)
{
    struct Case {
        int length, bank;
        unsigned char type;
        bool forwarded;
    };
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
        d[6] = c.type;
        repository.setNextRequestClock(500);
        repository.clearSaveCycle();
        const size_t before = device->received.size();
        repository.SendMidiEvent(d.data(), d.size(), 0, 0);
        EXPECT_EQ(device->received.size() - before, c.forwarded ? 1u : 0u) << c.length << " " << c.bank;
        EXPECT_EQ(repository.getNextRequestClock(), c.forwarded ? 0 : 500);
        EXPECT_EQ(repository.needsSaveCycle(), c.forwarded);
    }
}

TEST_F(Fixture, QueuedDumpsReachTheDeviceBanksAtIdle)
{
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://A1/2/0", 0));
    const Bytes dump = MakeDump(kLongDumpLength, "Later", 12, 1);
    repository.SendMidiToFIFO(dump.data(), dump.size(), 0, 0);
    EXPECT_TRUE(device->received.empty());
    repository.idle(nullptr);
    ASSERT_EQ(device->received.size(), 1u);
    EXPECT_EQ(device->received[0], dump);
}

TEST_F(Fixture, DeviceURLsPickTheProductAndGoFirst)
{
    ASSERT_TRUE(repository.addLocation("Personal Libraries", "file:///p", kForkLibraries));
    EXPECT_FALSE(repository.addLocation("Talvo Banks", "talvo://DT01/4", 0));
    EXPECT_TRUE(deviceSetups.empty());
    struct Case {
        const char* url;
        int product;
    };
    const Case cases[] = {{"talvo://DT01/4/2", 1}, {"talvo://DS01/4/2/A", 1}, {"talvo://E123/4/2", 2}, {"talvo://X9/4/2", 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(repository.addLocation("Talvo Banks", c.url, 0)) << c.url;
        EXPECT_EQ(deviceSetups.back().product, c.product) << c.url;
        EXPECT_EQ(repository.getLocations().front(), device);
        EXPECT_EQ(device->getForkType(), kForkDeviceBanks);
        EXPECT_EQ(repository.getDeviceBanks(), device);
        ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
        EXPECT_EQ(repository.getDeviceBanks(), nullptr);
    }
}

TEST_F(Fixture, FileLocationKeysAreUniqueAndOtherSchemesAddNothing)
{
    EXPECT_TRUE(repository.addLocation("User Libraries", "file:///a", kForkLibraries));
    CRepositoryLocation* first = repository.getLocation("User Libraries");
    EXPECT_FALSE(repository.addLocation("User Libraries", "file:///b", kForkLibraries));
    EXPECT_EQ(repository.getLocation("User Libraries"), first);
    EXPECT_FALSE(repository.addLocation("Search Results", "search://", 0));
    EXPECT_FALSE(repository.addLocation("Odd", "ftp://x", 0));
    EXPECT_EQ(repository.getLocations().size(), 1u);

    CRepository alone; // without a holder of folder locations
    EXPECT_FALSE(alone.addLocation("User Libraries", "file:///a", kForkLibraries));
}

TEST_F(Fixture, RemovingALocationReleasesBankWatchViewsAndEntries)
{
    populate();
    CRepositoryLocation* banks = repository.getLocation("Talvo Banks");
    auto* view = static_cast<RecordingView*>(banks->getRepositoryViewObject(kBanks, 0, nullptr));
    repository.getBankWatchReferences().push_back({banks, view});
    RecordingListener listener;
    repository.subscribeToList(kSinglesLoad, &listener);
    listener.events.clear();

    EXPECT_FALSE(repository.removeLocation("Nope"));
    ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
    const CRepositoryClientReference& reference = repository.getBankWatchReferences()[0];
    EXPECT_EQ(reference.location, nullptr);
    EXPECT_EQ(reference.view, nullptr);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"rem 1 1 001 D1", "rem 1 0 000 D0"}));
    int size = 0;
    uint64_t counter = 0;
    repository.getRepListSize(kSinglesLoad, size, counter);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(entryName(kSinglesLoad, 0), "Personal Libraries/Lib/Lib One");

    ASSERT_TRUE(repository.removeLocation("Personal Libraries"));
    EXPECT_TRUE(folders.made.empty());
    EXPECT_TRUE(repository.getRepListSize(kSinglesLoad, size, counter));
    EXPECT_EQ(size, 0);
}

TEST_F(Fixture, SearchResultHearsRemovalsFirstAndInsertionsLast)
{
    populate();
    LoggingListener listener(&log);
    repository.subscribeToList(kSearch, &listener);
    // Patches announce themselves with no location: no location contributes
    // to the search list here, so the patch stands at index 0.
    repository.updateSearch("d1", 0, "");
    EXPECT_EQ(log, (std::vector<std::string>{"ins 5 0 001 D1", "result add 001 D1", "result refresh"}));
    EXPECT_EQ(repository.getSearchDescription(), "Search Results/00000");
    EXPECT_EQ(repository.getLocations().back(), repository.getSearchResult());

    log.clear();
    repository.getPatchByProgram(1, 1)->UnInitialize();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "result rem 001 D1");
    EXPECT_EQ(log[1], "rem 5 0 001 D1");
}

TEST_F(Fixture, EmptyFilterDeletesTheSearchResultAndANewOneComesLast)
{
    populate();
    repository.updateSearch("lib", 0, "ignored");
    EXPECT_EQ(repository.mCategoryName, "");
    ASSERT_NE(repository.getLocation("Search Results"), nullptr);
    repository.updateSearch("", 0, "");
    EXPECT_EQ(repository.getLocation("Search Results"), nullptr);
    EXPECT_EQ(repository.getSearchResult(), nullptr);
    EXPECT_EQ(repository.getPatchByPath("Personal Libraries/Lib/Lib One")->getSearchMemberships().size(), 0u);
    int size = 0;
    uint64_t counter = 0;
    repository.getRepListSize(kSearch, size, counter);
    EXPECT_EQ(size, 0);

    ASSERT_TRUE(repository.addLocation("User Libraries", "file:///u", kForkLibraries));
    repository.updateSearch("a/b", 2, "Bass");
    EXPECT_EQ(repository.mSearchText, "a-b");
    EXPECT_EQ(repository.mCategoryName, "Bass");
    EXPECT_EQ(repository.getLocations().back(), repository.getSearchResult());
}

TEST_F(Fixture, StoreAndLoadGoThroughTheListEntries)
{
    populate();
    const Bytes dump = MakeDump(kLongDumpLength, "Stored", 12, 9, 9);
    repository.storePatch(kSinglesSave, 1, dump.data(), dump.size(), 2);
    CSinglePatchNode* slot = repository.getPatchByProgram(1, 1);
    EXPECT_EQ(slot->getName(), "Stored");
    EXPECT_EQ(slot->getMemory()[7], 1);
    EXPECT_EQ(slot->getLocation(), 1);
    EXPECT_TRUE(slot->needSyncToDevice());

    RecordingQueue target;
    repository.loadPatch(kSinglesLoad, 2, 0, 3, 0, &target, false);
    ASSERT_EQ(target.messages.size(), 1u);
    EXPECT_EQ(target.messages[0][8], 3);
    EXPECT_EQ(target.messages[0][10], 0x20);

    platform::log::Capture capture;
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
    listener.events.clear();
    repository.cleanUpRepository();
    EXPECT_TRUE(repository.getLocations().empty());
    EXPECT_TRUE(folders.made.empty());
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(listener.changes, 0);
}

TEST_F(Fixture, RefreshRereadsSharedFoldersAndTellsEveryList)
{
    populate();
    RecordingListener listener;
    repository.subscribeToList(kBanks, &listener);
    auto* folder = static_cast<TestLocation*>(repository.getLocation("Personal Libraries"));
    repository.refreshFileLocations();
    EXPECT_EQ(folder->explored, 1);
    EXPECT_EQ(folder->getSearchInterface(), &folders);
    EXPECT_EQ(folder->getItemCount(), 0);
    EXPECT_EQ(listener.changes, 1);
}

TEST(RepositoryStartUp, PreparesFoldersFilesAndLocations)
{
    platform::test::TempRoot root; // HOME=/Users/tester
    const std::string installed = "/Library/Application Support/Morvex Music/Talvo ZN/Cache/RemoteSets";
    const std::string sets(5000, 'r');
    ASSERT_TRUE(root.WriteFile(installed, sets));

    struct Case {
        int mode;
        size_t locations;
    };
    for (const Case& c : {Case{-1, 0}, Case{1, 3}, Case{2, 5}}) {
        FakeFolders folders;
        CRepository repository(&folders);
        repository.Initialize(c.mode);
        EXPECT_EQ(folders.urls.size(), c.locations) << c.mode;
        if (c.locations) {
            EXPECT_EQ(folders.urls[0], "Personal Libraries=file://{mydocuments}/Morvex Music/Talvo ZN/Patches#4");
        }
        if (c.locations == 5) {
            EXPECT_EQ(folders.urls[4], "Public Remote Templates=file://{patches}/Morvex Music/Talvo ZN/Remote Templates#1");
        }
    }
    const std::string docs = "/Users/tester/Documents/Morvex Music/Talvo ZN";
    EXPECT_EQ(root.ReadFile(docs + "/Patches/My Patches.mid").size(), 26u);
    struct ::stat st;
    EXPECT_EQ(::stat(root.Host(docs + "/Remote Templates").c_str(), &st), 0);
    EXPECT_EQ(root.ReadFile("/Users/tester/Library/Application Support/Morvex Music/Talvo ZN/RemoteSets"), sets);
}
