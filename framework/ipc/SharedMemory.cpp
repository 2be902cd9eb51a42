#include "framework/ipc/SharedMemory.h"
#include "framework/ipc/IpcNames.h"
#include "framework/ipc/SystemClaim.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace Morvex::Threading::IPC {
namespace {

void LogError(const char* what, const char* path)
{
    platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "SharedMemory: %s %s: %s", what, path,
                          std::strerror(errno));
}

// The segment key from the lock file's identity (device, inode and the time
// the file was made, mixed to 31 bits; never IPC_PRIVATE). The time keeps a
// new lock file that reuses a deleted one's inode off a segment that the
// deleted file's owner may still hold.
key_t KeyOf(const struct stat& st)
{
    const uint64_t identity[4] = {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_ctim.tv_sec),
                                  uint64_t(st.st_ctim.tv_nsec)};
    uint64_t h = HashBytes(identity, sizeof identity);
    key_t key = key_t(h & 0x7FFFFFFF);
    return key == IPC_PRIVATE ? 1 : key;
}

[[nodiscard]] int Attached(int segmentId)
{
    struct shmid_ds ds {};
    return ::shmctl(segmentId, IPC_STAT, &ds) == 0 ? int(ds.shm_nattch) : -1;
}

size_t SegmentSize(int segmentId)
{
    struct shmid_ds ds {};
    return ::shmctl(segmentId, IPC_STAT, &ds) == 0 ? size_t(ds.shm_segsz) : 0;
}

// The key of a lock file is no secret (every user sees the keys of the
// segments there are, and may look at a system-wide lock file): a segment
// at the key is used only when the lock file's user made it, never one
// another user made there first to read or rewrite what is kept in it.
[[nodiscard]] bool MadeBy(int segmentId, uid_t user)
{
    struct shmid_ds ds {};
    return ::shmctl(segmentId, IPC_STAT, &ds) == 0 && ds.shm_perm.cuid == user;
}

} // namespace

// Opens (or creates, exclusively) the lock file without following a symbolic
// link; the file must be a regular file of this user (system-wide names too:
// each user's lock files lie in a folder of that user's own).
//
// Its mode is set on the open file, whatever the umask it was made through:
// a system-wide name's file is read by every other user's program, which
// looks whether a program holds it (SystemClaim.h); one it cannot open counts
// as held. Made 0600 by a program of umask 077 that then died, it refused
// every other user for good. A file of this user's left with another mode
// (by an earlier program) is set right as well.
int SharedMemory::OpenLockFile()
{
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const mode_t mode = mScope == Scope::System ? 0644 : 0600;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = platform::fs::open(mLockFilePath, kFlags);
        if (fd < 0 && errno == ENOENT)
            fd = platform::fs::open(mLockFilePath, kFlags | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno == EEXIST)
            continue; // made by someone else just now: open theirs
        if (fd < 0) {
            LogError("cannot open lock file", mLockFilePath);
            return -1;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                                  "SharedMemory: lock file %s is not a file of this user", mLockFilePath);
            ::close(fd);
            return -1;
        }
        if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
            LogError("cannot set the mode of lock file", mLockFilePath);
            ::close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

SharedMemory::SharedMemory(const char* name, size_t size, Scope scope) : mName(name), mScope(scope)
{
    std::string folder = LockFolder(scope);
    if (folder.empty() || !name || !*name || std::strchr(name, '/')) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "SharedMemory: no lock file for \"%s\"",
                              name ? name : "");
        mNotFirst = true;
        return;
    }
    Char::FixedString<kPathSize> path(folder.c_str()); // cut to the path's size
    path += "/";
    path += name;
    std::memcpy(mLockFilePath, static_cast<const char*>(path), kPathSize);

    // The lock counts only while the file is still the one at the path: the
    // previous owner removes it when it lets go.
    int fd = -1;
    bool locked = false;
    struct stat st {};
    for (int attempt = 0; attempt < 3 && !locked; ++attempt) {
        fd = OpenLockFile();
        if (fd < 0)
            break;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::fstat(fd, &st);
            break;
        }
        struct stat atPath {};
        ::fstat(fd, &st);
        if (platform::fs::lstat(mLockFilePath, &atPath) == 0 && atPath.st_ino == st.st_ino &&
            atPath.st_dev == st.st_dev) {
            locked = true;
        } else {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        mNotFirst = true;
        return;
    }
    // A system-wide name: another user's program may hold its claim in a
    // lock file of that user's; ours goes again then, and the segment is
    // the holder's (SystemClaim.h).
    if (locked && mScope == Scope::System) {
        const OtherHolder other = FindOtherHolder(name);
        if (other.held) {
            platform::log::LogIfRefused(platform::fs::unlink(mLockFilePath), "removing our lock file");
            ::close(fd);
            fd = other.descriptor;
            locked = false;
            if (fd < 0 || ::fstat(fd, &st) != 0) {
                if (fd >= 0)
                    ::close(fd);
                mNotFirst = true;
                return;
            }
        }
    }
    // Who is the first instance: the lock alone decides.
    //
    //   lock file       | lock held by a live process | segment          | result
    //   missing / left  | no                          | missing          | created, first, attached
    //   left over       | no                          | exists           | taken over (contents kept), first,
    //                   |                             |                  | whoever else is attached
    //   exists          | yes                         | exists / missing | attached when there, not first
    //
    // Others attached without the lock are processes that were refused (they
    // never write) or have not let go yet: a claim whose holder is gone is
    // taken over all the same, or a refused program still running would
    // keep every later one out (SharedMemory.ADeadOwnersClaimIsTakenWhileARefusedProcessStillRuns).
    key_t key = KeyOf(st);
    if (locked) {
        mLockFileDescriptor = fd;
        mSegmentId = ::shmget(key, size, 0644);
        if (mSegmentId < 0 && errno == ENOENT)
            mSegmentId = ::shmget(key, size, IPC_CREAT | IPC_EXCL | 0644);
        else if (mSegmentId < 0)
            LogError("no segment for", mLockFilePath);
    } else {
        ::close(fd);
        mNotFirst = true;
        mSegmentId = ::shmget(key, size, 0644);
    }
    if (mSegmentId >= 0 && !MadeBy(mSegmentId, st.st_uid)) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "SharedMemory: the segment of %s was made by another user; not used", mLockFilePath);
        mSegmentId = -1;
    }
    if (mSegmentId >= 0) {
        void* memory = ::shmat(mSegmentId, nullptr, 0);
        if (memory != reinterpret_cast<void*>(-1)) {
            mMemory = memory;
            mSize = SegmentSize(mSegmentId);
        } else {
            LogError("cannot attach segment of", mLockFilePath);
        }
    }
}

int SharedMemory::Attachments() const { return mMemory ? Attached(mSegmentId) : -1; }

SharedMemory::~SharedMemory()
{
    if (mLockFileDescriptor >= 0) {
        // Removed while still locked, so nobody locks a file on its way out.
        platform::log::LogIfRefused(platform::fs::unlink(mLockFilePath), "removing the lock file");
        ::close(mLockFileDescriptor);
        mLockFileDescriptor = -1;
    }
    if (mMemory)
        ::shmdt(mMemory);
    // The last one out removes the segment.
    if (mSegmentId >= 0 && Attached(mSegmentId) == 0)
        ::shmctl(mSegmentId, IPC_RMID, nullptr);
    mMemory = nullptr;
    mSize = 0;
    mSegmentId = -1;
}

} // namespace Morvex::Threading::IPC
