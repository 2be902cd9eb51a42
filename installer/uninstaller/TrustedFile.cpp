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

// Why the open file or folder is not trusted, or null (TrustRule.h: its
// owner, and who else may write it, access-control entries included).
const char* Untrusted(int descriptor, const TrustedOwners& owners, struct stat& st)
{
    if (::fstat(descriptor, &st) != 0)
        return "cannot be looked at";
    return platform::security::WhyNotTrusted(descriptor, st, owners);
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
        const char* why = Untrusted(folder.Descriptor(), owners, st);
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
    else if ((why = Untrusted(descriptor, owners, st)))
        problem = std::string("it ") + why;
    if (!problem.empty()) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}
