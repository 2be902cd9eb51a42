// The x86-64 integer tier of the bit-sliced converters.
#include "drivers/kernel/streaming/dma/DMAConverter.h"

#if TALVO_DMA_X86_TIERS
#include "drivers/kernel/streaming/dma/BitSlicedLayout.h"
#include "drivers/kernel/streaming/dma/TierAsm.h"

// Members tagged NO_ASM or C_ONLY expand to nothing here, so dmaEncode10, for one, has no _ASM
// routine to bind.
#define TALVO_DMA_DEFINE_ASM(name, layout, tiers) \
    TALVO_DMA_IF_TIER(ASM, tiers, TALVO_DMA_TIER_ROUTINE(name, _ASM, ::talvo::streaming::dma::TierAsm, layout))
TALVO_DMA_CONVERTERS(TALVO_DMA_DEFINE_ASM)
#endif
