#include "installer/uninstaller/RemovalWay.h"
#include "platform/system/FileRoot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder is opened to be read (a walk lists its entries) and never
// through a link; O_NONBLOCK keeps a special file from holding the walk up.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

} // namespace

CFolder::~CFolder()
{
    if (mDescriptor >= 0)
        ::close(mDescriptor);
}

CFolder& CFolder::operator=(CFolder&& other) noexcept
{
    if (this != &other) {
        if (mDescriptor >= 0)
            ::close(mDescriptor);
        mDescriptor = other.mDescriptor;
        other.mDescriptor = -1;
    }
    return *this;
}

CFolder OpenFolderIn(const CFolder& parent, const std::string& name)
{
    return CFolder(::openat(parent.Descriptor(), name.c_str(), kFolderFlags));
}

WayEnd OpenWay(const std::vector<std::string>& names, CFolder& last, const FolderOpened& opened)
{
    // The root itself is where this system's paths begin, taken as it is.
    CFolder folder(platform::fs::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen())
        return WayEnd::Closed;
    std::string path;
    if (opened)
        opened("/", folder);
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        CFolder next = OpenFolderIn(folder, names[i]);
        if (!next.IsOpen()) {
            const int error = errno;
            struct stat st;
            // Some systems report a link opened as a folder without
            // following it as "not a folder": the entry itself tells.
            if (::fstatat(folder.Descriptor(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return WayEnd::Link;
            return error == ENOENT || error == ENOTDIR ? WayEnd::NotThere : WayEnd::Closed;
        }
        folder = std::move(next);
        path += "/" + names[i];
        if (opened)
            opened(path, folder);
    }
    last = std::move(folder);
    return WayEnd::Open;
}

const char* WayEndReason(WayEnd end)
{
    switch (end) {
    case WayEnd::Open:
        break;
    case WayEnd::NotThere:
        return "a folder on the way is not there";
    case WayEnd::Link:
        return "a folder on the way is a symbolic link";
    case WayEnd::Closed:
        return "a folder on the way cannot be looked into";
    }
    return "";
}
