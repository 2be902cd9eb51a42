// The x86-64 vector tier of the bit-sliced converters.
#include "drivers/kernel/streaming/dma/DMAConverter.h"

#if TALVO_DMA_X86_TIERS
#include "drivers/kernel/streaming/dma/BitSlicedLayout.h"
#include "drivers/kernel/streaming/dma/TierSse.h"

// Only C_ONLY members drop out here; NO_ASM members such as dmaEncode16 get a vector routine
// although they have no integer one.
#define TALVO_DMA_DEFINE_SSE(name, layout, tiers) \
    TALVO_DMA_IF_TIER(SSE, tiers, TALVO_DMA_TIER_ROUTINE(name, _SSE, ::talvo::streaming::dma::TierSse, layout))
TALVO_DMA_CONVERTERS(TALVO_DMA_DEFINE_SSE)
#endif
