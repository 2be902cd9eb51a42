#include "plugin/shell/AudioProcessor.h"

#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "platform/vst2/AudioEffectX.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/RealTimeLog.h"
#include "plugin/util/Tick.h"


CAudioProcessor::CAudioProcessor(AudioEffectX& effect, AudioProcessTarget& target, COpenResumeGate& gate,
                                 SetupWarnings& warnings, int32_t partCount)
    : mEffect(effect),
      mTarget(target),
      mGate(gate),
      mWarnings(warnings),
      mClock(target),
      mEvents(target, mClock, partCount),
      mCreator(pthread_self())
{
    mClock.setSampleRate(effect.getSampleRate());
    // Process calls reach the model from now until the object closes.
    CAudioReaders::Rebuild(mCalls, [](uint64_t, int) {}).Built();
}

// A process call and the object's close: the close hands the device link
// back (and deletes it) after the calls under way on the host's other
// threads have ended, and no call after it reaches the model:
//
// | the host's process call                 | it finds      | it does                                   | test |
// |-----------------------------------------|---------------|-------------------------------------------|------|
// | before close                            | calls open    | the block (silence while suspended)       | -    |
// | under way when close begins             | calls open    | the block; close waits for its end        | a    |
// | after close began (a host that closes   | calls ended   | silence (replacing), its events dropped:  | a    |
// | without suspending, or calls on)        |               | nothing of the model                      |      |
// Test: a: CloseWhileProcessing.ACloseWaitsForTheBlockUnderWayAndLaterBlocksAreSilence (plugin/core).
void CAudioProcessor::endCalls()
{
    CAudioReaders::Rebuild end(mCalls, [](uint64_t ms, int pauses) {
        if (pauses == 1)
            debug("CVSTPlugIn: closing while the host's process call is under way: waiting for its end\n");
        platform::SleepMs(ms);
    });
    end.Emptied();
}

void CAudioProcessor::setChecks(bool bufferTiming, bool bufferSize)
{
    mCheckBufferTiming = bufferTiming;
    mCheckBufferSize = bufferSize;
}

void CAudioProcessor::setSuspended(bool suspended)
{
    if (suspended && !mSuspended.load()) {
        mCallsWhileSuspended.store(0, std::memory_order_relaxed);
    }
    mSuspended.store(suspended);
    mClock.setSuspended(suspended);
}

void CAudioProcessor::resume()
{
    if (const uint32_t calls = mCallsWhileSuspended.load(std::memory_order_relaxed); calls != 0 && mSuspended.load()) {
        debug("Host called audio rendering %u times although the plugin was suspended by the host\n",
              static_cast<unsigned>(calls));
    }
    setSuspended(false);
    mEvents.resetLatestEventPos();
    mClock.clearEventOffsetCompensation();
    mEvents.clearChannelPressure();
    mClock.resume();
    mTiming.restart(platform::clock::Now());
}

bool CAudioProcessor::hostIsOffline() { return mEffect.getCurrentProcessLevel() == kVstProcessLevelOffline; }

void CAudioProcessor::processAudio(float** inputs, float** outputs, int32_t frames, bool replacing)
{
    const CAudioReaders::Read call(mCalls);
    if (!call) {
        // After close: nothing of the model.
        if (replacing) {
            silenceOutputs(outputs, mEffect.getAeffect()->numOutputs, frames);
        }
        return;
    }
    if (mSuspended.load()) {
        // A block the model cannot render is silence, never what the host's
        // buffers held; the calls are counted here and told in the log at
        // the next resume, off the audio thread's path.
        mCallsWhileSuspended.fetch_add(1, std::memory_order_relaxed);
        if (replacing) {
            silenceOutputs(outputs, mEffect.getAeffect()->numOutputs, frames);
        }
        return;
    }
    if (mGate.takeSoundOff()) {
        mTarget.sendAllSoundOff(0);
    }
    if (onCreatingThread()) {
        offlineBlock(outputs, frames, replacing);
    } else {
        realtimeBlock(inputs, outputs, frames, replacing);
    }
}

void CAudioProcessor::realtimeBlock(float** inputs, float** outputs, int32_t frames, bool replacing)
{
    // What the block logs (the clock's transport decisions, the model's
    // lines) waits in the real-time ring for the main thread's idle step.
    const CRealTimeLogScope realTime;
    mTarget.enterAudioThread();
    if (mCheckBufferTiming && mTiming.check(frames, mEffect.getSampleRate(), platform::clock::Now())) {
        mWarnings.postBufferWarning(kProcessBufferRangeWarning, 0);
        mCheckBufferTiming = false;
    }
    if (mCheckBufferSize) {
        const int32_t blockSize = mEffect.getBlockSize();
        const SetupWarningKind kind = bufferSizeWarning(frames, blockSize);
        if (kind != kNoSetupWarning) {
            mWarnings.postBufferWarning(kind, blockSize);
            mCheckBufferSize = false;
        }
    }
    const uint32_t now = getTick();
    mClock.syncToHost(mEffect.getTimeInfo(CMidiClockGenerator::kTimeInfoFilter), hostIsOffline(), now);
    mClock.sendClocksBefore(frames, now);
    mHostPlaying.store(mClock.hostPlaying(), std::memory_order_relaxed);
    mClock.markProcessTick(now);
    mTarget.process(inputs, outputs, frames, replacing, mClock.offline());
    mProcessCalled.store(true, std::memory_order_relaxed);
    mClock.endBlock(frames);
    mEvents.resetLatestEventPos();
    mTarget.leaveAudioThread();
}

void CAudioProcessor::offlineBlock(float** outputs, int32_t frames, bool replacing)
{
    mEffect.getTimeInfo(CMidiClockGenerator::kTimeInfoFilter);
    if (replacing) {
        silenceOutputs(outputs, mEffect.getAeffect()->numOutputs, frames);
    }
    const bool offline = hostIsOffline();
    mClock.setOffline(offline);
    mTarget.sequencerTransport(true);
    if (mOfflineWarning.offlineBlock(offline)) {
        mTarget.warnOfflineRendering();
    }
    mClock.markProcessTick(0);
}

int32_t CAudioProcessor::processEvents(const VstEvents* events)
{
    if (events == nullptr || events->numEvents == 0) {
        return 1;
    }
    const CAudioReaders::Read call(mCalls);
    if (!call) {
        return 0; // after close: dropped
    }
    mProcessEventsCalled.store(true, std::memory_order_relaxed);
    const uint32_t now = getTick();
    if (onCreatingThread()) {
        mEvents.forward(events, false, now, mEffect.getBlockSize());
        return 1;
    }
    const CRealTimeLogScope realTime;
    mTarget.enterAudioThread();
    mClock.syncToHost(mEffect.getTimeInfo(CMidiClockGenerator::kTimeInfoFilter), hostIsOffline(), now);
    mEvents.forward(events, true, now, mEffect.getBlockSize());
    mTarget.leaveAudioThread();
    return 1;
}
