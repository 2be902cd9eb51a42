/*
 * Answers sysctl queries from Linux's /proc. A process query builds a fresh snapshot: a copy of
 * the injected records, then, unless gOnlyInjected is set, one record per numeric folder in /proc
 * that can still be read. A caller can ask twice, first without a buffer for a size and then with
 * one, and the table may change in between. gInjectedMutex guards the injected list and is not
 * held while /proc is scanned.
 */
#include "platform/system/ProcessTable.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <vector>

namespace platform::proc {

namespace {

// Linux state letters to the table's run states.
char RunState(char letter)
{
    switch (letter) {
    case 'R':
        return SRUN;
    case 'T':
    case 't':
        return SSTOP;
    case 'Z':
    case 'X':
        return SZOMB;
    default:
        // Other letters, such as S, D and I, count as sleeping; SIDL is not produced here.
        return SSLEEP;
    }
}

// One record from /proc/<pid>/stat ("pid (comm) state ..."); false when the
// process is gone or the line is not understood.
[[nodiscard]] bool ReadProcess(int32_t pid, kinfo_proc& out)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return false;
    char line[512];
    bool ok = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!ok)
        return false;
    // The name may itself hold blanks and parentheses: it ends at the last ')'.
    char* open = std::strchr(line, '(');
    char* close = std::strrchr(line, ')');
    // A usable line goes on with a blank and the state letter: "7 (a) b) S 1" gives the name "a)
    // b" and the letter S.
    if (!open || !close || close < open || close[1] != ' ' || !close[2])
        return false;
    std::memset(&out, 0, sizeof out);
    out.kp_proc.p_pid = pid;
    size_t length = size_t(close - open - 1);
    if (length > size_t(MAXCOMLEN))
        length = MAXCOMLEN;
    // p_comm has one byte more than MAXCOMLEN and was zeroed above, so a name cut to 16 characters
    // stays terminated.
    std::memcpy(out.kp_proc.p_comm, open + 1, length);
    out.kp_proc.p_stat = RunState(close[2]);
    return true;
}

std::mutex gInjectedMutex;
std::vector<kinfo_proc>& Injected()
{
    static std::vector<kinfo_proc> injected;
    return injected;
}

std::atomic<bool> gOnlyInjected{false};

std::vector<kinfo_proc> Table()
{
    std::vector<kinfo_proc> table;
    {
        std::lock_guard lock(gInjectedMutex);
        table = Injected();
    }
    if (gOnlyInjected.load())
        return table;
    DIR* dir = opendir("/proc");
    if (!dir)
        return table;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Names such as "self" or "12a" leave end on a non-digit and are skipped.
        if (*end || pid <= 0)
            continue;
        kinfo_proc record;
        if (ReadProcess(int32_t(pid), record))
            table.push_back(record);
    }
    closedir(dir);
    return table;
}

// Room for processes started between asking the size and reading the table.
constexpr size_t kGrowthRecords = 32;

} // namespace

void InjectProcess(int32_t pid, const char* name, char state)
{
    kinfo_proc record{};
    record.kp_proc.p_pid = pid;
    record.kp_proc.p_stat = state;
    if (name)
        std::strncpy(record.kp_proc.p_comm, name, MAXCOMLEN);
    std::lock_guard lock(gInjectedMutex);
    auto& injected = Injected();
    for (auto& existing : injected) {
        if (existing.kp_proc.p_pid == pid) {
            // Replaced in place: a pid stays unique in the list and keeps its position.
            existing = record;
            return;
        }
    }
    injected.push_back(record);
}

void RemoveInjectedProcess(int32_t pid)
{
    std::lock_guard lock(gInjectedMutex);
    auto& injected = Injected();
    for (auto it = injected.begin(); it != injected.end(); ++it) {
        if (it->kp_proc.p_pid == pid) {
            // erase invalidates the iterator, so the loop must end here; InjectProcess leaves no
            // second record of this pid.
            injected.erase(it);
            return;
        }
    }
}

void ClearInjectedProcesses()
{
    std::lock_guard lock(gInjectedMutex);
    Injected().clear();
}

void ListOnlyInjectedProcesses(bool only)
{
    gOnlyInjected = only;
}

namespace {

// {CTL_KERN, KERN_MAXPROC}: the system's process limit, one int.
int MaxProcesses(void* oldp, size_t* oldlenp)
{
    if (!oldlenp) {
        errno = EINVAL;
        return -1;
    }
    if (!oldp) {
        *oldlenp = sizeof(int);
        return 0;
    }
    FILE* file = std::fopen("/proc/sys/kernel/pid_max", "r");
    int value = 0;
    const bool read = file && std::fscanf(file, "%d", &value) == 1 && value > 0;
    if (file)
        std::fclose(file);
    if (!read) {
        errno = ENOENT;
        return -1;
    }
    if (*oldlenp < sizeof(int)) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(oldp, &value, sizeof value);
    *oldlenp = sizeof value;
    return 0;
}

} // namespace

int sysctl(const int* name, unsigned namelen, void* oldp, size_t* oldlenp, const void*, size_t)
{
    if (name && namelen == 2 && name[0] == CTL_KERN && name[1] == KERN_MAXPROC)
        return MaxProcesses(oldp, oldlenp);
    if (!name || namelen < 3 || namelen > 4 || name[0] != CTL_KERN || name[1] != KERN_PROC ||
        name[2] != KERN_PROC_ALL || !oldlenp) {
        errno = ENOTSUP;
        return -1;
    }
    std::vector<kinfo_proc> table = Table();
    size_t bytes = table.size() * sizeof(kinfo_proc);
    // The size is an estimate with spare room: a record takes 24 bytes, so 100 processes give 2400
    // + 32 * 24 = 3168.
    if (!oldp) {
        *oldlenp = bytes + kGrowthRecords * sizeof(kinfo_proc);
        return 0;
    }
    // The table is read anew on this call, so it can have outgrown a size given earlier; *oldlenp
    // and the buffer stay as they were, and the caller can ask again.
    if (bytes > *oldlenp) {
        errno = ENOMEM;
        return -1;
    }
    // An empty table's data() may be null, which memcpy must not be given.
    if (bytes != 0)
        std::memcpy(oldp, table.data(), bytes);
    *oldlenp = bytes;
    return 0;
}

} // namespace platform::proc
