#pragma once
// Test and benchmark support: a device whose state block and audio rings are
// plain memory instead of the kernel's mappings, for the IO cases the kernel
// driver cannot be made to produce (positions near 2^32, a ring that stops
// filling at an exact frame), the arithmetic of latencies and safety offsets,
// and the cost of an IO cycle without the bus.
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/common/SampleConverters.h"
#include "drivers/common/testing/SharedBlock.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>

namespace audioserver::test {

class RingDevice : public JvASPlugInDevice {
public:
    RingDevice() : JvASPlugInDevice(JvASPlugInObjectMap::GetNextObjectID())
    {
        m_pDriverSM = mState.get();
        mpAudioSM_In = mInput.get();
        mpAudioSM_Out = mOutput.get();
    }
    ~RingDevice() override
    {
        // Nothing here was mapped through the kernel.
        m_pDriverSM = nullptr;
        mpAudioSM_In = mpAudioSM_Out = nullptr;
    }

    // Configured and reported channels; the rings are laid out for the
    // configured ones at 48 kHz.
    void Configure(unsigned inChannels, unsigned reportedIn, unsigned outChannels, unsigned reportedOut)
    {
        m_cTrueChannels.iFrequency = 48000;
        m_cTrueChannels.iInChannels = inChannels;
        m_cTrueChannels.iOutChannels = outChannels;
        mReportedSettings = m_cTrueChannels;
        mReportedSettings.iInChannels = reportedIn;
        mReportedSettings.iOutChannels = reportedOut;
        mInput->init(inChannels, 48000);
        mOutput->init(outChannels, 48000);
        mOutputConverter = audioInt32CopySet;
    }
    // The kernel wrote input frames up to `position` (the frames the ring
    // holds beyond its present position): sample c of frame f holds f * 16 + c.
    void KernelWroteInput(uint64_t position)
    {
        const uint64_t frames = mInput->mMaxFrames.load();
        const unsigned channels = mInput->mChannelsPerFrame;
        uint64_t first = position > frames ? position - frames : 0;
        if (mInput->getFramePos() > first && mInput->getFramePos() <= position)
            first = mInput->getFramePos();
        for (uint64_t f = first; f < position; ++f)
            for (unsigned c = 0; c < channels; ++c)
                mInput->mBuffer[(f % frames) * channels + c] = int32_t(f * 16 + c);
        mInput->setFramePos(position);
    }
    // The kernel's time stamps on the input ring: host time = 1,000,000 + 10 *
    // sample time, pairs every 100,000 frames up to 400,000.
    static uint64_t KernelHostOf(uint64_t sample) { return 1'000'000 + 10 * sample; }
    void KernelDatedInput()
    {
        for (uint32_t k = 0; k < 5; ++k) {
            mInput->mTimeStamps.mHostTimes[k] = KernelHostOf(100'000 * uint64_t(k));
            mInput->mTimeStamps.mSampleTimes[k] = 100'000 * uint64_t(k);
        }
        mInput->mTimeStamps.mCount = 5;
    }
    void Anchor(uint64_t inFramePos, uint64_t outFramePos)
    {
        mInitialInFramePos = inFramePos;
        mInitialOutFramePos = outFramePos;
        mOutput->setFramePos(outFramePos);
    }
    // The first start's anchoring, as StartIO makes it once the kernel has
    // synchronised the output ring: the input ring's frame position now is
    // host sample time 0 and the ring's zero time stamp.
    void AnchorAsStarted() { anchorRings(0); }
    void CountCycles(uint64_t input, uint64_t output)
    {
        mInputCycles = input;
        mOutputCycles = output;
    }
    void Suspend() { mInStreamingSuspended = true; }
    // The output converter as a start chose it.
    void UseOutputConverter(AudioSampleConverter converter) { mOutputConverter = converter; }
    // The attach state the IO entries require.
    void MarkAttached() { mAttachState = kStateAttached; }
    // Another attach state: idle after a stop or a failed re-attach, rings
    // mapped before the attach.
    void MarkState(UInt32 state) { mAttachState = state; }
    // IO started once by the host (the start's kernel work played apart).
    void MarkStarted() { mIOStartCount = 1; }
    // The kernel's client record of this device's stream, as an attach
    // leaves it: the stream runs (isRunningStream).
    void MarkStreaming()
    {
        mState->mClients[0].mClientID = mClientID;
        mState->mClients[0].mOutputRing = 1;
    }
    void SetKind(uint16_t vendor, uint16_t product, bool highSpeed, uint32_t rate)
    {
        mDeviceInfo.idVendor = vendor;
        mDeviceInfo.idProduct = product;
        mState->mHighSpeed = highSpeed ? 1 : 0;
        m_cTrueChannels.iFrequency = rate;
        mReportedSettings.iFrequency = rate;
        decideIOKind(); // as the description's read does
    }
    // Which of the reported channels a Varnak device carries in its packed frames.
    void SetChannelUsage(std::initializer_list<bool> input, std::initializer_list<bool> output)
    {
        std::copy(input.begin(), input.end(), mInputUsage);
        std::copy(output.begin(), output.end(), mOutputUsage);
    }
    void SetFeature(eSpecFeatureEnum feature) { setSpecFeature(feature); }
    // The device description the commons choose configurations from.
    void Describe(const APIDeviceInfo& info) { mDeviceInfo = info; }
    // Requests to the kernel, for a device without a kernel connection:
    // `answer` fills the record's reply and answers whether the request
    // succeeded (without one every request fails).
    using KernelAnswer = std::function<bool(uint32_t request, OSXDispatch& record)>;
    void AnswerKernelRequests(KernelAnswer answer) { mKernelAnswer = std::move(answer); }
    bool callDriver(uint32_t request) override
    {
        std::lock_guard lock(mDispatchMutex);
        return mKernelAnswer ? mKernelAnswer(request, mDispatch) : JvASPlugInDevice::callDriver(request);
    }
    void SetExtraOutputLatency(UInt32 ms) { mExtraOutputLatency = ms; }
    void ForceInputLatency(int32_t frames) { mForcedInputLatency = frames; }
    void ForceOutputWriteOffset(int32_t frames) { mForcedOutputWriteOffset = frames; }
    // Where the output write offset lives (a test stops code at its stores).
    const void* OutputWriteOffsetAddress() const { return &mOutputWriteOffset; }
    // Initialised as the end of activation leaves a device: the clock source
    // in force known.
    void MarkInitialized()
    {
        mClockSource = clockSourceInForce();
        rememberSettingsTold();
        mInitialized = true;
    }
    // The data sources counted as the end of activation counts them, from
    // the state block's selectors.
    void TakeDataSourceCounts()
    {
        mInputSourceCount = getNumDataSources(true);
        mOutputSourceCount = getNumDataSources(false);
    }
    // The lock a deactivation and every configuration change hold (a test
    // holds it to line another thread up behind it).
    CAMutex& StateMutex() { return mStateMutex; }

    DriverSM& State() { return *mState; }
    AudioSM& Input() { return *mInput; }
    AudioSM& Output() { return *mOutput; }

private:
    // Page-aligned like the kernel's mappings, so the 64-bit fields lie where
    // they lie on the bus (a heap block would move them across cache lines).
    drivercommon::test::SharedBlock<DriverSM> mState;
    drivercommon::test::SharedBlock<AudioSM> mInput;
    drivercommon::test::SharedBlock<AudioSM> mOutput;
    KernelAnswer mKernelAnswer;
};

} // namespace audioserver::test
