#include "drivers/common/records/AudioRing.h"

#include "drivers/common/DriverLog.h"
#include "platform/system/HostClock.h"

#include <cstring>
#include <thread>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

// ---- TimeStampsBuffer ------------------------------------------------------------

namespace {
// CopyData waits for AddTimeStamp, which holds the lock for a few stores. A
// lock word still held after this many tries was left set by someone else
// (the block is mapped into user space) and is taken over.
constexpr unsigned kLockTries = 100000;

uint32_t pairIndex(uint64_t count) { return static_cast<uint32_t>(count % kTimeStampPairs); }

// Rule: the count wraps where the ring does. 1000 does not divide 2^32, so
// a count that ran past its 32-bit end put the next pair at index 0 instead
// of the one after the last (296), and its readers took the small count for
// a new ring (about 199 days of input). The count runs up to the last
// multiple of 1000 below 2^32 (kTimeStampCountEnd) and goes on from 1000
// there: the index follows on, and a count of 1000 or more still says the
// ring is full. Counts at or above the end (left by an older driver) go on
// the same way from their own index.
//
//   count          next            pair at (index)
//   below the end  count + 1       count mod 1000
//   end - 1        1000            999, then 0
//   at or beyond   1000 + (count + 1) mod 1000   count mod 1000
//
// Readers of a copied count (CopyData's pending pairs) count across the
// wrap with pairsSince. Test: AudioRingTest TheCountWrapsWhereTheRingDoes.
// (Only the kernel's build adds pairs.)
#if TALVO_KERNEL_BUILD
uint32_t nextCount(uint32_t count)
{
    const uint64_t next = uint64_t(count) + 1;
    return next < kTimeStampCountEnd ? uint32_t(next) : uint32_t(kTimeStampPairs + next % kTimeStampPairs);
}

// Pairs added from count `from` to count `to` (to came later).
uint32_t pairsSince(uint32_t from, uint32_t to)
{
    if (to >= from)
        return to - from;
    if (from >= kTimeStampCountEnd)
        return kTimeStampPairs; // an older driver's count: every pair
    // `to` went past the end and on from 1000.
    return uint32_t((uint64_t(kTimeStampCountEnd) - from) + (to - kTimeStampPairs));
}
#endif

// h0 + (t - s0) * (h1 - h0) / (s1 - s0): the product formed in 64 bits, the
// division signed. 0 when the two sample times are equal.
uint64_t interpolate(uint64_t t, uint64_t h0, uint64_t s0, uint64_t h1, uint64_t s1)
{
    if (s1 == s0)
        return 0;
    const int64_t product = static_cast<int64_t>((t - s0) * (h1 - h0));
    const int64_t divisor = static_cast<int64_t>(s1 - s0);
    const int64_t quotient = (divisor == -1) ? static_cast<int64_t>(0 - static_cast<uint64_t>(product))
                                             : product / divisor;
    return h0 + static_cast<uint64_t>(quotient);
}
} // namespace

bool TimeStampsBuffer::tryLock()
{
    return mLock.compareExchange(0, 1);
}

void TimeStampsBuffer::lock()
{
    for (unsigned attempt = 0; attempt < kLockTries; ++attempt) {
        if (tryLock())
            return;
        std::this_thread::yield();
    }
    JV_DRIVER_LOG("TimeStampsBuffer: lock word stuck, taken over\n");
    mLock = 1;
}

void TimeStampsBuffer::unlock()
{
    mLock = 0;
}

void TimeStampsBuffer::Init()
{
#if TALVO_KERNEL_BUILD
    mLock = 0; // a new lock
#endif
    mCount = 0;
    for (unsigned i = 0; i < kTimeStampPairs; ++i) {
        mHostTimes[i] = 0;
        mSampleTimes[i] = 0;
    }
    mSampleTime = 0;
    mCopied = 0;
    mFirstHostTime = 0;
    mFirstSampleTime = 0;
}

uint32_t TimeStampsBuffer::AddTimeStamp(uint64_t hostTime, uint64_t sampleTime, bool accumulate)
{
    if (sampleTime == 0)
        JV_DRIVER_LOG("AddTimeStamp %llu %d \n", static_cast<unsigned long long>(hostTime), 0);
    if (mFirstHostTime == 0) {
        mFirstHostTime = hostTime;
        mFirstSampleTime = sampleTime;
    }
    mSampleTime = sampleTime + (accumulate ? mSampleTime.load() : 0);
#if TALVO_KERNEL_BUILD
    if (tryLock()) {
        const uint32_t count = mCount;
        mHostTimes[pairIndex(count)] = hostTime;
        mSampleTimes[pairIndex(count)] = mSampleTime.load();
        mCount = nextCount(count);
        unlock();
    }
#endif
    return mCount;
}

void TimeStampsBuffer::GetLastTimeStamp(uint64_t& hostTime, uint64_t& sampleTime) const
{
    const uint32_t count = mCount;
    const uint32_t index = count == 0 ? 0 : pairIndex(count - 1);
    hostTime = mHostTimes[index];
    sampleTime = mSampleTimes[index];
}

uint64_t TimeStampsBuffer::GetTimeStamp(uint64_t t) const
{
    const uint32_t count = mCount;
    const uint32_t n = count < kTimeStampPairs ? count : kTimeStampPairs;
    if (n < 2)
        return 0;
    const bool wrapped = count > kTimeStampPairs;
    const uint32_t base = wrapped ? pairIndex(count) : 0;
    uint32_t i = 0;
    while (i < n && mSampleTimes[(base + i) % kTimeStampPairs] <= t)
        ++i;
    if (i == n)
        i = n - 1;
    // Before the oldest pair of a ring that has not wrapped there is no pair:
    // extrapolate backwards from the two oldest.
    if (i == 0 && !wrapped)
        i = 1;
    const uint32_t i1 = (base + i) % kTimeStampPairs;
    const uint32_t i0 = (base + i + kTimeStampPairs - 1) % kTimeStampPairs;
    return interpolate(t, mHostTimes[i0], mSampleTimes[i0], mHostTimes[i1], mSampleTimes[i1]);
}

#if TALVO_KERNEL_BUILD
uint64_t TimeStampsBuffer::CopyData(JV_TimeStampsBufferData& destination)
{
    lock();
    const uint32_t count = mCount;
    const uint32_t copied = mCopied;
    const uint32_t pending = pairsSince(copied, count);
    const uint32_t n = pending < kTimeStampPairs ? pending : kTimeStampPairs;
    uint32_t index = pairIndex(copied);
    for (uint32_t k = 0; k < n; ++k, index = (index + 1) % kTimeStampPairs) {
        destination.mHostTimes[index] = mHostTimes[index].load();
        destination.mSampleTimes[index] = mSampleTimes[index].load();
    }
    destination.mCount = count;
    mCopied = count;
    unlock();
    return mach_absolute_time();
}
#endif

// ---- AudioTSData -------------------------------------------------------------------

void AudioTSData::init()
{
    mSampleStart = 0;
    mSampleEnd = 0;
    mHostStart = 0;
    mHostEnd = 0;
    mHostDelta = 0;
    mSampleDelta = 0;
}

void AudioTSData::validate()
{
    mHostDelta = mHostEnd - mHostStart;
    mSampleDelta = mSampleEnd - mSampleStart;
}

void AudioTSData::getTS(uint64_t sampleTime, uint64_t& hostTime) const
{
    const uint64_t sampleDelta = mSampleDelta;
    if (sampleDelta == 0) {
        hostTime = 0;
        return;
    }
    const uint64_t sampleStart = mSampleStart;
    const uint64_t hostStart = mHostStart;
    hostTime = interpolate(sampleTime, hostStart, sampleStart, hostStart + mHostDelta.load(),
                           sampleStart + sampleDelta);
}

// ---- AudioSM -----------------------------------------------------------------------

AudioRingGeometry AudioSM::init(unsigned nChannels, unsigned nFrequency)
{
    std::memset(mBuffer, 0, sizeof mBuffer);
    mChannelsPerFrame = nChannels;
    mFrequency = nFrequency;
    mMinTSFrames = nFrequency / 4;
    for (AudioTSData& record : mTSData)
        record.init();
    mTSSelect = 1;
    if (mChannelsPerFrame == 0) {
        JV_DRIVER_LOG("AudioSM::init nChannels is 0\n");
        mChannelsPerFrame = 2;
    }
    if (mChannelsPerFrame > kAudioSMSamples) {
        // More channels than the sample area holds samples: no frame fits.
        JV_DRIVER_LOG("AudioSM::init nChannels %u too large\n", mChannelsPerFrame);
        mChannelsPerFrame = 2;
    }
    mFramePos = 0;
    uint64_t maxFrames = kAudioSMSamples / mChannelsPerFrame;
    while (maxFrames & (maxFrames - 1))
        maxFrames &= maxFrames - 1; // drop the lowest set bit until one is left
    mMaxFrames = maxFrames;
    mWriteOffset = 0;
    mChangeNotify = 0;
    mClientState = 0;
    mClientFramePos = 0;

    mTimeStamps.Init();
    mach_timebase_info_data_t timebase{1, 1};
    mach_timebase_info(&timebase);
    if (timebase.numer == 0 || timebase.denom == 0)
        timebase = {1, 1};
    mTimebase = {timebase.numer, timebase.denom};
    mHostTicksPerBuffer = nFrequency == 0
                              ? 0
                              : (maxFrames * 1000000000ull / nFrequency) * timebase.denom / timebase.numer;

    mZeroSampleTime = 0;
    mZeroSeed = 0;
    mZeroHostTime = 0;
    mStartHostTime = 0;
    mFirstHostTime = 0;

    const uint64_t used = uint64_t(mChannelsPerFrame) * maxFrames;
    if (used != kAudioSMSamples)
        JV_DRIVER_LOG("AudioSM::init nUsedSamples != nMaxSamples %d - %d\n", static_cast<int>(used),
                      static_cast<int>(kAudioSMSamples));
    return {mChannelsPerFrame, maxFrames};
}

bool AudioSM::geometry(unsigned& channels, uint64_t& maxFrames) const
{
    channels = __atomic_load_n(&mChannelsPerFrame, __ATOMIC_ACQUIRE);
    maxFrames = mMaxFrames;
    return AudioRingGeometry{channels, maxFrames}.valid();
}

uint32_t AudioSM::AddTimeStamp(uint64_t hostTime, uint64_t sampleTime, bool accumulate)
{
    if (mFirstHostTime == 0) {
        JV_DRIVER_LOG("AddTimeStamp %llu mHostTicksPerBuffer %d mFrequency %d\n",
                      static_cast<unsigned long long>(mach_absolute_time()),
                      static_cast<int>(mHostTicksPerBuffer.load()), static_cast<int>(mFrequency.load()));
        const uint64_t maxFrames = mMaxFrames;
        const uint64_t lead = maxFrames == 0 ? 0 : mHostTicksPerBuffer.load() * sampleTime / maxFrames;
        mFirstHostTime = hostTime - lead;
        mTimeStamps.AddTimeStamp(mFirstHostTime, 0, accumulate);
    }
    return mTimeStamps.AddTimeStamp(hostTime, sampleTime, accumulate);
}

namespace {
// A reader that finds a writer in the middle of the pair looks again this
// many times (a writer stores three words); then it gives up rather than
// hold a real-time thread.
constexpr unsigned kZeroReadTries = 1024;
} // namespace

bool AudioSM::tryBeginZeroUpdate(uint32_t& sequence)
{
    const uint32_t even = mTimeStamps.mZeroSequence.load();
    if ((even & 1) != 0 || !mTimeStamps.mZeroSequence.compareExchange(even, even + 1))
        return false;
    sequence = even + 1;
    return true;
}

uint32_t AudioSM::beginZeroUpdate()
{
    uint32_t sequence = 0;
    for (unsigned attempt = 0; attempt < kLockTries; ++attempt) {
        if (tryBeginZeroUpdate(sequence))
            return sequence;
        std::this_thread::yield();
    }
    // Left odd by a writer that never finished (the block is mapped into
    // user space): taken over, still odd.
    JV_DRIVER_LOG("AudioSM: zero time stamp sequence stuck, taken over\n");
    sequence = mTimeStamps.mZeroSequence.load() | 1;
    mTimeStamps.mZeroSequence.store(sequence);
    return sequence;
}

void AudioSM::endZeroUpdate(uint32_t sequence)
{
    mTimeStamps.mZeroSequence.store(sequence + 1);
}

bool AudioSM::readZeroTimeStamp(uint64_t& sampleTime, uint64_t& hostTime) const
{
    for (unsigned attempt = 0; attempt < kZeroReadTries; ++attempt) {
        const uint32_t before = mTimeStamps.mZeroSequence.load();
        if ((before & 1) == 0) {
            const uint64_t host = mZeroHostTime;
            const uint64_t sample = mZeroSampleTime;
            if (mTimeStamps.mZeroSequence.load() == before) {
                sampleTime = sample;
                hostTime = host;
                return true;
            }
        }
        __builtin_ia32_pause();
    }
    return false;
}

uint64_t AudioSM::setZeroSampleTime(uint64_t sampleTime)
{
    // The host time first: the kernel clears a sample time it finds without
    // a host time (see writeFrames), and must not clear this one.
    const uint64_t hostTime = mTimeStamps.GetTimeStamp(sampleTime);
    const uint32_t sequence = beginZeroUpdate();
    mZeroSeed = 0;
    mZeroHostTime = hostTime;
    mZeroSampleTime = sampleTime;
    endZeroUpdate(sequence);
    return hostTime;
}

void AudioSM::updateZeroTimeStamp(uint64_t frames, uint64_t maxFrames)
{
    const uint64_t zeroSampleTime = mZeroSampleTime;
    if (zeroSampleTime == 0)
        return;
    // A zero sample time ahead of the write position has not been reached yet.
    const int64_t written = static_cast<int64_t>(mFramePos.load() + frames - zeroSampleTime);
    if (written < static_cast<int64_t>(maxFrames))
        return;
    const uint64_t hostTime = mTimeStamps.GetTimeStamp(zeroSampleTime + maxFrames);
    // A client setting the stamp holds the sequence: the advance is left to
    // the next write, which finds it still due.
    uint32_t sequence;
    if (!tryBeginZeroUpdate(sequence))
        return;
    // Only the stamp read above advances; one a client set since stays.
    if (mZeroSampleTime.load() == zeroSampleTime) {
        mZeroSeed += 1;
        mZeroSampleTime = zeroSampleTime + maxFrames;
        mZeroHostTime = hostTime;
    }
    endZeroUpdate(sequence);
}

namespace {
// Calls part(ring frame, frame count, frames done before) for each contiguous
// part of `frames` frames from ring frame p, wrapping at the end of the ring.
template <class Part>
void forEachPart(uint64_t p, uint64_t maxFrames, unsigned frames, Part part)
{
    unsigned done = 0;
    while (done < frames) {
        const uint64_t room = maxFrames - p;
        const unsigned count = room < frames - done ? static_cast<unsigned>(room) : frames - done;
        part(p, count, done);
        done += count;
        p = 0;
    }
}
} // namespace

void AudioSM::writeParts(uint64_t p, unsigned channels, uint64_t maxFrames, const uint8_t* source, unsigned frames,
                         size_t sourceFrameBytes, AudioSampleConverter converter)
{
    forEachPart(p, maxFrames, frames, [&](uint64_t at, unsigned count, unsigned done) {
        converter(&mBuffer[at * channels], reinterpret_cast<const int32_t*>(source + done * sourceFrameBytes),
                  static_cast<int>(count * channels));
    });
}

void AudioSM::readParts(uint64_t p, unsigned channels, uint64_t maxFrames, uint8_t* destination, unsigned frames,
                        size_t destinationFrameBytes, AudioSampleConverter converter) const
{
    forEachPart(p, maxFrames, frames, [&](uint64_t at, unsigned count, unsigned done) {
        converter(reinterpret_cast<int32_t*>(destination + done * destinationFrameBytes), &mBuffer[at * channels],
                  static_cast<int>(count * channels));
    });
}

void AudioSM::writeFrames(const int32_t* source, unsigned frames, uint64_t writeOffset, AudioSampleConverter converter)
{
    writeFrames(geometry(), source, frames, writeOffset, converter);
}

void AudioSM::beginWrite(uint64_t writeOffset)
{
    // Without a zero host time there is no zero time stamp: its sample time
    // and seed stay 0. A client setting one stores the host time before the
    // sample time, so a sample time read before a zero host time may be one
    // the client set since; it is cleared only if it is still the one read.
    const uint64_t zeroSampleTime = mZeroSampleTime;
    if (mZeroHostTime == 0) {
        if (zeroSampleTime != 0)
            mZeroSampleTime.compareExchange(zeroSampleTime, 0);
        mZeroSeed = 0;
        mWriteCount = 0;
    }
    mWriteCount += 1;
    mWriteOffset = writeOffset;
}

void AudioSM::writeFrames(const AudioRingGeometry& shape, const int32_t* source, unsigned frames,
                          uint64_t writeOffset, AudioSampleConverter converter)
{
    beginWrite(writeOffset);
    if (source != nullptr && shape.valid()) {
#if TALVO_KERNEL_BUILD
        updateZeroTimeStamp(frames, shape.maxFrames);
#endif
        const uint64_t p = (mFramePos.load() + writeOffset) % shape.maxFrames;
        writeParts(p, shape.channels, shape.maxFrames, reinterpret_cast<const uint8_t*>(source), frames,
                   shape.channels * sizeof(int32_t), converter ? converter : audioInt32CopySet);
    }
    mFramePos += frames; // after the samples: readers take it as the limit of valid data
}

bool AudioSM::writeFramesFrom(const AudioRingGeometry& shape, uint64_t framePos, const int32_t* source,
                              unsigned frames, unsigned capacity, uint64_t writeOffset, AudioSampleConverter converter)
{
    const bool writes = source != nullptr;
    if (writes && (!shape.valid() || static_cast<uint64_t>(frames) * shape.channels > capacity))
        return false;
    beginWrite(writeOffset);
    const uint64_t p = writes ? (framePos + writeOffset) % shape.maxFrames : 0;
    if (writes)
        writeParts(p, shape.channels, shape.maxFrames, reinterpret_cast<const uint8_t*>(source), frames,
                   shape.channels * sizeof(int32_t), converter ? converter : audioInt32CopySet);
    // The position moves only from where the client read it, and the ring
    // must still be laid out as the client wrote it: otherwise the kernel
    // laid the ring out again (or synchronised it) under the write, and the
    // samples, written in the old layout or at an old position, are taken
    // back out.
    if (mFramePos.compareExchange(framePos, framePos + frames) && (!writes || laidOutAs(shape)))
        return true;
    if (writes)
        clearFrames(shape, framePos + writeOffset, frames);
    return false;
}

void AudioSM::clearFrames(const AudioRingGeometry& shape, uint64_t position, unsigned frames)
{
    if (!shape.valid())
        return;
    forEachPart(position % shape.maxFrames, shape.maxFrames, frames, [&](uint64_t at, unsigned count, unsigned) {
        std::memset(&mBuffer[at * shape.channels], 0, size_t(count) * shape.channels * sizeof(int32_t));
    });
}

bool AudioSM::stillHolds(const AudioRingGeometry& shape, uint64_t position) const
{
    return shape.valid() && laidOutAs(shape) && mFramePos.load() + mWriteOffset.load() >= position;
}

void AudioSM::writeTimestamp(uint64_t hostTime)
{
    AudioTSData& running = mTSData[2];
    const uint64_t framePos = mFramePos;
    if (running.mHostStart == 0) {
        running.mSampleStart = framePos;
        running.mHostStart = hostTime;
    }
    running.mHostEnd = hostTime;
    running.mSampleEnd = framePos;
    if (running.mSampleEnd - running.mSampleStart < mMinTSFrames)
        return;
    AudioTSData& published = mTSData[mTSSelect != 0 ? 1 : 0];
    published.mSampleStart = running.mSampleStart.load();
    published.mSampleEnd = running.mSampleEnd.load();
    published.mHostStart = running.mHostStart.load();
    published.mHostEnd = running.mHostEnd.load();
    published.validate();
    mTSSelect = mTSSelect != 0 ? 0 : 1;
    running.mHostStart = running.mHostEnd.load();
    running.mSampleStart = running.mSampleEnd.load();
}

bool AudioSM::readInto(uint64_t position, int32_t* destination, unsigned frames, unsigned capacity,
                       AudioSampleConverter converter) const
{
    return readInto(geometry(), position, destination, frames, capacity, converter);
}

bool AudioSM::readInto(const AudioRingGeometry& shape, uint64_t position, int32_t* destination, unsigned frames,
                       unsigned capacity, AudioSampleConverter converter) const
{
    if (destination == nullptr || converter == nullptr || !shape.valid() ||
        static_cast<uint64_t>(frames) * shape.channels > capacity)
        return false;
    readParts(position % shape.maxFrames, shape.channels, shape.maxFrames, reinterpret_cast<uint8_t*>(destination),
              frames, shape.channels * sizeof(int32_t), converter);
    return true;
}

unsigned AudioSM::read(uint64_t& position, int32_t* destination, unsigned frames, uint64_t& hostTime,
                       AudioSampleConverter converter) const
{
    unsigned channels;
    uint64_t maxFrames;
    if (destination != nullptr && converter != nullptr && geometry(channels, maxFrames))
        readParts(position % maxFrames, channels, maxFrames, reinterpret_cast<uint8_t*>(destination), frames,
                  channels * sizeof(int32_t), converter);
    hostTime = hostTimeOf(position);
    position += frames;
    return frames;
}

uint64_t AudioSM::hostTimeOf(uint64_t position) const
{
    // The newest published record; the writer fills the other one. Read again
    // if a publication flipped the selection meanwhile.
    uint64_t hostTime = 0;
    uint32_t select = mTSSelect;
    for (int attempt = 0; attempt < 4; ++attempt) {
        mTSData[select == 1 ? 0 : 1].getTS(position, hostTime);
        const uint32_t again = mTSSelect;
        if (again == select)
            break;
        select = again;
    }
    return hostTime;
}

void AudioSM::writeFramesToKernelAtPos(const int32_t* source, unsigned frames, uint64_t position,
                                       uint64_t writeOffset, unsigned sourceChannels, AudioSampleConverter converter,
                                       int sourceBytesPerSample)
{
    writeFramesToKernelAtPos(geometry(), source, frames, position, writeOffset, sourceChannels, converter,
                             sourceBytesPerSample);
}

void AudioSM::writeFramesToKernelAtPos(const AudioRingGeometry& shape, const int32_t* source, unsigned frames,
                                       uint64_t position, uint64_t writeOffset, unsigned sourceChannels,
                                       AudioSampleConverter converter, int sourceBytesPerSample)
{
    mWriteOffset = writeOffset;
    mFramePos = position;
    const unsigned channels = shape.channels;
    const uint64_t maxFrames = shape.maxFrames;
    if (source != nullptr && shape.valid()) {
        if (converter == nullptr)
            converter = audioInt32CopySet;
        const uint64_t p = (position + writeOffset) % maxFrames;
        const auto* bytes = reinterpret_cast<const uint8_t*>(source);
        const size_t sourceFrameBytes = size_t(sourceChannels) * size_t(sourceBytesPerSample);
        // The samples one source frame converts to. A packer takes frames of
        // its own width only: frames of another width it cannot read, and
        // they are written as silence.
        const ConverterPacking packing = converterPacking(converter);
        const bool packs = packing.from != 0;
        const unsigned made = !packs ? sourceChannels : packing.from == sourceChannels ? packing.to : 0;
        if (made == channels)
            writeParts(p, channels, maxFrames, bytes, frames, sourceFrameBytes, converter);
        else
            writeFramesAcross(p, channels, maxFrames, bytes, frames, sourceFrameBytes, made, packs, converter);
    }
    mFramePos += frames;
}

void AudioSM::writeFramesAcross(uint64_t p, unsigned channels, uint64_t maxFrames, const uint8_t* source,
                                unsigned frames, size_t sourceFrameBytes, unsigned made, bool packs,
                                AudioSampleConverter converter)
{
    for (unsigned f = 0; f < frames; ++f) {
        int32_t* frame = &mBuffer[((p + f) % maxFrames) * channels];
        const auto* from = reinterpret_cast<const int32_t*>(source + f * sourceFrameBytes);
        if (made <= channels) {
            // The converted frame, then silence for the channels it lacks.
            converter(frame, from, static_cast<int>(made));
            std::memset(frame + made, 0, (channels - made) * sizeof(int32_t));
        } else if (packs) {
            // A packer converts whole frames only: the ring takes the first
            // channels of one.
            int32_t packed[kMaxPackedChannels];
            converter(packed, from, static_cast<int>(made));
            std::memcpy(frame, packed, channels * sizeof(int32_t));
        } else {
            // Sample by sample: the first channels, the rest dropped.
            converter(frame, from, static_cast<int>(channels));
        }
    }
}

void AudioSM::readFromKernel(uint64_t& position, int32_t* destination, unsigned frames, AudioSampleConverter converter,
                             int destinationBytesPerSample) const
{
    unsigned channels;
    uint64_t maxFrames;
    if (destination != nullptr && converter != nullptr && geometry(channels, maxFrames))
        readParts(position % maxFrames, channels, maxFrames, reinterpret_cast<uint8_t*>(destination), frames,
                  size_t(channels) * size_t(destinationBytesPerSample), converter);
    position += frames;
}

TALVO_COMMON_END
