// The synthesizer's banks in the repository: naming and numbering from the
// device URL, cache files, ROM banks from the firmware package or the user's
// flash, and the CRC check.
#include "plugin/repository/Repository.h"

#include "platform/system/testing/ChildProcess.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/repository/tests/DeviceBankFixtures.h"
#include "plugin/repository/tests/InstanceFixtures.h"
#include "plugin/storage/testing/ScopedFileFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <unistd.h>

using namespace repotest;

namespace {

struct DeviceBanks : ::testing::Test {
    platform::test::TempRoot root;
    CSharedRepository shared;
    CRepository repository{shared};

    void send(const Bytes& message) { repository.SendMidiEvent(message.data(), message.size(), 0, 0); }
    CTalvoBank* bank(int index) { return repository.getDeviceBanks()->getBanks().at(static_cast<size_t>(index)); }
    CSinglePatchNode* slot(int bankNum, int program) { return repository.getPatchByProgram(bankNum, program); }
    // Stores D<program> into RAM bank 1 and confirms it with a CRC reply.
    Bytes storeVerified(int program, const std::string& name)
    {
        const Bytes dump = MakeDump(kLongDumpLength, name, 12, 1, program);
        send(dump);
        send(CrcReply(1, {{program, DumpCrc(dump)}}));
        return dump;
    }
};

} // namespace

TEST_F(DeviceBanks, BanksAreNamedAndNumberedFromTheURL)
{
    struct Case {
        const char* url;
        std::vector<std::string> names;
        std::vector<int> numbers;
        int slice;
    };
    std::vector<std::string> product0 = {"RAM A", "RAM B", "RAM C", "RAM D"};
    std::vector<int> numbers0 = {1, 2, 3, 4};
    for (int i = 0; i < 26; ++i) {
        product0.push_back(std::string("ROM ") + static_cast<char>('A' + i));
        numbers0.push_back(5 + i);
    }
    const Case cases[] = {
        {"talvo://DT0001/4/2", {"RAM 1+2", "RAM 3+4", "RAM 5+6", "RAM 7+8", "ROM 1+2", "ROM 3+4"}, {1, 2, 3, 4, 5, 6}, 64},
        {"talvo://ZN0001/4/26", product0, numbers0, 128},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(repository.addLocation("Talvo Banks", c.url, 0));
        std::vector<std::string> names;
        std::vector<int> numbers;
        for (CTalvoBank* b : repository.getDeviceBanks()->getBanks()) {
            names.push_back(b->getName());
            numbers.push_back(b->getBankNum());
            EXPECT_EQ(b->getSliceSize(), c.slice) << c.url;
            EXPECT_EQ(b->acceptsData(), b->getBankNum() < 5) << b->getName();
        }
        // Key order is name order; the numbers follow the table.
        std::vector<std::string> expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.url;
        EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()), std::set<int>(c.numbers.begin(), c.numbers.end()));
        EXPECT_EQ(repository.getDeviceBanks()->getChildWithKey(c.names[4])->getBankNum(), c.numbers[4]);
        ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
    }
}

TEST_F(DeviceBanks, NewRamBankWaitsForEverySlot)
{
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/1", 0));
    EXPECT_TRUE(bank(0)->needsCRC());
    EXPECT_FALSE(bank(1)->needsCRC()); // ROM: nothing to verify
    EXPECT_EQ(bank(0)->getNumItemsToRequest(), 128);
    EXPECT_EQ(slot(1, 7)->getName(), "(not synced yet)");
    EXPECT_EQ(slot(5, 7)->getName(), " ");
}

TEST_F(DeviceBanks, CacheIsWrittenAtRemovalAndReadBack)
{
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
    const Bytes d3 = storeVerified(3, "Cached");
    ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
    CMidiMemoryQueue cache;
    const std::string file = root.ReadFile(CacheFile("ZN01", "RAM A"));
    ASSERT_TRUE(cache.readBlob(reinterpret_cast<const unsigned char*>(file.data()), file.size()));
    ASSERT_EQ(cache.size(), 1);
    EXPECT_EQ(Bytes(cache.getItem(0), cache.getItem(0) + cache.getItemSize(0)), d3);

    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
    EXPECT_EQ(slot(1, 3)->getName(), "Cached");
    EXPECT_TRUE(slot(1, 3)->isInitialized());
    EXPECT_FALSE(slot(1, 3)->needSyncToDevice());
    EXPECT_TRUE(bank(0)->needsCRC()); // still verified before it is trusted
    EXPECT_EQ(bank(0)->getNumItemsToRequest(), 127);
}

TEST_F(DeviceBanks, BankRemovedBeforeItsCrcReplyKeepsItsOldCache)
{
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
    storeVerified(3, "Old");
    ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
    const std::string before = root.ReadFile(CacheFile("ZN01", "RAM A"));

    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
    send(MakeDump(kLongDumpLength, "New", 12, 1, 3));
    ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
    EXPECT_EQ(root.ReadFile(CacheFile("ZN01", "RAM A")), before);
}

TEST_F(DeviceBanks, CrcReplyInvalidatesOnlyTheSlotsThatDisagree)
{
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
    std::vector<std::pair<int, int>> crcs;
    for (int p : {6, 7, 8}) {
        const Bytes dump = MakeDump(kLongDumpLength, "P" + std::to_string(p), 12, 1, p);
        send(dump);
        crcs.emplace_back(p, DumpCrc(dump) + (p == 7 ? 1 : 0));
    }
    send(CrcReply(1, crcs));
    EXPECT_FALSE(bank(0)->needsCRC());
    EXPECT_TRUE(slot(1, 6)->isInitialized());
    EXPECT_FALSE(slot(1, 7)->isInitialized());
    EXPECT_TRUE(slot(1, 8)->isInitialized());
    EXPECT_EQ(slot(1, 7)->getName(), "P7"); // shown until the new one comes
}

// A patch the user stored that the synchronisation had not sent when the
// banks were closed: at the next connection the synthesizer still holds the
// old one, and its CRC does not take the stored patch back.
TEST_F(DeviceBanks, APatchStoredButNotSentAtCloseGoesOutAtTheNextConnection)
{
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
    const Bytes old = storeVerified(4, "Old");
    storeVerified(5, "Other");
    const Bytes mine = MakeDump(kLongDumpLength, "Mine", 12, 1, 4);
    slot(1, 4)->SendMidiEvent(mine.data(), mine.size(), 0, 2); // stored by the user, marked for sending
    ASSERT_TRUE(repository.removeLocation("Talvo Banks"));

    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
    send(CrcReply(1, {{4, DumpCrc(old)}, {5, DumpCrc(old)}}));
    EXPECT_TRUE(slot(1, 4)->isInitialized());
    EXPECT_EQ(slot(1, 4)->getName(), "Mine");
    EXPECT_TRUE(slot(1, 4)->needSyncToDevice());
    EXPECT_FALSE(slot(1, 5)->isInitialized()) << "a slot the synthesizer changed is fetched again";
    // Once sent and closed, nothing is left to send.
    slot(1, 4)->setNeedSyncToDevice(false);
    ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
    EXPECT_FALSE(slot(1, 4)->needSyncToDevice());
}

// An earlier version kept the record of the patches still to send in a file
// beside the cache ("<cache>.unsent"): it is still read beside a cache
// without a record of its own, and the next close writes the record into
// the cache and removes the file.
TEST_F(DeviceBanks, AnEarlierVersionsRecordBesideTheCacheIsTakenIn)
{
    const Bytes mine = MakeDump(kLongDumpLength, "Mine", 12, 1, 4);
    CMidiMemoryQueue cache;
    cache.SendMidiEvent(mine.data(), mine.size(), 0, 2);
    Bytes blob(cache.getBlobSize());
    cache.writeBlob(blob.data(), blob.size());
    ASSERT_TRUE(root.WriteFile(CacheFile("ZN01", "RAM A"), std::string(blob.begin(), blob.end())));
    ASSERT_TRUE(root.WriteFile(CacheFile("ZN01", "RAM A") + ".unsent", std::string(1, '\x04')));
    const Bytes old = MakeDump(kLongDumpLength, "Old", 12, 1, 4);
    for (int connection = 0; connection < 2; ++connection) {
        ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN01/1/0", 0));
        send(CrcReply(1, {{4, DumpCrc(old)}}));
        EXPECT_EQ(slot(1, 4)->getName(), "Mine") << connection;
        EXPECT_TRUE(slot(1, 4)->needSyncToDevice()) << connection;
        ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
        EXPECT_EQ(root.ReadFile(CacheFile("ZN01", "RAM A") + ".unsent"), "") << connection;
    }
}

TEST_F(DeviceBanks, UserFlashRomBankLoadsItsCacheUnlessSyncIsAsked)
{
    Bytes dump = MakeDump(kLongDumpLength, "Flashed", 12, 5, 9);
    CMidiMemoryQueue cache;
    cache.SendMidiEvent(dump.data(), dump.size(), 0, 2);
    Bytes blob(cache.getBlobSize());
    cache.writeBlob(blob.data(), blob.size());
    ASSERT_TRUE(root.WriteFile(CacheFile("ZN01", "ROM A"), std::string(blob.begin(), blob.end())));

    struct Case {
        const char* url;
        bool loaded;
    };
    for (const Case& c : {Case{"talvo://ZN01/0/1/A", true}, Case{"talvo://ZN01/0/1/A/sync", false}}) {
        ASSERT_TRUE(repository.addLocation("Talvo Banks", c.url, 0));
        EXPECT_EQ(slot(5, 9)->isInitialized(), c.loaded) << c.url;
        EXPECT_EQ(bank(0)->getNumItemsToRequest(), c.loaded ? 127 : 128) << c.url;
        ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
    }
}

TEST_F(DeviceBanks, SerialThatNamesNoFolderKeepsNoCache)
{
    for (const char* url : {"talvo://../1/0", "talvo://./1/0", "talvo://a\x01" "b/1/0"}) {
        ASSERT_TRUE(repository.addLocation("Talvo Banks", url, 0)) << url;
        EXPECT_EQ(bank(0)->getCachePath(), "") << url;
        storeVerified(3, "Nowhere");
        ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
    }
    EXPECT_EQ(root.ReadFile("/Users/tester/Library/Application Support/Morvex Music/Talvo ZN/RAM A"), "");
    EXPECT_EQ(root.ReadFile("/Users/tester/Library/Application Support/Morvex Music/Talvo ZN/Cache/RAM A"), "");
}

namespace {

constexpr const char* kBanksUrl = "talvo://ZN01/1/0";

// An instance's device banks: its own repository (and shared repository),
// as another host's plug-in has, hearing list 0.
struct BankInstance {
    CSharedRepository shared;
    CRepository repository{shared};
    HeardProblems heard;

    BankInstance() { repository.subscribeToList(RepositoryLists::kSync, &heard); }
    ~BankInstance() { repository.unsubscribeFromList(RepositoryLists::kSync, &heard); }
    void send(const Bytes& message) { repository.SendMidiEvent(message.data(), message.size(), 0, 0); }
    // The banks come, and the synthesizer's CRCs verify them.
    void connect(const std::vector<std::pair<int, int>>& crcs)
    {
        ASSERT_TRUE(repository.addLocation("Talvo Banks", kBanksUrl, 0));
        send(CrcReply(1, crcs));
    }
    void close() { ASSERT_TRUE(repository.removeLocation("Talvo Banks")); }
    // A patch the user stores into program p: marked to be sent.
    void storeUnsent(int program, const std::string& name)
    {
        const Bytes dump = MakeDump(kLongDumpLength, name, 12, 1, program);
        repository.getPatchByProgram(1, program)->SendMidiEvent(dump.data(), dump.size(), 0, 2);
    }
    CSinglePatchNode* slot(int program) { return repository.getPatchByProgram(1, program); }
};

} // namespace

// A patch stored and not sent has its record in the cache; a close whose
// cache write fails (a full disk, or the process killed in the middle of
// it) leaves the cache it found with that record, so the patch still goes
// out at the next connection, and a full disk tells which patches stored
// since could not be kept. Fails when the record is removed before the
// cache is written.
TEST_F(DeviceBanks, ACacheWriteThatFailsKeepsTheRecordOfThePatchStillToSend)
{
    const Bytes old = MakeDump(kLongDumpLength, "Old", 12, 1, 4);
    struct Case {
        const char* name;
        bool killed;
    } cases[] = {{"a full disk", false}, {"the process killed while it writes", true}};
    for (const Case& c : cases) {
        {
            BankInstance first;
            first.connect({{4, DumpCrc(old)}});
            first.storeUnsent(4, "Mine");
            first.close();
        }
        auto secondSession = [&](bool killed) {
            BankInstance second;
            second.connect({{4, DumpCrc(old)}});
            second.storeUnsent(5, "Other");
            storagetest::ScopedFileFaults faults([&](filefaults::Step step, const std::string&) {
                if (step == filefaults::Step::kWrite && killed)
                    ::raise(SIGKILL);
                return step == filefaults::Step::kWrite ? filefaults::Fault{ENOSPC, 1000} : filefaults::Fault{};
            });
            second.close();
            return second.heard.told;
        };
        std::vector<CSaveProblem> told;
        if (c.killed) {
            const pid_t child = platform::test::ForkChild([&] { return secondSession(true).empty() ? 0 : 1; });
            ASSERT_GT(child, 0);
            EXPECT_EQ(platform::test::WaitChild(child), -1) << c.name;
        } else {
            told = secondSession(false);
        }
        BankInstance third;
        third.connect({{4, DumpCrc(old)}});
        ASSERT_TRUE(third.slot(4)->isInitialized()) << c.name;
        EXPECT_EQ(third.slot(4)->getName(), "Mine") << c.name;
        EXPECT_TRUE(third.slot(4)->needSyncToDevice()) << c.name;
        if (!c.killed) {
            ASSERT_EQ(told.size(), 1u) << c.name;
            EXPECT_EQ(told[0].kind, CSaveProblem::Kind::kNotWritten);
            EXPECT_EQ(told[0].programs, std::vector<int>{5});
        }
        third.repository.cleanUpRepository();
        EXPECT_EQ(platform::fs::unlink(CacheFile("ZN01", "RAM A").c_str()), 0);
        (void)platform::fs::unlink((CacheFile("ZN01", "RAM A") + ".unsent").c_str()); // there only when a save was refused
    }
}

// Two instances (in one process, and in two) have the synthesizer's banks,
// each its own; one stores a patch that is not sent before it closes, the
// other changed nothing and closes last: the patch and its record stay in
// the cache, and the patch goes out at the next connection. Fails when the
// last close writes its own old patch and record over the cache.
TEST_F(DeviceBanks, AnInstanceThatChangedNothingKeepsAnotherInstancesPatchStillToSend)
{
    const Bytes old = MakeDump(kLongDumpLength, "Old", 12, 1, 4);
    {
        BankInstance seed;
        seed.connect({});
        seed.send(old);
        seed.send(CrcReply(1, {{4, DumpCrc(old)}}));
        seed.close();
    }
    const std::string seeded = root.ReadFile(CacheFile("ZN01", "RAM A"));
    for (bool otherProcess : {false, true}) {
        ASSERT_TRUE(root.WriteFile(CacheFile("ZN01", "RAM A"), seeded));
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::unique_ptr<BankInstance> idle;
        pid_t child = -1;
        if (otherProcess) {
            child = platform::test::ForkChild([&] {
                ::close(go[1]);
                BankInstance other;
                other.connect({{4, DumpCrc(old)}});
                char token = 0;
                if (::read(go[0], &token, 1) != 1)
                    return 2;
                other.close();
                return 0;
            });
            ASSERT_GT(child, 0);
        } else {
            idle = std::make_unique<BankInstance>();
            idle->connect({{4, DumpCrc(old)}});
        }
        ::close(go[0]);
        {
            BankInstance storing;
            storing.connect({{4, DumpCrc(old)}});
            storing.storeUnsent(4, "Mine");
            storing.close();
        }
        if (otherProcess) {
            EXPECT_EQ(::write(go[1], "c", 1), 1);
            EXPECT_EQ(platform::test::WaitChild(child), 0);
        } else {
            idle->close();
        }
        ::close(go[1]);
        BankInstance next;
        next.connect({{4, DumpCrc(old)}});
        EXPECT_EQ(next.slot(4)->getName(), "Mine") << (otherProcess ? "two processes" : "one process");
        EXPECT_TRUE(next.slot(4)->needSyncToDevice()) << (otherProcess ? "two processes" : "one process");
        next.repository.cleanUpRepository();
    }
}
