/*
 * Carries one channel of samples between two threads through a ring, the reader stepping by a
 * fractional rate. Samples given to write pass through writeSpan, which splits them at the ring's
 * end, refreshes the guard entries and then publishes the write index. A read starts at the read
 * index, filters from there and publishes where it stopped. Both sides share the two atomic
 * indices and the two pass counters. An active read returns how far the buffered amount stands
 * from the initial delay, from which a caller can steer the rate.
 */
#include "plugin/devicelink/SampleRateConverter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

const float CSampleRateConverter::kIntToFloat = std::bit_cast<float>(0x30000001u);
const float CSampleRateConverter::kFloatToInt = std::bit_cast<float>(0x4EFFFFFEu);

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;

// Ring samples are read and written as relaxed atomics: the reader's filter
// looks a few samples ahead and may meet the writer there (an underrun
// reads what is being written), which must stay a defined race.
inline float LoadSample(const float* p)
{
    return std::atomic_ref<float>(*const_cast<float*>(p)).load(kRelaxed);
}

inline void StoreSample(float* p, float value) { std::atomic_ref<float>(*p).store(value, kRelaxed); }

// Writes n samples of the caller's (zeroes when from is null) into the ring.
void StoreSamples(float* to, const float* from, long n)
{
    for (long k = 0; k < n; ++k)
        StoreSample(to + k, from ? from[k] : 0.0f);
}

// x brought into 0 <= x < size.
double WrapIndex(double x, double size)
{
    x = std::fmod(x, size);
    if (x < 0)
        x += size;
    // A tiny negative x such as -1e-20 rounds to exactly size when size is added; that would index
    // past the ring, so it becomes 0.
    return x >= size ? 0.0 : x;
}

// Whether a writer moving n samples on from position from passes a reader at
// position reader: the reader lies strictly inside the written stretch, or
// the stretch is longer than the ring.
bool WriterPasses(double reader, long from, long n)
{
    constexpr long size = CSampleRateConverter::kSize;
    if (n <= 0)
        return false;
    // A write of exactly one ring length ends where it began, so a reader standing at that point
    // is not passed.
    if (n >= size)
        return n > size || reader != double(from);
    const long to = (from + n) % size;
    if (from < to)
        return reader > from && reader < to;
    // The stretch wraps: 10 samples from 65530 end at 4, so a reader at 65533 or 2 is passed, one
    // at 4 is not.
    return reader > from || reader < to;
}

// Limits before the cast, because converting a float outside the int range is undefined: 1.5 gives
// 2147483392, -1.5 its negative, NaN gives 0.
int SaturatedInt(float sample)
{
    const float scaled = sample * CSampleRateConverter::kFloatToInt;
    if (!(scaled == scaled))
        return 0;
    if (scaled >= CSampleRateConverter::kFloatToInt)
        return int(CSampleRateConverter::kFloatToInt);
    if (scaled <= -CSampleRateConverter::kFloatToInt)
        return -int(CSampleRateConverter::kFloatToInt);
    return int(scaled);
}

} // namespace

CSampleRateConverter::CSampleRateConverter()
    : mFilter(InterpolationFilter::Table())
    , mRing(new float[kSize + kGuard + 1]())
    , mWriteScratch(new float[kScratchSize]())
    , mReadScratch(new float[kScratchSize]())
{
    clear();
}

CSampleRateConverter::~CSampleRateConverter() = default;

void CSampleRateConverter::initialize()
{
    mRate = 1.0;
    clear();
}

void CSampleRateConverter::setActive(bool active) { mActive = active; }

void CSampleRateConverter::setRate(double rate)
{
    // The upper limit lets the read loops wrap with a single subtraction of kSize. A refused rate
    // leaves the former one in force.
    if (std::isfinite(rate) && rate > 0 && rate <= kMaxRate)
        mRate = rate;
}

void CSampleRateConverter::setInitialDelay(long delay)
{
    // The delta uses the new delay at once; the read position follows at the next resume.
    mInitialDelay = std::clamp(delay, 0L, kSize - 1);
}

void CSampleRateConverter::resume()
{
    const long writeIndex = mWriteIndex.load(kAcquire);
    // With the write index at 100 and a delay of 300, the difference of -200 wraps to 65336.
    mReadIndex.store(WrapIndex(double(writeIndex - mInitialDelay), kSize), kRelease);
    mUnderruns.store(0, kRelaxed);
    mOverruns.store(0, kRelaxed);
}

void CSampleRateConverter::clear()
{
    StoreSamples(mRing.get(), nullptr, kSize + kGuard + 1);
    mWriteIndex.store(0, kRelease);
    resume();
}

void CSampleRateConverter::nudge(double x)
{
    if (!std::isfinite(x))
        return;
    mReadIndex.store(WrapIndex(mReadIndex.load(kRelaxed) + x, kSize), kRelease);
}

void CSampleRateConverter::writeSpan(const float* samples, long n)
{
    long writeIndex = mWriteIndex.load(kRelaxed);
    if (WriterPasses(mReadIndex.load(kAcquire), writeIndex, n))
        mOverruns.fetch_add(1, kRelaxed);
    float* ring = mRing.get();
    for (long done = 0; done < n;) {
        // Ten samples at 65530 go in as six up to the ring's end and four from index 0.
        const long count = std::min(n - done, kSize - writeIndex);
        StoreSamples(ring + writeIndex, samples ? samples + done : nullptr, count);
        // A piece starting among the first kGuard entries changes what the guard repeats; without
        // the refresh, a filter near the ring's end would read old samples.
        if (writeIndex < kGuard)
            for (long k = 0; k < kGuard; ++k)
                StoreSample(ring + kSize + k, LoadSample(ring + k));
        writeIndex = (writeIndex + count) % kSize;
        done += count;
    }
    mWriteIndex.store(writeIndex, kRelease);
}

void CSampleRateConverter::write(const float* samples, long n)
{
    if (samples && n > 0)
        writeSpan(samples, n);
}

void CSampleRateConverter::write(const int* samples, long n)
{
    if (!samples)
        return;
    float* scratch = mWriteScratch.get();
    for (long done = 0; done < n;) {
        const long count = std::min(n - done, kScratchSize);
        for (long k = 0; k < count; ++k)
            scratch[k] = float(samples[done + k]) * kIntToFloat;
        writeSpan(scratch, count);
        done += count;
    }
}

void CSampleRateConverter::writeZeroes(long n)
{
    if (n <= 0)
        return;
    if (n < kSize) {
        writeSpan(nullptr, n);
        return;
    }
    // Everything in the ring is now silence; keep the write position where
    // the stream stands and re-centre the reader on it.
    const long writeIndex = (mWriteIndex.load(kRelaxed) + n) % kSize;
    StoreSamples(mRing.get(), nullptr, kSize + kGuard + 1);
    mWriteIndex.store(writeIndex, kRelease);
    resume();
}

void CSampleRateConverter::fakeWrite(long n)
{
    if (n <= 0)
        return;
    const long from = mWriteIndex.load(kRelaxed);
    if (WriterPasses(mReadIndex.load(kAcquire), from, n))
        mOverruns.fetch_add(1, kRelaxed);
    mWriteIndex.store((from + n) % kSize, kRelease);
}

double CSampleRateConverter::getLatency() const
{
    double x = double(mWriteIndex.load(kAcquire)) - mReadIndex.load(kAcquire);
    // A gap below -16384 means the write index has wrapped: write 100 and read 65000 give -64900,
    // corrected to 636. A smaller negative gap stays, as a reader that is ahead.
    if (x < -kWrapWindow)
        x += kSize;
    const long overruns = mOverruns.load(kRelaxed);
    const long underruns = mUnderruns.load(kRelaxed);
    if (overruns || underruns)
        x -= double(overruns - underruns) * kSize;
    return x;
}

double CSampleRateConverter::deltaAt(double readIndex, bool* passedWriter) const
{
    const long writeIndex = mWriteIndex.load(kAcquire);
    double delta = double(writeIndex) - readIndex - double(mInitialDelay);
    // A wrapped position leaves passedWriter untouched, so the caller must preset it to false.
    if (readIndex > double(writeIndex + kWrapWindow))
        delta += kSize;
    else if (passedWriter)
        *passedWriter = readIndex > writeIndex;
    return delta;
}

double CSampleRateConverter::deltaAfterRead(double readIndex)
{
    bool passedWriter = false;
    const double delta = deltaAt(readIndex, &passedWriter);
    // A reader that stays ahead adds one count for each read that ends there.
    if (passedWriter)
        mUnderruns.fetch_add(1, kRelaxed);
    return delta;
}

double CSampleRateConverter::getCurrentDelta() const { return deltaAt(mReadIndex.load(kAcquire), nullptr); }

double CSampleRateConverter::getReadIndex() const { return mReadIndex.load(kAcquire); }

long CSampleRateConverter::getWriteIndex() const { return mWriteIndex.load(kAcquire); }

void CSampleRateConverter::interpolate(const float* p, float& out, double f) const
{
    // Truncates to the filter row at or below f; f = 1 selects row kPhases.
    const float* taps = mFilter[int(f * InterpolationFilter::kPhases)];
    float sum = 0.0f;
    for (int j = 0; j < InterpolationFilter::kTaps; ++j)
        sum += p[j] * taps[j];
    out = sum;
}

// The public forms take any fraction: one outside 0..1 uses the nearest row.
void CSampleRateConverter::applyFIR(const float* p, float& out, double f) const
{
    interpolate(p, out, f >= 0 && f <= 1 ? f : (f > 1 ? 1.0 : 0.0));
}

void CSampleRateConverter::apply8TapFIR(const float* p, float& out, double f) const { applyFIR(p, out, f); }

double CSampleRateConverter::read(float* out, long n)
{
    if (!mActive)
        return double(readWithoutConversion(out, n));
    if (n <= 0)
        return getCurrentDelta();
    double readIndex = mReadIndex.load(kRelaxed);
    const float* ring = mRing.get();
    for (long k = 0; k < n; ++k) {
        const long i = long(readIndex);
        float taps[InterpolationFilter::kTaps];
        // From the last index, 65535, the eight taps reach 65542, inside the guard entries.
        for (int j = 0; j < InterpolationFilter::kTaps; ++j)
            taps[j] = LoadSample(ring + i + j);
        interpolate(taps, out[k], readIndex - double(i));
        readIndex += mRate;
        // 65535.5 plus a rate of 1 gives 65536.5, which continues at 0.5, so the fraction survives
        // the wrap.
        if (readIndex >= kSize)
            readIndex -= kSize;
    }
    mReadIndex.store(readIndex, kRelease);
    return deltaAfterRead(readIndex);
}

double CSampleRateConverter::read(int* out, long n)
{
    float* scratch = mReadScratch.get();
    double delta = getCurrentDelta();
    for (long done = 0; done < n;) {
        const long count = std::min(n - done, kScratchSize);
        delta = read(scratch, count);
        for (long k = 0; k < count; ++k)
            out[done + k] = SaturatedInt(scratch[k]);
        done += count;
    }
    // Active, this is the delta after the last part. Inactive, the parts returned their own
    // lengths, so the full n is given instead.
    return mActive ? delta : double(n);
}

long CSampleRateConverter::readWithoutConversion(float* out, long n)
{
    if (n <= 0)
        return n;
    // Drops the fraction: a position of 10.75 copies from 10 and goes on in whole steps.
    long readIndex = long(mReadIndex.load(kRelaxed));
    const float* ring = mRing.get();
    for (long done = 0; done < n;) {
        const long count = std::min(n - done, kSize - readIndex);
        for (long k = 0; k < count; ++k)
            out[done + k] = LoadSample(ring + readIndex + k);
        readIndex = (readIndex + count) % kSize;
        done += count;
    }
    mReadIndex.store(double(readIndex), kRelease);
    return n;
}

double CSampleRateConverter::fakeRead(long n)
{
    if (!mActive) {
        if (n > 0)
            mReadIndex.store(WrapIndex(mReadIndex.load(kRelaxed) + double(n), kSize), kRelease);
        return double(n);
    }
    if (n <= 0)
        return getCurrentDelta();
    double readIndex = mReadIndex.load(kRelaxed);
    // Adds the rate step by step as read does, so rounding leads to the same final position as a
    // real read.
    for (long k = 0; k < n; ++k) {
        readIndex += mRate;
        if (readIndex >= kSize)
            readIndex -= kSize;
    }
    mReadIndex.store(readIndex, kRelease);
    return deltaAfterRead(readIndex);
}
