#pragma once
// Look-ups in the system's process table.
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

// Copies the command name (at most 16 characters, zero-terminated; `name`
// holds at least 17 bytes) of process `pid`. False when `name` is null or no
// such process exists.
[[nodiscard]] bool GetProcessNameFromPID(int pid, char* name);
// True when a process that is not a zombie runs under the command name
// `name` (command names are cut to 16 characters).
bool ProcessIsRunning(char* name);

TALVO_DRIVER_END
