#pragma once
// A program of the client API as the end-to-end tests and the demo use it:
// opens the first synthesizer, plays a sine on its outputs and keeps what
// arrives on its inputs. Test and demo support, not part of the library.
#include "drivers/client/api/TalvoClient.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace clienttest {

class SineProgram : public TalvoClient {
public:
    // Inputs kept at most (frames of channel 0).
    static constexpr size_t kMaxCapture = 4 * 48000;

    explicit SineProgram(double hz = 440.0, double amplitude = 0.5);

    void talvoAttached(void* id) override;
    void talvoDetached(void*) override { ++mDetached; }
    void usbMessage(void*, long, long, long) override {}
    void usbIOProc(unsigned long frames, unsigned long inChannels, unsigned long inBytes, int* inData,
                   unsigned long outChannels, unsigned long outBytes, int* outData, unsigned long sampleTime) override;

    // Opens the first listed synthesizer.
    bool openFirst();
    void setRate(double rate) { mRate.store(rate); }

    // Copies taken under the program's lock.
    std::vector<int32_t> captured() const;
    std::vector<unsigned long> sampleTimes() const;
    unsigned long framesSent() const { return mFramesSent.load(); }
    unsigned long inChannels() const { return mInChannels.load(); }
    unsigned long cycles() const { return mCycles.load(); }
    int detached() const { return mDetached.load(); }

    // A hook run on the IO thread after each cycle (the test's own checks).
    void (*mAfterCycle)(SineProgram& program, unsigned long sampleTime) = nullptr;
    void* mContext = nullptr;

private:
    double mHz;
    double mAmplitude;
    std::atomic<double> mRate{44100.0};
    double mPhase = 0;
    mutable std::mutex mLock;
    std::vector<int32_t> mCaptured;
    std::vector<unsigned long> mSampleTimes;
    std::atomic<unsigned long> mFramesSent{0};
    std::atomic<unsigned long> mInChannels{0};
    std::atomic<unsigned long> mCycles{0};
    std::atomic<int> mAttached{0};
    std::atomic<int> mDetached{0};
};

// The frequency of a signal from the median period between its rising zero
// crossings; 0 for fewer than three crossings.
double MeasureFrequency(const std::vector<int32_t>& samples, size_t stride, size_t channel, double rate);
// The largest absolute sample of one channel.
int32_t Peak(const std::vector<int32_t>& samples, size_t stride, size_t channel);

} // namespace clienttest
