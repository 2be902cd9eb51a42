#pragma once
// One audio channel between two independent clocks: a ring of 65536 float
// samples that one thread writes at its own pace and another reads at a
// fractional step (the rate), interpolating with an 8-tap windowed sinc.
// Inactive, the converter is a plain delay line that copies samples.
//
// One thread writes (write index, ring, overrun count) and one thread reads
// (read index, underrun count, rate); the two meet only in the atomic
// indices, so no lock is taken. resume, clear, setRate and nudge belong to
// the reading side, or to a stopped stream. Everything is allocated by the
// constructor: writing and reading allocate nothing, block on nothing and log
// nothing.
#include "plugin/devicelink/InterpolationFilter.h"

#include <atomic>
#include <memory>

class CSampleRateConverter {
public:
    static constexpr long kSize = 65536;
    // Entries after the end of the ring repeating its first samples, so the
    // filter reads past the end without wrapping.
    static constexpr long kGuard = 8;
    // Largest block converted at once by the integer write and read; longer
    // blocks are taken in parts of this size.
    static constexpr long kScratchSize = 8192;
    // A read position this far beyond the write position has wrapped, not
    // overtaken it.
    static constexpr long kWrapWindow = 16384;
    // Read steps outside (0, kMaxRate] are refused.
    static constexpr double kMaxRate = 64.0;
    // Sample scales of the integer write and read (the single-precision
    // constants 0x30000001 and 0x4EFFFFFE).
    static const float kIntToFloat;
    static const float kFloatToInt;

    CSampleRateConverter();
    virtual ~CSampleRateConverter();
    CSampleRateConverter(const CSampleRateConverter&) = delete;
    CSampleRateConverter& operator=(const CSampleRateConverter&) = delete;

    // Rate 1, ring cleared, counts zero.
    virtual void initialize();
    virtual void setActive(bool active);
    // Puts the read position the initial delay behind the write position and
    // zeroes both counts.
    virtual void resume();
    virtual void setInitialDelay(long delay);
    // Zeroes the ring, moves the write position to 0 and resumes.
    virtual void clear();
    // Writes n zero samples (nothing for n < 0).
    virtual void writeZeroes(long n);
    virtual void setRate(double rate);
    // Moves the read position by x samples, wrapping around the ring.
    virtual void nudge(double x);
    // Distance of the write position ahead of the read position; each
    // overrun takes a ring size off it and each underrun adds one, so a
    // passed reader or writer shows as far out of range.
    virtual double getLatency() const;
    virtual void write(const float* samples, long n);
    // 32-bit integer samples, scaled by kIntToFloat.
    virtual void write(const int* samples, long n);
    virtual double getReadIndex() const;
    virtual long getWriteIndex() const;
    // out = weighted sum of p[0..taps-1] with the filter row of fraction f;
    // the interpolated sample lies 3 + f samples after p[0].
    virtual void applyFIR(const float* p, float& out, double f) const;
    virtual void apply8TapFIR(const float* p, float& out, double f) const;
    // Write position - read position - initial delay, unwrapped.
    virtual double getCurrentDelta() const;
    // Reads n samples; returns the delta after the read (as getCurrentDelta),
    // counting an underrun when the reader passed the writer. Inactive: a
    // plain copy that returns n.
    virtual double read(float* out, long n);
    // As read (float), scaled by kFloatToInt and saturated to 32 bits.
    virtual double read(int* out, long n);
    // Copies n samples from the integer read position on; returns n.
    virtual long readWithoutConversion(float* out, long n);
    // Advances the write position without data.
    virtual void fakeWrite(long n);
    // Advances the read position as a read of n samples would; returns what
    // that read would return.
    virtual double fakeRead(long n);

    bool isActive() const { return mActive; }
    double getRate() const { return mRate; }
    long getInitialDelay() const { return mInitialDelay; }
    long getOverrunCount() const { return mOverruns.load(std::memory_order_relaxed); }
    long getUnderrunCount() const { return mUnderruns.load(std::memory_order_relaxed); }

private:
    // Writes n samples, or n zeroes when samples is null.
    void writeSpan(const float* samples, long n);
    // Delta for the given read position; passedWriter (when given) tells
    // whether the position lies beyond the write position.
    double deltaAt(double readIndex, bool* passedWriter) const;
    // Delta after a read ended at readIndex, counting an underrun.
    double deltaAfterRead(double readIndex);
    // The filter sum for a fraction 0 <= f <= 1.
    void interpolate(const float* p, float& out, double f) const;

    const InterpolationFilter::Row* mFilter;
    bool mActive = false;
    double mRate = 1.0;
    long mInitialDelay = 0;
    std::unique_ptr<float[]> mRing;
    // Conversion buffers of the integer write (writing thread) and the
    // integer read (reading thread).
    std::unique_ptr<float[]> mWriteScratch;
    std::unique_ptr<float[]> mReadScratch;
    alignas(64) std::atomic<long> mWriteIndex{0};
    std::atomic<long> mOverruns{0};
    alignas(64) std::atomic<double> mReadIndex{0.0};
    std::atomic<long> mUnderruns{0};
};
