// The bank caches seeded from the engine's memory are the ones the
// repository itself reads on a later connection: that connection only asks
// for the banks' CRCs, and its slots hold the engine's patches.
#include "plugin/repository/testing/SeedBankCaches.h"

#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/testing/SysExEngineLink.h"
#include "plugin/repository/tests/SyncFixtures.h"
#include "plugin/util/TextUtils.h"
#include "sim/talvo/SysExEngine.h"

#include <gtest/gtest.h>

using namespace repotest;

namespace {

using Request = CSysExEngineLink::Sent;

using SeededCaches = EngineLinkedRepository;

TEST_F(SeededCaches, ALaterConnectionOnlyChecksTheCrcs)
{
    std::string why;
    ASSERT_TRUE(repositorytest::SeedBankCaches("ZN0001", 2, *engine, &why)) << why;
    ASSERT_TRUE(repository.addLocation("Talvo Banks", kDeviceURL, 0));
    repository.requestCRCsForAllBanks();
    ASSERT_TRUE(link.settle());

    EXPECT_EQ(link.requests, (std::vector<Request>{{'C', 1, -1}, {'C', 2, -1}})) << "no patch was asked for";
    for (int bank : {1, 2})
        for (int program = 0; program < 128; ++program) {
            CSinglePatchNode* slot = repository.getPatchByProgram(bank, program);
            ASSERT_TRUE(slot && slot->isInitialized()) << bank << "/" << program;
            EXPECT_EQ(trim(slot->getName()), "E" + std::to_string(bank) + "-" + std::to_string(program));
        }
}

// Removed caches make the next connection a first one: it reads the slots.
TEST_F(SeededCaches, AfterTheirRemovalTheNextConnectionReadsTheSlots)
{
    ASSERT_TRUE(repositorytest::SeedBankCaches("ZN0001", 2, *engine));
    ASSERT_TRUE(repositorytest::RemoveBankCaches("ZN0001"));
    ASSERT_TRUE(repository.addLocation("Talvo Banks", kDeviceURL, 0));
    repository.requestCRCsForAllBanks();
    ASSERT_TRUE(link.settle());
    EXPECT_EQ(link.count('P'), 2 * 128);
}

// A serial that cannot name a cache folder gets no cache: refused, with
// the reason, rather than a fixture that silently synchronises in full.
TEST_F(SeededCaches, ASerialThatNamesNoCacheFolderIsRefused)
{
    std::string why;
    EXPECT_FALSE(repositorytest::SeedBankCaches("..", 2, *engine, &why));
    EXPECT_NE(why.find("not written"), std::string::npos) << why;
}

} // namespace
