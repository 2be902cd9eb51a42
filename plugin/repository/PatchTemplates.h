#pragma once
// Fixed patch images: the blank patch that fills unknown slots and frames
// ROM-bank patches, and the second half a dump gains when it is raised to
// the long format.
constexpr int kShortDumpLength = 267;
constexpr int kLongDumpLength = 524;

extern const unsigned char kInitPatchTemplate[kLongDumpLength];
extern const unsigned char kLevel8SecondHalf[256];
