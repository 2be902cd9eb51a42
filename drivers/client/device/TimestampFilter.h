#pragma once
// The IO thread's time line. Filter smooths the host times of successive IO
// buffers into a period estimate; TimestampFilter derives from it the stamps
// handed to the IOProcs ("cycle") and to the HAL ("now") and the time the IO
// thread should wake next.
#include "drivers/client/device/IOEventLog.h"
#include "platform/coreaudio/AudioTimeStamp.h"

#include <atomic>
#include <cstdint>

class Filter {
public:
    static constexpr int kTaps = 15;

    // Starts the time line at `start` with `period` spread over the taps.
    void init(uint64_t period, uint64_t start);
    // Advances the time line by one period and folds in the interval from the
    // previous filtered time to `time`; answers the new filtered time.
    uint64_t get(uint64_t time);
    int64_t period() const { return mPeriod; }

    int64_t mTaps[kTaps] = {};
    uint64_t mTime = 0;
    int64_t mPeriod = 0;
};

// The "now" stamp with the host time of the update that wrote it and the
// host ticks per frame it was made at: written by the IO thread, copied by
// other threads. One sequence counter over all four words keeps every copy
// whole, a stamp never paired with another update's time or another rate,
// without a lock or an allocation on the IO thread.
class SharedTimeStamp {
public:
    void store(const AudioTimeStamp& stamp, uint64_t updateHostTime, uint64_t ticksPerFrame);
    // The stamp; `updateHostTime` and `ticksPerFrame`, when given, receive
    // its update's host time and rate.
    AudioTimeStamp load(uint64_t* updateHostTime = nullptr, uint64_t* ticksPerFrame = nullptr) const;

    // Tests only: `hook` (context) runs inside every load after the words
    // are read and before they are checked whole, where a test can put an
    // update. Null: none.
    void setReadHookForTest(void (*hook)(void* context), void* context)
    {
        mReadHook = hook;
        mReadHookContext = context;
    }

private:
    std::atomic<uint32_t> mSequence{0};
    std::atomic<double> mSampleTime{0};
    std::atomic<uint64_t> mHostTime{0};
    std::atomic<uint64_t> mUpdateHostTime{0};
    std::atomic<uint64_t> mTicksPerFrame{0};
    void (*mReadHook)(void* context) = nullptr;
    void* mReadHookContext = nullptr;
};

class TimestampFilter {
public:
    static constexpr uint32_t kNoCycleNanos = 500'000;
    static constexpr uint32_t kOverloadNanos = 100'000;
    static constexpr uint32_t kStampFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid |
                                            kAudioTimeStampRateScalarValid;

    TimestampFilter() = default;
    explicit TimestampFilter(IOEventLog* log) : mEventLog(log) {}

    void init(uint64_t sampleRate, uint64_t bufferSize, uint64_t inLatency, uint64_t outLatency);
    void initTiming(uint64_t sampleRate, uint64_t bufferSize);
    // Re-times the filter when rate or buffer size changed; latency alone changes nothing.
    void prepare(uint64_t sampleRate, uint64_t bufferSize, uint64_t inLatency, uint64_t outLatency);
    // One moved buffer: its host time, its ring position and the ring's position now.
    // Reads the host clock for the update's own time and returns it.
    // A buffer after a new synchronisation by the kernel (resynchronised,
    // or a ring position that is not where the previous buffer ended,
    // besides a skip), typically on a ring laid out again whose frames count
    // from 0 once more: the time line's origin moves with it, so that the
    // "now" stamp's sample time runs on from what the host was given last
    // (currentTime) instead of wrapping or going back.
    uint64_t updateTimestamps(uint64_t hostTime, uint64_t sampleTime, uint64_t framePosition);
    // The same with the host time just read by the caller as the update's
    // time (a cycle that has just read the clock reads it once).
    void updateTimestampsAt(uint64_t hostTime, uint64_t sampleTime, uint64_t framePosition, uint64_t now);
    // The sleep before the next cycle. Its overload and alert lines are
    // posted to the event log given at construction (none: not said).
    uint32_t calcSleepNanos(uint32_t nAvailableFrames, bool bWasBufferswitch);
    // The reader jumped `frames` frames ahead (frames lost to an overrun);
    // `hostTime` is the host time of the buffer it moves next. The cycle
    // stamps skip the frames, and the period filter starts again there.
    // Nothing before the time line has started.
    void skip(uint64_t frames, uint64_t hostTime);
    // The kernel synchronised the reader anew (its positions may start
    // again, even at the very position expected): the next update moves the
    // time line's origin. Nothing before the time line has started.
    void resynchronised() { mResynchronised = mFirstHostTime != 0; }

    // The "now" stamp advanced by the host time since its own update, at the
    // rate it was made at (never torn; a rate prepared since counts from the
    // next update on).
    AudioTimeStamp currentTime() const;

    const AudioTimeStamp& cycleTimeStamp() const { return mCycleTimeStamp; }
    AudioTimeStamp nowTimeStamp() const { return mNowTimeStamp.load(); }
    // Tests only: see SharedTimeStamp::setReadHookForTest.
    void setReadHookForTest(void (*hook)(void* context), void* context)
    {
        mNowTimeStamp.setReadHookForTest(hook, context);
    }

    AudioTimeStamp mCycleTimeStamp{};
    Filter mFilter;
    double mTicksPerSecond = 0;
    uint64_t mFirstHostTime = 0;
    uint64_t mFirstSampleTime = 0;
    uint64_t mNextSampleTime = 0; // where the buffer after the last update starts in the ring
    bool mResynchronised = false;
    uint64_t mNextWakeTime = 0;
    uint64_t mTicksPerBuffer = 0;
    std::atomic<uint64_t> mTicksPerFrame{0};
    uint64_t mWakeMargin = 0;
    uint64_t mSampleRate = 0;
    uint64_t mInOffset = 0;
    uint64_t mBufferSize = 0;

private:
    static AudioTimeStamp makeStamp(double sampleTime, uint64_t hostTime);
    AudioTimeStamp currentTimeAt(uint64_t hostNow) const;
    void said(IOEventLog::Kind kind, uint64_t a, uint64_t b = 0)
    {
        if (mEventLog)
            mEventLog->post(kind, a, b);
    }
    IOEventLog* mEventLog = nullptr;
    SharedTimeStamp mNowTimeStamp;
};
