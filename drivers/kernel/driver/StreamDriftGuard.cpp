/*
 * Averages both positions over a window of completions and turns too large a lead into a count of
 * frames. takeInsert then pays that count out one frame per call, through the atomic both sides
 * share.
 */
#include "drivers/kernel/driver/StreamDriftGuard.h"

#include "platform/iokit/kernel/IOLib.h"

TALVO_KERNEL_BEGIN

void StreamDriftGuard::reset(uint32_t rate)
{
    mCriticalPoint = rate / 700;
    mCriticalPointLow = rate / 1370;
    mCriticalPointDiff = 0;
    mSumIn = 0;
    mSumOut = 0;
    mCount = 0;
    mOutFramesTotal = 0;
}

void StreamDriftGuard::onOutputCompleted(uint64_t frames, const AudioSM* ring, const char* text)
{
    mOutFramesTotal += frames;
    if (!ring)
        return;
    mSumIn += ring->getFramePos();
    mSumOut += mOutFramesTotal;
    if (++mCount < kCompletions)
        return;
    // At rate 48000 the thresholds are 68 and 35, so a lead of 70 stores 35 frames and 67 stores
    // none.
    const int32_t diff = int32_t(mSumOut / mCount - mSumIn / mCount);
    if (diff >= int32_t(mCriticalPoint)) {
        IOLog(text, int(diff), int(mCriticalPoint), int(mCriticalPointLow));
        mCriticalPointDiff.store(diff - int32_t(mCriticalPointLow));
    }
    mSumIn = 0;
    mSumOut = 0;
    mCount = 0;
}

bool StreamDriftGuard::takeInsert(const char* text)
{
    if (mCriticalPointDiff.load() <= 0)
        return false;
    IOLog(text, int(--mCriticalPointDiff));
    return true;
}

TALVO_KERNEL_END
