/*
 * Two stateless helpers, one judging the block size and one clearing buffers, sit beside two small
 * state machines driven once per block. The timing check carries its backlog and last timestamp
 * between calls, and restart sets the time its first check measures from.
 */
#include "plugin/shell/AudioChecks.h"

#include <cstring>

SetupWarningKind bufferSizeWarning(int32_t frames, int32_t blockSize)
{
    if (frames >= 513 && blockSize >= 513) {
        return kBufferTooLargeWarning;
    }
    if (blockSize <= 0) {
        return kNoSetupWarning;
    }
    int32_t size = blockSize;
    // Strips factors of two, so 64 ends at 1 and 96 at 3; zero would loop forever.
    while ((size & 1) == 0) {
        size >>= 1;
    }
    return size != 1 ? kOddBufferSizeWarning : kNoSetupWarning;
}

void CBufferTimingCheck::restart(uint64_t nowNs)
{
    mLastProcessTime = nowNs;
    mBacklog = 0;
    mOverruns = 0;
}

bool CBufferTimingCheck::check(int32_t frames, double sampleRate, uint64_t nowNs)
{
    const uint32_t elapsedNs = static_cast<uint32_t>(nowNs - mLastProcessTime);
    mLastProcessTime = nowNs;
    // Pays 3% above real time to tolerate jitter: 10 ms at 48000 Hz pays 494 frames, not 480.
    const double paid = sampleRate * 1.03e-9 * static_cast<double>(elapsedNs);
    int64_t backlog = static_cast<int64_t>(mBacklog) - static_cast<int64_t>(paid > 0.0 ? paid : 0.0);
    // Credit beyond 512 frames is dropped, so a long pause cannot hide a later burst.
    if (backlog < -512) {
        backlog = 0;
    }
    backlog += frames;
    bool warn = false;
    if (backlog >= kOverrunFrames) {
        ++mOverruns;
        backlog = 0;
        // Equality keeps later overruns silent until restart clears the count.
        warn = mOverruns == kOverrunsToWarn;
    }
    mBacklog = static_cast<int32_t>(backlog);
    return warn;
}

bool COfflineWarning::offlineBlock(bool hostIsOffline)
{
    if (!hostIsOffline) {
        mArmed = true;
        return false;
    }
    // Read before disarming, so only a run's first offline block reports.
    const bool due = mArmed;
    mArmed = false;
    return due;
}

void silenceOutputs(float** outputs, int32_t count, int32_t frames)
{
    if (outputs == nullptr || frames <= 0) {
        return;
    }
    for (int32_t channel = 0; channel < count; ++channel) {
        if (outputs[channel] != nullptr) {
            std::memset(outputs[channel], 0, sizeof(float) * static_cast<size_t>(frames));
        }
    }
}
