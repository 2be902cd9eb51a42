// The portable tier of the bit-sliced converters.
#include "drivers/kernel/streaming/dma/BitSlicedLayout.h"
#include "drivers/kernel/streaming/dma/TierC.h"

#define TALVO_DMA_DEFINE_C(name, layout, tiers) \
    TALVO_DMA_IF_TIER(SLICED, tiers, TALVO_DMA_TIER_ROUTINE(name, _C, ::talvo::streaming::dma::TierC, layout))
TALVO_DMA_CONVERTERS(TALVO_DMA_DEFINE_C)
