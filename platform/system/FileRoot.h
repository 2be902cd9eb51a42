#pragma once
// The file-system root. System code uses macOS paths ("/Library/...",
// "/Users/Shared/...", the home folder, the temporary folder); every absolute
// path resolves below one configurable root, so tests and the demo never touch
// anything outside their own folder. The POSIX calls below take macOS paths
// and act on the resolved host path.
#include <cstdio>
#include <dirent.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// The pathconf name that asks whether a volume tells names apart by their
// case (the platform's; a value the host's own names do not use).
#ifndef _PC_CASE_SENSITIVE
#define _PC_CASE_SENSITIVE 0x7CA5
#endif

namespace platform::fs {

// The root below which absolute paths resolve. Empty means the host's own
// root. Default: TALVO_ROOT, else an installed tree's own root, else empty.
void SetRoot(std::string root);
std::string Root();

// macOS path -> host path: absolute paths get the root in front; relative
// paths are left as they are.
std::string Host(std::string_view macPath);
// Host path -> macOS path: strips the root when the path lies below it.
std::string Mac(std::string_view hostPath);

// The temporary folder as a macOS path ("/tmp").
std::string TemporaryFolder();

// POSIX calls on macOS paths.
[[nodiscard]] int open(const char* path, int flags, mode_t mode = 0);
FILE* fopen(const char* path, const char* mode);
int stat(const char* path, struct ::stat* st);
int lstat(const char* path, struct ::stat* st);
int mkdir(const char* path, mode_t mode);
int rmdir(const char* path);
int unlink(const char* path);
int rename(const char* from, const char* to);
// A rename that never replaces: it fails with EEXIST when `to` names
// anything (the platform's renamex_np with RENAME_EXCL). A volume that
// cannot rename so answers EINVAL or ENOTSUP.
int renameExclusive(const char* from, const char* to);
// A hard link `to` of the file `from` (fails with EEXIST when `to` names
// anything; a volume without links answers EPERM or ENOTSUP).
int link(const char* from, const char* to);
int chmod(const char* path, mode_t mode);
int access(const char* path, int how);
DIR* opendir(const char* path);
// pathconf on a macOS path. The volumes below the root answer
// _PC_CASE_SENSITIVE themselves (-1 when the path is not there): 0 (names
// that differ only by case are one name) as the platform's default volume
// does, unless SetCaseSensitive or a volume of SetVolumes said otherwise.
// _PC_PATH_MAX of an absolute path is the host's less the root's length
// (a macOS path resolves below the root: a longer one has no room on the
// host); other names are the host's answer.
long pathconf(const char* path, int name);

// Whether the volume below the root (the start-up volume) tells names apart
// by their case (default false, the platform's default volume). TempRoot
// restores it.
void SetCaseSensitive(bool caseSensitive);
bool CaseSensitive();

// Other volumes, each mounted at a folder below the root: a path is on the
// volume of the nearest mount point that holds it (its components compared
// as given, no link on the way resolved), else on the start-up volume.
// Default none; a TempRoot starts with none and restores them.
struct Volume {
    std::string mountPoint; // macOS path
    bool caseSensitive;
};
void SetVolumes(std::vector<Volume> volumes);
std::vector<Volume> Volumes();

// A path's names, in order, without empty and "." ones ("/a//./b/" gives
// "a", "b"); ".." is a name like any other here.
std::vector<std::string> Components(std::string_view path);

// Creates every missing folder of a macOS path (mode 0755). True when it
// exists as a folder afterwards.
[[nodiscard]] bool MakeFolders(std::string_view macPath);

} // namespace platform::fs
