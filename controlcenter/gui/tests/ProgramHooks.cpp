// The program's own hooks that the device link calls around its global
// section; the view tests open no device, so nothing is guarded.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}
