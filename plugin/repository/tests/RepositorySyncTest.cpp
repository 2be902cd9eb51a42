// The synchronisation's retry logic, in virtual seconds, over the engine
// link (the engine answers at once or, switched off, never). The exchange
// with the synthesizer over the whole stack is RepositorySyncRigTest.
#include "plugin/repository/Repository.h"

#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/repository/testing/SysExEngineLink.h"
#include "plugin/repository/tests/RepositoryFixtures.h"
#include "plugin/repository/tests/SyncFixtures.h"
#include "plugin/util/TextUtils.h"
#include "plugin/util/Tick.h"
#include "sim/talvo/SysExEngine.h"

#include <gtest/gtest.h>

using namespace repotest;
using namespace platform::clock;

namespace {

using Request = CSysExEngineLink::Sent;

struct Sync : EngineLinkedRepository {
    SyncActions actions;

    // Subscribing in the constructor puts the recorder in place before a test adds a location, so
    // no action of the retry logic is missed.
    Sync() { repository.subscribeToList(RepositoryLists::kSync, &actions); }
    int64_t now() const { return getTick() / 1000; }
    // One plug-in idle tick of 10 ms.
    void tick()
    {
        // Time moves before the idle call, so the repository finds the clock already 10 ms further
        // on. 500 ticks make the 5 s between two attempts.
        Advance(10 * kNsPerMs);
        repository.idle(&link);
    }
    std::string name(int bank, int program) { return trim(repository.getPatchByProgram(bank, program)->getName()); }
};

} // namespace

TEST_F(Sync, UnansweredCrcRequestsAreRepeatedThenGivenUp)
{
    // Silenced before the location is added, so that even the first CRC request stays unanswered.
    engine->SetAnswering(false);
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN0001/1/0", 0));
    std::vector<std::vector<int>> actionsPerRequest;
    std::vector<int64_t> times;
    for (int request = 0; request < 7; ++request) {
        actions.seen.clear();
        const size_t before = link.requests.size();
        // The loop ends at the very tick that sends a request, so the time and the actions noted
        // below belong to that request.
        while (link.requests.size() == before)
            tick();
        times.push_back(now());
        actionsPerRequest.push_back(actions.seen);
    }
    EXPECT_EQ(link.requests, std::vector<Request>(7, Request{'C', 1, -1}));
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 5) << i;
    // The list is cleared before each wait, so an element holds only the actions heard since the
    // previous request: nothing up to the fourth, 34 from the fifth on, and 33 added at the
    // seventh.
    const std::vector<std::vector<int>> expected = {{}, {}, {}, {}, {34}, {34}, {34, 33}};
    EXPECT_EQ(actionsPerRequest, expected);
    EXPECT_FALSE(repository.isSyncPending());
    EXPECT_EQ(name(1, 0), "!NOTSYNCED");
    // Giving up on the bank's CRC leaves no single patch requests queued behind it.
    EXPECT_EQ(repository.getDeviceBanks()->getBanks()[0]->getNumItemsToRequest(), 0);
}

TEST_F(Sync, APatchAskedFourTimesGetsThePlaceholder)
{
    ASSERT_TRUE(repository.addLocation("Talvo Banks", "talvo://ZN0001/1/0", 0));
    tick(); // the CRC request, answered into the FIFO
    engine->SetAnswering(false);
    while (link.count('P') < 4)
        tick();
    // Element 0 is the CRC request of the first tick and is skipped; the four others must all ask
    // for program 0.
    EXPECT_EQ(std::vector<Request>(link.requests.begin() + 1, link.requests.end()), std::vector<Request>(4, Request{'P', 1, 0}));
    EXPECT_EQ(actions.seen, std::vector<int>{33});
    EXPECT_EQ(name(1, 0), "!NOTSYNCED");
    EXPECT_TRUE(repository.getPatchByProgram(1, 0)->isInitialized());
    // A late answer still replaces the placeholder.
    engine->SetAnswering(true);
    // Program 0 has used up its four attempts, so the fifth patch request moves on to program 1.
    while (link.count('P') < 5)
        tick();
    EXPECT_EQ(link.requests.back(), (Request{'P', 1, 1}));
}
