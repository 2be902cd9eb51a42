// The rule every save of the user's files keeps: whole or absent, one save
// of a folder at a time across processes, links written through, a new file
// never over an existing one, a missing folder not made again.
#include "plugin/storage/File.h"
#include "plugin/storage/FileSave.h"

#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"
#include "platform/system/testing/ChildProcess.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/storage/testing/ScopedFileFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using filefaults::Fault;
using filefaults::Step;
using storagetest::ScopedFileFaults;

std::vector<std::string> Listing(const platform::test::TempRoot& root, const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(root.Host(folder).c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool Replace(const std::string& path, const std::string& bytes)
{
    CFileSave save(path);
    return save.replace(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

CFileSave::Created Create(const std::string& path, const std::string& bytes)
{
    CFileSave save(path);
    return save.create(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

// A fault at any step leaves the old file byte for byte and nothing beside
// it; the next save writes.
TEST(FileSave, AFailedStepLeavesTheFileAsItWas)
{
    platform::test::TempRoot root;
    const std::string old(6000, 'o'), next(9000, 'n');
    struct Case {
        const char* name;
        Step step;
        Fault fault;
    } cases[] = {
        {"a full disk after 4096 bytes", Step::kWrite, {ENOSPC, 4096}},
        {"a write that stops at once", Step::kWrite, {EIO, 0}},
        {"a flush that fails", Step::kSync, {EIO, 0}},
        {"a refused rename", Step::kRename, {EACCES, 0}},
        {"a folder that cannot be locked", Step::kLock, {EACCES, 0}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(root.WriteFile("/lib/x.mid", old));
        {
            ScopedFileFaults faults([&](Step step, const std::string&) { return step == c.step ? c.fault : Fault{}; });
            CFileSave save("/lib/x.mid");
            EXPECT_FALSE(save.replace(reinterpret_cast<const uint8_t*>(next.data()), next.size())) << c.name;
            EXPECT_EQ(save.error(), c.fault.error) << c.name;
        }
        EXPECT_EQ(root.ReadFile("/lib/x.mid"), old) << c.name;
        EXPECT_EQ(Listing(root, "/lib"), std::vector<std::string>{"x.mid"}) << c.name;
        EXPECT_TRUE(Replace("/lib/x.mid", next)) << c.name;
        EXPECT_EQ(root.ReadFile("/lib/x.mid"), next) << c.name;
    }
}

// Another process saves the same file while this one is in the middle of
// its save: it waits for the lock and writes after, each save through a
// temporary file of its own. The shorter image written over the longer one
// in one temporary file would leave a file of both.
TEST(FileSave, TwoProcessesSavingOneFileAtOnceLeaveOneWholeImage)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/lib/x.mid", "old"));
    const std::string mine(3000, 'A'), theirs(5000, 'B');
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = platform::test::ForkChild([&] {
        // Each side keeps only its own ends: one that ends early is read as
        // an end, never waited for.
        ::close(toChild[1]);
        ::close(toParent[0]);
        char go = 0;
        if (::read(toChild[0], &go, 1) != 1)
            return 2;
        // Tells the parent when this save waits for the lock, and when it is
        // done (which it must not be before the parent's save ends).
        ScopedFileFaults tell([&](Step step, const std::string&) {
            if (step == Step::kWait)
                (void)!::write(toParent[1], "w", 1);
            return Fault{};
        });
        const bool saved = CFile::ReplaceWhole("/lib/x.mid", reinterpret_cast<const uint8_t*>(theirs.data()),
                                               theirs.size());
        (void)!::write(toParent[1], "d", 1);
        return saved ? 0 : 1;
    });
    ASSERT_GT(child, 0);
    ::close(toChild[0]);
    ::close(toParent[1]);
    char heard = 0;
    {
        ScopedFileFaults meanwhile([&](Step step, const std::string&) {
            if (step == Step::kWrite && heard == 0) {
                EXPECT_EQ(::write(toChild[1], "g", 1), 1);
                EXPECT_EQ(::read(toParent[0], &heard, 1), 1);
            }
            return Fault{};
        });
        EXPECT_TRUE(CFile::ReplaceWhole("/lib/x.mid", reinterpret_cast<const uint8_t*>(mine.data()), mine.size()));
    }
    ::close(toChild[1]);
    EXPECT_EQ(heard, 'w') << "the other process's save did not wait";
    EXPECT_EQ(platform::test::WaitChild(child), 0);
    ::close(toParent[0]);
    EXPECT_EQ(root.ReadFile("/lib/x.mid"), theirs);
    EXPECT_EQ(Listing(root, "/lib"), std::vector<std::string>{"x.mid"});
}

// A file without write permission in a writable folder (made read-only
// since the caller read it, directly or behind a link) is never replaced,
// though the rename would be allowed; the folder's other files still are.
TEST(FileSave, AReadOnlyFileIsNeverReplaced)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/lib/x.mid", "old"));
    ASSERT_TRUE(root.WriteFile("/lib/y.mid", "old"));
    ASSERT_EQ(::chmod(root.Host("/lib/x.mid").c_str(), 0444), 0);
    ASSERT_EQ(::symlink("x.mid", root.Host("/lib/link.mid").c_str()), 0);
    for (const char* path : {"/lib/x.mid", "/lib/link.mid"}) {
        SCOPED_TRACE(path);
        CFileSave save(path);
        EXPECT_FALSE(save.replace(reinterpret_cast<const uint8_t*>("new"), 3));
        EXPECT_EQ(save.error(), EACCES);
        EXPECT_EQ(root.ReadFile("/lib/x.mid"), "old");
        EXPECT_FALSE(CFileSave::CanReplace(path));
    }
    EXPECT_TRUE(Replace("/lib/y.mid", "new"));
    EXPECT_EQ(Listing(root, "/lib"), (std::vector<std::string>{"link.mid", "x.mid", "y.mid"}));
}

// A library in a sync folder reached through a link: the file it leads to
// is replaced and keeps its mode; the link stays a link.
TEST(FileSave, ALinkIsWrittenThroughAndTheFileKeepsItsMode)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/Sync/real.mid", "old"));
    ASSERT_EQ(::chmod(root.Host("/Sync/real.mid").c_str(), 0664), 0);
    ASSERT_TRUE(root.WriteFile("/lib/keep.txt", "-"));
    ASSERT_EQ(::symlink("../Sync/real.mid", root.Host("/lib/x.mid").c_str()), 0);

    CFileSave save("/lib/x.mid");
    EXPECT_EQ(save.target(), "/lib/../Sync/real.mid");
    ASSERT_TRUE(save.replace(reinterpret_cast<const uint8_t*>("new"), 3));
    struct ::stat st {};
    ASSERT_EQ(::lstat(root.Host("/lib/x.mid").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(root.ReadFile("/Sync/real.mid"), "new");
    ASSERT_EQ(::stat(root.Host("/Sync/real.mid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_EQ(Listing(root, "/Sync"), std::vector<std::string>{"real.mid"});
}

// A new file is made only where no file of its name is: names compared
// as the volume compares them (blind to how a name is composed, and to
// case unless the volume tells case apart), a dangling link counting as a
// file.
TEST(FileSave, ANewFileNeverReplacesAnExistingOne)
{
    platform::test::TempRoot root;
    const std::string elanComposed = "\xC3\x89lan.tzr"; // "Élan.tzr", É as one character
    ASSERT_TRUE(root.WriteFile("/t/Lead.tzr", "theirs"));
    ASSERT_TRUE(root.WriteFile("/t/" + elanComposed, "theirs"));
    ASSERT_EQ(::symlink("gone.tzr", root.Host("/t/Link.tzr").c_str()), 0);
    struct Case {
        std::string name;
        bool caseSensitive;
        CFileSave::Created created;
    } cases[] = {
        {"Lead.tzr", false, CFileSave::Created::kTaken},
        {"lead.tzr", false, CFileSave::Created::kTaken},
        {"lead.tzr", true, CFileSave::Created::kCreated},
        {"Link.tzr", false, CFileSave::Created::kTaken},
        {"Pad.tzr", false, CFileSave::Created::kCreated},
        {"\xC3\xA9lan.tzr", false, CFileSave::Created::kTaken},   // "élan.tzr"
        {"E\xCC\x81lan.tzr", true, CFileSave::Created::kTaken},   // "Élan.tzr", E and a combining acute
        {"e\xCC\x81lan.tzr", true, CFileSave::Created::kCreated}, // "élan.tzr" so composed
    };
    for (const Case& c : cases) {
        platform::fs::SetCaseSensitive(c.caseSensitive);
        EXPECT_EQ(Create("/t/" + c.name, "mine"), c.created) << c.name;
    }
    platform::fs::SetCaseSensitive(false);
    EXPECT_EQ(root.ReadFile("/t/Lead.tzr"), "theirs");
    EXPECT_EQ(root.ReadFile("/t/" + elanComposed), "theirs");
    EXPECT_EQ(root.ReadFile("/t/Pad.tzr"), "mine");
    std::vector<std::string> made = {"Lead.tzr", "Link.tzr", "Pad.tzr", "lead.tzr", elanComposed, "e\xCC\x81lan.tzr"};
    std::sort(made.begin(), made.end());
    EXPECT_EQ(Listing(root, "/t"), made);
}

// A folder the user moved away is not made again for a save into it; the
// plug-in's own stores make theirs.
TEST(FileSave, AMissingFolderIsMadeOnlyForThePlugInsOwnStores)
{
    platform::test::TempRoot root;
    CFileSave user("/Moved/Patches/x.mid");
    EXPECT_FALSE(user.isLocked());
    EXPECT_EQ(user.error(), ENOENT);
    EXPECT_FALSE(user.replace(reinterpret_cast<const uint8_t*>("x"), 1));
    struct ::stat st {};
    EXPECT_NE(platform::fs::stat("/Moved", &st), 0);

    EXPECT_TRUE(CFile::ReplaceWhole("/Cache/ZN01/RAM A", reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_EQ(root.ReadFile("/Cache/ZN01/RAM A"), "x");
}

// What is on disk now: missing, read, or there but not to be read (which a
// save must not write over).
TEST(FileSave, TheFileAsItIsNowIsReadMissingOrUnreadable)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/lib/a.mid", "12345"));
    ASSERT_EQ(platform::fs::mkdir("/lib/folder.mid", 0755), 0);
    struct Case {
        const char* path;
        size_t most;
        CFileSave::Current current;
        std::string image;
    } cases[] = {
        {"/lib/a.mid", 5, CFileSave::Current::kRead, "12345"},
        {"/lib/a.mid", 4, CFileSave::Current::kUnreadable, ""},
        {"/lib/none.mid", 5, CFileSave::Current::kMissing, ""},
        {"/lib/folder.mid", 5, CFileSave::Current::kUnreadable, ""},
    };
    for (const Case& c : cases) {
        CFileSave save(c.path);
        std::vector<uint8_t> image;
        EXPECT_EQ(save.readCurrent(image, c.most), c.current) << c.path;
        EXPECT_EQ(std::string(image.begin(), image.end()), c.image) << c.path;
    }
}

// A user's tags and comment (extended attributes) stay with the file a save
// replaces. Fails when only mode and owner are kept.
TEST(FileSave, TheFileKeepsItsExtendedAttributes)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/lib/x.mid", "old"));
    const std::string host = root.Host("/lib/x.mid");
    const std::string tags("Red\0Blue\0", 9);
    if (::setxattr(host.c_str(), "user.tags", tags.data(), tags.size(), 0) != 0)
        GTEST_SKIP() << "the temporary root's file system refuses user extended attributes (" << std::strerror(errno)
                     << ")";
    ASSERT_EQ(::setxattr(host.c_str(), "user.comment", "", 0, 0), 0);
    ASSERT_TRUE(Replace("/lib/x.mid", "new"));
    EXPECT_EQ(root.ReadFile("/lib/x.mid"), "new");
    char value[64] = {};
    EXPECT_EQ(::getxattr(host.c_str(), "user.tags", value, sizeof value), ssize_t(tags.size()));
    EXPECT_EQ(std::string(value, tags.size()), tags);
    EXPECT_EQ(::getxattr(host.c_str(), "user.comment", value, sizeof value), 0);
}

// A save killed in the middle of its write leaves its temporary file; the
// next save of that file (in another process, or this one with the dead
// one's process id) removes it, and a new file is made where such leftovers
// take the names it would try. Fails when leftovers stay for ever and
// `create` tries one name.
TEST(FileSave, WhatAKilledSaveLeftIsRemovedByTheNextSave)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/lib/x.mid", "old"));
    const pid_t killed = platform::test::ForkChild([] {
        ScopedFileFaults kill([](Step step, const std::string&) {
            if (step == Step::kSync)
                ::raise(SIGKILL); // written, not yet flushed nor renamed
            return Fault{};
        });
        Replace("/lib/x.mid", std::string(5000, 'k'));
        return 0;
    });
    ASSERT_GT(killed, 0);
    EXPECT_EQ(platform::test::WaitChild(killed), -1);
    ASSERT_EQ(Listing(root, "/lib").size(), 2u) << "the killed save left no temporary file";
    EXPECT_EQ(root.ReadFile("/lib/x.mid"), "old");
    // Leftovers under this process's id (a process before it had it), of
    // the names a save or a new file of this process tries first.
    ASSERT_EQ(platform::fs::mkdir("/t", 0755), 0);
    for (const char* path : {"/lib/x.mid", "/t/y.tzr"})
        for (const char* kind : {".saving.", ".making."})
            for (int n = 0; n < 256; ++n) {
                const std::string left = root.Host(path + std::string(kind) + std::to_string(::getpid()) + "." +
                                                   std::to_string(n));
                const int fd = ::open(left.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                ASSERT_GE(fd, 0) << left;
                ::close(fd);
            }
    ASSERT_TRUE(root.WriteFile("/lib/x.mid.saving.notes", "kept")); // not a temporary file
    EXPECT_TRUE(Replace("/lib/x.mid", "new"));
    EXPECT_EQ(root.ReadFile("/lib/x.mid"), "new");
    EXPECT_EQ(Listing(root, "/lib"), (std::vector<std::string>{"x.mid", "x.mid.saving.notes"}));
    EXPECT_EQ(Create("/t/y.tzr", "made"), CFileSave::Created::kCreated);
    EXPECT_EQ(Listing(root, "/t"), std::vector<std::string>{"y.tzr"});
}

// A file with another hard link: the name saved gets the new content whole,
// the other name keeps the old (no save that is whole or absent writes
// through a hard link), and the save says so in the log.
TEST(FileSave, AHardLinkedFileIsSavedUnderItsNameAndTheOtherNameKeepsTheOld)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/lib/x.mid", "old"));
    ASSERT_EQ(::link(root.Host("/lib/x.mid").c_str(), root.Host("/lib/other.mid").c_str()), 0);
    platform::log::Capture log;
    EXPECT_TRUE(Replace("/lib/x.mid", "new"));
    EXPECT_EQ(root.ReadFile("/lib/x.mid"), "new");
    EXPECT_EQ(root.ReadFile("/lib/other.mid"), "old");
    EXPECT_TRUE(log.Contains("'/lib/x.mid' has 2 names"));
}

namespace {

// The names in a folder that are not `except`, taken while a save runs.
std::vector<std::string> Others(const platform::test::TempRoot& root, const std::string& folder, const std::string& except)
{
    std::vector<std::string> names = Listing(root, folder);
    names.erase(std::remove(names.begin(), names.end(), except), names.end());
    return names;
}

bool ValidUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

} // namespace

// A file of any name and path the volume takes is saved (replaced and made
// new), its temporary name within the volume's longest name (cut at a
// character, ending in its hash); a path so near the volume's limit that no
// temporary name fits is refused, and CanReplace says so first, so its
// file is read-only from the start. Fails when the temporary name is the
// whole name with ".saving.<pid>.<n>" (longer than the volume takes), and
// when paths over 1,023 bytes are refused.
TEST(FileSave, ANameOrPathOfAnyLengthIsSavedWhereTheVolumeLeavesRoom)
{
    platform::test::TempRoot root;
    const size_t limit = root.PathLimit();
    ASSERT_GT(limit, 1100u);
    std::string accented;
    while (accented.size() < 246)
        accented += "\xC3\xA9"; // é
    struct Case {
        const char* what;
        std::string folder;
        std::string name;
        bool saved;
    } cases[] = {
        {"a name of 251 bytes", "/lib", std::string(247, 'n') + ".mid", true},
        {"a name of 250 bytes of two-byte characters", "/accented", accented + ".tzr", true},
        {"a path of 1,100 bytes", root.MakeFolderOfLength(1090), "lib.mid", true},
        {"a path within the volume's limit, no room beside it", root.MakeFolderOfLength(limit - 9), "x.mid",
         false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(platform::fs::MakeFolders(c.folder)) << c.what;
        const std::string path = c.folder + "/" + c.name;
        ASSERT_LT(path.size(), limit) << c.what;
        const int fd = platform::fs::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << c.what;
        ASSERT_EQ(::write(fd, "old", 3), 3);
        ::close(fd);
        EXPECT_EQ(CFileSave::CanReplace(path), c.saved) << c.what;
        // The temporary file as the save makes it.
        std::vector<std::string> beside;
        {
            ScopedFileFaults look([&](Step step, const std::string&) {
                if (step == Step::kSync)
                    beside = Others(root, c.folder, c.name);
                return Fault{};
            });
            EXPECT_EQ(Replace(path, "new"), c.saved) << c.what;
        }
        EXPECT_EQ(root.ReadFile(path), c.saved ? "new" : "old") << c.what;
        EXPECT_TRUE(Others(root, c.folder, c.name).empty()) << c.what;
        if (!c.saved)
            continue;
        ASSERT_EQ(beside.size(), 1u) << c.what;
        EXPECT_LE(beside[0].size(), 255u) << c.what;
        EXPECT_LT(c.folder.size() + 1 + beside[0].size(), limit) << c.what;
        EXPECT_TRUE(ValidUtf8(beside[0].substr(0, beside[0].find('~')))) << c.what;
        // Made new under that name too.
        ASSERT_EQ(platform::fs::unlink(path.c_str()), 0);
        EXPECT_EQ(Create(path, "made"), CFileSave::Created::kCreated) << c.what;
        EXPECT_EQ(Others(root, c.folder, c.name), std::vector<std::string>{}) << c.what;
    }

    // Two long names that begin alike have temporary names of their own: a
    // killed save's leftover of one stays until that one is saved again.
    const std::string a = "/lib/" + std::string(247, 'n') + ".mid", b = "/lib/" + std::string(247, 'n') + ".tzr";
    ASSERT_TRUE(root.WriteFile(b, "b"));
    const pid_t killed = platform::test::ForkChild([&] {
        ScopedFileFaults kill([](Step step, const std::string&) {
            if (step == Step::kSync)
                ::raise(SIGKILL);
            return Fault{};
        });
        Replace(a, "killed");
        return 0;
    });
    ASSERT_EQ(platform::test::WaitChild(killed), -1);
    const size_t left = Listing(root, "/lib").size();
    EXPECT_TRUE(Replace(b, "saved"));
    EXPECT_EQ(Listing(root, "/lib").size(), left) << "a save of another name removed the leftover";
    EXPECT_TRUE(Replace(a, "saved"));
    EXPECT_EQ(Listing(root, "/lib").size(), left - 1);
}

// A new file on a volume without hard links (the seam answers the link as
// such a volume does) is whole or absent even when its process is killed
// at any step of the save: the name stays free (never a cut file that every
// later create would find taken), and the next create makes it whole with
// nothing left beside it. Fails when the file is written straight into its
// name (a kill in that write leaves it empty for good).
TEST(FileSave, ANewFileOnAVolumeWithoutLinksIsWholeOrAbsentEvenWhenKilled)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(platform::fs::MakeFolders("/t"));
    const std::string whole(5000, 'w');
    const auto noLinks = [](Step step, const std::string&) { return step == Step::kLink ? Fault{EPERM, 0} : Fault{}; };
    // The steps of a create that runs to its end.
    int steps = 0;
    {
        ScopedFileFaults count([&](Step step, const std::string& path) {
            ++steps;
            return noLinks(step, path);
        });
        ASSERT_EQ(Create("/t/counted.tzr", whole), CFileSave::Created::kCreated);
    }
    EXPECT_EQ(root.ReadFile("/t/counted.tzr"), whole);
    for (int at = 0; at < steps; ++at) {
        const pid_t child = platform::test::ForkChild([&] {
            int call = 0;
            ScopedFileFaults kill([&](Step step, const std::string& path) {
                if (call++ == at)
                    ::raise(SIGKILL);
                return noLinks(step, path);
            });
            Create("/t/new.tzr", whole);
            return 0;
        });
        ASSERT_EQ(platform::test::WaitChild(child), -1) << "step " << at;
        struct ::stat st {};
        EXPECT_NE(platform::fs::lstat("/t/new.tzr", &st), 0) << "a kill at step " << at << " left a file of "
                                                               << st.st_size << " bytes";
        {
            ScopedFileFaults faults(noLinks);
            ASSERT_EQ(Create("/t/new.tzr", whole), CFileSave::Created::kCreated) << "step " << at;
        }
        EXPECT_EQ(root.ReadFile("/t/new.tzr"), whole) << "step " << at;
        EXPECT_EQ(Listing(root, "/t"), (std::vector<std::string>{"counted.tzr", "new.tzr"})) << "step " << at;
        ASSERT_EQ(platform::fs::unlink("/t/new.tzr"), 0);
    }
    // Where the volume has no rename that refuses to replace either: a name
    // that is taken is still never replaced.
    ScopedFileFaults neither([&](Step step, const std::string& path) {
        return step == Step::kRename ? Fault{EINVAL, 0} : noLinks(step, path);
    });
    EXPECT_EQ(Create("/t/counted.tzr", "mine"), CFileSave::Created::kTaken);
    EXPECT_EQ(Create("/t/other.tzr", "mine"), CFileSave::Created::kCreated);
    EXPECT_EQ(root.ReadFile("/t/counted.tzr"), whole);
    EXPECT_EQ(root.ReadFile("/t/other.tzr"), "mine");
}
