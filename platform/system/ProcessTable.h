#pragma once
// The system's table of processes as sysctl hands it out: one record per
// process with its id, run state and command name. Read from /proc.
#include <cstddef>
#include <cstdint>

namespace platform::proc {

// Names of the table in the sysctl namespace.
constexpr int CTL_KERN = 1;
constexpr int KERN_PROC = 14;
constexpr int KERN_PROC_ALL = 0;
constexpr int KERN_MAXPROC = 6;

constexpr int MAXCOMLEN = 16;

// Run states.
constexpr char SIDL = 1;
constexpr char SRUN = 2;
constexpr char SSLEEP = 3;
constexpr char SSTOP = 4;
constexpr char SZOMB = 5;

struct extern_proc {
    int32_t p_pid;
    char p_stat;
    char p_comm[MAXCOMLEN + 1]; // zero-terminated command name
};

struct kinfo_proc {
    extern_proc kp_proc;
};

// {CTL_KERN, KERN_MAXPROC} answers the system's process limit as one int.
// {CTL_KERN, KERN_PROC, KERN_PROC_ALL[, 0]}: Without a buffer
// *oldlenp receives the size the table needs (with room for some growth);
// with one, the table is written and *oldlenp set to the bytes written, or -1
// with errno ENOMEM when it does not fit. Other names: -1 with ENOTSUP.
int sysctl(const int* name, unsigned namelen, void* oldp, size_t* oldlenp, const void* newp, size_t newlen);

// Processes a test puts into the table beside the system's own: listed
// first, so an injected pid shadows a real process of that pid. The name is
// cut to MAXCOMLEN characters, as the system cuts command names.
void InjectProcess(int32_t pid, const char* name, char state = SRUN);
void RemoveInjectedProcess(int32_t pid);
void ClearInjectedProcesses();
// Whether the table lists the injected processes alone, leaving the system's
// own out (a test that names every process it needs, and reads the table
// too often to scan the system's each time). Off by default.
void ListOnlyInjectedProcesses(bool only);

} // namespace platform::proc
