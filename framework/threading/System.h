#pragma once
// The calling thread's and process's identifiers and the bundle that holds
// the running code.
#include "platform/corefoundation/CFBundle.h"

namespace Morvex::System {

// The operating system's (Mach) thread number of the calling thread.
unsigned int GetCurrentThreadID();
int GetCurrentProcessID();
// The bundle around the loaded file that contains this code (a plug-in finds
// its own bundle, not the host's); the main bundle when that fails. Not
// retained for the caller.
CFBundleRef GetCurrentBundleRef();

} // namespace Morvex::System
