// Names as the synthesizer holds them: a patch named with "/" is stored as
// it came (so its CRC matches and it is fetched once), and every level of a
// path finds its node whatever its name holds: banks of a synthesizer named
// with "/", patches named with "/", as the lists name them and as the patch
// table's drags write them.
#include "plugin/repository/tests/InstanceFixtures.h"

#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/repository/testing/SysExEngineLink.h"
#include "plugin/repository/tests/SyncFixtures.h"
#include "plugin/util/TextUtils.h"
#include "sim/talvo/SysExEngine.h"

#include <gtest/gtest.h>

using namespace repotest;
using namespace RepositoryLists;

namespace {

using Request = CSysExEngineLink::Sent;

struct SlashedSynthesizer : EngineLinkedRepository {
    SlashedSynthesizer() { WritePatch(*engine, 1, 5, SyncRecord(77, "Pad/Lead")); }
    void connect()
    {
        link.requests.clear();
        ASSERT_TRUE(repository.addLocation("Talvo Banks", kDeviceURL, 0));
        repository.requestCRCsForAllBanks();
        ASSERT_TRUE(link.settle());
    }
};

// The copy of a patch named with "/" is the synthesizer's own: at the next
// connection its CRC matches and only the banks' CRCs are asked for.
TEST_F(SlashedSynthesizer, APatchNamedWithASlashIsFetchedOnce)
{
    connect();
    EXPECT_EQ(link.count('P'), 2 * 128);
    CSinglePatchNode* slot = repository.getPatchByProgram(1, 5);
    ASSERT_TRUE(slot && slot->isInitialized());
    EXPECT_EQ(trim(slot->getName()), "Pad/Lead");
    ASSERT_TRUE(repository.removeLocation("Talvo Banks")); // writes the caches

    connect();
    EXPECT_EQ(link.requests, (std::vector<Request>{{'C', 1, -1}, {'C', 2, -1}})) << "no patch was asked for";
    slot = repository.getPatchByProgram(1, 5);
    ASSERT_TRUE(slot && slot->isInitialized());
    EXPECT_EQ(trim(slot->getName()), "Pad/Lead");
}

struct SlashedPaths : ::testing::Test {
    platform::test::TempRoot root;
    CSharedRepository shared;
    CRepository repository{shared};
    RecordingClient deviceClient, libraryClient;
    const std::string device = "Talvo ZN (Studio/Live)";
    const std::string deviceKey = "Talvo ZN (Studio\\Live)";

    void SetUp() override
    {
        ASSERT_TRUE(root.WriteFile("/lib/lib.mid", LibraryImage({MakeDump(kLongDumpLength, "C/D", 12, 1, 0)})));
        ASSERT_TRUE(root.WriteFile("/lib/odd.mid", std::string("MThd\0\0\0\6\0\0\0\1\1\xE0MTrk\0\0\0\2\0\xF8", 24)));
        ASSERT_TRUE(repository.addLocation(device, "talvo://ZN01/1/0", 0));
        ASSERT_TRUE(repository.addLocation("Lib", "file:///lib", kForkLibraries));
        const Bytes dump = MakeDump(kLongDumpLength, "A/B", 12, 1, 3);
        repository.SendMidiEvent(dump.data(), dump.size(), 0, 0);
    }
    int indexOf(int list, const std::string& path) { return IndexOfPath(repository, list, path); }
    std::string entryName(int list, int index)
    {
        _RepositoryNodeDescr descr;
        EXPECT_TRUE(repository.getRepListEntry(list, 0, index, descr));
        return descr.node ? descr.name : "-";
    }
    // What the patch table makes of a drag: its row, then the shown bank's
    // path, "/", the three-digit row and the name as the row shows it.
    static std::string DragText(const std::string& bankPath, int row, const std::string& name)
    {
        char number[8];
        std::snprintf(number, sizeof number, "%03d ", row);
        return bankPath + "/" + number + name;
    }
};

// Every level of a path names its node, as the lists write it (with "\")
// and as a table shows it (with "/"); a path that names no entry of a list
// has none.
TEST_F(SlashedPaths, EachLevelIsFoundWhateverItsNameHolds)
{
    const std::string bank = deviceKey + "/RAM A";
    ASSERT_GE(indexOf(kBanks, bank), 0);
    EXPECT_EQ(entryName(kBanks, indexOf(kBanks, bank)), bank);
    const struct {
        int list;
        std::string path;
        std::string names; // the entry's name, "-" for none
    } cases[] = {
        {kBanks, device + "/RAM A", bank},
        {kBanksAccepting, bank, bank},
        {kSinglesLoad, bank + "/003 A\\B", bank + "/003 A\\B"},
        {kSinglesLoad, bank + "/003 A/B", bank + "/003 A\\B"},
        {kSinglesLoad, device + "/RAM A/003 A/B", bank + "/003 A\\B"},
        {kSinglesLoad, "Lib/lib.mid/000 C\\D", "Lib/lib.mid/000 C\\D"},
        {kSinglesLoad, "Lib/lib.mid/000 C/D", "Lib/lib.mid/000 C\\D"},
        {kBanks, "Lib/odd.mid", "Lib/odd.mid"},
        {kBanksAccepting, "Lib/odd.mid", "-"}, // read-only: no entry, not the next library
        {kSinglesLoad, bank + "/003 A/C", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(entryName(c.list, indexOf(c.list, c.path)), c.names);
    }
    for (const std::string& path : {bank + "/003 A\\B", bank + "/003 A/B", device + "/RAM A/003 A/B"}) {
        CSinglePatchNode* found = repository.getPatchByPath(path);
        ASSERT_NE(found, nullptr) << path;
        EXPECT_EQ(found, repository.getPatchByProgram(1, 3)) << path;
    }
}

// Dragging rows between a bank of the synthesizer named with "/" and a
// library, both ways, each copies the patch its row shows.
TEST_F(SlashedPaths, DragsFromAndIntoBanksOfASynthesizerNamedWithASlash)
{
    const std::string bank = deviceKey + "/RAM A";
    const int deviceWatch = repository.createBankWatchReference(kBanks, indexOf(kBanks, bank), &deviceClient);
    const int libraryWatch = repository.createBankWatchReference(kBanks, indexOf(kBanks, "Lib/lib.mid"), &libraryClient);
    ASSERT_EQ(deviceClient.names[3], "A/B");
    ASSERT_EQ(libraryClient.names[0], "C/D");

    repository.bankWatchCopyPatchFromPath(libraryWatch, 7, DragText(bank, 3, deviceClient.names[3]));
    EXPECT_EQ(libraryClient.names[7], "A/B");
    repository.bankWatchCopyPatchFromPath(deviceWatch, 9, DragText("Lib/lib.mid", 0, libraryClient.names[0]));
    EXPECT_EQ(deviceClient.names[9], "C/D");
    CSinglePatchNode* copied = repository.getPatchByProgram(1, 9);
    ASSERT_TRUE(copied && copied->needSyncToDevice());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copied->getMemory()) + 249, 3), "C/D");
}

} // namespace
