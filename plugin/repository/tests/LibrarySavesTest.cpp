// Saves as instances of the plug-in make them, each with a repository of its
// own over one folder on disk: onto the file as it is now, a slot changed on
// both sides refused and told, a failed save kept, tried again and told
// once, a new file never over an existing one, links written through, the
// start-up files made only where there are none.
#include "plugin/repository/tests/InstanceFixtures.h"

#include "platform/system/FileRoot.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/ChildProcess.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/repository/FileLocation.h"
#include "plugin/repository/RemoteSetFile.h"
#include "plugin/storage/RepositoryFolders.h"
#include "plugin/storage/SpecialFolders.h"
#include "plugin/storage/testing/ScopedFileFaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace repotest;
using namespace RepositoryLists;
using filefaults::Fault;
using filefaults::Step;
using storagetest::ScopedFileFaults;

namespace {

using Names = std::map<int, std::string>;

struct Saves : ::testing::Test {
    platform::test::TempRoot root;

    void SetUp() override
    {
        ASSERT_TRUE(root.WriteFile("/lib/shared.mid", LibraryImage({MakeDump(kLongDumpLength, "First", 12, 1, 0)})));
    }
    Names onDisk(const std::string& file = "shared.mid") { return FileSlotNames(root.ReadFile("/lib/" + file)); }
    static filefaults::Hook FailAt(Step failing, int error, size_t written = 0)
    {
        return [=](Step step, const std::string&) { return step == failing ? Fault{error, written} : Fault{}; };
    }
};

// A subscriber of every list that looks, whenever it hears of an entry,
// whether a save still holds the lock of one of the folders.
class FolderLockProbe : public CRepositoryListNotificationListener {
public:
    FolderLockProbe(CRepository& repository, std::vector<std::string> folders)
        : mRepository(repository), mFolders(std::move(folders))
    {
        for (int list = 0; list < kCount; ++list)
            mRepository.subscribeToList(list, this);
    }
    ~FolderLockProbe()
    {
        for (int list = 0; list < kCount; ++list)
            mRepository.unsubscribeFromList(list, this);
    }
    void entryInserted(int, CRepositoryNode*, int, int) override { probe(); }
    void entryUpdated(int, CRepositoryNode*, int, int) override { probe(); }
    void entryRemoved(int, CRepositoryNode*, int) override { probe(); }

    int heard = 0;
    int heardUnderTheLock = 0;

private:
    void probe()
    {
        ++heard;
        for (const std::string& folder : mFolders) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
                ++heardUnderTheLock;
            ::close(fd); // lets the probe's own lock go
        }
    }

    CRepository& mRepository;
    std::vector<std::string> mFolders;
};

} // namespace

TEST_F(Saves, TwoInstancesStoringIntoOneLibraryKeepEachOthersPatches)
{
    Instance first, second;
    first.store("shared.mid", 3, "Alpha");
    first.save();
    second.store("shared.mid", 5, "Beta");
    second.save();
    EXPECT_EQ(onDisk(), (Names{{0, "First"}, {3, "Alpha"}, {5, "Beta"}}));
    EXPECT_EQ(second.shown("shared.mid", 3), "Alpha") << "the other instance's patch is taken in";

    first.rename("shared.mid", 0, "Renamed");
    first.erase("shared.mid", 3);
    first.save();
    EXPECT_EQ(onDisk(), (Names{{0, "Renamed"}, {5, "Beta"}}));
    EXPECT_EQ(first.shown("shared.mid", 5), "Beta");
    EXPECT_TRUE(first.heard.told.empty());
    EXPECT_TRUE(second.heard.told.empty());
}

// Another program changed what the library holds beside its patches (its
// copyright text) while an instance had it open: the instance's saves, the
// one that meets the change and the next, keep it.
TEST_F(Saves, WhatAnotherProgramChangedBesideThePatchesIsKept)
{
    Instance one;
    talvo::test::TrackBuilder track;
    track.Meta(0x02, "(c) Theirs");
    track.SysEx(MakeDump(kLongDumpLength, "First", 12, 1, 0));
    track.EndOfTrack();
    const talvo::test::Bytes image = talvo::test::SmfBuilder().Header(0, 1).Track(track).Image();
    ASSERT_TRUE(root.WriteFile("/lib/shared.mid", std::string(image.begin(), image.end())));
    one.store("shared.mid", 3, "Alpha");
    one.save();
    one.store("shared.mid", 4, "Beta");
    one.save();
    EXPECT_EQ(onDisk(), (Names{{0, "First"}, {3, "Alpha"}, {4, "Beta"}}));
    EXPECT_NE(root.ReadFile("/lib/shared.mid").find("(c) Theirs"), std::string::npos);
}

TEST_F(Saves, ASlotChangedHereAndOnDiskIsRefusedAndTold)
{
    Instance first, second;
    first.store("shared.mid", 3, "Alpha");
    first.save();
    second.store("shared.mid", 3, "Beta");
    second.store("shared.mid", 4, "Gamma");
    second.save();
    EXPECT_EQ(onDisk(), (Names{{0, "First"}, {3, "Alpha"}, {4, "Gamma"}}));
    EXPECT_EQ(second.shown("shared.mid", 3), "Alpha") << "the file's patch is shown";
    ASSERT_EQ(second.heard.told.size(), 1u);
    const CSaveProblem& told = second.heard.told[0];
    EXPECT_EQ(told.kind, CSaveProblem::Kind::kRefused);
    EXPECT_EQ(told.path, "/lib/shared.mid");
    EXPECT_EQ(told.programs, std::vector<int>{3});
    EXPECT_NE(told.detail.find("Program 003"), std::string::npos) << told.detail;
    // Both storing the same patch is no conflict.
    first.store("shared.mid", 7, "Same");
    second.store("shared.mid", 7, "Same");
    first.save();
    second.save();
    EXPECT_EQ(second.heard.told.size(), 1u);
    EXPECT_EQ(onDisk().at(7), "Same");
}

TEST_F(Saves, AFailedSaveIsKeptTriedAgainAndToldOnce)
{
    struct Case {
        const char* name;
        filefaults::Hook hook;
    } cases[] = {
        {"a full disk after 4096 bytes", FailAt(Step::kWrite, ENOSPC, 4096)},
        {"a refused rename", FailAt(Step::kRename, EACCES)},
    };
    int program = 1;
    for (const Case& c : cases) {
        Instance one;
        const Names before = onDisk();
        one.store("shared.mid", program, c.name);
        {
            ScopedFileFaults faults(c.hook);
            one.save();
            one.save();
        }
        EXPECT_EQ(onDisk(), before) << c.name;
        EXPECT_EQ(one.heard.count(CSaveProblem::Kind::kNotWritten), 1u) << c.name;
        EXPECT_TRUE(one.library("shared.mid")->needsSaving()) << c.name;
        // Nothing new stored: the next cycle writes the change kept.
        one.save();
        EXPECT_EQ(onDisk().at(program), Instance::Trimmed(std::string(c.name).substr(0, 10))) << c.name;
        EXPECT_EQ(one.heard.told.size(), 1u) << c.name;
        ++program;
    }
}

// Any holder's idle (no synthesizer, no device banks: the device manager's,
// an instance offline) tries a failed save again once its wait is over,
// again after each failure, and tells it once.
TEST_F(Saves, AFailedSaveIsTriedAgainFromAnIdleWithoutASynthesizer)
{
    platform::clock::ScopedVirtual clock;
    Instance one;
    {
        ScopedFileFaults refused(FailAt(Step::kRename, EACCES));
        one.store("shared.mid", 3, "Offline");
        one.repository().idle(nullptr); // the store's save cycle, refused
        platform::clock::Advance(10 * platform::clock::kNsPerSec);
        one.repository().idle(nullptr); // tried again, refused again
    }
    platform::clock::Advance(9 * platform::clock::kNsPerSec);
    one.repository().idle(nullptr);
    EXPECT_EQ(onDisk().count(3), 0u) << "tried again before its wait was over";
    platform::clock::Advance(platform::clock::kNsPerSec);
    one.repository().idle(nullptr);
    EXPECT_EQ(onDisk(), (Names{{0, "First"}, {3, "Offline"}}));
    EXPECT_EQ(one.heard.told.size(), 1u);
}

// A closing repository makes one last save of what is unsaved (a failed
// save kept, a change no cycle has tried yet) and tells what fails.
TEST_F(Saves, AClosingRepositorySavesOnceMoreAndTellsAFailure)
{
    {
        Instance one;
        {
            ScopedFileFaults refused(FailAt(Step::kRename, EACCES));
            one.store("shared.mid", 3, "Kept");
            one.save();
        }
        one.repository().cleanUpRepository();
        EXPECT_EQ(onDisk(), (Names{{0, "First"}, {3, "Kept"}}));
        EXPECT_EQ(one.heard.told.size(), 1u);
    }
    const std::string before = root.ReadFile("/lib/shared.mid");
    Instance two;
    two.store("shared.mid", 4, "Untried");
    {
        ScopedFileFaults refused(FailAt(Step::kRename, EACCES));
        two.repository().cleanUpRepository();
    }
    EXPECT_EQ(root.ReadFile("/lib/shared.mid"), before);
    ASSERT_EQ(two.heard.told.size(), 1u);
    EXPECT_EQ(two.heard.told[0].kind, CSaveProblem::Kind::kNotWritten);
}

// A library and an entry are found by their name as the volume compares
// names: case and invisible marks only where the volume folds case, how a
// character is composed always.
TEST_F(Saves, AFileIsFoundByItsNameAsTheVolumeComparesNames)
{
    const std::string elan = "\xC3\x89lan.mid"; // "Élan.mid", É as one character
    ASSERT_TRUE(root.WriteFile("/lib/" + elan, root.ReadFile("/lib/shared.mid")));
    Instance one;
    auto* folder = dynamic_cast<CFileLocation*>(one.repository().getLocation("Lib"));
    ASSERT_NE(folder, nullptr);
    struct Case {
        std::string name;
        bool caseSensitive;
        std::string found; // the library's own name, "" for none
    } cases[] = {
        {"shared.mid", false, "shared.mid"},
        {"Shared.MID", false, "shared.mid"},
        {"Shared.MID", true, ""},
        {"sha\xE2\x80\x8Dred.mid", false, "shared.mid"}, // a zero-width joiner inside
        {"sha\xE2\x80\x8Dred.mid", true, ""},
        {"\xEF\xBB\xBFshared.mid", false, "shared.mid"}, // a byte-order mark before
        {"E\xCC\x81lan.mid", true, elan},                   // E and a combining acute
        {"\xC3\xA9lan.mid", false, elan},                   // "élan.mid"
        {"\xC3\xA9lan.mid", true, ""},
        {"shared.mi", false, ""},
        {"other.mid", false, ""},
    };
    for (const Case& c : cases) {
        platform::fs::SetCaseSensitive(c.caseSensitive);
        CFileNode* node = one.repository().findFileNode("/lib/" + c.name);
        EXPECT_EQ(node ? node->getName() : std::string(), c.found) << c.name << " " << c.caseSensitive;
        EXPECT_EQ(folder->holdsEntryNamed(c.name), !c.found.empty()) << c.name << " " << c.caseSensitive;
    }
    platform::fs::SetCaseSensitive(false);
}

TEST_F(Saves, AFolderReadAgainKeepsWhatAFailedSaveLeftUnsaved)
{
    Instance first, second;
    first.store("shared.mid", 2, "Kept");
    second.store("shared.mid", 6, "Theirs");
    {
        ScopedFileFaults refused(FailAt(Step::kRename, EACCES));
        // Its save fails, then the folder is read again.
        first.repository().refreshFileLocations();
    }
    EXPECT_EQ(onDisk(), (Names{{0, "First"}}));
    EXPECT_EQ(first.shown("shared.mid", 2), "Kept");
    second.save();
    first.save();
    EXPECT_EQ(onDisk(), (Names{{0, "First"}, {2, "Kept"}, {6, "Theirs"}}));
    EXPECT_EQ(first.heard.count(CSaveProblem::Kind::kNotWritten), 1u);
}

TEST_F(Saves, ALibraryReachedThroughALinkIsSavedIntoTheFileItLeadsTo)
{
    ASSERT_TRUE(root.WriteFile("/Sync/real.mid", LibraryImage({MakeDump(kLongDumpLength, "Synced", 12, 1, 0)})));
    ASSERT_EQ(::symlink("../Sync/real.mid", root.Host("/lib/linked.mid").c_str()), 0);
    Instance one;
    one.store("linked.mid", 1, "New");
    one.save();
    struct ::stat st {};
    ASSERT_EQ(::lstat(root.Host("/lib/linked.mid").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(FileSlotNames(root.ReadFile("/Sync/real.mid")), (Names{{0, "Synced"}, {1, "New"}}));
}

TEST_F(Saves, ARemoteSetFileChangedByAnotherInstanceIsNotWrittenOver)
{
    CMidiMemoryQueue set;
    SendRemoteSet(set, "Pad");
    const std::vector<uint8_t> pad = CRemoteSetFile::WriteImage(set);
    ASSERT_TRUE(root.WriteFile("/t/Pad.tzr", std::string(pad.begin(), pad.end())));
    Instance first("Personal Remote Templates", "file:///t", kForkPersonalTemplates);
    Instance second("Personal Remote Templates", "file:///t", kForkPersonalTemplates);
    first.saveTemplateInto("Personal Remote Templates/Pad.tzr", "Mine");
    EXPECT_EQ(RemoteSetName(root.ReadFile("/t/Pad.tzr")), "Mine");
    second.saveTemplateInto("Personal Remote Templates/Pad.tzr", "Theirs");
    EXPECT_EQ(RemoteSetName(root.ReadFile("/t/Pad.tzr")), "Mine");
    ASSERT_EQ(second.heard.told.size(), 1u);
    EXPECT_EQ(second.heard.told[0].kind, CSaveProblem::Kind::kRefused);
    // Having taken the file's set in, the second instance saves over it.
    second.saveTemplateInto("Personal Remote Templates/Pad.tzr", "Theirs");
    EXPECT_EQ(RemoteSetName(root.ReadFile("/t/Pad.tzr")), "Theirs");
}

// "Save as new Template" over files the browser does not show: one of a
// newer version it cannot read, one another instance saved after the scan,
// one that differs only by case on the case-blind volume.
TEST_F(Saves, ANewTemplateFileTakesANameNoFileOnDiskHas)
{
    std::string newer = "RMOT";
    newer += std::string("\0\0\0\x0C\0\0\0\x02", 8);
    ASSERT_TRUE(root.WriteFile("/t/Lead.tzr", newer));
    Instance one("Personal Remote Templates", "file:///t", kForkPersonalTemplates);
    ASSERT_TRUE(root.WriteFile("/t/Lead #1.tzr", "saved by another instance"));
    ASSERT_TRUE(root.WriteFile("/t/lead #2.tzr", "another case"));
    one.saveTemplateAsNew("Personal Remote Templates", "Lead");
    EXPECT_EQ(root.ReadFile("/t/Lead.tzr"), newer);
    EXPECT_EQ(root.ReadFile("/t/Lead #1.tzr"), "saved by another instance");
    EXPECT_EQ(root.ReadFile("/t/lead #2.tzr"), "another case");
    EXPECT_EQ(RemoteSetName(root.ReadFile("/t/Lead #3.tzr")), "Lead");
    EXPECT_EQ(ListEntryNames(one.repository(), kRemoteSets),
              std::vector<std::string>{"Personal Remote Templates/Lead #3.tzr"});
}

// The default library and the remote-set store are made only where no file
// of their name is: a library that is there but cannot be read now (here a
// link to a cloud file not on this computer yet) is not written over.
TEST_F(Saves, StartUpMakesItsFilesOnlyWhereThereAreNone)
{
    CSharedRepository shared;
    CRepository repository{shared};
    const std::string library = expandSpecialFolders(RepositoryFolders::kDefaultPersonalLibrary);
    const std::string sets = expandSpecialFolders(RepositoryFolders::kRemoteSets);
    ASSERT_TRUE(root.WriteFile(RepositoryFolders::kInstalledRemoteSets, "installed"));
    ASSERT_TRUE(platform::fs::MakeFolders(expandSpecialFolders(RepositoryFolders::kPersonalLibraries)));
    ASSERT_TRUE(platform::fs::MakeFolders("/Cloud"));
    ASSERT_EQ(::symlink(root.Host("/Cloud/My Patches.mid").c_str(), root.Host(library).c_str()), 0);
    repository.PrepareFilesAndFolders();
    struct ::stat st {};
    EXPECT_NE(platform::fs::stat("/Cloud/My Patches.mid", &st), 0) << "nothing written through the link";
    EXPECT_EQ(root.ReadFile(sets), "installed");

    ASSERT_EQ(platform::fs::unlink(library.c_str()), 0);
    ASSERT_TRUE(root.WriteFile(sets, "the user's"));
    repository.PrepareFilesAndFolders();
    EXPECT_EQ(root.ReadFile(library).size(), 26u);
    EXPECT_EQ(root.ReadFile(sets), "the user's");
}

// What a save takes in from the file (another instance's patch, another
// instance's remote set) reaches the lists after the folder's lock is let
// go: a subscriber that saves in turn (another instance of this process, on
// this thread) would otherwise wait for a lock its own thread holds.
TEST_F(Saves, TheListsHearASaveAfterTheFolderIsUnlocked)
{
    CMidiMemoryQueue set;
    SendRemoteSet(set, "Pad");
    const std::vector<uint8_t> pad = CRemoteSetFile::WriteImage(set);
    ASSERT_TRUE(root.WriteFile("/t/Pad.tzr", std::string(pad.begin(), pad.end())));
    Instance first, second;
    for (Instance* instance : {&first, &second}) {
        EXPECT_TRUE(instance->repository().addLocation("Personal Remote Templates", "file:///t", kForkPersonalTemplates));
    }
    first.store("shared.mid", 3, "Alpha");
    first.saveTemplateInto("Personal Remote Templates/Pad.tzr", "Mine");
    first.saveTemplateAsNew("Personal Remote Templates", "Lead");

    FolderLockProbe probe(second.repository(), {root.Host("/lib"), root.Host("/t")});
    probe.heard = 0;
    second.store("shared.mid", 5, "Beta");
    second.saveTemplateInto("Personal Remote Templates/Pad.tzr", "Theirs");
    second.saveTemplateAsNew("Personal Remote Templates", "Lead");
    EXPECT_EQ(second.shown("shared.mid", 3), "Alpha");
    EXPECT_EQ(RemoteSetName(second.remoteSetFile("Personal Remote Templates/Pad.tzr")->getRemoteSet()), "Mine");
    EXPECT_EQ(ListEntryNames(second.repository(), kRemoteSets),
              (std::vector<std::string>{"Personal Remote Templates/Lead #1.tzr", "Personal Remote Templates/Pad.tzr"}));
    EXPECT_GT(probe.heard, 0);
    EXPECT_EQ(probe.heardUnderTheLock, 0);
}

// A library close to the largest size a reading takes: a store that would
// make it larger is not written (the library would be gone from the browser
// at the next reading); the change is kept and the user told once. Fails
// when a save writes any size.
TEST_F(Saves, ASaveNeverWritesALibraryTooLargeToBeReadAgain)
{
    // 128 short dumps, then as many long ones beyond the slots as the
    // largest library takes: a store of long dumps over short ones grows it.
    std::vector<Bytes> dumps;
    for (int p = 0; p < 128; ++p)
        dumps.push_back(MakeDump(kShortDumpLength, "S" + std::to_string(p), 12, 1, p));
    std::string image = LibraryImage(dumps);
    const size_t perDump = LibraryImage({MakeDump(kLongDumpLength, "L", 12, 1, 0)}).size() -
                           LibraryImage({}).size();
    dumps.resize(dumps.size() + (CFileNode::kMaxFileSize - image.size()) / perDump,
                 MakeDump(kLongDumpLength, "Beyond", 12, 1, 0));
    image = LibraryImage(dumps);
    ASSERT_LE(image.size(), CFileNode::kMaxFileSize);
    ASSERT_GT(image.size() + 4 * (kLongDumpLength - kShortDumpLength), CFileNode::kMaxFileSize);
    ASSERT_TRUE(root.WriteFile("/lib/full.mid", image));

    Instance one;
    for (int p = 0; p < 4; ++p)
        one.store("full.mid", p, "Long" + std::to_string(p));
    one.save();
    one.save();
    EXPECT_TRUE(root.ReadFile("/lib/full.mid") == image) << "the library was written";
    ASSERT_EQ(one.heard.told.size(), 1u);
    EXPECT_EQ(one.heard.told[0].kind, CSaveProblem::Kind::kNotWritten);
    EXPECT_NE(one.heard.told[0].detail.find("larger than the largest library"), std::string::npos)
        << one.heard.told[0].detail;
    EXPECT_TRUE(one.library("full.mid")->needsSaving());
    EXPECT_EQ(one.shown("full.mid", 2), "Long2");
    Instance later;
    ASSERT_NE(later.library("full.mid"), nullptr) << "the library is gone from the browser";
    EXPECT_EQ(later.shown("full.mid", 2), "S2");
}

// A library counts as writable only where a save can replace it, for a
// user who is not the owner of the folder (a child process of the test
// running as user and group 65534; the test runs as root, which every
// folder lets in): a folder that takes no new file, a folder that keeps
// its entries to their owners (sticky), and a folder the user may write
// but not read (the save's lock cannot open it), here reached through a
// link, make the writable file read-only, so no store is promised a save
// that cannot be made; a folder the user may write leaves it writable, and
// its store is saved. Fails when the file alone decides (and, for the last
// folder, when its read permission is not asked for).
TEST_F(Saves, ALibraryIsWritableOnlyWhereASaveCanReplaceIt)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a child process as another user";
    struct Case {
        const char* name;
        mode_t folder;
        bool linked; // the library is a link into "/drop", which has the mode
        bool writable;
    } cases[] = {
        {"a folder that takes no new file", 0755, false, false},
        {"a sticky folder of another user", 01777, false, false},
        {"a folder everyone may write", 0777, false, true},
        {"a link into a folder the user may write but not read", 0333, true, false},
    };
    ASSERT_EQ(::chmod(root.HostPath().c_str(), 0755), 0);
    for (const Case& c : cases) {
        const std::string file = c.linked ? "/drop/shared.mid" : "/lib/shared.mid";
        ASSERT_TRUE(root.WriteFile(file, LibraryImage({MakeDump(kLongDumpLength, "First", 12, 1, 0)})));
        ASSERT_EQ(::chmod(root.Host(file).c_str(), 0666), 0);
        if (c.linked) {
            ASSERT_EQ(::unlink(root.Host("/lib/shared.mid").c_str()), 0);
            ASSERT_EQ(::symlink(root.Host(file).c_str(), root.Host("/lib/shared.mid").c_str()), 0);
            ASSERT_EQ(::chmod(root.Host("/lib").c_str(), 0777), 0);
        }
        ASSERT_EQ(::chmod(root.Host(c.linked ? "/drop" : "/lib").c_str(), c.folder), 0);
        const pid_t child = platform::test::ForkChild([this] {
            if (!platform::test::BecomeUser())
                return 3;
            Instance other;
            CFileNode* node = other.library("shared.mid");
            if (!node)
                return 4;
            // The browser stores only into a library that takes data, and
            // that store is saved.
            const bool writable = node->acceptsData();
            if (writable) {
                other.store("shared.mid", 2, "Other");
                other.save();
                if (onDisk().count(2) == 0 || !other.heard.told.empty())
                    return 5;
            }
            return writable ? 1 : 0;
        });
        ASSERT_GT(child, 0);
        EXPECT_EQ(platform::test::WaitChild(child), c.writable ? 1 : 0) << c.name;
    }
}

// A remote template file is a save target (list 7) only where a save can
// replace it, for a user who is not the administrator (a child process as
// user 65534; the test runs as root): in a folder that takes no new file
// (as the installed public templates are), a read-only file in a folder
// everyone may write, and a link into a folder the user may write but not
// read, it is loaded (list 6) and never offered for saving, so nothing is
// promised that cannot be saved; the folder's " Save as new Template.."
// entry shows only where new files can be made. In a folder the user may
// write, both save. Fails when every non-empty file is a save target, and
// when the entry shows in a folder that takes no new file.
TEST_F(Saves, ARemoteSetFileIsASaveTargetOnlyWhereASaveCanReplaceIt)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a child process as another user";
    struct Case {
        const char* name;
        mode_t folder;
        mode_t file;
        bool linked; // the file is a link into "/drop", which has the folder's mode
        bool target;
        bool entry;
    } cases[] = {
        {"a folder that takes no new file", 0755, 0666, false, false, false},
        {"a read-only file in a folder everyone may write", 0777, 0444, false, false, true},
        {"a link into a folder the user may write but not read", 0333, 0666, true, false, true},
        {"a folder everyone may write", 0777, 0666, false, true, true},
    };
    CMidiMemoryQueue set;
    SendRemoteSet(set, "Pad");
    const std::vector<uint8_t> pad = CRemoteSetFile::WriteImage(set);
    const std::string key = "Personal Remote Templates";
    ASSERT_EQ(::chmod(root.HostPath().c_str(), 0755), 0);
    for (const Case& c : cases) {
        std::filesystem::remove_all(root.Host("/t"));
        const std::string file = c.linked ? "/drop/Pad.tzr" : "/t/Pad.tzr";
        ASSERT_TRUE(root.WriteFile(file, std::string(pad.begin(), pad.end())));
        ASSERT_EQ(::chmod(root.Host(file).c_str(), c.file), 0);
        if (c.linked) {
            ASSERT_EQ(platform::fs::mkdir("/t", 0777), 0);
            ASSERT_EQ(::symlink(root.Host(file).c_str(), root.Host("/t/Pad.tzr").c_str()), 0);
        }
        ASSERT_EQ(::chmod(root.Host("/t").c_str(), c.linked ? 0777 : c.folder), 0);
        if (c.linked) {
            ASSERT_EQ(::chmod(root.Host("/drop").c_str(), c.folder), 0);
        }
        const pid_t child = platform::test::ForkChild([&] {
            if (!platform::test::BecomeUser())
                return 64;
            Instance other(key, "file:///t", kForkPersonalTemplates);
            if (ListEntryNames(other.repository(), kRemoteSets) != std::vector<std::string>{key + "/Pad.tzr"})
                return 65; // not loadable
            const bool target = other.remoteSetFile(key + "/Pad.tzr") != nullptr;
            const bool entry = other.saveTarget(key + "/ Save as new Template..") != nullptr;
            other.saveTemplateInto(key + "/Pad.tzr", "Mine");
            other.saveTemplateAsNew(key, "New");
            // What was offered is saved, nothing else is written, and the
            // user hears of nothing.
            if (RemoteSetName(root.ReadFile("/t/Pad.tzr")) != (target ? "Mine" : "Pad") ||
                RemoteSetName(root.ReadFile("/t/New.tzr")) != (entry ? "New" : "") || !other.heard.told.empty())
                return 66;
            return (target ? 1 : 0) | (entry ? 2 : 0);
        });
        ASSERT_GT(child, 0);
        EXPECT_EQ(platform::test::WaitChild(child), (c.target ? 1 : 0) | (c.entry ? 2 : 0)) << c.name;
    }
}

// A library whose name has 251 bytes, and one whose path is longer than
// 1,023 bytes, take stores and save them; one whose path leaves no room
// for the save's temporary name within the volume's limit is read-only from
// the start: not among the libraries that take data, a store into it
// refused, nothing promised or told. Fails when the temporary name is the
// whole name with its ending (every save of the long name fails, told),
// when paths over 1,023 bytes are refused (told), and when the library at
// the limit takes stores.
TEST_F(Saves, ALibraryWithALongNameOrPathIsSavedOrReadOnlyFromTheStart)
{
    struct Case {
        const char* name;
        std::string folder;
        std::string file;
        bool writable;
    } cases[] = {
        {"a name of 251 bytes", "/long", std::string(247, 'n') + ".mid", true},
        {"a path of 1,100 bytes", root.MakeFolderOfLength(1090), "lib.mid", true},
        {"a path with no room beside it", root.MakeFolderOfLength(root.PathLimit() - 9), "x.mid", false},
    };
    for (const Case& c : cases) {
        const std::string image = LibraryImage({MakeDump(kLongDumpLength, "First", 12, 1, 0)});
        ASSERT_TRUE(root.WriteFile(c.folder + "/" + c.file, image)) << c.name;
        Instance one("Lib", "file://" + c.folder);
        CFileNode* node = one.library(c.file);
        ASSERT_NE(node, nullptr) << c.name;
        EXPECT_EQ(node->acceptsData(), c.writable) << c.name;
        EXPECT_EQ(ListEntryNames(one.repository(), kBanksAccepting).size(), c.writable ? 1u : 0u) << c.name;
        one.store(c.file, 2, "Stored");
        one.save();
        EXPECT_TRUE(one.heard.told.empty()) << c.name << ": " << one.heard.told.front().text;
        EXPECT_EQ(one.shown(c.file, 2), c.writable ? "Stored" : "") << c.name;
        EXPECT_EQ(FileSlotNames(root.ReadFile(c.folder + "/" + c.file)),
                  c.writable ? (Names{{0, "First"}, {2, "Stored"}}) : (Names{{0, "First"}}))
            << c.name;
        EXPECT_FALSE(node->needsSaving()) << c.name;
    }
}

// A user's tags on a library (extended attributes) stay after a store.
// Fails when a save keeps only mode and owner.
TEST_F(Saves, ALibraryKeepsItsTagsThroughASave)
{
    const std::string host = root.Host("/lib/shared.mid");
    if (::setxattr(host.c_str(), "user.tags", "Pads", 4, 0) != 0)
        GTEST_SKIP() << "the temporary root's file system refuses user extended attributes (" << std::strerror(errno)
                     << ")";
    Instance one;
    one.store("shared.mid", 3, "Tagged");
    one.save();
    EXPECT_EQ(onDisk(), (Names{{0, "First"}, {3, "Tagged"}}));
    char tags[16] = {};
    EXPECT_EQ(::getxattr(host.c_str(), "user.tags", tags, sizeof tags), 4);
    EXPECT_EQ(std::string(tags), "Pads");
}

// A failed save's change, put back after the folder is read again, where
// the file now holds the very patch stored here (another instance stored
// the same), or the very remote set: nothing is refused, nothing left to
// save. Fails when such a slot is taken for another instance's change.
TEST_F(Saves, AFolderReadAgainTakesTheSamePatchOnDiskForSaved)
{
    Instance first, second;
    first.store("shared.mid", 2, "Same");
    second.store("shared.mid", 2, "Same");
    second.save();
    {
        ScopedFileFaults refused(FailAt(Step::kRename, EACCES));
        // Its save fails, then the folder is read again.
        first.repository().refreshFileLocations();
    }
    EXPECT_EQ(first.heard.count(CSaveProblem::Kind::kRefused), 0u);
    EXPECT_EQ(first.heard.count(CSaveProblem::Kind::kNotWritten), 1u);
    EXPECT_EQ(first.shown("shared.mid", 2), "Same");
    EXPECT_FALSE(first.library("shared.mid")->needsSaving());

    // A remote set file likewise.
    CMidiMemoryQueue set;
    SendRemoteSet(set, "Pad");
    const std::vector<uint8_t> pad = CRemoteSetFile::WriteImage(set);
    ASSERT_TRUE(root.WriteFile("/t/Pad.tzr", std::string(pad.begin(), pad.end())));
    Instance mine("Personal Remote Templates", "file:///t", kForkPersonalTemplates);
    Instance theirs("Personal Remote Templates", "file:///t", kForkPersonalTemplates);
    {
        ScopedFileFaults refused(FailAt(Step::kRename, EACCES));
        mine.saveTemplateInto("Personal Remote Templates/Pad.tzr", "Same");
    }
    theirs.saveTemplateInto("Personal Remote Templates/Pad.tzr", "Same");
    {
        ScopedFileFaults refused(FailAt(Step::kRename, EACCES));
        mine.repository().refreshFileLocations();
    }
    EXPECT_EQ(mine.heard.count(CSaveProblem::Kind::kRefused), 0u);
    CRemoteSetFile* file = mine.remoteSetFile("Personal Remote Templates/Pad.tzr");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(RemoteSetName(file->getRemoteSet()), "Same");
    EXPECT_FALSE(file->needsSaving());
}

// Sorting a library leaves the slots it never filled alone: a patch another
// instance stored into one meanwhile is kept, taken in and nobody told of a
// change made on both sides.
TEST_F(Saves, SortingLeavesTheSlotsItNeverFilledToAnotherInstance)
{
    ASSERT_TRUE(root.WriteFile("/lib/shared.mid", LibraryImage({MakeDump(kLongDumpLength, "b", 12, 1, 0),
                                                                 MakeDump(kLongDumpLength, "a", 12, 1, 2)})));
    Instance first, second;
    second.store("shared.mid", 5, "Theirs");
    second.save();
    first.sort("shared.mid");
    EXPECT_EQ(onDisk(), (Names{{0, "a"}, {1, "b"}, {5, "Theirs"}}));
    EXPECT_TRUE(first.heard.told.empty()) << first.heard.told.front().text;
    EXPECT_EQ(first.shown("shared.mid", 5), "Theirs");
}
