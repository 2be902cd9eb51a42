#pragma once
// The frame pattern of an isochronous stream: how many sample frames each USB
// frame (full speed, 1 ms) or microframe (high speed, 125 us) carries.
//
// The nominal pattern follows from the sample rate; the observed pattern
// follows what the device delivers on its input or reports on its feedback
// pipe, and the output side takes the count of every outgoing (micro)frame
// from it. Counts outside the tolerance window are repaired from the nominal
// pattern and counted; the pattern locks again one full cycle (16 ms) after
// the last bad count.
//
// The checking side (input and feedback completions) and the output side use
// separate cursors over the shared observed pattern and take no lock; every
// entry is one 32-bit word, written and read whole.
#include "drivers/common/VIDPID.h"

#include <cstdint>

// One completed feedback block: sample frames per (micro)frame as reported.
struct FeedbackStreamingStruct {
    uint32_t lengths[32];
    uint32_t count; // entries in use (at most 32)
};

// Spreads `total` over `count` entries of `base` (a negative total counts as
// 0): adds or removes 1 at entries 0, step, 2*step, ... until the sum is
// reached; leaves the pattern as it is when the difference exceeds the count.
void fpoInitPattern(uint32_t count, uint32_t* pattern, uint32_t base, int total);

class QvFramePatternObserver {
public:
    static constexpr uint32_t kPatternRoom = 320;
    static constexpr uint32_t kFullSpeedLength = 16;
    static constexpr uint32_t kHighSpeedLength = 128;
    static constexpr uint32_t kMicroFramesPerMs = 8;

    QvFramePatternObserver(); // 44100 Hz, 2 bytes x 2 channels each way, full speed
    virtual ~QvFramePatternObserver();

    // Builds every pattern for a stream; unlocks and resets both cursors.
    void init(int sampleRate, int inBytesPerSample, int inChannels, int outBytesPerSample, int outChannels,
              bool usb2, VIDPID device);

    // One full-speed input frame; returns the count to use.
    int onRtsFrame(int sampleFrames, uint32_t& errorCounter);
    // The 8 microframes of one high-speed millisecond; returns the count to use.
    int onRtsFrameMicroFrames(int sampleFrames, uint32_t& errorCounter);

    // One completed feedback block, per (micro)frame or per millisecond. True
    // when the pattern locked during the call and stayed locked.
    bool isocFeedbackReadComplete(FeedbackStreamingStruct& feedback);
    bool isocFeedbackReadCompleteFullFrame(FeedbackStreamingStruct& feedback);

    // Checks a completed read's frame list by byte lengths, repairing bad
    // entries in place (packets lie one request count apart in the buffer);
    // returns the sum of the request counts. IsocFrame is the bus's
    // low-latency frame record (frReqCount, frActCount).
    template <class IsocFrame>
    uint32_t isocReadComplete(uint8_t* buffer, IsocFrame* frames, uint32_t entries, int kind,
                              uint32_t& errorCounter);

    // Output side: the sample frames of the next outgoing (micro)frame.
    uint32_t nextOutputFrames();

    uint32_t mWriteIndex = 0;
    uint32_t mReadIndex = 0;
    uint32_t mLockMark = 0;
    bool mbLocked = false;
    bool mbUSB2 = false;
    uint32_t mExpected = 0;
    uint32_t mMinFrame = 0;
    uint32_t mMaxFrame = 0;
    uint32_t mPerMs = 0;
    uint32_t mMaxDelta = 0;
    uint32_t mInBytesPerFrame = 1;
    uint32_t mOutChannels = 0;
    uint32_t mOutBytesPerSample = 0;
    uint32_t mOutBytesPerFrame = 1;
    uint32_t mPatternLength = kFullSpeedLength;
    uint32_t mObserved[kPatternRoom] = {};
    uint32_t mNominal[kPatternRoom] = {};
    uint32_t mFullFramePatterns[5][kMicroFramesPerMs] = {};

private:
    void setNominalForRate(int sampleRate, uint32_t base);
    void record(uint32_t index, uint32_t sampleFrames);
    // Marks the cursor as the last loss of synchronisation.
    void markLost();
    // An out-of-range entry: reports a loss of lock (when locked) and marks it.
    void loseSync(const char* text, uint32_t value, uint32_t centre, uint32_t entry);
    // Advances the checking cursor; true when that locks the pattern.
    [[nodiscard]] bool advanceAndLock(uint32_t entries);
    // The spread of one millisecond's sample frames over its 8 microframes,
    // or null outside the window.
    const uint32_t* millisecondPattern(int64_t sampleFrames) const;
    // Records 8 microframe entries at the checking cursor.
    void recordMillisecond(const uint32_t* entries);
    uint32_t nominalMillisecond() const;
    // Checks one read entry; returns its (possibly repaired) byte length.
    uint32_t checkReadEntry(uint8_t* packet, uint32_t actualBytes, uint32_t requestBytes, uint32_t entry,
                            uint32_t centre, uint32_t& errorCounter);
};

template <class IsocFrame>
uint32_t QvFramePatternObserver::isocReadComplete(uint8_t* buffer, IsocFrame* frames, uint32_t entries, int kind,
                                                  uint32_t& errorCounter)
{
    const uint32_t centre = (kind == 4 && mbUSB2) ? mPerMs : mExpected;
    uint32_t total = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        IsocFrame& frame = frames[i];
        frame.frActCount = decltype(frame.frActCount)(
            checkReadEntry(buffer ? buffer + total : nullptr, frame.frActCount, frame.frReqCount, i, centre, errorCounter));
        total += frame.frReqCount;
    }
    return total;
}
