// Talvo Control Center.
#include "controlcenter/app/ProgramEntry.h"

// The application runs on one thread: the device link's process-wide lock
// has nothing to exclude.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

int main(int, char**) { return RunControlCenter(); }
