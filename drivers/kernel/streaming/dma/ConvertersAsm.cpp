// The x86-64 integer tier of the bit-sliced converters.
#include "drivers/kernel/streaming/dma/DMAConverter.h"

#if TALVO_DMA_X86_TIERS
#include "drivers/kernel/streaming/dma/BitSlicedLayout.h"
#include "drivers/kernel/streaming/dma/TierAsm.h"

using talvo::streaming::dma::BitSliced;
using talvo::streaming::dma::TierAsm;

#define TALVO_DMA_ASM_ROUTINE_ALL(name, layout) \
    uint32_t name##_ASM(DMA_CONV_DATA* data) { return BitSliced<TierAsm>::layout(data); }
#define TALVO_DMA_ASM_ROUTINE_NO_ASM(name, layout)
#define TALVO_DMA_ASM_ROUTINE_C_ONLY(name, layout)
#define TALVO_DMA_DEFINE_ASM(name, layout, tiers) TALVO_DMA_ASM_ROUTINE_##tiers(name, layout)
TALVO_DMA_CONVERTERS(TALVO_DMA_DEFINE_ASM)
#endif
