#include "plugin/storage/FileSave.h"

#include "framework/io/File.h"
#include "platform/system/ExtendedAttributes.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"
#include "platform/system/VolumeNames.h"
#include "plugin/storage/File.h"
#include "plugin/storage/FileFaults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

namespace {

using filefaults::Step;

constexpr int kMostLinks = 16;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with its links followed to the file they lead to (which need not
// exist); empty when they do not end.
std::string FollowLinks(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < kMostLinks; ++hops) {
        struct ::stat st {};
        if (platform::fs::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(platform::fs::Host(current).c_str(), target, sizeof target - 1);
        if (n <= 0)
            return current;
        const std::string link(target, static_cast<size_t>(n));
        current = link.front() == '/' ? platform::fs::Mac(link) : FolderOf(current) + "/" + link;
    }
    return {};
}

// The temporary files of a save: "<stem>.saving.<pid>.<n>" (a replace)
// and "<stem>.making.<pid>.<n>" (a new file), the stem being the file's
// name where the volume leaves room for the rest (TemporaryStem).
constexpr const char* kTemporaryKinds[] = {".saving.", ".making."};
// What follows the stem at most: a kind, a process id and a number of up to
// 9 digits each.
constexpr size_t kTemporaryTail = 8 + 9 + 1 + 9;
constexpr unsigned kSequences = 1000000000;
// A shortened stem ends in "~" and the 8 hexadecimal digits of the name's
// hash.
constexpr size_t kHashTail = 9;
// Assumed where the volume does not say (a folder not there yet).
constexpr long kDefaultNameLimit = 255;
constexpr long kDefaultPathLimit = 1024;

long VolumeLimit(const std::string& folder, int which, long assumed)
{
    const long limit = platform::fs::pathconf(folder.c_str(), which);
    return limit > 0 ? limit : assumed;
}

// Whether a path fits the volume of its folder (a path is shorter than the
// volume's limit, which counts its terminator).
bool PathFits(const std::string& folder, const std::string& path)
{
    return long(path.size()) < VolumeLimit(folder, _PC_PATH_MAX, kDefaultPathLimit);
}

// The longest name a file made in the folder may have: the volume's longest
// name, and what its longest path leaves beside the folder.
size_t NameRoom(const std::string& folder)
{
    const long name = VolumeLimit(folder, _PC_NAME_MAX, kDefaultNameLimit);
    const long path = VolumeLimit(folder, _PC_PATH_MAX, kDefaultPathLimit) - 1 - long(folder.size()) - 1;
    return size_t(std::max(0L, std::min(name, path)));
}

std::string Hash8(const std::string& text)
{
    uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : text)
        hash = (hash ^ uint8_t(c)) * 16777619u;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", hash);
    return digits;
}

// The beginning of the temporary names of a save of `name` in `folder`: the
// name itself where the rest fits beside it, else as much of it as fits
// (whole characters) with "~" and the whole name's hash, so the stems of
// two long names that begin alike still differ and the next save of the
// name knows its leftovers. Empty where the folder leaves no room for one
// (the path is too near the volume's limit): no save can be made there.
std::string TemporaryStem(const std::string& folder, const std::string& name)
{
    const size_t room = NameRoom(folder);
    if (name.size() + kTemporaryTail <= room)
        return name;
    if (room < kTemporaryTail + kHashTail)
        return {};
    size_t keep = std::min(name.size(), room - kTemporaryTail - kHashTail);
    while (keep > 0 && (uint8_t(name[keep]) & 0xC0) == 0x80) // not inside a character
        --keep;
    return name.substr(0, keep) + "~" + Hash8(name);
}

// A temporary name of this process's that no other save of it takes.
std::string TemporaryName(const std::string& folder, const std::string& stem, const char* kind)
{
    static std::atomic<unsigned> sequence{0};
    return folder + "/" + stem + kind + std::to_string(::getpid()) + "." + std::to_string(sequence++ % kSequences);
}

// Errors of a volume that has no hard links.
bool NoLinks(int error) { return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }
// Errors of a volume that cannot rename without replacing.
bool NoExclusiveRename(int error)
{
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// Whether the file at `path` is a plain file holding exactly the bytes.
bool Holds(const std::string& path, const uint8_t* bytes, size_t size)
{
    struct ::stat st {};
    if (platform::fs::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) != size)
        return false;
    std::vector<uint8_t> image;
    return size == 0 || (CFile::ReadWhole(path.c_str(), image, size) && std::equal(image.begin(), image.end(), bytes));
}

bool Digits(const std::string& text) { return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos; }

// The process that made a temporary file of the stem called `entry`, or
// -1 when the entry is none of them.
pid_t MakerOf(const std::string& entry, const std::string& stem)
{
    if (stem.empty() || entry.compare(0, stem.size(), stem) != 0)
        return -1;
    for (const char* kind : kTemporaryKinds) {
        const size_t length = std::strlen(kind);
        if (entry.compare(stem.size(), length, kind) != 0)
            continue;
        const std::string rest = entry.substr(stem.size() + length);
        const size_t dot = rest.find('.');
        if (dot == std::string::npos || !Digits(rest.substr(0, dot)) || !Digits(rest.substr(dot + 1)))
            return -1;
        return static_cast<pid_t>(std::stol(rest.substr(0, dot)));
    }
    return -1;
}

[[nodiscard]] bool WriteAll(int fd, const uint8_t* bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

CFileSave::CFileSave(const std::string& path, Folder folder)
{
    if (path.empty()) {
        fail(ENOENT);
        return;
    }
    mPath = path;
    mTarget = FollowLinks(path);
    if (mTarget.empty()) {
        fail(ELOOP);
        return;
    }
    mFolder = FolderOf(mTarget);
    mName = NameOf(mTarget);
    if (const filefaults::Fault fault = filefaults::At(Step::kLock, mTarget); fault.error) {
        fail(fault.error);
        return;
    }
    int fd = platform::fs::open(mFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && folder == Folder::kMake && platform::fs::MakeFolders(mFolder))
        fd = platform::fs::open(mFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail(errno);
        return;
    }
    // The file's path and a temporary name beside it fit the volume.
    mStem = TemporaryStem(mFolder, mName);
    if (!PathFits(mFolder, mTarget) || mStem.empty()) {
        fail(ENAMETOOLONG);
        ::close(fd);
        return;
    }
    // Advisory: every save of the plug-in takes it; a process that does not
    // is not held back, and a file it writes is still replaced whole.
    bool waited = false;
    for (int how = LOCK_EX | LOCK_NB; ::flock(fd, how) != 0;) {
        if (errno == EWOULDBLOCK && !waited) {
            waited = true;
            filefaults::At(Step::kWait, mTarget);
            how = LOCK_EX;
        } else if (errno != EINTR) {
            fail(errno);
            ::close(fd);
            return;
        }
    }
    mFolderFd = fd;
}

CFileSave::~CFileSave()
{
    if (mFolderFd >= 0)
        ::close(mFolderFd); // drops the lock
}

std::string CFileSave::errorText() const { return std::strerror(mError); }

bool CFileSave::fail(int error)
{
    mError = error ? error : EIO;
    return false;
}

CFileSave::Current CFileSave::readCurrent(std::vector<uint8_t>& image, size_t maxSize)
{
    image.clear();
    const int fd = platform::fs::open(mTarget.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return Current::kMissing;
        fail(errno);
        return Current::kUnreadable;
    }
    struct ::stat st {};
    bool read = ::fstat(fd, &st) == 0 || !fail(errno);
    if (read && (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > maxSize))
        read = fail(S_ISREG(st.st_mode) ? EFBIG : EISDIR);
    if (read) {
        image.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (read && done < image.size()) {
            const ssize_t n = ::read(fd, image.data() + done, image.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                read = fail(n == 0 ? EIO : errno); // shorter than its size: changing under us
            else
                done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (!read)
        image.clear();
    return read ? Current::kRead : Current::kUnreadable;
}

bool CFileSave::writeNew(const std::string& path, const uint8_t* bytes, size_t size, const struct stat* like)
{
    const int fd = platform::fs::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(errno);
    bool ok = true;
    const filefaults::Fault cut = filefaults::At(Step::kWrite, mTarget);
    if (cut.error) {
        (void)WriteAll(fd, bytes, std::min(cut.written, size)); // the cut write fails with the fault's error
        ok = fail(cut.error);
    } else if (size > 0 && !WriteAll(fd, bytes, size)) {
        ok = fail(errno);
    }
    if (ok && like) {
        // The file it replaces keeps its mode and its extended attributes;
        // its owner and group as far as this process may give them (a group
        // it belongs to, its own user).
        if (::fchmod(fd, like->st_mode & 07777) != 0)
            ok = fail(errno);
        else if (!copyAttributes(fd))
            ok = false;
        else if (::fchown(fd, like->st_uid, like->st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), like->st_gid);
    }
    if (ok) {
        const filefaults::Fault sync = filefaults::At(Step::kSync, mTarget);
        if (sync.error)
            ok = fail(sync.error);
        else if (::fsync(fd) != 0)
            ok = fail(errno);
    }
    // A close that fails may have lost what the flush had not yet made sure.
    if (::close(fd) != 0 && ok)
        ok = fail(errno);
    if (!ok)
        platform::log::LogIfRefused(platform::fs::unlink(path.c_str()), "removing the unfinished file");
    return ok;
}

bool CFileSave::copyAttributes(int fd)
{
    // Read again while a name list or a value changes under the read.
    std::vector<char> names;
    for (int tries = 0;; ++tries) {
        const ssize_t room = platform::fs::listxattr(mTarget.c_str(), nullptr, 0, 0);
        if (room < 0)
            return errno == ENOTSUP || fail(errno); // a volume without attributes has none to keep
        names.resize(static_cast<size_t>(room));
        const ssize_t got = room == 0 ? 0 : platform::fs::listxattr(mTarget.c_str(), names.data(), names.size(), 0);
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE || tries == 3)
            return fail(errno);
    }
    std::vector<uint8_t> value;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        ssize_t got = -1;
        for (int tries = 0; got < 0 && tries < 4; ++tries) {
            const ssize_t room = platform::fs::getxattr(mTarget.c_str(), name, nullptr, 0, 0, 0);
            if (room < 0)
                break;
            value.resize(static_cast<size_t>(room));
            got = platform::fs::getxattr(mTarget.c_str(), name, value.data(), value.size(), 0, 0);
            if (got < 0 && errno != ERANGE)
                break;
        }
        if (got < 0 && errno == ENODATA)
            continue; // removed meanwhile
        if (got >= 0 && platform::fs::fsetxattr(fd, name, value.data(), static_cast<size_t>(got), 0, 0) == 0)
            continue;
        // A user's attribute (its tags, its comment) is kept or nothing is
        // written; one the host keeps for the system (an access list, a
        // security label) as far as this process may give it, as the owner.
        const bool users = std::strncmp(name, "user.", 5) == 0;
        if (users || (errno != EPERM && errno != EACCES && errno != ENOTSUP))
            return fail(errno);
    }
    return true;
}

void CFileSave::removeLeftovers()
{
    // Under the folder's lock no other save of the plug-in writes here: a
    // temporary file of this name is one a killed save left, when the
    // process that made it is not running on this computer (or is this
    // one). On a volume where the lock does not hold across computers
    // another computer's running save may lose its temporary file here: its
    // rename then fails, and that save keeps its change and says so.
    Morvex::IO::File::RemoveLeftovers(
        mFolder, [&](const std::string& entry) { return long(MakerOf(entry, mStem)); }, true);
}

bool CFileSave::writeTemporary(Temporary kind, const uint8_t* bytes, size_t size, const struct stat* like,
                               std::string& temporary)
{
    removeLeftovers();
    for (int tries = 0; tries < 100; ++tries) {
        temporary = TemporaryName(mFolder, mStem, kTemporaryKinds[static_cast<int>(kind)]);
        if (writeNew(temporary, bytes, size, like))
            return true;
        if (mError != EEXIST)
            return false;
    }
    return false;
}

void CFileSave::syncFolder()
{
    // The rename reaches the disk with the folder; a failure here leaves the
    // old content after a power loss at worst, never a cut file.
    ::fsync(mFolderFd);
}

bool CFileSave::replace(const uint8_t* bytes, size_t size)
{
    if (!isLocked())
        return false;
    if (size > 0 && !bytes)
        return fail(EINVAL);
    struct ::stat old {};
    const bool existed = platform::fs::stat(mTarget.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode))
        return fail(EISDIR);
    // A rename replaces a file whatever its own mode says: a file the user
    // made read-only since it was read is refused here, where the save
    // looks at the disk as it is now.
    if (existed && !CFile::isWritable(mTarget.c_str()))
        return fail(EACCES);
    std::string temporary;
    if (!writeTemporary(Temporary::kSaving, bytes, size, existed ? &old : nullptr, temporary))
        return false;
    if (existed && old.st_nlink > 1)
        platform::log::Writef(platform::log::Channel::Console, LOG_NOTICE,
                              "'%s' has %lu names: the one saved gets the new content, the others keep the old\n",
                              mTarget.c_str(), static_cast<unsigned long>(old.st_nlink));
    const filefaults::Fault rename = filefaults::At(Step::kRename, mTarget);
    if (rename.error || platform::fs::rename(temporary.c_str(), mTarget.c_str()) != 0) {
        fail(rename.error ? rename.error : errno);
        platform::log::LogIfRefused(platform::fs::unlink(temporary.c_str()), "removing the temporary file");
        return false;
    }
    syncFolder();
    return true;
}

CFileSave::Created CFileSave::create(const uint8_t* bytes, size_t size)
{
    if (!isLocked())
        return Created::kFailed;
    // A link of that name (even one that leads nowhere) is a file there.
    if (mTarget != mPath || NameTaken(mFolder, mName))
        return Created::kTaken;
    return place(mTarget, bytes, size);
}

CFileSave::Created CFileSave::place(const std::string& path, const uint8_t* bytes, size_t size)
{
    std::string temporary;
    if (!writeTemporary(Temporary::kMaking, bytes, size, nullptr, temporary))
        return Created::kFailed;
    // Linked into place: the link fails where any file of that name is.
    const filefaults::Fault link = filefaults::At(Step::kLink, mTarget);
    int error = link.error;
    if (!error && platform::fs::link(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    // A volume without links: the whole temporary file is renamed into
    // place instead, so a process killed at any point leaves the name free
    // or the file whole (its temporary file goes with the next save).
    if (NoLinks(error))
        error = renameNew(temporary, path);
    platform::fs::unlink(temporary.c_str()); // its other name; gone after a rename
    if (error == EEXIST)
        return Created::kTaken;
    if (error) {
        fail(error);
        return Created::kFailed;
    }
    syncFolder();
    return Created::kCreated;
}

int CFileSave::renameNew(const std::string& temporary, const std::string& path)
{
    const filefaults::Fault rename = filefaults::At(Step::kRename, mTarget);
    int error = rename.error;
    if (!error && platform::fs::renameExclusive(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (!NoExclusiveRename(error))
        return error;
    // Nor a rename that refuses to replace: the name is looked at, then the
    // file renamed into place. Under the folder's lock no save of the
    // product comes in between; another program that makes the name in
    // that moment loses its file to this whole one.
    if (NameTaken(mFolder, NameOf(path)))
        return EEXIST;
    return platform::fs::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
}

std::string CFileSave::keepAside(const std::string& suffix, const uint8_t* bytes, size_t size)
{
    if (!isLocked())
        return {};
    constexpr int kMostAsideNames = 999;
    for (int n = 1; n <= kMostAsideNames; ++n) {
        const std::string name = mName + suffix + (n == 1 ? std::string() : " " + std::to_string(n));
        const std::string aside = mFolder + "/" + name;
        if (NameTaken(mFolder, name)) {
            if (Holds(aside, bytes, size))
                return aside; // kept by an earlier save that went no further
            continue;
        }
        switch (place(aside, bytes, size)) {
        case Created::kCreated:
            return aside;
        case Created::kTaken:
            continue;
        case Created::kFailed:
            return {};
        }
    }
    fail(EEXIST);
    return {};
}

std::string CFileSave::NewScratch(const std::string& path)
{
    const std::string target = FollowLinks(path);
    const std::string stem = target.empty() ? std::string() : TemporaryStem(FolderOf(target), NameOf(target));
    if (stem.empty()) {
        errno = target.empty() ? ELOOP : ENAMETOOLONG;
        return {};
    }
    for (int tries = 0; tries < 100; ++tries) {
        const std::string scratch = TemporaryName(FolderOf(target), stem, kTemporaryKinds[0]);
        const int fd = platform::fs::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return scratch;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool CFileSave::CanReplace(const std::string& path)
{
    const std::string target = FollowLinks(path);
    if (target.empty() || !CFile::isWritable(target.c_str()))
        return false;
    const std::string folder = FolderOf(target);
    struct ::stat file {}, dir {};
    if (!CanMakeFilesIn(folder) || !PathFits(folder, target) || TemporaryStem(folder, NameOf(target)).empty() ||
        platform::fs::stat(target.c_str(), &file) != 0 || platform::fs::stat(folder.c_str(), &dir) != 0)
        return false;
    const uid_t user = ::getuid();
    return !(dir.st_mode & S_ISVTX) || user == 0 || file.st_uid == user || dir.st_uid == user;
}

bool CFileSave::CanMakeFilesIn(const std::string& folder)
{
    // The save's lock opens the folder and reads its entries (the names
    // taken, what killed saves left); its temporary file is made in it.
    return platform::fs::access(folder.c_str(), R_OK | W_OK | X_OK) == 0 &&
           NameRoom(folder) >= kTemporaryTail + kHashTail + 1 && CanLock(folder);
}

bool CFileSave::CanLock(const std::string& folder)
{
    // Only a volume that has no advisory locks answers no: a lock another
    // save holds, or any other failure of the moment, is the save's to meet
    // and tell.
    int error = filefaults::At(Step::kProbe, folder).error;
    if (!error) {
        const int fd = platform::fs::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return true;
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
            error = errno;
        ::close(fd); // lets the probe's own lock go
    }
    return !NoLocks(error);
}

bool CFileSave::NoLocks(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

bool CFileSave::FoldsCase(const std::string& folder)
{
    return platform::fs::pathconf(folder.c_str(), _PC_CASE_SENSITIVE) != 1;
}

bool CFileSave::SameName(const std::string& folder, const std::string& a, const std::string& b)
{
    return a == b || platform::fs::SameVolumeName(a, b, FoldsCase(folder));
}

bool CFileSave::NameTaken(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    struct ::stat st {};
    if (platform::fs::lstat(path.c_str(), &st) == 0)
        return true;
    // The folder's names as its volume compares them.
    const bool foldCase = FoldsCase(folder);
    DIR* dir = platform::fs::opendir(folder.c_str());
    if (!dir)
        return false;
    bool taken = false;
    while (const dirent* entry = ::readdir(dir))
        if (platform::fs::SameVolumeName(entry->d_name, name, foldCase)) {
            taken = true;
            break;
        }
    ::closedir(dir);
    return taken;
}
