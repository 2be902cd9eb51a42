#pragma once
// The DMA converter family: bit-sliced bulk transport packets <-> internal
// samples (32-bit signed, 24-bit value in bits 31-8), plus the
// channel-grouped converters of the VESKO device.
//
// Every converter exists as a portable routine (_C); most also as x86-64
// integer code (_ASM) and as vector code (_SSE). All tiers give byte-identical
// output. DMAConverterInit binds one global pointer per converter to a tier;
// stream set-up copies the bound pointer and calls it per packet.
//
// Decoders read one 512-byte packet at pSrc and return the samples written at
// pDst. Encoders read internal samples at pSrc, write one packet at pDst
// (480 bytes; 964 for dmaEncode08_Int964) and return the sample bytes they
// consumed. A null record or null pDst returns the count and touches nothing.
#include "drivers/kernel/streaming/dma/DMAConverterMembers.h"

#include <cstdint>

// The x86-64 tiers exist on x86-64 only; elsewhere (or when the build defines
// TALVO_DMA_PORTABLE_ONLY) every pointer stays at _C.
#if defined(__x86_64__) && !defined(TALVO_DMA_PORTABLE_ONLY)
#define TALVO_DMA_X86_TIERS 1
#else
#define TALVO_DMA_X86_TIERS 0
#endif

struct DMA_CONV_DATA {
    const void* pSrc; // decoders: transport bytes; encoders: internal samples
    void* pDst;       // decoders: internal samples; encoders: the packet
    uint32_t* pCarry; // carry word of the digital-pair encoders, else unused
    uint64_t work[7]; // scratch of the x86-64 tiers; callers keep nothing here
};

using DMAConverter = uint32_t (*)(DMA_CONV_DATA* data);
using CpuStateHook = void (*)();

// The bound function table, in table order, then the two state hooks.
#define TALVO_DMA_DECLARE_POINTER(name, layout, tiers) extern DMAConverter name;
TALVO_DMA_CONVERTERS(TALVO_DMA_DECLARE_POINTER)
#undef TALVO_DMA_DECLARE_POINTER
extern CpuStateHook cpuSaveFX;
extern CpuStateHook cpuLoadFX;

// The routines behind the pointers.
#if TALVO_DMA_X86_TIERS
#define TALVO_DMA_DECLARE_X86(name, tiers)                                      \
    TALVO_DMA_IF_TIER(ASM, tiers, uint32_t name##_ASM(DMA_CONV_DATA* data);) \
    TALVO_DMA_IF_TIER(SSE, tiers, uint32_t name##_SSE(DMA_CONV_DATA* data);)
#else
#define TALVO_DMA_DECLARE_X86(name, tiers)
#endif
#define TALVO_DMA_DECLARE_ROUTINES(name, layout, tiers) \
    uint32_t name##_C(DMA_CONV_DATA* data);            \
    TALVO_DMA_DECLARE_X86(name, tiers)
TALVO_DMA_CONVERTERS(TALVO_DMA_DECLARE_ROUTINES)
#undef TALVO_DMA_DECLARE_ROUTINES

// A plain copy of one 512-byte packet (128 samples); bound to no pointer.
uint32_t dmaDecode32To32At32Bit_NoPuzzle_C(DMA_CONV_DATA* data);

// Binding. Mode 1: C everywhere; mode 2: ASM where it exists; any other mode:
// SSE where it exists. Channel-grouped members are always C.
void DMAConverterInit(int mode);
void dmaConvertInit_C();
void dmaConvertInit_ASM();
void dmaConvertInit_SSE64();

// 1 for features 1 to 4, 0 otherwise; answers from the number alone.
int cpuCheckFeature(int feature);

// State hooks; all four do nothing and nothing calls them.
void cpuSaveFX_NULL();
void cpuLoadFX_NULL();
void cpuSaveFX_ASM();
void cpuLoadFX_ASM();
