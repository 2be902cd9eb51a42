#include "platform/corefoundation/FileReplace.h"

#include "platform/system/FileRoot.h"

#include <cerrno>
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

} // namespace

int Replace(const std::string& macPath, const std::string& bytes, mode_t mode)
{
    const std::string host = fs::Host(macPath);
    std::vector<char> temp(host.begin(), host.end());
    for (char c : std::string(".XXXXXX"))
        temp.push_back(c);
    temp.push_back('\0');
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return errno;
    int error = WriteAll(fd, bytes);
    if (!error && ::fchmod(fd, mode & 07777) != 0)
        error = errno;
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
