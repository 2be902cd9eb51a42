/*
 * Times a reset by counting down frames, then looks for the answering marker in the incoming audio
 * and stores its position as the clock offset. Each process call does one of three things: count
 * down while scheduled, search while waiting, otherwise watch for stray signal. A search that
 * fails, or a signal seen by the watch, schedules a new countdown.
 */
#include "plugin/devicelink/TimeStampSync.h"

#include <cstdint>
#include <cstdlib>

namespace {
bool Above(int sample, long level)
{
    // Widened first, because the absolute value of the smallest int does not fit an int.
    return std::llabs(int64_t(sample)) > level;
}
} // namespace

void CTimeStampSync::schedule(double hostRate, long ms, long waitMs)
{
    mHostRate.store(hostRate, std::memory_order_relaxed);
    mWaiting.store(false, std::memory_order_relaxed);
    mSinceReset.store(0, std::memory_order_relaxed);
    mCountdown.store(long(hostRate * double(ms) / 1000.0), std::memory_order_relaxed);
    mWaitLimit.store(long(hostRate * double(waitMs) / 1000.0), std::memory_order_relaxed);
    // Stored last with release: a process call that sees the flag also sees the countdown and
    // limit set above.
    mScheduled.store(true, std::memory_order_release);
}

void CTimeStampSync::cancel()
{
    mScheduled.store(false, std::memory_order_relaxed);
    mWaiting.store(false, std::memory_order_relaxed);
}

void CTimeStampSync::postpone()
{
    mCountdown.store(kPostpone, std::memory_order_relaxed);
}

// True only for the block in which the countdown runs out; the search starts with the next block.
bool CTimeStampSync::process(int* const* usb, long frames, long writePosition, long usbBlockSize)
{
    if (mScheduled.load(std::memory_order_acquire))
        return count(usb, frames);
    if (mWaiting.load(std::memory_order_relaxed))
        search(usb, frames, writePosition, usbBlockSize);
    else
        watch(usb);
    return false;
}

bool CTimeStampSync::count(int* const* usb, long frames)
{
    for (int c = 2; c < kChannels; ++c)
        for (long k = 0; k < frames; ++k)
            if (Above(usb[c][k], kSignalLevel)) {
                postpone();
                return false;
            }
    const long left = mCountdown.load(std::memory_order_relaxed) - frames;
    mCountdown.store(left, std::memory_order_relaxed);
    if (left > 0)
        return false;
    mScheduled.store(false, std::memory_order_relaxed);
    mSinceReset.store(0, std::memory_order_relaxed);
    mWaiting.store(true, std::memory_order_relaxed);
    return true;
}

void CTimeStampSync::search(int* const* usb, long frames, long writePosition, long usbBlockSize)
{
    const double rate = mHostRate.load(std::memory_order_relaxed);
    const long since = mSinceReset.load(std::memory_order_relaxed);
    bool found = false;
    for (long k = 0; k < frames; ++k) {
        for (int c = 4; c < kChannels; ++c) {
            if (!Above(usb[c][k], kMarkerLevel))
                continue;
            // Counted to the start of this block, without k.
            if (since < usbBlockSize) { // too early to be the answer to the reset
                schedule(rate, 1000, 1000);
                return;
            }
            if (!found) {
                found = true;
                mClockOffset.store(double(writePosition + k), std::memory_order_relaxed);
                mWaiting.store(false, std::memory_order_relaxed);
            }
            // Loud samples after the first are silenced too, but leave the offset alone.
            usb[c][k] = 0;
        }
    }
    mSinceReset.store(since + frames, std::memory_order_relaxed);
    // At 48000 Hz, a 1000 ms limit and 512-frame blocks, the 94th block without a marker (48128
    // frames) starts over.
    if (!found && since + frames > mWaitLimit.load(std::memory_order_relaxed))
        schedule(rate, 1000, 1000);
}

void CTimeStampSync::watch(int* const* usb)
{
    // Samples only the first frame of the block.
    if (Above(usb[4][0], kSignalLevel) || Above(usb[5][0], kSignalLevel))
        schedule(mHostRate.load(std::memory_order_relaxed), 1000, 3000);
}
