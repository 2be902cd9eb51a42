#pragma once
// The audio shared-memory ring (AudioSM, 540,632 bytes) through which audio
// frames and their time stamps pass between the kernel driver and its
// user-space clients, with its time-stamp ring, interval records and the
// Varnak extra-frame queue. The ring object is the shared block itself: the
// layout is binding byte for byte and no operation allocates.
//
// One source serves both sides: compiled with TALVO_KERNEL_BUILD=1 it is the
// kernel driver's build, which alone inserts and copies time stamps (under the
// time-stamp ring's lock) and advances the zero time stamp.
//
// Every value read from the shared block that steers an index into it (channel
// count, ring length, time-stamp counts, queue indices, frame size) is checked
// before use: the other side of the mapping may have written anything.
#include "drivers/common/KernelBuild.h"
#include "drivers/common/SampleConverters.h"
#include "drivers/common/records/SharedWords.h"

#include <cstddef>
#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN


// Samples in a ring's sample area.
constexpr unsigned kAudioSMSamples = 131072;

// The shape of a ring as its owner set it up. The kernel driver keeps this
// copy for every ring it moves samples through and never takes the channel
// count or length back from the block, which user space may have rewritten.
struct AudioRingGeometry {
    unsigned channels = 0;
    uint64_t maxFrames = 0;

    // Channels in 1..131072 and a power-of-two length whose frames fit the
    // sample area. Inline, without a division: the IO cycles ask it several
    // times each (both bounded first, so the product cannot overflow).
    bool valid() const
    {
        return channels > 0 && channels <= kAudioSMSamples && maxFrames > 0 && maxFrames <= kAudioSMSamples &&
               (maxFrames & (maxFrames - 1)) == 0 && maxFrames * channels <= kAudioSMSamples;
    }
    bool operator==(const AudioRingGeometry&) const = default;
};

#pragma pack(push, 4)

constexpr unsigned kTimeStampPairs = 1000;
// The time-stamp count's end: the last multiple of kTimeStampPairs below
// 2^32. The count goes on from kTimeStampPairs there (AudioSM.cpp).
constexpr uint32_t kTimeStampCountEnd = 0xFFFFFFFFu / kTimeStampPairs * kTimeStampPairs;
static_assert(kTimeStampCountEnd == 4294967000u);

// The time-stamp pairs as the kernel driver copies them into its device state
// block (the first 16,004 bytes of TimeStampsBuffer, same layout).
struct JV_TimeStampsBufferData {
    SharedU32 mCount;
    SharedU64 mHostTimes[kTimeStampPairs];
    SharedU64 mSampleTimes[kTimeStampPairs];
};

// Ring of (host time, sample time) pairs.
struct TimeStampsBuffer {
    // Pairs added so far, wrapping from kTimeStampCountEnd to 1000; the
    // next goes to mCount mod 1000.
    SharedU32 mCount;
    SharedU64 mHostTimes[kTimeStampPairs];
    SharedU64 mSampleTimes[kTimeStampPairs];
    SharedU32 mLock;  // kernel build: 1 while held; user space never writes it
    // The second half of the lock's 8 bytes, which the lock leaves unused:
    // the sequence of the ring's zero time stamp (AudioSM), odd while one of
    // its writers changes the pair.
    SharedU32 mZeroSequence;
    SharedU64 mSampleTime; // sample time of the last pair (running sum when accumulating)
    SharedU32 mCopied;     // mCount at the last CopyData
    SharedU64 mFirstHostTime;
    SharedU64 mFirstSampleTime;

    void Init();
    uint32_t AddTimeStamp(uint64_t hostTime, uint64_t sampleTime, bool accumulate);
    void GetLastTimeStamp(uint64_t& hostTime, uint64_t& sampleTime) const;
    // Host time of a sample time, interpolated or extrapolated from the pairs; 0 when unknown.
    uint64_t GetTimeStamp(uint64_t sampleTime) const;
#if TALVO_KERNEL_BUILD
    // Copies the pairs added since the last copy; returns the current host time.
    uint64_t CopyData(JV_TimeStampsBufferData& destination);
#endif

private:
    [[nodiscard]] bool tryLock();
    void lock();
    void unlock();
};

// Interval record: a span of samples with the host times at its ends.
struct AudioTSData {
    SharedU64 mSampleStart;
    SharedU64 mSampleEnd;
    SharedU64 mHostStart;
    SharedU64 mHostEnd;
    SharedU64 mHostDelta;   // mHostEnd - mHostStart
    SharedU64 mSampleDelta; // mSampleEnd - mSampleStart

    void init();
    void validate();
    void getTS(uint64_t sampleTime, uint64_t& hostTime) const;
};

struct AudioSMTimebase {
    uint32_t numer;
    uint32_t denom;
};


struct AudioSM {
    int32_t mBuffer[kAudioSMSamples];
    uint32_t mChannelsPerFrame;
    SharedU64 mMaxFrames;
    SharedU32 mClientState;  // 0 after init, 2 attached and waiting, 1 synchronised
    SharedU32 mChangeNotify;
    SharedU64 mClientFramePos;
    SharedU64 mAttachHostTime;
    SharedU64 mAttachFramePos;
    SharedU64 mAttachOutputPos;
    AudioSMTimebase mTimebase;
    SharedU64 mStartHostTime;
    SharedU64 mFirstHostTime;
    SharedU64 mZeroHostTime;
    SharedU64 mZeroSampleTime; // 0: no zero time stamp
    SharedU64 mZeroSeed;
    SharedU64 mFrequency;
    SharedU64 mKernelOutputPos;
    TimeStampsBuffer mTimeStamps;
    SharedU64 mFramePos;
    SharedU64 mWriteOffset;
    AudioTSData mTSData[3]; // published records 0 and 1, running record 2
    SharedU64 mMinTSFrames;
    SharedU32 mTSSelect;    // 1: record 0 is the newest published; 0: record 1 is
    SharedU64 mHostTicksPerBuffer;
    SharedU64 mWriteCount;

    // Sets the ring up for the channels and rate; returns the geometry it
    // chose, for the owner to keep.
    AudioRingGeometry init(unsigned nChannels, unsigned nFrequency);
    uint32_t AddTimeStamp(uint64_t hostTime, uint64_t sampleTime, bool accumulate);
    // The zero time stamp is one pair (host time, sample time) with two
    // writers, the client that sets it and the kernel that advances it. Each
    // writes the pair under its sequence (TimeStampsBuffer::mZeroSequence):
    // it makes the sequence odd with a compare-exchange (so one writer at a
    // time), stores, and makes it even again. A reader takes the pair when
    // the sequence was even and unchanged around its two loads.
    uint64_t setZeroSampleTime(uint64_t sampleTime);
    void updateZeroTimeStamp(uint64_t frames, uint64_t maxFrames);
    // The zero time stamp as one pair that a writer published whole; false
    // (the pair left alone) when none could be read within a bounded number
    // of tries, while a writer was in the middle of its stores. No lock, no
    // wait on the clock: for real-time readers.
    [[nodiscard]] bool readZeroTimeStamp(uint64_t& sampleTime, uint64_t& hostTime) const;
    // Writes `frames` frames of the ring's own channel count from `source`;
    // the geometry read from the block, checked.
    void writeFrames(const int32_t* source, unsigned frames, uint64_t writeOffset, AudioSampleConverter converter);
    // The same with the geometry the caller kept when it set the ring up:
    // `source` holds frames of `shape.channels` samples.
    void writeFrames(const AudioRingGeometry& shape, const int32_t* source, unsigned frames, uint64_t writeOffset,
                     AudioSampleConverter converter);
    void writeTimestamp(uint64_t hostTime);
    unsigned read(uint64_t& position, int32_t* destination, unsigned frames, uint64_t& hostTime,
                  AudioSampleConverter converter) const;
    // The host time of ring position `position` on the newest published
    // interval record; 0 until one was published.
    uint64_t hostTimeOf(uint64_t position) const;
    // Writes `frames` frames of `sourceChannels` samples each (frames of
    // `sourceChannels * sourceBytesPerSample` bytes) at `position` plus the
    // write offset, converted with `converter` (a packer makes each frame
    // narrower), and sets the frame position past them. The frames follow
    // the ring's own, read once from the block: when its width is not the
    // converted one (another client had the ring laid out again since the
    // caller chose its converter), frame f of the ring still carries source
    // frame f, channels the source lacks silent, channels the ring lacks
    // dropped. Only the source's frames are read.
    void writeFramesToKernelAtPos(const int32_t* source, unsigned frames, uint64_t position, uint64_t writeOffset,
                                  unsigned sourceChannels, AudioSampleConverter converter,
                                  int sourceBytesPerSample);
    // The same with the geometry the caller read (once, for its whole cycle).
    void writeFramesToKernelAtPos(const AudioRingGeometry& shape, const int32_t* source, unsigned frames,
                                  uint64_t position, uint64_t writeOffset, unsigned sourceChannels,
                                  AudioSampleConverter converter, int sourceBytesPerSample);
    // Silences `frames` frames from ring position `position` as laid out by
    // `shape` (a valid one): what a writer takes back that it wrote into a
    // ring laid out again under it.
    void clearFrames(const AudioRingGeometry& shape, uint64_t position, unsigned frames);
    void readFromKernel(uint64_t& position, int32_t* destination, unsigned frames, AudioSampleConverter converter,
                        int destinationBytesPerSample) const;

    uint64_t getFramePos() const { return mFramePos; }
    void setFramePos(uint64_t position) { mFramePos = position; }
    int32_t getAvailableFrames(uint64_t position) const
    {
        return static_cast<int32_t>(mFramePos.load() + mWriteOffset.load() - position);
    }

    // The ring's geometry as read from the block, checked: channels in 1..131072,
    // a power-of-two length whose frames fit the sample area. False when the
    // block holds anything else; the ring then moves no samples.
    [[nodiscard]] bool geometry(unsigned& channels, uint64_t& maxFrames) const;
    // The same as one value: the empty geometry (not valid) when the block
    // holds anything else.
    AudioRingGeometry geometry() const
    {
        AudioRingGeometry shape{__atomic_load_n(&mChannelsPerFrame, __ATOMIC_ACQUIRE), mMaxFrames.load()};
        return shape.valid() ? shape : AudioRingGeometry{};
    }

    // A client's IO against a ring that the kernel may lay out again at any
    // moment (another client's configuration): the client reads the
    // geometry once, makes every access of its cycle with that geometry,
    // bounded by its own buffer, and afterwards asks whether the ring still
    // is what it read.
    //
    // After reading ring frames up to `position` with `shape`: true when the
    // ring is still laid out as `shape` and its writer has not gone back
    // behind `position` (a ring laid out again counts its frames from 0), so
    // the frames read were the ring's frames at those positions.
    bool stillHolds(const AudioRingGeometry& shape, uint64_t position) const;
    // The block's geometry is still `shape`, one the caller read as valid
    // (an equal one is valid too: nothing else is checked).
    // A re-layout to the same geometry (a restart with the same settings)
    // passes unseen, by choice: what it guards against is frames across the
    // wrong channels, which a ring of the same width cannot get. A write in
    // progress then leaves whole frames of the ring's width at the positions
    // of the writer's old time line, as every write after it does until the
    // writer hears of the restart (its output ring waits for the kernel's
    // next synchronisation, which sets its positions; the server's
    // configuration change anchors it anew). Same-geometry re-layouts inside
    // both drivers' writes are among the generated sequences of the
    // server's ClientsUnderRelayoutsTest (frames whole, output at its
    // place) and the library's IOCycleRelayoutTest.
    bool laidOutAs(const AudioRingGeometry& shape) const
    {
        return __atomic_load_n(&mChannelsPerFrame, __ATOMIC_ACQUIRE) == shape.channels &&
               mMaxFrames.load() == shape.maxFrames;
    }
    // An attached client's own ring, as its IO finds it: a re-layout puts
    // back to waiting only the rings the kernel had synchronised, and one
    // still waiting for its first synchronisation comes back as never
    // attached (0), which no service pass synchronises. The client asks
    // again: 0 to waiting, only from 0 (a state the kernel set meanwhile
    // stays). True when it asked.
    bool waitAgainIfLaidOutWaiting() { return mClientState.compareExchange(0, 2); }
    // The owning client's write into its own output ring, at the frame
    // position it read (`framePos`): `frames` frames of `shape.channels`
    // samples from `source` (at most `capacity` samples) at `framePos` plus
    // the write offset, then the frame position moved from `framePos` to
    // `framePos + frames` with a compare-exchange. False when the kernel laid
    // the ring out again or synchronised it meanwhile (the frame position or
    // the geometry no longer the client's): the samples written are cleared
    // again and the kernel's frame position stays. False too, with nothing
    // written and the position unchanged, when the frames do not fit
    // `capacity` or `shape` is not valid. A null source writes nothing and
    // moves the position (as writeFrames).
    [[nodiscard]] bool writeFramesFrom(const AudioRingGeometry& shape, uint64_t framePos, const int32_t* source, unsigned frames,
                         unsigned capacity, uint64_t writeOffset, AudioSampleConverter converter);

    // Converts `frames` frames from ring position `position` into a
    // destination of `capacity` samples, with the geometry read once. False,
    // and nothing written, when the geometry is invalid or the frames do not
    // fit the destination. No position of the ring changes.
    [[nodiscard]] bool readInto(uint64_t position, int32_t* destination, unsigned frames, unsigned capacity,
                  AudioSampleConverter converter) const;
    // The same with the geometry the caller kept when it set the ring up.
    [[nodiscard]] bool readInto(const AudioRingGeometry& shape, uint64_t position, int32_t* destination, unsigned frames,
                  unsigned capacity, AudioSampleConverter converter) const;

private:
    // The zero time stamp's sequence: a writer's begin answers the odd value
    // it set, which its end is given back. The kernel only tries (false: a
    // client is writing); the client waits for the kernel's few stores.
    [[nodiscard]] bool tryBeginZeroUpdate(uint32_t& sequence);
    uint32_t beginZeroUpdate();
    void endZeroUpdate(uint32_t sequence);
    // What every write does before its samples: without a zero host time
    // there is no zero time stamp; the write is counted and its offset kept.
    void beginWrite(uint64_t writeOffset);

    // Converts `frames` frames between the sample area at ring position p and
    // the caller's buffer, one converter call per contiguous part.
    void writeParts(uint64_t p, unsigned channels, uint64_t maxFrames, const uint8_t* source, unsigned frames,
                    size_t sourceFrameBytes, AudioSampleConverter converter);
    void readParts(uint64_t p, unsigned channels, uint64_t maxFrames, uint8_t* destination, unsigned frames,
                   size_t destinationFrameBytes, AudioSampleConverter converter) const;
    // The same write frame by frame, for source frames that convert to
    // `made` samples in a ring of another width.
    void writeFramesAcross(uint64_t p, unsigned channels, uint64_t maxFrames, const uint8_t* source, unsigned frames,
                           size_t sourceFrameBytes, unsigned made, bool packs, AudioSampleConverter converter);
};

// Extra-frame queue of Varnak devices: 20 slots of 100 bytes.
constexpr unsigned kVarnakSlots = 20;
constexpr unsigned kVarnakSlotBytes = 100;

struct VarnakSM {
    uint8_t mFrames[kVarnakSlots][kVarnakSlotBytes];
    uint32_t mReadIndex;  // the reader's
    uint32_t mWriteIndex; // the writer's
    SharedU32 mCount;     // changed only by atomic increment and decrement
    SharedU32 mFrameSize; // bytes per frame, at most one slot

    void init(int frameSize);
    [[nodiscard]] bool writeFrameVarnak(const uint8_t* frame);
    [[nodiscard]] bool readFrameVarnak(uint8_t* frame);

private:
    unsigned frameBytes() const;
};

#pragma pack(pop)

static_assert(sizeof(JV_TimeStampsBufferData) == 16004);
static_assert(offsetof(JV_TimeStampsBufferData, mHostTimes) == 4);
static_assert(offsetof(JV_TimeStampsBufferData, mSampleTimes) == 8004);

static_assert(sizeof(TimeStampsBuffer) == 16040);
static_assert(offsetof(TimeStampsBuffer, mHostTimes) == 4);
static_assert(offsetof(TimeStampsBuffer, mSampleTimes) == 8004);
static_assert(offsetof(TimeStampsBuffer, mLock) == 16004);
static_assert(offsetof(TimeStampsBuffer, mZeroSequence) == 16008);
static_assert(offsetof(TimeStampsBuffer, mSampleTime) == 16012);
static_assert(offsetof(TimeStampsBuffer, mCopied) == 16020);
static_assert(offsetof(TimeStampsBuffer, mFirstHostTime) == 16024);
static_assert(offsetof(TimeStampsBuffer, mFirstSampleTime) == 16032);

static_assert(sizeof(AudioTSData) == 48);
static_assert(offsetof(AudioTSData, mSampleEnd) == 8);
static_assert(offsetof(AudioTSData, mHostStart) == 16);
static_assert(offsetof(AudioTSData, mHostEnd) == 24);
static_assert(offsetof(AudioTSData, mHostDelta) == 32);
static_assert(offsetof(AudioTSData, mSampleDelta) == 40);

static_assert(sizeof(AudioSM) == 540632);
static_assert(offsetof(AudioSM, mChannelsPerFrame) == 0x80000);
static_assert(offsetof(AudioSM, mMaxFrames) == 0x80004);
static_assert(offsetof(AudioSM, mClientState) == 0x8000C);
static_assert(offsetof(AudioSM, mChangeNotify) == 0x80010);
static_assert(offsetof(AudioSM, mClientFramePos) == 0x80014);
static_assert(offsetof(AudioSM, mAttachHostTime) == 0x8001C);
static_assert(offsetof(AudioSM, mAttachFramePos) == 0x80024);
static_assert(offsetof(AudioSM, mAttachOutputPos) == 0x8002C);
static_assert(offsetof(AudioSM, mTimebase) == 0x80034);
static_assert(offsetof(AudioSM, mStartHostTime) == 0x8003C);
static_assert(offsetof(AudioSM, mFirstHostTime) == 0x80044);
static_assert(offsetof(AudioSM, mZeroHostTime) == 0x8004C);
static_assert(offsetof(AudioSM, mZeroSampleTime) == 0x80054);
static_assert(offsetof(AudioSM, mZeroSeed) == 0x8005C);
static_assert(offsetof(AudioSM, mFrequency) == 0x80064);
static_assert(offsetof(AudioSM, mKernelOutputPos) == 0x8006C);
static_assert(offsetof(AudioSM, mTimeStamps) == 0x80074);
static_assert(offsetof(AudioSM, mFramePos) == 0x83F1C);
static_assert(offsetof(AudioSM, mWriteOffset) == 0x83F24);
static_assert(offsetof(AudioSM, mTSData) == 0x83F2C);
static_assert(offsetof(AudioSM, mMinTSFrames) == 0x83FBC);
static_assert(offsetof(AudioSM, mTSSelect) == 0x83FC4);
static_assert(offsetof(AudioSM, mHostTicksPerBuffer) == 0x83FC8);
static_assert(offsetof(AudioSM, mWriteCount) == 0x83FD0);

static_assert(sizeof(VarnakSM) == 2016);
static_assert(offsetof(VarnakSM, mReadIndex) == 2000);
static_assert(offsetof(VarnakSM, mWriteIndex) == 2004);
static_assert(offsetof(VarnakSM, mCount) == 2008);
static_assert(offsetof(VarnakSM, mFrameSize) == 2012);

TALVO_COMMON_END
