/*
 * Looks up a process's name by PID, or whether a named process runs, by scanning a heap copy of
 * the kernel's process table. Each call reads a new copy and frees it, and a failed read returns
 * the same false as no match.
 */
#include "drivers/client/discovery/ProcessNames.h"

#include "platform/system/Log.h"
#include "platform/system/ProcessTable.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace proc = platform::proc;

namespace {

// The whole table, read as size then contents; when the table grew in
// between, both reads are repeated. The caller frees the buffer.
proc::kinfo_proc* ReadTable(size_t& count)
{
    int name[4] = {proc::CTL_KERN, proc::KERN_PROC, proc::KERN_PROC_ALL, 0};
    for (int attempt = 0; attempt < 8; ++attempt) {
        size_t bytes = 0;
        if (proc::sysctl(name, 4, nullptr, &bytes, nullptr, 0) != 0)
            return nullptr;
        // malloc(0) may return null, which would pass for a failed allocation.
        auto* table = static_cast<proc::kinfo_proc*>(std::malloc(bytes ? bytes : 1));
        if (!table)
            return nullptr;
        if (proc::sysctl(name, 4, table, &bytes, nullptr, 0) == 0) {
            // The second call set bytes to the size it wrote, so a table that shrank in between is
            // counted correctly.
            count = bytes / sizeof(proc::kinfo_proc);
            return table;
        }
        std::free(table);
    }
    return nullptr;
}

} // namespace

bool GetProcessNameFromPID(int pid, char* name)
{
    if (!name)
        return false;
    // The buffer must hold MAXCOMLEN + 1 bytes; the last zero ends a name that fills all MAXCOMLEN
    // copied below.
    std::memset(name, 0, proc::MAXCOMLEN + 1);
    size_t count = 0;
    proc::kinfo_proc* table = ReadTable(count);
    if (!table)
        return false;
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) {
        if (table[i].kp_proc.p_pid == pid) {
            std::strncpy(name, table[i].kp_proc.p_comm, proc::MAXCOMLEN);
            found = true;
        }
    }
    std::free(table);
    return found;
}

bool ProcessIsRunning(char* name)
{
    if (!name)
        return false;
    size_t count = 0;
    proc::kinfo_proc* table = ReadTable(count);
    if (!table)
        return false;
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) {
        const proc::extern_proc& p = table[i].kp_proc;
        // The match is exact and case-sensitive; a zombie, exited but not yet reaped, does not
        // count as running.
        if (std::strcmp(p.p_comm, name) == 0 && p.p_stat < proc::SZOMB) {
            platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, "Found process %d %s\n", int(p.p_pid),
                                  p.p_comm);
            found = true;
        }
    }
    std::free(table);
    return found;
}
