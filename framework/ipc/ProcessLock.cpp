#include "framework/ipc/ProcessLock.h"
#include "framework/ipc/IpcNames.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace Morvex::Threading::IPC {

ProcessLock::ProcessLock(const char* name)
{
    const std::string folder = LockFolder(Scope::User);
    if (folder.empty() || !name || !*name || std::strchr(name, '/')) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "ProcessLock: no lock file for \"%s\"",
                              name ? name : "");
        return;
    }
    mPath = folder + "/" + name;
}

ProcessLock::~ProcessLock() { Release(); }

bool ProcessLock::Acquire()
{
    if (mDescriptor >= 0)
        return true;
    if (mPath.empty())
        return false;
    for (;;) {
        // Never through a link at the name; a plain file of this user only.
        const int fd = platform::fs::open(mPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat held {};
        if (fd < 0 || ::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) {
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "ProcessLock: cannot use %s: %s",
                                  mPath.c_str(), fd < 0 ? std::strerror(errno) : "not a file of this user");
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        int r;
        do {
            r = ::flock(fd, LOCK_EX);
        } while (r != 0 && errno == EINTR);
        // The lock counts only on the file still at the path: the holder
        // before removed the one this wait got.
        struct stat atPath {};
        if (r == 0 && platform::fs::lstat(mPath.c_str(), &atPath) == 0 && atPath.st_ino == held.st_ino &&
            atPath.st_dev == held.st_dev) {
            mDescriptor = fd;
            return true;
        }
        ::close(fd);
        if (r != 0) {
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "ProcessLock: cannot lock %s: %s",
                                  mPath.c_str(), std::strerror(errno));
            return false;
        }
    }
}

void ProcessLock::Release()
{
    if (mDescriptor < 0)
        return;
    // Removed while still held, so nobody takes the lock of a file on its way out.
    platform::log::LogIfRefused(platform::fs::unlink(mPath.c_str()), "removing a process lock's file");
    ::close(mDescriptor);
    mDescriptor = -1;
}

bool ProcessLock::IsHeldAt(const char* path)
{
    const int fd = platform::fs::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false; // removed: its holder let go
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // lets go of the look's shared lock too
    return held;
}

} // namespace Morvex::Threading::IPC
