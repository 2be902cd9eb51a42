#pragma once
// Input post-processors: rework decoded input frames in place for devices
// whose channel order or content needs correcting. Each works frame by frame
// and reads a frame whole before writing it. A null buffer or a count below
// one frame does nothing.
#include <cstdint>

using InputPostProcessor = void (*)(int32_t* samples, uint32_t count);

// count = frames (isochronous input).
void postprocessClear34Of4CH_BugFix(int32_t* samples, uint32_t frames);
void postprocessClear34Of6CH_BugFix(int32_t* samples, uint32_t frames);
void postprocessClear56Of6CH_BugFix(int32_t* samples, uint32_t frames);

// count = samples (bulk input packets); whole frames only.
void postprocessClear34Of4CHBulk_BugFix(int32_t* samples, uint32_t count);

// Pair routing: postprocessPairRoute4CH_XY gives pair 1 the entry value of
// pair X+1 and pair 2 that of pair Y+1; the 6-channel family likewise with
// three digits, one member for every digit string from 000 to 222.
void postprocessPairRoute4CH_00(int32_t* samples, uint32_t count);
void postprocessPairRoute4CH_10(int32_t* samples, uint32_t count);
void postprocessPairRoute4CH_11(int32_t* samples, uint32_t count);

#define TALVO_PAIR_ROUTE6_DIGIT3(X, a, b) X(a, b, 0) X(a, b, 1) X(a, b, 2)
#define TALVO_PAIR_ROUTE6_DIGIT2(X, a) \
    TALVO_PAIR_ROUTE6_DIGIT3(X, a, 0) TALVO_PAIR_ROUTE6_DIGIT3(X, a, 1) TALVO_PAIR_ROUTE6_DIGIT3(X, a, 2)
// Expands X(x, y, z) for each of the 27 routes of the 6-channel family.
#define TALVO_PAIR_ROUTES6(X) \
    TALVO_PAIR_ROUTE6_DIGIT2(X, 0) TALVO_PAIR_ROUTE6_DIGIT2(X, 1) TALVO_PAIR_ROUTE6_DIGIT2(X, 2)

#define TALVO_DECLARE_PAIR_ROUTE6(x, y, z) \
    void postprocessPairRoute6CH_##x##y##z(int32_t* samples, uint32_t count);
TALVO_PAIR_ROUTES6(TALVO_DECLARE_PAIR_ROUTE6)
#undef TALVO_DECLARE_PAIR_ROUTE6
