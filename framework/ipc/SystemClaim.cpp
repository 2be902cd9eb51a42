#include "framework/ipc/SystemClaim.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace Morvex::Threading::IPC {
namespace {

constexpr char kSharedPrefix[] = "Morvex-IPC-shared-";
constexpr mode_t kSharedFolderMode = 0755;

__attribute__((format(printf, 1, 2))) void LogError(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    platform::log::Writev(platform::log::Channel::Debug, LOG_ERR, format, arguments);
    va_end(arguments);
}

// The temporary folder holds the users' folders: its owner may remove any of
// them, so it must be root's or this user's, and sticky when others may
// write to it (else anyone could rename another user's folder away).
bool TrustedTemporaryFolder(const std::string& folder)
{
    struct stat st {};
    if (platform::fs::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        LogError("IPC: no temporary folder %s; no lock files there", folder.c_str());
        return false;
    }
    const bool owner = st.st_uid == 0 || st.st_uid == ::geteuid();
    const bool othersWrite = (st.st_mode & 022) != 0;
    if (!owner || (othersWrite && (st.st_mode & S_ISVTX) == 0)) {
        LogError("IPC: %s may be changed by another user (not sticky, or not root's or this user's); no lock files "
                 "there",
                 folder.c_str());
        return false;
    }
    return true;
}

// The user a folder of system-wide lock files is named for: the prefix and
// decimal digits only.
[[nodiscard]] bool UserOfSharedFolder(const char* name, uid_t& user)
{
    const size_t prefix = sizeof kSharedPrefix - 1;
    if (std::strncmp(name, kSharedPrefix, prefix) != 0)
        return false;
    const char* digits = name + prefix;
    const size_t length = std::strlen(digits);
    if (length == 0 || length > 10 || std::strspn(digits, "0123456789") != length)
        return false;
    const unsigned long long value = std::strtoull(digits, nullptr, 10);
    user = uid_t(value);
    return value == user;
}

} // namespace

std::string SharedLockFolder()
{
    const std::string temporary = platform::fs::TemporaryFolder();
    if (!TrustedTemporaryFolder(temporary))
        return {};
    const std::string folder = temporary + "/" + kSharedPrefix + std::to_string(::geteuid());
    if (platform::fs::mkdir(folder.c_str(), kSharedFolderMode) != 0 && errno != EEXIST) {
        LogError("IPC: cannot create %s: %s", folder.c_str(), std::strerror(errno));
        return {};
    }
    struct stat st {};
    if (platform::fs::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        LogError("IPC: %s is not a folder of this user; no lock files there", folder.c_str());
        return {};
    }
    // Made through the umask, or changed since: others may look, only its
    // user may change anything in it.
    if ((st.st_mode & 07777) != kSharedFolderMode && platform::fs::chmod(folder.c_str(), kSharedFolderMode) != 0) {
        LogError("IPC: cannot make %s mode 0755: %s; no lock files there", folder.c_str(), std::strerror(errno));
        return {};
    }
    return folder;
}

OtherHolder FindOtherHolder(const char* name)
{
    OtherHolder found;
    const std::string temporary = platform::fs::TemporaryFolder();
    DIR* listing = platform::fs::opendir(temporary.c_str());
    if (!listing) {
        LogError("IPC: cannot look into %s (%s): \"%s\" counted as held", temporary.c_str(), std::strerror(errno),
                 name);
        found.held = true;
        return found;
    }
    const uid_t self = ::geteuid();
    while (const dirent* entry = ::readdir(listing)) {
        uid_t user = 0;
        if (!UserOfSharedFolder(entry->d_name, user) || user == self)
            continue;
        const std::string folder = temporary + "/" + entry->d_name;
        struct stat st {};
        if (platform::fs::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user)
            continue; // not that user's folder: no claim of theirs lies there
        const std::string file = folder + "/" + name;
        const int fd = platform::fs::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && (errno == ENOENT || errno == ELOOP))
            continue; // no lock file of theirs (a link is none of ours)
        if (fd < 0) {
            LogError("IPC: cannot look at %s (%s): counted as held", file.c_str(), std::strerror(errno));
            found.held = true;
            break;
        }
        struct stat fileStat {};
        if (::fstat(fd, &fileStat) != 0 || !S_ISREG(fileStat.st_mode)) {
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
            found.held = true;
            found.descriptor = fd;
            break;
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    ::closedir(listing);
    return found;
}

} // namespace Morvex::Threading::IPC
