// The program's hooks around the device link's global section, for test
// programs that link the device link but open no device object: nothing is
// guarded. (A program that opens devices defines its own.)
#include "plugin/devicelink/DeviceLinkHooks.h"

void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}
