// Saves that meet the files as the disk holds them now: a library or remote
// set file made read-only after it was read, a volume whose folders take no
// lock, files other programs wrote (a track of no bytes, no track), a remote
// set file gone from disk, patches beyond the 128 slots that take a freed
// row. Each through the repository's doors, files written byte by byte.
#include "plugin/repository/tests/InstanceFixtures.h"

#include "platform/system/testing/TempRoot.h"
#include "plugin/storage/testing/ScopedFileFaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace repotest;
using namespace RepositoryLists;
using filefaults::Fault;
using filefaults::Step;

namespace {

using Names = std::map<int, std::string>;
const std::string kTemplates = "Personal Remote Templates";

struct FilesAsTheyAre : ::testing::Test {
    platform::test::TempRoot root;

    void SetUp() override
    {
        ASSERT_TRUE(root.WriteFile("/lib/shared.mid", LibraryImage({MakeDump(kLongDumpLength, "First", 12, 1, 0)})));
        CMidiMemoryQueue set;
        SendRemoteSet(set, "Pad");
        const std::vector<uint8_t> pad = CRemoteSetFile::WriteImage(set);
        ASSERT_TRUE(root.WriteFile("/t/Pad.tzr", std::string(pad.begin(), pad.end())));
    }
    Names onDisk() { return FileSlotNames(root.ReadFile("/lib/shared.mid")); }
    mode_t mode(const std::string& file)
    {
        struct stat st {};
        EXPECT_EQ(::stat(root.Host(file).c_str(), &st), 0);
        return st.st_mode & 07777;
    }
};

} // namespace

// Whether a file takes stores is asked again at every save: one the user
// made read-only after it was read is never written over (nor given the
// new file's place with its mode), the change is kept and told once, and
// the file takes no further store until it is read again writable.
TEST_F(FilesAsTheyAre, AFileMadeReadOnlyAfterItWasReadIsNeverWrittenOver)
{
    const struct {
        const char* file;
        std::function<void(Instance&)> change;
        std::function<std::string(FilesAsTheyAre&)> held;
        std::function<bool(Instance&)> takesStores;
        std::string kept; // what the instance keeps and saves once writable
    } cases[] = {
        {"/lib/shared.mid", [](Instance& i) { i.storeAsTheTableDoes("shared.mid", 3, "Mine"); },
         [](FilesAsTheyAre& t) { return t.onDisk().count(3) ? t.onDisk()[3] : std::string(); },
         [](Instance& i) { return i.acceptsData("shared.mid"); }, "Mine"},
        {"/t/Pad.tzr", [](Instance& i) { i.saveTemplateInto(kTemplates + "/Pad.tzr", "Mine"); },
         [](FilesAsTheyAre& t) { return RemoteSetName(t.root.ReadFile("/t/Pad.tzr")); },
         [](Instance& i) { return i.remoteSetFile(kTemplates + "/Pad.tzr") != nullptr; }, "Mine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        SetUp();
        Instance one;
        ASSERT_TRUE(one.repository().addLocation(kTemplates, "file:///t", kForkPersonalTemplates));
        ASSERT_TRUE(c.takesStores(one));
        const std::string before = root.ReadFile(c.file);
        ASSERT_EQ(::chmod(root.Host(c.file).c_str(), 0444), 0);
        c.change(one);
        EXPECT_EQ(root.ReadFile(c.file), before);
        EXPECT_EQ(mode(c.file), mode_t(0444));
        ASSERT_EQ(one.heard.told.size(), 1u);
        EXPECT_EQ(one.heard.told[0].kind, CSaveProblem::Kind::kNotWritten);
        EXPECT_FALSE(c.takesStores(one));
        one.save();
        EXPECT_EQ(one.heard.told.size(), 1u) << "told once";
        // Writable again and read again: the kept change is saved.
        ASSERT_EQ(::chmod(root.Host(c.file).c_str(), 0644), 0);
        one.repository().refreshFileLocations();
        one.save();
        EXPECT_EQ(c.held(*this), c.kept);
        EXPECT_TRUE(c.takesStores(one));
    }
}

// On a volume that takes no advisory lock (the seam answers as one, at the
// probe and at every lock) every save would fail: its libraries and
// template files take no store from the start, and one read before the
// locks went keeps its change, tells it once and takes no more.
TEST_F(FilesAsTheyAre, AVolumeWithoutLocksTakesNoStore)
{
    Instance before;
    storagetest::ScopedFileFaults noLocks([](Step step, const std::string&) {
        return step == Step::kLock || step == Step::kProbe ? Fault{ENOLCK, 0} : Fault{};
    });
    Instance one;
    ASSERT_TRUE(one.repository().addLocation(kTemplates, "file:///t", kForkPersonalTemplates));
    EXPECT_FALSE(one.acceptsData("shared.mid"));
    EXPECT_EQ(one.remoteSetFile(kTemplates + "/Pad.tzr"), nullptr);
    EXPECT_EQ(one.saveTarget(kTemplates + "/ Save as new Template.."), nullptr);
    one.store("shared.mid", 3, "Mine");
    EXPECT_EQ(one.shown("shared.mid", 3), "");

    ASSERT_TRUE(before.acceptsData("shared.mid"));
    before.storeAsTheTableDoes("shared.mid", 3, "Mine");
    EXPECT_EQ(onDisk(), (Names{{0, "First"}}));
    ASSERT_EQ(before.heard.told.size(), 1u);
    EXPECT_EQ(before.heard.told[0].kind, CSaveProblem::Kind::kNotWritten);
    EXPECT_NE(before.heard.told[0].detail.find("takes no locks"), std::string::npos) << before.heard.told[0].detail;
    EXPECT_EQ(before.shown("shared.mid", 3), "Mine");
    EXPECT_FALSE(before.acceptsData("shared.mid"));
}

// Libraries other programs wrote: an empty one of a track chunk of no
// bytes, one an earlier version saved behind such a track, one without a
// track and with bytes too few for a chunk behind the header. A patch
// stored into each reads back in its slot, and every patch the file showed
// stays shown.
TEST_F(FilesAsTheyAre, APatchStoredIntoALibraryAnotherProgramWroteReadsBackInItsSlot)
{
    const talvo::test::Bytes header = talvo::test::SmfBuilder().Header(0, 1).Image();
    const talvo::test::Bytes emptyTrack = talvo::test::SmfBuilder().Chunk("MTrk", {}).Image();
    const std::string old = LibraryImage({MakeDump(kLongDumpLength, "Old", 12, 1, 0)});
    const std::string h(header.begin(), header.end()), e(emptyTrack.begin(), emptyTrack.end());
    const struct {
        const char* file;
        std::string image;
        Names shown; // after the store, by every reading
    } cases[] = {
        {"an empty track chunk last", h + e, {{3, "Mine"}}},
        {"an empty track before the patches' track", h + e + old.substr(14), {{0, "Old"}, {3, "Mine"}}},
        {"no track, stray bytes", h + std::string("\0\0\0", 3), {{3, "Mine"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(root.WriteFile("/lib/shared.mid", c.image));
        Instance one;
        ASSERT_TRUE(one.acceptsData("shared.mid"));
        one.storeAsTheTableDoes("shared.mid", 3, "Mine");
        EXPECT_TRUE(one.heard.told.empty());
        EXPECT_EQ(onDisk(), c.shown);
        Instance later;
        EXPECT_EQ(later.shown("shared.mid", 3), "Mine");
        EXPECT_EQ(later.shown("shared.mid", 0), c.shown.count(0) ? "Old" : "");
    }
}

// A remote set file removed on disk while an instance shows it: a set saved
// into it is kept and the user told the file is gone; nothing is emptied,
// no file is made, and no other instance is blamed.
TEST_F(FilesAsTheyAre, ARemoteSetFileGoneFromDiskKeepsTheSetAndSaysSo)
{
    Instance one(kTemplates, "file:///t", kForkPersonalTemplates);
    ASSERT_NE(one.remoteSetFile(kTemplates + "/Pad.tzr"), nullptr);
    CRemoteSetFile* file = one.remoteSetFile(kTemplates + "/Pad.tzr");
    ASSERT_EQ(::unlink(root.Host("/t/Pad.tzr").c_str()), 0);
    one.saveTemplateInto(kTemplates + "/Pad.tzr", "Mine");
    EXPECT_NE(::access(root.Host("/t/Pad.tzr").c_str(), F_OK), 0);
    EXPECT_EQ(RemoteSetName(file->getRemoteSet()), "Mine");
    ASSERT_EQ(one.heard.told.size(), 1u);
    EXPECT_EQ(one.heard.told[0].kind, CSaveProblem::Kind::kNotWritten);
    EXPECT_NE(one.heard.told[0].detail.find("no longer on disk"), std::string::npos) << one.heard.told[0].detail;
}

// A library of 130 patches: the two beyond the slots are kept unshown. A
// row erased and saved takes the first of them, as every later reading
// places it, so another instance's save between does not make a later
// store into that row look changed on disk.
TEST_F(FilesAsTheyAre, APatchBeyondTheSlotsTakesAFreedRowAtTheSave)
{
    ASSERT_TRUE(root.WriteFile("/lib/shared.mid", LibraryBeyondItsSlots("P", {127, 127})));
    Instance one, other;
    one.change("shared.mid", [&](CRepository& r, int ref) { r.bankWatchErasePatch(ref, 5); });
    EXPECT_EQ(one.shown("shared.mid", 5), "Extra1");
    EXPECT_EQ(Instance("Lib").shown("shared.mid", 5), "Extra1");
    other.storeAsTheTableDoes("shared.mid", 40, "Theirs");
    one.storeAsTheTableDoes("shared.mid", 5, "Mine");
    EXPECT_TRUE(one.heard.told.empty());
    EXPECT_EQ(onDisk()[5], "Mine");
    EXPECT_EQ(onDisk()[40], "Theirs");
}
