#pragma once
// Test support: the kernel driver's build of the ring's write, for a test of
// a user-space reader against the kernel's writer on the same block (the
// zero time stamp advances only in the kernel's build). The block is the
// ring as the user-space build lays it out, byte for byte the same.
#include <cstdint>

namespace drivercommon::test {

// The kernel's writeFrames on the ring at `ring` (write offset 0, the
// default converter): `frames` frames of the ring's channel count.
void KernelWritesFrames(void* ring, const int32_t* source, unsigned frames);

} // namespace drivercommon::test
