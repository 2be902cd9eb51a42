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

// A name from the removed tree as the log shows it: control characters as
// "\xNN" (ShownPath), so a name holding a line end cannot write a line of
// its own into the administrator's log.
[[nodiscard]] bool Failed(const char* what, const std::string& path)
{
    const int error = errno;
    Report("Could not %s '%s': %s", what, ShownPath(path).c_str(), std::strerror(error));
    return false;
}

// The names in a folder, read through a descriptor of its own; false (errno
// set) when it cannot be read.
[[nodiscard]] bool Entries(const CFolder& folder, std::vector<std::string>& names)
{
    const int copy = ::dup(folder.Descriptor());
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        const int error = errno;
        if (copy >= 0)
            ::close(copy);
        errno = error;
        return false;
    }
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    return true;
}

// Removes what a folder's opening (that just failed, errno set) found not to
// be a folder (any more): a file or a link, by its name. Nothing there is
// done. Null, or the step that failed (errno set).
[[nodiscard]] const char* RemoveNonFolder(const CFolder& parent, const std::string& name)
{
    if (errno == ENOENT)
        return nullptr;
    if (errno != ENOTDIR && errno != ELOOP)
        return "open";
    if (::unlinkat(parent.Descriptor(), name.c_str(), 0) == 0 || errno == ENOENT)
        return nullptr;
    return "remove";
}

// The removal of one folder with everything in it, walked depth first
// without recursion: the walk holds the descriptor of the folder it is in
// and of the folder that holds the removed one, and for each folder on the
// way down only its name, its identity and the names of its subfolders
// still to walk. So a tree of any depth costs memory in proportion to its
// depth (not its square: no path is kept per folder) and two descriptors
// (not one per folder: the host's limit would end the walk). Going up is
// by "..", which must lead to the very folder the walk came from (its
// identity): a folder moved elsewhere meanwhile ends the walk there, with
// nothing removed outside the tree. Links and files are removed by their
// names, never followed; each folder is removed by its name in the folder
// the walk came from, once emptied.
class TreeRemoval {
public:
    TreeRemoval(const CFolder& holder, std::string path) : mHolder(holder), mPath(std::move(path)) {}

    // Removes the folder `name` (already opened as `folder`) of the holder.
    [[nodiscard]] bool Remove(const std::string& name, CFolder folder)
    {
        Enter(name, std::move(folder));
        while (!mLevels.empty()) {
            Level& level = mLevels.back();
            if (level.subfolders.empty()) {
                if (!Leave())
                    return false;
                continue;
            }
            const std::string sub = std::move(level.subfolders.back());
            level.subfolders.pop_back();
            CFolder next = OpenFolderIn(mHere, sub);
            if (next.IsOpen())
                Enter(sub, std::move(next));
            else
                NonFolder(sub);
        }
        return mRemoved;
    }

private:
    struct Level {
        std::string name; // in the folder above
        dev_t device;
        ino_t inode;
        std::vector<std::string> subfolders; // still to walk
    };

    // An entry of the folder the walk is in that did not open as a folder
    // (errno set): removed by its name. Its path is made only for the log.
    void NonFolder(const std::string& name)
    {
        if (const char* failed = RemoveNonFolder(mHere, name))
            mRemoved = Failed(failed, PathOf(name));
    }

    // The path of an entry of the folder the walk is in, for the log (made
    // only when a line is written: it costs the depth).
    std::string PathOf(const std::string& name = "") const
    {
        std::string path = mPath;
        for (size_t i = 1; i < mLevels.size(); ++i)
            path += "/" + mLevels[i].name;
        return name.empty() ? path : path + "/" + name;
    }

    // Goes into `folder`: its files and links are removed at once, its
    // subfolders noted to walk.
    void Enter(const std::string& name, CFolder folder)
    {
        struct stat st;
        if (::fstat(folder.Descriptor(), &st) != 0) {
            mRemoved = Failed("open", mLevels.empty() ? mPath : PathOf(name));
            return;
        }
        mLevels.push_back({name, st.st_dev, st.st_ino, {}});
        mHere = std::move(folder);
        if (RemovalSeamIsSet())
            ReachRemovalPoint(RemovalPoint::FolderOpened, PathOf());
        std::vector<std::string> names;
        if (!Entries(mHere, names))
            mRemoved = Failed("read", PathOf());
        Level& level = mLevels.back();
        for (const std::string& entry : names) {
            CFolder sub = OpenFolderIn(mHere, entry);
            if (sub.IsOpen())
                level.subfolders.push_back(entry);
            else
                NonFolder(entry);
        }
    }

    // Leaves the emptied folder the walk is in for the one above, and
    // removes it there by its name.
    [[nodiscard]] bool Leave()
    {
        const Level left = std::move(mLevels.back());
        mLevels.pop_back();
        const auto path = [&] { return mLevels.empty() ? mPath : PathOf(left.name); };
        CFolder above;
        const CFolder* parent = &mHolder;
        if (!mLevels.empty()) {
            above = OpenFolderIn(mHere, "..");
            struct stat st;
            if (!above.IsOpen() || ::fstat(above.Descriptor(), &st) != 0 || st.st_dev != mLevels.back().device ||
                st.st_ino != mLevels.back().inode) {
                Report("Could not remove '%s': it was moved away during its removal", ShownPath(path()).c_str());
                return false;
            }
            parent = &above;
        }
        mHere = CFolder();
        // Removed by its name in the folder that was walked to: should the
        // name lead elsewhere by now, the folder emptied is the one that was
        // checked and this fails.
        if (::unlinkat(parent->Descriptor(), left.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            mRemoved = Failed("remove", path());
        if (!mLevels.empty())
            mHere = std::move(above);
        return true;
    }

    const CFolder& mHolder;
    const std::string mPath;
    std::vector<Level> mLevels;
    CFolder mHere;
    bool mRemoved = true;
};

// Removes the entry `name` of `parent`, whose path is `path`: a folder with
// everything in it, anything else (a link included) by its name alone.
[[nodiscard]] bool RemoveEntry(const CFolder& parent, const std::string& name, const std::string& path)
{
    CFolder folder = OpenFolderIn(parent, name);
    if (!folder.IsOpen()) {
        const char* failed = RemoveNonFolder(parent, name);
        return !failed || Failed(failed, path);
    }
    return TreeRemoval(parent, path).Remove(name, std::move(folder));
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
        Report("Nothing removed at '%s': %s", ShownPath(path).c_str(), WayEndReason(end));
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
