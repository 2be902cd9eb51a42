#pragma once
// Takes and gives back a reference to an IOKit object the caller holds (a
// service, an iterator, a notification's object). Both are refused only for
// a name that is no object, a defect past undoing where the caller keeps or
// lets go of the object: their answers are not asked.
#include "platform/iokit/user/IOKitLib.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

inline void retainIOObject(io_object_t object) { (void)IOObjectRetain(object); }
inline void releaseIOObject(io_object_t object) { (void)IOObjectRelease(object); }

TALVO_DRIVER_END
