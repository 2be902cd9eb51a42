#pragma once
// The firmware-updater flag: a 4-byte System V segment through which an
// updater process announces itself. The drivers test it before they take a
// device; an updater registers (and holds the segment attached) and
// unregisters, the two taking turns across processes and threads. The flag
// is set while any updater holds it; each registration is a holder until its
// unregistration (the rule is written beside the functions).
#include <cstdint>
#include <sys/types.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace FWUpdaterDetection {
constexpr key_t kSegmentKey = 0x66777570; // "fwup"
constexpr uint32_t kActiveValue = 57884;  // 0xE21C
constexpr unsigned kSegmentSize = 4;
// The updater creates the segment readable by all and writable by itself
// only; the drivers need read access alone.
constexpr int kCreateMode = 0644;

// The key in use: kSegmentKey unless a test chose another.
key_t segmentKey();
void setSegmentKey(key_t key);
// For tests: runs in fwupdateUnRegister between its look at the segment's
// attachments and the removal of the segment (null: nothing).
void setLeaveSeam(void (*seam)());
// For tests: runs in fwUpdaterActive between its look-up of the segment and
// its attach (null: nothing).
void setCheckSeam(void (*seam)());
} // namespace FWUpdaterDetection

// Segment identifier remembered by fwupdateRegister; -1 when none.
extern int _OSShmID;

bool fwUpdaterActive();
[[nodiscard]] bool fwupdateRegister();
void fwupdateUnRegister();

TALVO_DRIVER_END
