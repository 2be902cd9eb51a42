#pragma once
// The drift guard of the bulk and interrupt modes: every 750 successful
// output transfers it compares the average output position with the average
// input ring position; when the output runs `rate / 700` frames or more
// ahead, that lead less `rate / 1370` frames is inserted into the input
// ring, one extra frame per input flush. The completions feed it; the
// service thread takes the frames to insert.
#include "drivers/common/SharedRecords.h"
#include "drivers/kernel/support/KernelNamespace.h"

#include <atomic>
#include <cstdint>

TALVO_KERNEL_BEGIN

struct StreamDriftGuard {
    static constexpr uint32_t kCompletions = 750;

    uint32_t mCriticalPoint = 0;
    uint32_t mCriticalPointLow = 0;
    std::atomic<int32_t> mCriticalPointDiff{0}; // frames still to insert
    uint64_t mSumIn = 0;
    uint64_t mSumOut = 0;
    uint32_t mCount = 0;
    uint64_t mOutFramesTotal = 0;

    // Cleared with the thresholds of `rate` (every stream start).
    void reset(uint32_t rate);
    // One successful output transfer of `frames`; `ring` null without input
    // ring. `text` is the log line of a correction (two names, then values).
    void onOutputCompleted(uint64_t frames, const AudioSM* ring, const char* text);
    // True (and logged with `text`) when one frame is to be inserted now.
    [[nodiscard]] bool takeInsert(const char* text);
};

TALVO_KERNEL_END
