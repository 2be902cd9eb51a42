#include "platform/security/TrustedRoot.h"
#include "platform/system/FileRoot.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::security {
namespace {

// Why a folder of the way may not be trusted; empty when it may.
std::string Problem(const struct stat& st, const RootOwners& owners, bool isRoot)
{
    if (st.st_uid != owners.administrator && st.st_uid != owners.authorizer)
        return "is owned by another user";
    const bool groupWrites = (st.st_mode & S_IWGRP) != 0 && st.st_gid != owners.administrators;
    const bool othersWrite = (st.st_mode & S_IWOTH) != 0;
    if (!groupWrites && !othersWrite)
        return {};
    if (!isRoot && (st.st_mode & S_ISVTX) != 0)
        return {};
    return othersWrite ? "may be changed by any user" : "may be changed by its group";
}

} // namespace

bool TrustedFileRoot(const std::string& root, const RootOwners& owners, std::string& resolved, std::string& problem)
{
    char real[PATH_MAX];
    if (!::realpath(root.c_str(), real)) {
        problem = "the file root " + root + " cannot be resolved: " + std::strerror(errno);
        return false;
    }
    resolved = real;
    int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string way = "/";
    if (folder < 0) {
        problem = std::string("the folder / cannot be looked at: ") + std::strerror(errno);
        return false;
    }
    const std::vector<std::string> names = platform::fs::Components(resolved);
    for (size_t i = 0;; ++i) {
        struct stat st {};
        if (::fstat(folder, &st) != 0) {
            problem = "the folder " + way + " cannot be looked at: " + std::strerror(errno);
            break;
        }
        if (const std::string why = Problem(st, owners, i == names.size()); !why.empty()) {
            problem = "the folder " + way + " " + why;
            break;
        }
        if (i == names.size()) {
            ::close(folder);
            return true;
        }
        const int next = ::openat(folder, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(folder);
        folder = next;
        way += (way.size() > 1 ? "/" : "") + names[i];
        if (folder < 0) {
            problem = "the folder " + way + " cannot be looked at: " + std::strerror(error);
            break;
        }
    }
    if (folder >= 0)
        ::close(folder);
    return false;
}

} // namespace platform::security
