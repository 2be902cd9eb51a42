/*
 * Learns how many sample frames arrive per USB frame or microframe and hands the same counts to
 * the output side. init fills a ring with the nominal pattern for the sample rate; the receive
 * methods overwrite it at mReadIndex, and nextOutputFrames reads it at mWriteIndex. A count
 * outside the tolerance is replaced by a nominal one and starts a new lap; when mReadIndex comes
 * round to mLockMark with no further loss, the pattern is locked. The constructor runs init with
 * default values, so the ring holds a pattern from the start.
 */
#include "drivers/kernel/streaming/FramePatternObserver.h"

#include "drivers/common/DeviceIdentities.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstdlib>
#include <cstring>


namespace {

// The further product of the synthesizer's maker whose clock is exact at
// 48 and 96 kHz: its tolerance is 0.
bool HasExactClock(const VIDPID& device, int sampleRate)
{
    return device.isDevice(kMorvexVendorID, kSelvornProductID) && (sampleRate == 48000 || sampleRate == 96000);
}

uint32_t Load(const uint32_t& entry)
{
    // Relaxed order is enough for one count to be read whole while another is being stored, but it
    // promises nothing about the order in which different entries become visible.
    return __atomic_load_n(&entry, __ATOMIC_RELAXED);
}

void Store(uint32_t& entry, uint32_t value)
{
    __atomic_store_n(&entry, value, __ATOMIC_RELAXED);
}

// Entries are summed as signed values, so one that was stepped below a base of 0 counts as -1
// rather than about four billion.
int64_t Sum(const uint32_t* pattern, uint32_t count)
{
    int64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        sum += int32_t(pattern[i]);
    return sum;
}

} // namespace

// Sets every entry to base, then spreads the missing or surplus frames evenly until the sum is
// total. With count 8, base 5 and total 46 the sum starts at 40; the difference 6 gives step 1, so
// all entries become 6 (48), then -2 gives step 4 and entries 0 and 4 drop back to 5, which makes
// 46.
void fpoInitPattern(uint32_t count, uint32_t* pattern, uint32_t base, int total)
{
    if (total < 0)
        total = 0;
    for (uint32_t i = 0; i < count; ++i)
        pattern[i] = base;
    // Each pass at least halves the difference; the bound only guards the loop.
    for (uint32_t pass = 0; pass <= count; ++pass) {
        const int64_t difference = int64_t(total) - Sum(pattern, count);
        if (difference == 0)
            return;
        // A difference larger than count gives step 0; the entries then stay as they are and the
        // sum misses total.
        const uint32_t step = uint32_t(count / std::llabs(difference));
        if (step == 0)
            return;
        for (uint32_t i = 0; i < count; i += step)
            pattern[i] += difference > 0 ? 1u : uint32_t(-1);
    }
}

QvFramePatternObserver::QvFramePatternObserver()
{
    init(44100, 2, 2, 2, 2, false, VIDPID(0, 0, 0, nullptr));
}

QvFramePatternObserver::~QvFramePatternObserver() = default;

void QvFramePatternObserver::init(int sampleRate, int inBytesPerSample, int inChannels, int outBytesPerSample,
                                  int outChannels, bool usb2, VIDPID device)
{
    IOLog("USB: %s %d %d %d %d %d %d\n", "InitFramePattern...", sampleRate, inBytesPerSample, inChannels,
              outBytesPerSample, outChannels, 0);
    if (sampleRate < 0)
        sampleRate = 0;
    mbUSB2 = usb2;
    if (usb2) {
        IOLog("USB: %s\n", "...USB 2 Pattern");
        mPatternLength = kHighSpeedLength;
    } else {
        mPatternLength = kFullSpeedLength;
    }
    mLockMark = 0;

    const uint32_t inBytes = uint32_t(inBytesPerSample) * uint32_t(inChannels);
    // Kept at 1 or more because checkReadEntry divides by it.
    mInBytesPerFrame = inBytes != 0 ? inBytes : 1;
    mOutChannels = uint32_t(outChannels);
    mOutBytesPerSample = uint32_t(outBytesPerSample);
    const uint32_t outBytes = mOutChannels * mOutBytesPerSample;
    mOutBytesPerFrame = outBytes != 0 ? outBytes : 1;

    mPerMs = uint32_t(sampleRate / 1000);
    mMaxDelta = usb2 ? 1 : 2;
    if (HasExactClock(device, sampleRate))
        mMaxDelta = 0;

    const uint32_t base = usb2 ? mPerMs / kMicroFramesPerMs : mPerMs;
    mExpected = base;
    const int64_t total = usb2 ? int64_t(mPatternLength) * sampleRate / 8000 : int64_t(mPatternLength) * sampleRate / 1000;
    fpoInitPattern(mPatternLength, mNominal, base, int(total));
    // Must follow fpoInitPattern, since it overwrites that spread for the rates it lists, and
    // precede the seeding of the ring below.
    setNominalForRate(sampleRate, base);

    for (uint32_t i = 0; i < mPatternLength; ++i)
        Store(mObserved[i], mNominal[i]);

    mbLocked = false;
    mWriteIndex = 0;
    mReadIndex = 0;
    mMinFrame = mExpected > mMaxDelta ? mExpected - mMaxDelta : 0;
    mMaxFrame = mExpected + mMaxDelta;

    // One pattern for each millisecond total from mPerMs - 2 to mPerMs + 2, in the order
    // millisecondPattern indexes them. At 44100 Hz these are 42 to 46 frames.
    for (uint32_t k = 0; k < 5; ++k)
        fpoInitPattern(kMicroFramesPerMs, mFullFramePatterns[k], mExpected, int(mPerMs + k) - 2);
}

void QvFramePatternObserver::setNominalForRate(int sampleRate, uint32_t base)
{
    const bool hs = mbUSB2;
    for (uint32_t i = 0; i < mPatternLength; ++i) {
        uint32_t entry = mNominal[i];
        switch (sampleRate) {
        case 32000:
        case 48000:
        case 64000:
        case 96000:
        case 128000:
        case 192000:
            entry = base;
            break;
        case 44100:
            mExpected = hs ? 5 : 44;
            // Both forms average 44.1 frames per millisecond: 80 microframes carry 80 * 5 + 40 + 1
            // = 441 frames, and ten full-speed frames carry 10 * 44 + 1 = 441.
            entry = hs ? 5 + (i % 2 == 1) + (i % 80 == 0) : 44 + (i % 10 == 0);
            break;
        case 88200:
            mExpected = hs ? 11 : 88;
            entry = hs ? 11 + (i % 40 == 0) : 88 + (i % 5 == 0);
            break;
        case 176400:
            mExpected = hs ? 22 : 176;
            entry = hs ? 22 + (i % 20 == 0) : 176 + (i % 5 == 0) + (i % 5 == 2);
            break;
        // Other rates keep the even spread that fpoInitPattern produced.
        default:
            break;
        }
        mNominal[i] = entry;
    }
}

// mWriteIndex is the output's own cursor and moves independently of mReadIndex. Entries are handed
// out whether or not the pattern is locked; until received counts replace them they are the
// nominal ones.
uint32_t QvFramePatternObserver::nextOutputFrames()
{
    const uint32_t frames = Load(mObserved[mWriteIndex]);
    mWriteIndex = mWriteIndex + 1 >= mPatternLength ? 0 : mWriteIndex + 1;
    return frames;
}

void QvFramePatternObserver::record(uint32_t index, uint32_t sampleFrames)
{
    Store(mObserved[index], sampleFrames);
}

// Called before the bad slot is recorded and passed, so locking takes a full lap from that slot.
// In a ring of 10 entries, a loss at slot 3 needs nine good counts after the substituted one.
void QvFramePatternObserver::markLost()
{
    mLockMark = mReadIndex;
}

void QvFramePatternObserver::loseSync(const char* text, uint32_t value, uint32_t centre, uint32_t entry)
{
    // Only the change from locked to unlocked is logged, so a run of bad counts gives one line,
    // while the mark moves with each of them.
    if (mbLocked) {
        IOLog("USB: %s %d %d %d %d\n", text, int(value), int(centre), int(mMaxDelta), int(entry));
        mbLocked = false;
    }
    markLost();
}

// Returns true only on the step that gains the lock. The mark is tested for equality, so a caller
// advancing by a whole millisecond needs mReadIndex and the mark to lie on multiples of
// kMicroFramesPerMs.
bool QvFramePatternObserver::advanceAndLock(uint32_t entries)
{
    mReadIndex += entries;
    if (mReadIndex >= mPatternLength)
        mReadIndex = 0;
    if (mbLocked || mReadIndex != mLockMark)
        return false;
    mbLocked = true;
    return true;
}

int QvFramePatternObserver::onRtsFrame(int sampleFrames, uint32_t& errorCounter)
{
    if (sampleFrames < int(mMinFrame) || sampleFrames > int(mMaxFrame)) {
        ++errorCounter;
        if (mbLocked) {
            IOLog("USB: %s %d %d %d\n", "Lost Sync...Len/Expected/MaxDelta/Frame", sampleFrames, int(mExpected),
                      int(mMaxDelta));
            IOLog("Lost Sync...Len:%d Expected:%d MaxDelta:%d\n", sampleFrames, int(mExpected), int(mMaxDelta));
            mbLocked = false;
        }
        markLost();
        // The nominal count for this slot stands in for the bad one, both in the ring and in the
        // returned value.
        sampleFrames = int(mNominal[mReadIndex]);
    }
    record(mReadIndex, uint32_t(sampleFrames));
    if (advanceAndLock(1)) {
        IOLog("USB: %s\n", "FramePattern Locked - reset nErrorCounter");
        errorCounter = 0;
    }
    return sampleFrames;
}

const uint32_t* QvFramePatternObserver::millisecondPattern(int64_t sampleFrames) const
{
    // With mPerMs 44, a total of 42 gives index 0 and 46 gives 4; anything outside returns null.
    // The signed 64-bit type keeps small totals negative instead of wrapping.
    const int64_t difference = sampleFrames - int64_t(mPerMs) + 2;
    return difference >= 0 && difference <= 4 ? mFullFramePatterns[difference] : nullptr;
}

void QvFramePatternObserver::recordMillisecond(const uint32_t* entries)
{
    for (uint32_t m = 0; m < kMicroFramesPerMs; ++m)
        record(mReadIndex + m, entries[m]);
}

uint32_t QvFramePatternObserver::nominalMillisecond() const
{
    uint32_t sum = 0;
    for (uint32_t m = 0; m < kMicroFramesPerMs; ++m)
        sum += mNominal[mReadIndex + m];
    return sum;
}

int QvFramePatternObserver::onRtsFrameMicroFrames(int sampleFrames, uint32_t& errorCounter)
{
    int result = sampleFrames;
    if (const uint32_t* pattern = millisecondPattern(sampleFrames)) {
        recordMillisecond(pattern);
    } else {
        ++errorCounter;
        IOLog("USB: %s %d\n", "FEEDBACK Fullframe out of range ", sampleFrames);
        IOLog("FEEDBACK Fullframe out of range:%d ErrorCounter: %d\n ", sampleFrames, int(errorCounter));
        if (mbLocked) {
            IOLog("USB: %s %d %d\n", "FEEDBACK Lost Sync...Len/Expected", sampleFrames, int(mPerMs));
            mbLocked = false;
        }
        markLost();
        recordMillisecond(&mNominal[mReadIndex]);
        // Has to be summed before advanceAndLock moves mReadIndex off the millisecond just
        // recorded.
        result = int(nominalMillisecond());
    }
    if (advanceAndLock(kMicroFramesPerMs)) {
        IOLog("USB: %s\n", "FEEDBACK FramePattern Locked");
        IOLog("FEEDBACK FramePattern Locked\n");
        errorCounter = 0;
    }
    return result;
}

// Checks one count per entry and corrects bad ones in place, so the caller sees the nominal
// values. The result is true only if a lock gained in this batch was not lost again later in it.
bool QvFramePatternObserver::isocFeedbackReadComplete(FeedbackStreamingStruct& feedback)
{
    bool lockedNow = false;
    const uint32_t count = feedback.count < 32 ? feedback.count : 32;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t value = feedback.lengths[i];
        if (value < mMinFrame || value > mMaxFrame) {
            loseSync("FEEDBACK Lost Sync...Len/Expected/MaxDelta/Frame", value, mExpected, i);
            lockedNow = false;
            value = mNominal[mReadIndex];
            feedback.lengths[i] = value;
        }
        record(mReadIndex, value);
        if (advanceAndLock(1)) {
            IOLog("USB: %s\n", "FEEDBACK FramePattern Locked");
            lockedNow = true;
        }
    }
    return lockedNow;
}

// Here each length is the total of a whole millisecond and fills kMicroFramesPerMs slots. Unlike
// isocFeedbackReadComplete, it leaves a bad length unchanged in feedback and corrects only the
// ring.
bool QvFramePatternObserver::isocFeedbackReadCompleteFullFrame(FeedbackStreamingStruct& feedback)
{
    bool lockedNow = false;
    const uint32_t count = feedback.count < 32 ? feedback.count : 32;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = feedback.lengths[i];
        if (const uint32_t* pattern = millisecondPattern(value)) {
            recordMillisecond(pattern);
        } else {
            loseSync("FEEDBACK Lost Sync...Len/Expected/MaxDelta/Frame", value, mPerMs, i);
            lockedNow = false;
            recordMillisecond(&mNominal[mReadIndex]);
        }
        if (advanceAndLock(kMicroFramesPerMs)) {
            IOLog("USB: %s\n", "FEEDBACK FramePattern Locked");
            lockedNow = true;
        }
    }
    return lockedNow;
}

// Returns the byte length to use for the packet. With 4-byte frames, centre 44 and tolerance 2,
// 120 bytes are 30 frames and out of range; a nominal 44 extends the packet to 176 bytes, the last
// 56 zeroed. An overlong packet is shortened the same way.
uint32_t QvFramePatternObserver::checkReadEntry(uint8_t* packet, uint32_t actualBytes, uint32_t requestBytes,
                                                uint32_t entry, uint32_t centre, uint32_t& errorCounter)
{
    uint32_t frames = actualBytes / mInBytesPerFrame;
    uint32_t bytes = frames * mInBytesPerFrame;
    if (bytes != actualBytes)
        IOLog("USB: %s %d %d\n", "FPO: if ( FPO_FRAME_LEN(i) != expectedUSBlen )", int(actualBytes), int(bytes));
    const uint32_t low = centre > mMaxDelta ? centre - mMaxDelta : 0;
    if (frames < low || frames > centre + mMaxDelta) {
        ++errorCounter;
        loseSync("Lost Sync...Len/Expected/MaxDelta/Frame", frames, centre, entry);
        frames = mNominal[mReadIndex];
        uint32_t repaired = frames * mInBytesPerFrame;
        if (repaired > requestBytes) // never beyond the packet's room
            repaired = requestBytes;
        IOLog("USB: %s %d %d %d\n", "repair len(b)/expected frames/new(b)", int(bytes), int(centre), int(repaired));
        if (packet && repaired > bytes)
            std::memset(packet + bytes, 0, repaired - bytes);
        bytes = repaired;
    }
    // The ring gets the full nominal count even when the repaired length was cut to requestBytes.
    record(mReadIndex, frames);
    if (advanceAndLock(1)) {
        IOLog("USB: %s\n", "FramePattern Locked - reset nErrorCounter");
        errorCounter = 0;
    }
    return bytes;
}
