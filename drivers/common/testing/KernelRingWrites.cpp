/*
 * Casts the untyped block to AudioSM and writes the frames with writeFrames, compiled under the
 * kernel setting checked below.
 */
#include "drivers/common/testing/KernelRingWrites.h"

#include "drivers/common/records/AudioRing.h"

static_assert(TALVO_KERNEL_BUILD, "compiled as the kernel driver's build");

namespace drivercommon::test {

void KernelWritesFrames(void* ring, const int32_t* source, unsigned frames)
{
    static_cast<AudioSM*>(ring)->writeFrames(source, frames, 0, nullptr);
}

} // namespace drivercommon::test
