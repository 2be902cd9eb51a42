/*
 * Checks which routine the global converter and CPU-state pointers hold after DMAConverterInit or
 * the separate init helpers have run. Those pointers are process-wide, so a test sets its starting
 * mode first and then compares addresses without calling a converter. The mode table and the
 * helper test need the x86 tiers and are compiled out elsewhere.
 */
#include "drivers/kernel/streaming/dma/DMAConverter.h"

#include <gtest/gtest.h>

namespace {

// Restores the driver's binding (mode 0) after each test.
class DmaBinding : public ::testing::Test {
protected:
    void TearDown() override { DMAConverterInit(0); }
};

TEST_F(DmaBinding, ModeOneBindsThePortableTierEverywhere)
{
    DMAConverterInit(1);
// Expands once per converter in the list and compares the bound pointer with the function of the
// same name plus _C; the other two list columns are ignored.
#define EXPECT_C(name, layout, tiers) EXPECT_EQ(name, &name##_C) << #name;
    TALVO_DMA_CONVERTERS(EXPECT_C)
#undef EXPECT_C
    EXPECT_EQ(cpuSaveFX, &cpuSaveFX_NULL);
    EXPECT_EQ(cpuLoadFX, &cpuLoadFX_NULL);
}

#if TALVO_DMA_X86_TIERS
struct ModeCase {
    int mode;
    DMAConverter encode10;
    DMAConverter encode08;
    DMAConverter decode16To02;
    CpuStateHook save;
};

TEST_F(DmaBinding, ModesChooseTheirTier)
{
    const ModeCase cases[] = {
        {2, &dmaEncode10_C, &dmaEncode08_ASM, &dmaDecode16To02At32Bit_ASM, &cpuSaveFX_NULL},
        {0, &dmaEncode10_SSE, &dmaEncode08_SSE, &dmaDecode16To02At32Bit_SSE, &cpuSaveFX_ASM},
        {3, &dmaEncode10_SSE, &dmaEncode08_SSE, &dmaDecode16To02At32Bit_SSE, &cpuSaveFX_ASM},
        {42, &dmaEncode10_SSE, &dmaEncode08_SSE, &dmaDecode16To02At32Bit_SSE, &cpuSaveFX_ASM},
        {-1, &dmaEncode10_SSE, &dmaEncode08_SSE, &dmaDecode16To02At32Bit_SSE, &cpuSaveFX_ASM},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        // Without this step, a call that changed nothing could pass on the pointers left by the
        // previous row.
        DMAConverterInit(1); // start from another binding
        DMAConverterInit(c.mode);
        EXPECT_EQ(dmaEncode10, c.encode10);
        EXPECT_EQ(dmaEncode08, c.encode08);
        EXPECT_EQ(dmaDecode16To02At32Bit, c.decode16To02);
        EXPECT_EQ(dmaEncode08_VESKO, &dmaEncode08_VESKO_C);
        EXPECT_EQ(dmaDecode16To32At32Bit_VESKO, &dmaDecode16To32At32Bit_VESKO_C);
        EXPECT_EQ(cpuSaveFX, c.save);
    }
}

TEST_F(DmaBinding, AsmBindingKeepsTheEncodersWithoutAnAsmRoutine)
{
    DMAConverterInit(0);
    dmaConvertInit_ASM();
    EXPECT_EQ(dmaEncode16, &dmaEncode16_SSE);
    EXPECT_EQ(dmaEncode02, &dmaEncode02_ASM);
    // From the portable binding the same helper leaves dmaEncode16 at _C instead of _SSE, so it
    // replaces just the pointers that have an _ASM routine.
    dmaConvertInit_C();
    dmaConvertInit_ASM();
    EXPECT_EQ(dmaEncode16, &dmaEncode16_C);
}
#endif

TEST(DmaCpuFeatures, AnswersFromTheNumberAlone)
{
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 0}, {-1, 0}};
    for (auto [feature, answer] : cases)
        EXPECT_EQ(cpuCheckFeature(feature), answer) << feature;
}

} // namespace
