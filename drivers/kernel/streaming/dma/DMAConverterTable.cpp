// The bound function table and its binding.
#include "drivers/kernel/streaming/dma/DMAConverter.h"

// Every pointer starts at its portable routine.
#define TALVO_DMA_DEFINE_POINTER(name, layout, tiers) DMAConverter name = name##_C;
TALVO_DMA_CONVERTERS(TALVO_DMA_DEFINE_POINTER)
#undef TALVO_DMA_DEFINE_POINTER

void cpuSaveFX_NULL() {}
void cpuLoadFX_NULL() {}
void cpuSaveFX_ASM() {}
void cpuLoadFX_ASM() {}

CpuStateHook cpuSaveFX = cpuSaveFX_NULL;
CpuStateHook cpuLoadFX = cpuLoadFX_NULL;

namespace {

// The table is rebound without a lock while a stream set-up may copy a
// pointer; each pointer is one word, stored whole.
template <class Pointer>
void Bind(Pointer& pointer, Pointer routine)
{
    __atomic_store_n(&pointer, routine, __ATOMIC_RELAXED);
}

} // namespace

void dmaConvertInit_C()
{
#define TALVO_DMA_BIND_C(name, layout, tiers) Bind(name, name##_C);
    TALVO_DMA_CONVERTERS(TALVO_DMA_BIND_C)
#undef TALVO_DMA_BIND_C
}

#if TALVO_DMA_X86_TIERS
void dmaConvertInit_ASM()
{
    // Members without an integer routine keep their previous binding.
#define TALVO_DMA_BIND_ASM(name, layout, tiers)               \
    TALVO_DMA_IF_TIER(ASM, tiers, Bind(name, name##_ASM);) \
    TALVO_DMA_IF_TIER(CONLY, tiers, Bind(name, name##_C);)
    TALVO_DMA_CONVERTERS(TALVO_DMA_BIND_ASM)
#undef TALVO_DMA_BIND_ASM
}

void dmaConvertInit_SSE64()
{
#define TALVO_DMA_BIND_SSE(name, layout, tiers) TALVO_DMA_IF_TIER(SSE, tiers, Bind(name, name##_SSE);)
    TALVO_DMA_CONVERTERS(TALVO_DMA_BIND_SSE)
#undef TALVO_DMA_BIND_SSE
}
#else
// Without the x86-64 tiers every pointer stays at its portable routine.
void dmaConvertInit_ASM() {}
void dmaConvertInit_SSE64() {}
#endif

int cpuCheckFeature(int feature)
{
    return feature >= 1 && feature <= 4 ? 1 : 0;
}

void DMAConverterInit(int mode)
{
    Bind(cpuSaveFX, &cpuSaveFX_NULL);
    Bind(cpuLoadFX, &cpuLoadFX_NULL);
    dmaConvertInit_C();
    dmaConvertInit_ASM();
    switch (mode) {
    case 1:
        dmaConvertInit_C();
        return;
    case 2:
        dmaConvertInit_ASM();
        return;
    case 3:
        break;
    default:
        dmaConvertInit_ASM();
        break;
    }
    if (cpuCheckFeature(2)) {
        Bind(cpuSaveFX, &cpuSaveFX_ASM);
        Bind(cpuLoadFX, &cpuLoadFX_ASM);
        dmaConvertInit_SSE64();
    }
}
