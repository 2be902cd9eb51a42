#pragma once
// Gives back a reference to an IOKit object that the caller holds (a
// service, an iterator, a notification's object). The release is refused
// only for a name that is no object, a defect past undoing where the caller
// lets go: its answer is not asked.
#include "platform/iokit/user/IOKitLib.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

inline void releaseIOObject(io_object_t object) { (void)IOObjectRelease(object); }

TALVO_DRIVER_END
