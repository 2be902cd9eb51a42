#pragma once
// Gives back an IOKit reference the rig or a test client holds (a service,
// an iterator, a notification). Refused only for a name that is no object, a
// defect past undoing where the holder lets go: the answer is not asked.
#include "platform/iokit/user/IOKitLib.h"

namespace sim {

inline void ReleaseHeld(io_object_t object) { (void)IOObjectRelease(object); }

} // namespace sim
