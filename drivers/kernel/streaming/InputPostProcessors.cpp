/*
 * Rewrites interleaved 32-bit input samples in place, either zeroing one channel pair of each
 * frame or copying pairs within a frame. Two templates do the work, and the exported functions
 * only fix their channel layout. The isochronous clears pass a frame count straight through, while
 * the bulk clear and the routes start from a sample count.
 */
#include "drivers/kernel/streaming/InputPostProcessors.h"

namespace {

// FirstCleared is a zero-based channel index, so <4, 2> zeroes channels 3 and 4. It must not
// exceed Channels - 2, or the second store lands in the next frame.
template <uint32_t Channels, uint32_t FirstCleared>
void ClearPair(int32_t* samples, uint32_t frames)
{
    if (!samples)
        return;
    for (int32_t* frame = samples; frames > 0; --frames, frame += Channels) {
        frame[FirstCleared] = 0;
        frame[FirstCleared + 1] = 0;
    }
}

// Pair p of every frame takes the entry value of pair Source[p].
template <uint32_t... Source>
void RoutePairs(int32_t* samples, uint32_t count)
{
    constexpr uint32_t kPairs = sizeof...(Source);
    constexpr uint32_t kChannels = 2 * kPairs;
    constexpr uint32_t kSource[] = {Source...};
    if (!samples)
        return;
    bool identity = true;
    for (uint32_t p = 0; p < kPairs; ++p)
        identity = identity && kSource[p] == p;
    if (identity)
        return;
    for (int32_t* frame = samples; count >= kChannels; count -= kChannels, frame += kChannels) {
        // A route may read a pair that was already overwritten: <1, 0> swaps the pairs, and
        // without this copy pair 2 would get its own value back.
        int32_t entry[kChannels];
        for (uint32_t c = 0; c < kChannels; ++c)
            entry[c] = frame[c];
        for (uint32_t p = 0; p < kPairs; ++p) {
            frame[2 * p] = entry[2 * kSource[p]];
            frame[2 * p + 1] = entry[2 * kSource[p] + 1];
        }
    }
}

} // namespace

void postprocessClear34Of4CH_BugFix(int32_t* samples, uint32_t frames)
{
    ClearPair<4, 2>(samples, frames);
}

void postprocessClear34Of6CH_BugFix(int32_t* samples, uint32_t frames)
{
    ClearPair<6, 2>(samples, frames);
}

void postprocessClear56Of6CH_BugFix(int32_t* samples, uint32_t frames)
{
    ClearPair<6, 4>(samples, frames);
}

void postprocessClear34Of4CHBulk_BugFix(int32_t* samples, uint32_t count)
{
    // Dividing drops an incomplete last frame: 11 samples clear 2 frames.
    ClearPair<4, 2>(samples, count / 4);
}

void postprocessPairRoute4CH_00(int32_t* samples, uint32_t count)
{
    RoutePairs<0, 0>(samples, count);
}

void postprocessPairRoute4CH_10(int32_t* samples, uint32_t count)
{
    RoutePairs<1, 0>(samples, count);
}

void postprocessPairRoute4CH_11(int32_t* samples, uint32_t count)
{
    RoutePairs<1, 1>(samples, count);
}

#define TALVO_DEFINE_PAIR_ROUTE6(x, y, z)                                     \
    void postprocessPairRoute6CH_##x##y##z(int32_t* samples, uint32_t count) \
    {                                                                         \
        RoutePairs<x, y, z>(samples, count);                                  \
    }
// Uses the list the header declares from, so declarations and definitions cover the same routes.
TALVO_PAIR_ROUTES6(TALVO_DEFINE_PAIR_ROUTE6)
