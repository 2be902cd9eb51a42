// The x86-64 vector tier of the bit-sliced converters.
#include "drivers/kernel/streaming/dma/DMAConverter.h"

#if TALVO_DMA_X86_TIERS
#include "drivers/kernel/streaming/dma/BitSlicedLayout.h"
#include "drivers/kernel/streaming/dma/TierSse.h"

using talvo::streaming::dma::BitSliced;
using talvo::streaming::dma::TierSse;

#define TALVO_DMA_SSE_ROUTINE(name, layout) \
    uint32_t name##_SSE(DMA_CONV_DATA* data) { return BitSliced<TierSse>::layout(data); }
#define TALVO_DMA_SSE_ROUTINE_ALL(name, layout) TALVO_DMA_SSE_ROUTINE(name, layout)
#define TALVO_DMA_SSE_ROUTINE_NO_ASM(name, layout) TALVO_DMA_SSE_ROUTINE(name, layout)
#define TALVO_DMA_SSE_ROUTINE_C_ONLY(name, layout)
#define TALVO_DMA_DEFINE_SSE(name, layout, tiers) TALVO_DMA_SSE_ROUTINE_##tiers(name, layout)
TALVO_DMA_CONVERTERS(TALVO_DMA_DEFINE_SSE)
#endif
