// The portable tier of the bit-sliced converters.
#include "drivers/kernel/streaming/dma/BitSlicedLayout.h"
#include "drivers/kernel/streaming/dma/TierC.h"

using talvo::streaming::dma::BitSliced;
using talvo::streaming::dma::TierC;

#define TALVO_DMA_C_ROUTINE(name, layout) \
    uint32_t name##_C(DMA_CONV_DATA* data) { return BitSliced<TierC>::layout(data); }
#define TALVO_DMA_C_ALL(name, layout) TALVO_DMA_C_ROUTINE(name, layout)
#define TALVO_DMA_C_NO_ASM(name, layout) TALVO_DMA_C_ROUTINE(name, layout)
#define TALVO_DMA_C_C_ONLY(name, layout) // channel-grouped: VeskoConverters.cpp
#define TALVO_DMA_DEFINE_C(name, layout, tiers) TALVO_DMA_C_##tiers(name, layout)
TALVO_DMA_CONVERTERS(TALVO_DMA_DEFINE_C)
