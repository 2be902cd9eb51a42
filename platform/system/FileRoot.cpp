/*
 * Translates absolute paths into host paths below one process-wide root, translates them back, and
 * passes the translated path to the matching POSIX call. The root, the case rule and the volume
 * list sit in one mutex-guarded state, built on first use from the environment or the library's
 * own location. The wrappers go through Host, which copies the root under the lock, so the system
 * call itself runs unlocked.
 */
#include "platform/system/FileRoot.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace platform::fs {
namespace {

// The root of the installed tree this library was loaded from: installed,
// its real file lies in the platform folder of the layout below that root.
// Empty when it lies elsewhere (the build tree) or the root is the host's.
std::string InstalledRoot()
{
    // Looking up this function's own address yields the file it was loaded from; realpath then
    // resolves links, so the folder comparison below sees the real location.
    Dl_info info{};
    char real[PATH_MAX];
    if (!::dladdr(reinterpret_cast<void*>(&InstalledRoot), &info) || !info.dli_fname ||
        !::realpath(info.dli_fname, real))
        return {};
    const std::string file = real;
    const std::string folder = file.substr(0, file.rfind('/'));
    const std::string tail = TALVO_INSTALLED_PLATFORM_FOLDER;
    // The size test comes first because the unsigned subtraction would wrap for a short folder. If
    // the tail were "/x/y", "/opt/t/x/y" would give "/opt/t".
    if (folder.size() < tail.size() || folder.compare(folder.size() - tail.size(), tail.size(), tail) != 0)
        return {};
    return folder.substr(0, folder.size() - tail.size());
}

struct RootState {
    std::mutex mutex;
    std::string root;
    bool caseSensitive = false;
    std::vector<Volume> volumes;
    RootState()
    {
        // A variable that is set but empty still wins over the installed root, giving the host's
        // own root.
        if (const char* env = std::getenv("TALVO_ROOT"))
            root = env;
        else
            root = InstalledRoot();
        // Host puts the root directly before a leading slash, so the root must not end in one:
        // "/srv/t//" becomes "/srv/t".
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        if (root == "/")
            root.clear();
    }
};

// Never destroyed: objects destroyed after main (a program's global device
// registry removing its lock file) still resolve their paths.
RootState& State()
{
    static RootState* state = new RootState;
    return *state;
}

} // namespace

void SetRoot(std::string root)
{
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    std::lock_guard lock(State().mutex);
    State().root = std::move(root);
}

std::string Root()
{
    std::lock_guard lock(State().mutex);
    return State().root;
}

std::string Host(std::string_view macPath)
{
    if (macPath.empty() || macPath.front() != '/')
        return std::string(macPath);
    // One copy serves both the check and the result, even if SetRoot runs in between. With root
    // "/r", "/r/a" stays as it is but "/rx" becomes "/r/rx", since a slash must follow the prefix.
    std::string root = Root();
    // A path already resolved below the root is not resolved twice.
    if (!root.empty() && macPath.size() >= root.size() && macPath.substr(0, root.size()) == root &&
        (macPath.size() == root.size() || macPath[root.size()] == '/'))
        return std::string(macPath);
    return root + std::string(macPath);
}

std::string Mac(std::string_view hostPath)
{
    std::string root = Root();
    if (!root.empty() && hostPath.size() >= root.size() && hostPath.substr(0, root.size()) == root) {
        if (hostPath.size() == root.size())
            return "/";
        if (hostPath[root.size()] == '/')
            return std::string(hostPath.substr(root.size()));
    }
    return std::string(hostPath);
}

std::string TemporaryFolder() { return "/tmp"; }

// The path must not be null, as it becomes a string_view; the temporary host string lives until
// the call returns.
int open(const char* path, int flags, mode_t mode) { return ::open(Host(path).c_str(), flags, mode); }
FILE* fopen(const char* path, const char* mode) { return ::fopen(Host(path).c_str(), mode); }
int stat(const char* path, struct ::stat* st) { return ::stat(Host(path).c_str(), st); }
int lstat(const char* path, struct ::stat* st) { return ::lstat(Host(path).c_str(), st); }
int mkdir(const char* path, mode_t mode) { return ::mkdir(Host(path).c_str(), mode); }
int rmdir(const char* path) { return ::rmdir(Host(path).c_str()); }
int unlink(const char* path) { return ::unlink(Host(path).c_str()); }
int rename(const char* from, const char* to) { return ::rename(Host(from).c_str(), Host(to).c_str()); }
int renameExclusive(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, Host(from).c_str(), AT_FDCWD, Host(to).c_str(), RENAME_NOREPLACE);
}
int link(const char* from, const char* to) { return ::link(Host(from).c_str(), Host(to).c_str()); }
int chmod(const char* path, mode_t mode) { return ::chmod(Host(path).c_str(), mode); }
int access(const char* path, int how) { return ::access(Host(path).c_str(), how); }
DIR* opendir(const char* path) { return ::opendir(Host(path).c_str()); }

long pathconf(const char* path, int name)
{
    if (name == _PC_CASE_SENSITIVE) {
        struct ::stat st {};
        if (::stat(Host(path).c_str(), &st) != 0)
            return -1;
        const std::vector<std::string> names = Components(path);
        std::lock_guard lock(State().mutex);
        bool caseSensitive = State().caseSensitive;
        // Component count of the best mount so far. Mounts "/V/A" (2) and "/V/A/b" (3) both hold
        // "/V/A/b/c", and the second wins; "/V/AB" matches neither. Equal counts keep the earlier
        // volume, and a mount at "/" (0) never overrides the start-up setting.
        size_t nearest = 0;
        for (const Volume& volume : State().volumes) {
            const std::vector<std::string> mount = Components(volume.mountPoint);
            if (mount.size() > nearest && mount.size() <= names.size() &&
                std::equal(mount.begin(), mount.end(), names.begin())) {
                nearest = mount.size();
                caseSensitive = volume.caseSensitive;
            }
        }
        return caseSensitive ? 1 : 0;
    }
    const long answer = ::pathconf(Host(path).c_str(), name);
    if (name == _PC_PATH_MAX && answer > 0 && path && path[0] == '/') {
        // A host limit of 4096 with a 20-character root gives 4076.
        const long root = long(Root().size());
        return answer > root ? answer - root : 0;
    }
    return answer;
}

void SetCaseSensitive(bool caseSensitive)
{
    std::lock_guard lock(State().mutex);
    State().caseSensitive = caseSensitive;
}

bool CaseSensitive()
{
    std::lock_guard lock(State().mutex);
    return State().caseSensitive;
}

void SetVolumes(std::vector<Volume> volumes)
{
    std::lock_guard lock(State().mutex);
    State().volumes = std::move(volumes);
}

std::vector<Volume> Volumes()
{
    std::lock_guard lock(State().mutex);
    return State().volumes;
}

std::vector<std::string> Components(std::string_view path)
{
    std::vector<std::string> names;
    size_t start = 0;
    // A trailing slash leaves start equal to the size; that last pass finds an empty name and
    // drops it.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view name = path.substr(start, end - start);
        if (!name.empty() && name != ".")
            names.emplace_back(name);
        start = end + 1;
    }
    return names;
}

bool MakeFolders(std::string_view macPath)
{
    std::string host = Host(macPath);
    // Starting at 1 skips the leading slash: "/r/a" creates "/r", then "/r/a", so a missing root
    // is created too.
    for (size_t i = 1; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '/') {
            std::string part = host.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    // EEXIST also comes from a plain file, so only this check proves a folder is there.
    struct ::stat st {};
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace platform::fs
