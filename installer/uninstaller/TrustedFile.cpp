#include "installer/uninstaller/TrustedFile.h"
#include "installer/uninstaller/RemovalPath.h"
#include "installer/uninstaller/RemovalWay.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Why a file or folder of this status is not trusted, or null.
const char* Untrusted(const struct stat& st, const TrustedOwners& owners)
{
    if (st.st_uid != owners.administrator && st.st_uid != owners.authorizer)
        return "is owned by another user";
    if (st.st_mode & S_IWOTH)
        return "may be changed by any user";
    if ((st.st_mode & S_IWGRP) && st.st_gid != owners.administrators)
        return "may be changed by its group";
    return nullptr;
}

} // namespace

int OpenTrustedFile(const std::string& macPath, const TrustedOwners& owners, std::string& problem, bool* missing)
{
    problem.clear();
    if (missing)
        *missing = false;
    std::vector<std::string> names;
    if (macPath.empty() || macPath[0] != '/' || !PathComponents(macPath, names) || names.empty()) {
        problem = "not an absolute path";
        return -1;
    }
    std::string untrusted;
    CFolder last;
    const WayEnd end = OpenWay(names, last, [&](const std::string& path, const CFolder& folder) {
        struct stat st;
        const char* why = ::fstat(folder.Descriptor(), &st) == 0 ? Untrusted(st, owners) : "cannot be looked at";
        if (why && untrusted.empty())
            untrusted = "the folder " + path + " " + why;
    });
    if (!untrusted.empty()) {
        problem = untrusted;
        return -1;
    }
    if (end != WayEnd::Open && end != WayEnd::NotThere) {
        problem = WayEndReason(end);
        return -1;
    }
    int descriptor = -1;
    int error = ENOENT; // a folder on the way is not there
    if (end == WayEnd::Open) {
        descriptor = ::openat(last.Descriptor(), names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        error = errno;
    }
    if (descriptor < 0) {
        problem = error == ELOOP ? "it is a symbolic link" : std::strerror(error);
        // Where it ends, the way is trusted: only the trusted may put
        // anything there.
        if (missing)
            *missing = error == ENOENT || error == ENOTDIR;
        return -1;
    }
    struct stat st;
    const char* why = nullptr;
    if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode))
        problem = "it is not a plain file";
    else if ((why = Untrusted(st, owners)))
        problem = std::string("it ") + why;
    if (!problem.empty()) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}
