/*
 * Reads whole files, replaces them by way of a temporary file, and moves them aside under a free
 * name. Replace and SetAside first follow links through Target, so they act on the file at the
 * end. The fs calls take macOS paths, while the raw system calls that take a path need the host
 * path from fs::Host.
 */
#include "platform/corefoundation/FileReplace.h"

#include "platform/system/FileRoot.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace platform::cf::file {
namespace {

[[nodiscard]] int WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so each turn goes on from what is done.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += size_t(n);
    }
    return 0;
}

// The path with its links followed to the file they lead to (at most 16
// of them; the path reached then when they go on).
std::string Target(const std::string& macPath)
{
    std::string current = macPath;
    for (int hops = 0; hops < 16; ++hops) {
        struct stat st {};
        // A missing path also ends the walk, so a link to a file not made yet yields that file's
        // path.
        if (fs::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(fs::Host(current).c_str(), link, sizeof link - 1);
        if (n <= 0)
            break;
        const std::string to(link, size_t(n));
        // An absolute link text is a host path and is turned back into a macOS one; a relative one
        // replaces the last component, so "/a/b" linking to "c/d" gives "/a/c/d".
        current = to.front() == '/' ? fs::Mac(to) : current.substr(0, current.find_last_of('/') + 1) + to;
    }
    return current;
}

} // namespace

std::string SetAside(const std::string& macPath, const std::string& suffix)
{
    const std::string target = Target(macPath);
    constexpr int kMostNames = 999;
    for (int n = 1; n <= kMostNames; ++n) {
        const std::string aside = target + suffix + (n == 1 ? std::string() : " " + std::to_string(n));
        if (fs::renameExclusive(target.c_str(), aside.c_str()) == 0)
            return aside;
        if (errno == EEXIST)
            continue;
        // A volume that cannot rename without replacing: a name that
        // names nothing now.
        struct stat st {};
        if ((errno == EINVAL || errno == ENOTSUP) && fs::lstat(aside.c_str(), &st) != 0 &&
            fs::rename(target.c_str(), aside.c_str()) == 0)
            return aside;
        return {};
    }
    return {};
}

int Replace(const std::string& macPath, const std::string& bytes, mode_t mode)
{
    const std::string host = fs::Host(Target(macPath));
    std::vector<char> temp(host.begin(), host.end());
    for (char c : std::string(".XXXXXX"))
        temp.push_back(c);
    temp.push_back('\0');
    // mkstemp fills in the X's in place, hence the writable, terminated buffer.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return errno;
    int error = WriteAll(fd, bytes);
    // mkstemp creates the file as 0600, so the mode is set before the rename puts it in the
    // target's place.
    if (!error && ::fchmod(fd, mode & 07777) != 0)
        error = errno;
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temp.data(), host.c_str()) != 0)
        error = errno;
    if (error)
        ::unlink(temp.data());
    return error;
}

int Read(const std::string& macPath, std::string& bytes, struct stat* identity)
{
    bytes.clear();
    const int fd = fs::open(macPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    // Taken from the open descriptor, the status describes the very file the bytes come from, even
    // if another is renamed over the path meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EISDIR;
    char buffer[16384];
    while (!error) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
        } else if (n == 0)
            break;
        else
            bytes.append(buffer, size_t(n));
    }
    ::close(fd);
    if (!error && identity)
        *identity = st;
    return error;
}

} // namespace platform::cf::file
