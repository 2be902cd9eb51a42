#pragma once
// Hooks every program that links the device link defines: the process-wide
// lock around the closing of a device object and the update of the count
// of open device objects.

void LockGlobalSemaphore();
void UnLockGlobalSemaphore();
