/*
 * Finds processes by walking a snapshot of the kernel's process table obtained through sysctl.
 * Both look-ups pass a predicate to FindProcess, which takes a fresh table from ReadTable, copies
 * out the first matching record and frees the table before returning. Nothing is kept between
 * calls, so an answer describes the moment of the snapshot and the process may have ended since.
 */
#include "drivers/tools/ProcessNames.h"

#include "platform/system/Log.h"
#include "platform/system/ProcessTable.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace proc = platform::proc;

TALVO_DRIVER_BEGIN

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
        // A zero size still asks for one byte, so a null pointer here means only that memory ran
        // out.
        auto* table = static_cast<proc::kinfo_proc*>(std::malloc(bytes ? bytes : 1));
        if (!table)
            return nullptr;
        if (proc::sysctl(name, 4, table, &bytes, nullptr, 0) == 0) {
            // The second call sets bytes to what it really filled, which can be less than the size
            // asked for.
            count = bytes / sizeof(proc::kinfo_proc);
            return table;
        }
        std::free(table);
    }
    return nullptr;
}

// The first record of the table that `match` accepts, into `found`.
template <class Match> [[nodiscard]] bool FindProcess(Match match, proc::extern_proc& found)
{
    size_t count = 0;
    proc::kinfo_proc* table = ReadTable(count);
    if (!table)
        return false;
    bool ok = false;
    for (size_t i = 0; i < count && !ok; ++i) {
        if (match(table[i].kp_proc)) {
            found = table[i].kp_proc;
            ok = true;
        }
    }
    std::free(table);
    return ok;
}

} // namespace

bool GetProcessNameFromPID(int pid, char* name)
{
    if (!name)
        return false;
    // Clearing the whole field first gives an empty string when the pid is not found, and supplies
    // the terminator after a name of full length.
    std::memset(name, 0, proc::MAXCOMLEN + 1);
    proc::extern_proc p;
    if (!FindProcess([pid](const proc::extern_proc& q) { return q.p_pid == pid; }, p))
        return false;
    std::memcpy(name, p.p_comm, strnlen(p.p_comm, proc::MAXCOMLEN));
    return true;
}

bool ProcessIsRunning(char* name)
{
    if (!name)
        return false;
    proc::extern_proc p;
    if (!FindProcess(
            [name](const proc::extern_proc& q) { return std::strcmp(q.p_comm, name) == 0 && q.p_stat < proc::SZOMB; },
            p))
        return false;
    platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, "Found process %d %s\n", int(p.p_pid), p.p_comm);
    return true;
}

TALVO_DRIVER_END
