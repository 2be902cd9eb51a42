// The synchronisation of the device banks with the simulated synthesizer
// over the whole stack, in virtual seconds: the repository's requests go out
// through a real device link, the outside MIDI driver's bridge and the
// kernel driver to the synthesizer's SysEx engine, and its answers come back
// the same way into the repository's FIFO.
#include "plugin/repository/Repository.h"

#include "plugin/devicelink/DeviceLinkHooks.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/repository/testing/RepositoryRig.h"
#include "plugin/repository/tests/RepositoryFixtures.h"
#include "plugin/repository/tests/SyncFixtures.h"
#include "plugin/util/TextUtils.h"
#include "plugin/util/Tick.h"

#include <gtest/gtest.h>

#include <algorithm>

// The test program's process-wide lock of its device objects.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

using namespace repotest;

namespace {

using Request = CRepositoryRequestLog::Sent;
// Rig time for a message to reach the synthesizer: generous, since rig time
// runs on while a slow test thread works.
constexpr uint32_t kAnswerMs = 20'000;

struct SyncOnRig : ::testing::Test {
    platform::test::TempRoot root;
    CSharedRepository shared;
    CRepository repository{shared};
    RepositoryRig rig{repository};
    CDeviceLinkRepositoryAdapter* link = nullptr;
    SyncActions actions;

    void SetUp() override
    {
        ASSERT_TRUE(rig.Ready()) << rig.FailedStep();
        link = &rig.Link();
        PrepareSynthesizer(root, rig.Vendor(), rig.Engine());
        repository.Initialize(1);
        repository.subscribeToList(RepositoryLists::kSync, &actions);
    }
    int64_t now() const { return getTick() / 1000; }
    // One plug-in idle tick of 10 ms.
    void tick() { rig.Tick(); }
    void settle() { ASSERT_TRUE(rig.Settle()); }
    std::string name(int bank, int program) { return trim(repository.getPatchByProgram(bank, program)->getName()); }
    // At rest the next round of CRC requests is 16 s away; rig time may
    // have moved on by a tick since the step that set it.
    void ExpectNextRequestIn16Seconds() const
    {
        const int64_t due = repository.getNextRequestClock();
        EXPECT_GE(due, now() + 15);
        EXPECT_LE(due, now() + 16);
    }
};

} // namespace

TEST_F(SyncOnRig, FromAnEmptyRootEveryRamSlotIsFetchedAndRomComesFromThePackage)
{
    EXPECT_EQ(repository.getSyncProgress(), 127);
    ASSERT_TRUE(repository.addLocation("Talvo Banks", kDeviceURL, 0));
    EXPECT_EQ(repository.getNumBanksNeedingCRC(), 2);

    std::vector<int> progress;
    for (int i = 0; i < 4000 && link->count('P') < 256; ++i) {
        tick();
        progress.push_back(repository.getSyncProgress());
    }
    settle();
    ASSERT_GE(link->requests.size(), 2u);
    EXPECT_EQ(link->requests[0], (Request{'C', 1, -1}));
    EXPECT_EQ(link->requests[1], (Request{'C', 2, -1}));
    EXPECT_EQ(link->preludes, static_cast<int>(link->requests.size()));
    // Every RAM slot once, in key order; no ROM slot.
    std::vector<Request> expected = {{'C', 1, -1}, {'C', 2, -1}};
    for (int bank : {1, 2})
        for (int program = 0; program < 128; ++program)
            expected.push_back({'P', bank, program});
    EXPECT_EQ(link->requests, expected);
    EXPECT_EQ(name(1, 0), "E1-0");
    EXPECT_EQ(name(2, 127), "E2-127");
    EXPECT_TRUE(repository.getPatchByProgram(5, 70)->isInitialized());
    EXPECT_TRUE(actions.seen.empty());

    // 127, then 0 once work is counted, rising towards 126, and 127 at rest.
    EXPECT_EQ(progress.front(), 127);
    auto first0 = std::find(progress.begin(), progress.end(), 0);
    ASSERT_NE(first0, progress.end());
    EXPECT_TRUE(std::is_sorted(first0, progress.end() - 1));
    EXPECT_LE(*std::max_element(first0, progress.end()), 126);
    EXPECT_EQ(repository.getSyncProgress(), 127);
    ExpectNextRequestIn16Seconds();
}

TEST_F(SyncOnRig, ReaddedBanksTrustTheirCachesAndFetchOnlyWhatChanged)
{
    ASSERT_TRUE(repository.addLocation("Talvo Banks", kDeviceURL, 0));
    settle();
    ASSERT_TRUE(repository.removeLocation("Talvo Banks"));

    struct Case {
        bool change;
        std::vector<Request> after;
    };
    for (const Case& c : {Case{false, {{'C', 1, -1}, {'C', 2, -1}}}, Case{true, {{'C', 1, -1}, {'C', 2, -1}, {'P', 2, 5}}}}) {
        if (c.change)
            WritePatch(rig.Engine(), 2, 5, SyncRecord(99, "Changed"));
        link->requests.clear();
        ASSERT_TRUE(repository.addLocation("Talvo Banks", kDeviceURL, 0));
        EXPECT_EQ(name(1, 3), "E1-3"); // from the cache at once
        settle();
        EXPECT_EQ(link->requests, c.after);
        ExpectNextRequestIn16Seconds();
        if (c.change) {
            EXPECT_EQ(name(2, 5), "Changed");
        }
        ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
    }
}

TEST_F(SyncOnRig, AStoredSlotIsSentBeforeTheRemainingRequestsAndLandsInTheEngine)
{
    ASSERT_TRUE(repository.addLocation("Talvo Banks", kDeviceURL, 0));
    for (int i = 0; i < 200 && link->count('P') < 10; ++i)
        tick();
    RecordingClient client;
    const int watch = repository.createBankWatchReference(RepositoryLists::kBanks, 0, &client);
    ASSERT_EQ(repository.bankWatchGetBankType(watch), 2);
    const Bytes dump = MakeDump(kLongDumpLength, "Mine", 12, 7, 7);
    repository.bankWatchReceivePatch(watch, 100, dump.data(), dump.size());
    // It goes out as soon as the request under way has its answer.
    const size_t requestsBefore = link->requests.size();
    ASSERT_TRUE(rig.IdleUntil([&] { return !link->dumps.empty(); }, kAnswerMs));
    EXPECT_EQ(link->dumps[0], (Request{'D', 1, 100}));
    EXPECT_LE(link->requests.size(), requestsBefore + 1) << "at most one request went before it";
    const auto storedName = [&] {
        auto stored = rig.Engine().WithMemory([](sim::PatchMemory& m) { return m.Read(1, 100); });
        return stored ? std::string(sim::PatchName(*stored).c_str()) : std::string();
    };
    EXPECT_TRUE(rig.IdleUntil([&] { return storedName() == "Mine"; }, kAnswerMs)) << storedName();
    EXPECT_EQ(client.names[100], "Mine");
}

