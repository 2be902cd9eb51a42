#include "installer/uninstaller/PathRemoval.h"
#include "installer/uninstaller/RemovalPath.h"
#include "installer/uninstaller/RemovalSeam.h"
#include "installer/uninstaller/RemovalWay.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"
#include "platform/system/LogFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// The removal's lines go to the system log at warning priority, as the
// uninstaller's do.
__attribute__((format(printf, 1, 2))) void Report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    platform::log::Writev(platform::log::Channel::System, LOG_WARNING, format, args);
    va_end(args);
}

[[nodiscard]] bool Failed(const char* what, const std::string& path)
{
    Report("Could not %s '%s': %s", what, path.c_str(), std::strerror(errno));
    return false;
}

// The names in a folder, read through a descriptor of its own.
[[nodiscard]] bool Entries(const CFolder& folder, const std::string& path, std::vector<std::string>& names)
{
    const int copy = ::dup(folder.Descriptor());
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return Failed("read", path);
    }
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    return true;
}

// Removes the entry `name` of `parent`, whose path is `path`: a folder with
// everything in it, anything else (a link included) by its name alone.
[[nodiscard]] bool RemoveEntry(const CFolder& parent, const std::string& name, const std::string& path)
{
    CFolder folder = OpenFolderIn(parent, name);
    if (!folder.IsOpen()) {
        if (errno == ENOENT)
            return true;
        if (errno != ENOTDIR && errno != ELOOP)
            return Failed("open", path);
        if (::unlinkat(parent.Descriptor(), name.c_str(), 0) == 0 || errno == ENOENT)
            return true;
        return Failed("remove", path);
    }
    ReachRemovalPoint(RemovalPoint::FolderOpened, path);
    std::vector<std::string> names;
    bool removed = Entries(folder, path, names);
    for (const std::string& entry : names)
        removed = RemoveEntry(folder, entry, path + "/" + entry) && removed;
    // Removed by its name in the folder that was walked to: should the name
    // lead elsewhere by now, the folder emptied is the one that was checked
    // and this fails.
    if (::unlinkat(parent.Descriptor(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return Failed("remove", path);
    return removed;
}

} // namespace

int RemoveCheckedPath(const std::string& path)
{
    std::vector<std::string> names;
    if (!PathComponents(path, names) || names.empty())
        return 1;
    CFolder last;
    const WayEnd end = OpenWay(names, last, [](const std::string& folder, const CFolder&) {
        ReachRemovalPoint(RemovalPoint::FolderOpened, folder);
    });
    if (end != WayEnd::Open) {
        Report("Nothing removed at '%s': %s", path.c_str(), WayEndReason(end));
        return end == WayEnd::NotThere ? 0 : 1;
    }
    return RemoveEntry(last, names.back(), path) ? 0 : 1;
}

int RunRemovalTool(int argc, char* argv[])
{
    // It runs as the administrator: its log goes where the administrator
    // chose, never through a name or a link its caller put there.
    platform::log::LogIfFailed(platform::fs::MakeFolders(std::string(kRemovalToolLog).substr(0, std::string(kRemovalToolLog).rfind('/'))), "MakeFolders");
    platform::log::SetPrivilegedFile(platform::fs::Host(kRemovalToolLog));
    if (argc != 2 || argv[1][0] != '/') {
        Report("TalvoRemovalTool: one absolute path expected");
        return 1;
    }
    return RemoveCheckedPath(argv[1]);
}
