#pragma once
// Fixed patch images: the blank patch that fills unknown slots and frames
// ROM-bank patches, and the second half a dump gains when it is raised to
// the long format.
#include "device/sysex/SingleDumpFormat.h"

constexpr int kShortDumpLength = static_cast<int>(talvo::sysex::dump::kShortLength);
constexpr int kLongDumpLength = static_cast<int>(talvo::sysex::dump::kLongLength);

extern const unsigned char kInitPatchTemplate[kLongDumpLength];
extern const unsigned char kLevel8SecondHalf[256];
