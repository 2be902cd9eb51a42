#pragma once
// The members of the DMA converter family in the order of the function
// table. X(name, layout, tiers): `layout` is the bit-sliced layout routine
// that every tier instantiates (unused for the channel-grouped members);
// `tiers` says which routines exist:
//   ALL     _C, _ASM and _SSE
//   NO_ASM  _C and _SSE
//   C_ONLY  _C (the channel-grouped members)
#define TALVO_DMA_CONVERTERS(X)                                          \
    X(dmaDecode16To08At32Bit_VESKO, none, C_ONLY)                        \
    X(dmaDecode16To16At32Bit_VESKO, none, C_ONLY)                        \
    X(dmaDecode16To32At32Bit_VESKO, none, C_ONLY)                        \
    X(dmaEncode08_VESKO, none, C_ONLY)                                   \
    X(dmaEncode16_VESKO, none, C_ONLY)                                   \
    X(dmaEncode32_VESKO, none, C_ONLY)                                   \
    X(dmaDecode16To02At32Bit, DecodeByteLanes<2>, ALL)                   \
    X(dmaDecode16To04At32Bit, DecodeByteLanes<4>, ALL)                   \
    X(dmaDecode16To06At32Bit, DecodeByteLanes<6>, ALL)                   \
    X(dmaDecode16To08At32Bit, DecodeByteLanes<8>, ALL)                   \
    X(dmaDecode16To10At32Bit, DecodeByteLanes<10>, ALL)                  \
    X(dmaDecode16To12At32Bit, DecodeByteLanes<12>, ALL)                  \
    X(dmaDecode16To14At32Bit, DecodeByteLanes<14>, ALL)                  \
    X(dmaDecode16To16At32Bit, DecodeByteLanes<16>, ALL)                  \
    X(dmaDecode32To18At32Bit, DecodeWordLanes<18>, ALL)                  \
    X(dmaDecode32To20At32Bit, DecodeWordLanes<20>, ALL)                  \
    X(dmaDecode32To22At32Bit, DecodeWordLanes<22>, ALL)                  \
    X(dmaDecode32To24At32Bit, DecodeWordLanes<24>, ALL)                  \
    X(dmaDecode32To26At32Bit, DecodeWordLanes<26>, ALL)                  \
    X(dmaDecode32To28At32Bit, DecodeWordLanes<28>, ALL)                  \
    X(dmaDecode32To30At32Bit, DecodeWordLanes<30>, ALL)                  \
    X(dmaDecode32To32At32Bit, DecodeWordLanes<32>, ALL)                  \
    X(dmaEncode02, Encode<2>, ALL)                                       \
    X(dmaEncode04, Encode<4>, ALL)                                       \
    X(dmaEncode06, Encode<6>, ALL)                                       \
    X(dmaEncode08, Encode<8>, ALL)                                       \
    X(dmaEncode08_Int964, EncodeInterrupt964, ALL)                       \
    X(dmaEncode10, Encode<10>, NO_ASM)                                   \
    X(dmaEncode12, Encode<12>, NO_ASM)                                   \
    X(dmaEncode14, Encode<14>, NO_ASM)                                   \
    X(dmaEncode16, Encode<16>, NO_ASM)                                   \
    X(dmaEncode10_12, EncodeDigitalPair<0>, ALL)       \
    X(dmaEncode10_34, EncodeDigitalPair<2>, ALL)       \
    X(dmaEncode10_56, EncodeDigitalPair<4>, ALL)       \
    X(dmaEncode10_78, EncodeDigitalPair<6>, ALL)       \
    X(dmaEncode10_AH, EncodeDigitalPair<8>, ALL)

// TALVO_DMA_IF_TIER(key, tiers, code...) expands `code` for the members
// tagged `tiers` when the key holds for them:
//   C      a portable routine exists (every member)
//   SLICED the portable routine is generated from the bit-sliced layout
//   ASM    an x86-64 integer routine exists
//   SSE    an x86-64 vector routine exists
//   CONLY  the member has no x86-64 routine at all
#define TALVO_DMA_HAS_C_ALL 1
#define TALVO_DMA_HAS_C_NO_ASM 1
#define TALVO_DMA_HAS_C_C_ONLY 1
#define TALVO_DMA_HAS_SLICED_ALL 1
#define TALVO_DMA_HAS_SLICED_NO_ASM 1
#define TALVO_DMA_HAS_SLICED_C_ONLY 0
#define TALVO_DMA_HAS_ASM_ALL 1
#define TALVO_DMA_HAS_ASM_NO_ASM 0
#define TALVO_DMA_HAS_ASM_C_ONLY 0
#define TALVO_DMA_HAS_SSE_ALL 1
#define TALVO_DMA_HAS_SSE_NO_ASM 1
#define TALVO_DMA_HAS_SSE_C_ONLY 0
#define TALVO_DMA_HAS_CONLY_ALL 0
#define TALVO_DMA_HAS_CONLY_NO_ASM 0
#define TALVO_DMA_HAS_CONLY_C_ONLY 1
#define TALVO_DMA_IF_1(...) __VA_ARGS__
#define TALVO_DMA_IF_0(...)
#define TALVO_DMA_IF_FLAG(flag, ...) TALVO_DMA_IF_##flag(__VA_ARGS__)
#define TALVO_DMA_IF(flag, ...) TALVO_DMA_IF_FLAG(flag, __VA_ARGS__)
#define TALVO_DMA_IF_TIER(key, tiers, ...) TALVO_DMA_IF(TALVO_DMA_HAS_##key##_##tiers, __VA_ARGS__)
