#include "installer/uninstaller/RemovalPath.h"
#include "installer/uninstaller/RemovalList.h"
#include "installer/uninstaller/RemovalWay.h"
#include "platform/system/FileRoot.h"
#include "platform/system/VolumeNames.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr char kHoldsTheHome[] = "the home folder or a folder holding it";
constexpr char kTopLevel[] = "the root or a top-level folder";

// Whether `ancestor` names the path `names` names or a folder that holds
// it, names compared as the volumes on the way of `names` compare them:
// each name by the volume of the folder that holds it (a mount point's own
// name by the volume it is mounted on), as VolumeNames.h does. Where a
// volume cannot say how it compares names, it is taken to ignore their case
// (the platform's default): more paths hold it, so the home folder check
// refuses more, never less.
bool Holds(const std::vector<std::string>& ancestor, const std::vector<std::string>& names)
{
    if (ancestor.size() > names.size())
        return false;
    std::string folder;
    for (size_t i = 0; i < ancestor.size(); ++i) {
        const bool caseSensitive =
            platform::fs::pathconf(folder.empty() ? "/" : folder.c_str(), _PC_CASE_SENSITIVE) == 1;
        if (!platform::fs::SameVolumeName(ancestor[i], names[i], !caseSensitive))
            return false;
        folder += "/" + names[i];
    }
    return true;
}

// Folders known by identity (device and inode), whatever way leads to them.
using Identities = std::set<std::pair<dev_t, ino_t>>;

// The home folder as the check knows it: its path from HOME and the
// identities of it and of every folder that holds it.
struct Home {
    std::vector<std::string> names;
    Identities identities;
};

// Adds the identities of `folder` and of each folder above it, to the file
// root `root`: each found from `folder` through "..", "../..", ... (".."
// leaves a volume for the folder it is mounted on), which asks only to
// pass through them, as reaching HOME does. The names on HOME's path do not
// tell them all: a folder reached through a link, or the data volume's
// folder that the platform joins to "/Users", lies below folders of other
// names. Above the file root lies nothing a line can name. Null, or why
// not all were found.
[[nodiscard]] const char* AddFoldersUp(const CFolder& folder, const struct stat& root, Identities& identities,
                         const char* closedWay)
{
    const auto same = [](const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    };
    struct stat st;
    if (::fstat(folder.Descriptor(), &st) != 0)
        return closedWay;
    for (std::string up = "..";; up += "/..") {
        identities.emplace(st.st_dev, st.st_ino);
        if (same(st, root))
            return nullptr;
        struct stat above;
        if (up.size() >= PATH_MAX || ::fstatat(folder.Descriptor(), up.c_str(), &above, 0) != 0)
            return closedWay;
        // The host's own root is its own "..": a home folder outside the
        // file root has all of the file root's folders found then.
        if (same(above, st))
            return nullptr;
        st = above;
    }
}

// Null when the home folder is known, else why the check cannot judge a
// line against it.
[[nodiscard]] const char* KnownHome(Home& home)
{
    const char* path = std::getenv("HOME");
    if (!path || *path != '/' || !PathComponents(path, home.names) || home.names.empty())
        return "the home folder is not known (HOME unset, relative or with \"..\")";
    struct stat root;
    if (platform::fs::stat("/", &root) != 0)
        return "the file root cannot be looked at";
    // Each folder of HOME's path that is there, reached as the system
    // reaches HOME (links followed), then the folders above the deepest:
    // what is not there, or a file, holds nothing.
    std::string folder, deepest = "/";
    for (const std::string& name : home.names) {
        folder += "/" + name;
        struct stat st;
        if (platform::fs::stat(folder.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return "the home folder cannot be looked at";
            break;
        }
        if (!S_ISDIR(st.st_mode))
            break;
        home.identities.emplace(st.st_dev, st.st_ino);
        deepest = folder;
    }
    const CFolder from(platform::fs::open(deepest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!from.IsOpen())
        return "the home folder cannot be looked at";
    return AddFoldersUp(from, root, home.identities, "the home folder's way cannot be looked at");
}

// The root's and the top-level folders' identities, and those of every
// folder above a top-level folder: a top-level entry that is a link leads
// to a folder elsewhere (the platform's data volume shows "/Library",
// "/Applications", "/private" and the others again at
// "/System/Volumes/Data/<name>"), and the folders above where it leads hold
// it. A second mount of a top-level folder is that very folder. Null, or
// why they are not all known: a top-level entry the check cannot look at
// may be any of them. A link that leads nowhere is no folder.
[[nodiscard]] const char* KnownTopLevel(Identities& identities)
{
    static constexpr char kClosed[] = "the top-level folders cannot be looked at";
    const CFolder root(platform::fs::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat rootStat;
    if (!root.IsOpen() || ::fstat(root.Descriptor(), &rootStat) != 0)
        return kClosed;
    identities.emplace(rootStat.st_dev, rootStat.st_ino);
    const int copy = ::dup(root.Descriptor());
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return kClosed;
    }
    std::vector<std::string> links;
    const char* unknown = nullptr;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (::fstatat(root.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            unknown = kClosed;
            break;
        }
        if (S_ISDIR(st.st_mode))
            identities.emplace(st.st_dev, st.st_ino);
        else if (S_ISLNK(st.st_mode))
            links.push_back(name);
    }
    ::closedir(dir);
    if (unknown)
        return unknown;
    for (const std::string& name : links) {
        struct stat st;
        if (::fstatat(root.Descriptor(), name.c_str(), &st, 0) != 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                continue;
            return kClosed;
        }
        if (!S_ISDIR(st.st_mode))
            continue;
        const CFolder target(::openat(root.Descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!target.IsOpen())
            return kClosed;
        if (const char* why = AddFoldersUp(target, rootStat, identities, kClosed))
            return why;
    }
    return nullptr;
}

// Whether the line ends in "/" or "/.", naming a folder: a plain `rm` of it
// removes nothing else.
bool NamesAFolder(const std::string& line)
{
    return line.back() == '/' || (line.size() > 1 && line.compare(line.size() - 2, 2, "/.") == 0);
}

// A NUL would end the path handed on before the end of what was checked;
// no listed path holds another control character either.
bool HoldsAControlCharacter(const std::string& line)
{
    for (unsigned char c : line)
        if (IsControlCharacter(c))
            return true;
    return false;
}

// Why the removal may not go where `names` leads, or null. A folder on the
// way that is a symbolic link could lead it to a place the list does not
// name; the path's own last component may be a link: it is removed, not
// what it points to. A folder that is not there ends the walk: nothing
// below it is there to remove, for the administrator either. That is "no
// such file", or "not a folder" (seen as a file, not a link, so nothing can
// lie below it). Any other failure refuses: a folder the user may not look
// into hides what the administrator's removal would pass. The last name is
// judged the same way: only "not there" passes; a last name the check
// cannot look at (a folder the user may list but not pass through) could
// be anything, the home folder included. A line that ends in "/" names a
// folder: a plain file of that name is refused. What the path names is a
// top-level folder (or one above), or the home folder (or one that holds
// it), when it is that folder, whatever its path: names alone do not tell
// every way to it (the platform's data volume shows the home folder at
// "/System/Volumes/Data/Users/<name>" and "/Library" at
// "/System/Volumes/Data/Library", with no link on that way; a second mount
// shows a folder anywhere).
[[nodiscard]] const char* WayRefusal(const std::vector<std::string>& names, bool namesAFolder, const Home& home,
                       const Identities& topLevel)
{
    CFolder last;
    const WayEnd end = OpenWay(names, last);
    if (end == WayEnd::Link || end == WayEnd::Closed)
        return WayEndReason(end);
    if (end != WayEnd::Open)
        return nullptr;
    struct stat st;
    if (::fstatat(last.Descriptor(), names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? nullptr : "the last name cannot be looked at";
    if (S_ISDIR(st.st_mode) && home.identities.count({st.st_dev, st.st_ino}))
        return kHoldsTheHome;
    if (S_ISDIR(st.st_mode) && topLevel.count({st.st_dev, st.st_ino}))
        return kTopLevel;
    if (namesAFolder && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        return "names a file as a folder";
    return nullptr;
}

} // namespace

std::string ShownPath(const std::string& path)
{
    std::string shown;
    for (unsigned char c : path) {
        if (IsControlCharacter(c)) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown.push_back(char(c));
        }
    }
    return shown;
}

bool PathComponents(const std::string& path, std::vector<std::string>& names)
{
    for (std::string& name : platform::fs::Components(path)) {
        if (name == "..")
            return false;
        names.push_back(std::move(name));
    }
    return true;
}

bool ExpandHome(std::string& line, const char*& reason)
{
    size_t tilde = line.find('~');
    if (tilde == std::string::npos)
        return true;
    if (tilde != 0) {
        reason = "\"~\" not at the start of the line";
        return false;
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        reason = "HOME is not set";
        return false;
    }
    std::string expanded = std::string(home) + "/" + line.substr(1);
    if (expanded.size() >= kRemovalLineBuffer) {
        reason = "expanded path too long";
        return false;
    }
    line = expanded;
    return true;
}

bool PathHolds(const std::string& folder, const std::string& path)
{
    std::vector<std::string> ancestor, names;
    return PathComponents(folder, ancestor) && PathComponents(path, names) && Holds(ancestor, names);
}

const char* RemovalRefusal(const std::string& line, std::string& path)
{
    path.clear();
    if (line.empty())
        return "empty line";
    if (HoldsAControlCharacter(line))
        return "contains a control character";
    if (line[0] != '/')
        return "not an absolute path";
    std::vector<std::string> names;
    if (!PathComponents(line, names))
        return "contains \"..\"";
    if (names.size() < 2)
        return kTopLevel;
    Home home;
    if (const char* unknown = KnownHome(home))
        return unknown;
    if (Holds(names, home.names))
        return kHoldsTheHome;
    Identities topLevel;
    if (const char* unknown = KnownTopLevel(topLevel))
        return unknown;
    if (const char* refusal = WayRefusal(names, NamesAFolder(line), home, topLevel))
        return refusal;
    for (const std::string& name : names)
        path += "/" + name;
    return nullptr;
}
