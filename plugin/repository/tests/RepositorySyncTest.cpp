// The synchronisation of the device banks with the simulated synthesizer's
// SysEx engine, in virtual seconds, over the engine link that stands where
// the device link will.
#include "plugin/repository/Repository.h"

#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/repository/testing/SysExEngineLink.h"
#include "plugin/repository/tests/RepositoryFixtures.h"
#include "plugin/util/TextUtils.h"
#include "plugin/util/Tick.h"
#include "sim/talvo/SysExEngine.h"

#include <gtest/gtest.h>

using namespace repotest;
using namespace platform::clock;

namespace {

constexpr char kFirmwarePackage[] = "/Library/Application Support/Morvex Music/Talvo ZN/Common/firmware.bin";
constexpr char kDeviceURL[] = "talvo://ZN0001/2/2";

using Request = CSysExEngineLink::Sent;

class Actions : public CRepositoryListNotificationListener {
public:
    void listAction(int action, int, int, void*) override { seen.push_back(action); }
    std::vector<int> seen;
};

sim::PatchRecord Record(uint8_t seed, const char* name)
{
    sim::PatchRecord r;
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = uint8_t((i * 5 + seed) & 0x7F);
    r[0] = 12; // the current patch level: nothing to raise
    sim::SetPatchName(r, name);
    return r;
}

struct Sync : ::testing::Test {
    ScopedVirtual clock{1'000'000'000ull};
    platform::test::TempRoot root;
    std::shared_ptr<sim::VendorProtocol> device = std::make_shared<sim::VendorProtocol>();
    std::shared_ptr<sim::SysExEngine> engine = std::make_shared<sim::SysExEngine>(device);
    CSharedRepository shared;
    CRepository repository{shared};
    CSysExEngineLink link{*engine, repository};
    Actions actions;

    Sync()
    {
        // The ROM banks' images, in the package and in the synthesizer's flash.
        talvo::test::ProductImageBuilder image;
        for (int bank = 64; bank < 68; ++bank)
            image.AddBank('P', bank, talvo::test::PatternBank(static_cast<uint8_t>(bank)));
        talvo::test::FirmwarePackageBuilder package;
        package.AddEntry("tzn.bin", image.Bytes());
        EXPECT_TRUE(root.WriteFile(kFirmwarePackage, package.Bytes()));
        TalvoFirmwarePack pack;
        EXPECT_TRUE(pack.Load(kFirmwarePackage));
        EXPECT_EQ(device->WithFlash([&](sim::FlashMemory& f) { return f.LoadBanks([&](int b) { return pack.GetBuffer(0, b); }); }), 4);
        for (int program = 0; program < 128; ++program)
            for (int bank : {1, 2})
                write(bank, program, Record(static_cast<uint8_t>(program + bank), ("E" + std::to_string(bank) + "-" + std::to_string(program)).c_str()));
        repository.Initialize(1);
        repository.subscribeToList(RepositoryLists::kSync, &actions);
    }
    void write(int bank, int program, const sim::PatchRecord& r)
    {
        ASSERT_TRUE(engine->WithMemory([&](sim::PatchMemory& m) { return m.Write(bank, program, r); }));
    }
    int64_t now() const { return getTick() / 1000; }
    // One plug-in idle tick of 10 ms.
    void tick()
    {
        Advance(10 * kNsPerMs);
        repository.idle(&link);
    }
    void settle() { ASSERT_TRUE(link.settle()); }
    std::string name(int bank, int program) { return trim(repository.getPatchByProgram(bank, program)->getName()); }
};

} // namespace

TEST_F(Sync, FromAnEmptyRootEveryRamSlotIsFetchedAndRomComesFromThePackage)
{
    EXPECT_EQ(repository.getSyncProgress(), 127);
    ASSERT_TRUE(repository.addLocation("Talvo Banks", kDeviceURL, 0));
    EXPECT_EQ(repository.getNumBanksNeedingCRC(), 2);

    std::vector<int> progress;
    for (int i = 0; i < 4000 && link.count('P') < 256; ++i) {
        tick();
        progress.push_back(repository.getSyncProgress());
    }
    settle();
    ASSERT_GE(link.requests.size(), 2u);
    EXPECT_EQ(link.requests[0], (Request{'C', 1, -1}));
    EXPECT_EQ(link.requests[1], (Request{'C', 2, -1}));
    EXPECT_EQ(link.preludes, static_cast<int>(link.requests.size()));
    // Every RAM slot once, in key order; no ROM slot.
    std::vector<Request> expected = {{'C', 1, -1}, {'C', 2, -1}};
    for (int bank : {1, 2})
        for (int program = 0; program < 128; ++program)
            expected.push_back({'P', bank, program});
    EXPECT_EQ(link.requests, expected);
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
    EXPECT_EQ(repository.getNextRequestClock(), now() + 16);
}

TEST_F(Sync, ReaddedBanksTrustTheirCachesAndFetchOnlyWhatChanged)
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
            write(2, 5, Record(99, "Changed"));
        link.requests.clear();
        ASSERT_TRUE(repository.addLocation("Talvo Banks", kDeviceURL, 0));
        EXPECT_EQ(name(1, 3), "E1-3"); // from the cache at once
        settle();
        EXPECT_EQ(link.requests, c.after);
        EXPECT_EQ(repository.getNextRequestClock(), now() + 16);
        if (c.change)
            EXPECT_EQ(name(2, 5), "Changed");
        ASSERT_TRUE(repository.removeLocation("Talvo Banks"));
    }
}

TEST_F(Sync, AStoredSlotIsSentBeforeTheRemainingRequestsAndLandsInTheEngine)
{
    ASSERT_TRUE(repository.addLocation("Talvo Banks", kDeviceURL, 0));
    for (int i = 0; i < 200 && link.count('P') < 10; ++i)
        tick();
    RecordingClient client;
    const int watch = repository.createBankWatchReference(RepositoryLists::kBanks, 0, &client);
    ASSERT_EQ(repository.bankWatchGetBankType(watch), 2);
    const Bytes dump = MakeDump(kLongDumpLength, "Mine", 12, 7, 7);
    repository.bankWatchReceivePatch(watch, 100, dump.data(), dump.size());
    const size_t requestsBefore = link.requests.size();
    tick();
    tick();
    ASSERT_FALSE(link.dumps.empty());
    EXPECT_EQ(link.dumps[0], (Request{'D', 1, 100}));
    EXPECT_LE(link.requests.size(), requestsBefore + 1); // at most the answer already under way
    auto stored = engine->WithMemory([](sim::PatchMemory& m) { return m.Read(1, 100); });
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(sim::PatchName(*stored).c_str()), "Mine");
    EXPECT_EQ(client.names[100], "Mine");
}

TEST_F(Sync, UnansweredCrcRequestsAreRepeatedThenGivenUp)
{
    engine->SetAnswering(false);
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN0001/1/0", 0));
    std::vector<std::vector<int>> actionsPerRequest;
    std::vector<int64_t> times;
    for (int request = 0; request < 7; ++request) {
        actions.seen.clear();
        const size_t before = link.requests.size();
        while (link.requests.size() == before)
            tick();
        times.push_back(now());
        actionsPerRequest.push_back(actions.seen);
    }
    EXPECT_EQ(link.requests, std::vector<Request>(7, Request{'C', 1, -1}));
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 5) << i;
    const std::vector<std::vector<int>> expected = {{}, {}, {}, {}, {34}, {34}, {34, 33}};
    EXPECT_EQ(actionsPerRequest, expected);
    EXPECT_FALSE(repository.isSyncPending());
    EXPECT_EQ(name(1, 0), "!NOTSYNCED");
    EXPECT_EQ(repository.getDeviceBanks()->getBanks()[0]->getNumItemsToRequest(), 0);
}

TEST_F(Sync, APatchAskedFourTimesGetsThePlaceholder)
{
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN0001/1/0", 0));
    tick(); // the CRC request, answered into the FIFO
    engine->SetAnswering(false);
    while (link.count('P') < 4)
        tick();
    EXPECT_EQ(std::vector<Request>(link.requests.begin() + 1, link.requests.end()), std::vector<Request>(4, Request{'P', 1, 0}));
    EXPECT_EQ(actions.seen, std::vector<int>{33});
    EXPECT_EQ(name(1, 0), "!NOTSYNCED");
    EXPECT_TRUE(repository.getPatchByProgram(1, 0)->isInitialized());
    // A late answer still replaces the placeholder.
    engine->SetAnswering(true);
    while (link.count('P') < 5)
        tick();
    EXPECT_EQ(link.requests.back(), (Request{'P', 1, 1}));
}
