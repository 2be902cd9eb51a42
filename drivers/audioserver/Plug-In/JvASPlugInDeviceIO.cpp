// The device's side of the host's audio IO: reference-counted start and stop
// with the attachment of the server client and the anchoring of both rings
// to host sample time 0, the zero time stamp read from the input ring, and
// the read and write operations of each IO cycle.
//
// Ring positions, anchors and margins are 64-bit throughout: the kernel's
// frame positions grow past 2^32 after about 25 hours at 48 kHz.
#include "drivers/audioserver/JvASLog.h"
#include "drivers/tools/StepLog.h"
#include "drivers/audioserver/Plug-In/JvASConfigActions.h"
#include "drivers/audioserver/Plug-In/JvASDeviceModels.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvIOLog.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/coreaudio/CADebugMacros.h"
#include "platform/coreaudio/CAException.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <cmath>
#include <cstring>
#include <syslog.h>

using platform::log::Channel;

namespace {

constexpr UInt32 kMethodStartHardware = 2;
constexpr UInt32 kMethodStopHardware = 3;
constexpr int kAttachPolls = 21;
constexpr uint64_t kLateFrameWaitNs = 250'000;
constexpr UInt32 kHostSampleBytes = 4;
constexpr uint32_t kReadInput = kAudioServerPlugInIOOperationReadInput;
constexpr uint32_t kWriteMix = kAudioServerPlugInIOOperationWriteMix;

// The last zero time stamp handed out, for the first-cycle input line.
std::atomic<double> dbgZTSSampleTime{0};
std::atomic<uint64_t> dbgZTSHostTime{0};

using jvas::nowMs;

// The converter for `used` channels from a table by pairs of channels.
AudioSampleConverter packer(unsigned used, const AudioSampleConverter* byPairs, size_t count)
{
    const size_t index = (used + 1) / 2;
    return index < count ? byPairs[index] : audioInt32CopyShift;
}

} // namespace

// ---- start and stop -----------------------------------------------------------------------------

void JvASPlugInDevice::StartIO()
{
    QvIOTrace trace("JvASPlugInDevice::StartIO", this);
    const uint64_t entered = nowMs();
    if (mPerformConfigChange)
        platform::log::Writef(Channel::System, LOG_WARNING, "JvASPlugInDevice::StartIO mPerformConfigChange true!\n");
    CAMutex::Locker lock(mStateMutex);
    LogWarning("AudioServer: %s %d %d\n", "JvASPlugInDevice::StartIO _HW_ in", int(entered), int(mIOStartCount));
    if (mIOStartCount == 0xFFFFFFFFu) {
        platform::log::Writef(Channel::System, LOG_NOTICE,
                              "JvASPlugInDevice::StartIO: _HW_ failed to start because the ref count was maxxed "
                              "out already");
        throw CAException(kAudioHardwareIllegalOperationError);
    }
    if (mIOStartCount == 0) {
        mLastInputSampleTime = mLastOutputSampleTime = mLastInputFrames = mLastOutputFrames = 0.0;
        mOutputUnderruns = mOutputOverloads = mInputUnderruns = mInputOverloads = 0;
        mInputCycles = mOutputCycles = 0;
        if (mAttachState == kStateIdle) {
            logIfFailed(createIOBuffers(), "createIOBuffers");
            logIfFailed(prepareHardware(), "prepareHardware");
        }
        // The start takes the kernel's settings in (another client's, whose
        // change the host may not have performed yet): the host is told of
        // what changed, as by any change (the configuration table's row).
        tellSettingsInForce();
        if (!mpAudioSM_In || !mpAudioSM_Out) {
            platform::log::Writef(Channel::System, LOG_NOTICE,
                                  "JvASPlugInDevice::StartIO: failed to start because the rings are not mapped");
            throw CAException(kAudioHardwareNotRunningError);
        }
        std::memset(mpAudioSM_Out.load()->mBuffer, 0, sizeof mpAudioSM_Out.load()->mBuffer);
        const UInt32 result = _HW_StartIO();
        if (result != 0) {
            platform::log::Writef(Channel::System, LOG_NOTICE,
                                  "JvASPlugInDevice::StartIO: failed to start because _HW_StartIO returned an error, "
                                  "Error: 0x%X",
                                  unsigned(result));
            throw CAException(OSStatus(result));
        }
        if (isVarnakFarlink())
            mExtraOutputLatency = 3;
        if (isDevice(jvas::kExtraLatencyModel.idVendor, jvas::kExtraLatencyModel.idProduct))
            mExtraOutputLatency = 5;

        const int waited = waitForInputClock();
        if (waited < 0) {
            // A start without input would hand the host the idle time stamp
            // (0, 0) for good and it would run no cycle: the start fails and
            // leaves nothing attached.
            platform::log::Writef(Channel::System, LOG_ERR,
                                  "JvASPlugInDevice::StartIO: failed to start because no input came within %u ms\n",
                                  kInputClockWaitMs);
            _HW_StopIO();
            throw CAException(kAudioHardwareNotRunningError);
        }
        if (waited > 0)
            platform::log::Writef(Channel::System, LOG_WARNING,
                                  "JvASPlugInDevice::StartIO waited %d ms for the first input\n", waited);
        // Anchored here: a re-anchoring's retries start again (a request the
        // host never answered no longer holds the next one back).
        mReanchorRetries = 0;
        mReanchorRequested = false;
        anchorRings(0);
        platform::log::Writef(Channel::System, LOG_WARNING,
                              "JvASPlugInDevice::StartIO AnchorTimeStamp %llu initInFP %lld initial_margin %d "
                              "mZeroTimeStampPeriod %d\n",
                              static_cast<unsigned long long>(mAnchorTimeStamp), static_cast<long long>(mInitialInFramePos),
                              int(int64_t(mpAudioSM_In.load()->getFramePos() - mpAudioSM_Out.load()->mClientFramePos.load())),
                              int(mZeroTimeStampPeriod));
        mInStreamingSuspended = false;
        mOutputSampleBytes = mInputSampleBytes = kHostSampleBytes;
        mInputConverter = audioInt32CopySet;
        decideIOKind();
        chooseOutputConverter();
        mFirstIOCycle = true;
    }
    ++mIOStartCount;
    const uint64_t left = nowMs();
    platform::log::Writef(Channel::System, LOG_WARNING,
                          "JvASPlugInDevice::StartIO OUT @%llu (%llu) initialInFramePos %lld inFramePos %lld avail "
                          "%d\n",
                          static_cast<unsigned long long>(left), static_cast<unsigned long long>(left - entered),
                          static_cast<long long>(mInitialInFramePos),
                          static_cast<long long>(mpAudioSM_In ? mpAudioSM_In.load()->getFramePos() : 0),
                          mpAudioSM_In ? int(mpAudioSM_In.load()->getAvailableFrames(mInitialInFramePos)) : 0);
}

void JvASPlugInDevice::anchorRings(uint64_t hostSampleTime)
{
    AudioSM& in = *mpAudioSM_In.load();
    AudioSM& out = *mpAudioSM_Out.load();
    const uint64_t inFP = in.getFramePos();
    out.mClientFramePos.store(inFP);
    // Host sample time s lies at ring position s + the anchor (modulo 2^64:
    // a time line carried onto a new ring may start behind its frame 0).
    mInitialInFramePos = out.mClientFramePos.load() - hostSampleTime;
    mInitialOutFramePos = inFP - hostSampleTime;
    out.setFramePos(inFP);
    mAnchorTimeStamp = in.setZeroSampleTime(inFP);
    mZeroTimeStampPeriod = UInt32(in.mMaxFrames.load());
    // The pair setZeroSampleTime has just published: what the host is
    // answered until a read of the ring succeeds.
    mLastZeroStamp = {inFP, mAnchorTimeStamp};
}

bool JvASPlugInDevice::inputRingLaidOutWhileRunning()
{
    // Under mStateMutex (the kernel's state changes and the configuration
    // changes hold it): the start count does not change meanwhile.
    const AudioSM* in = mpAudioSM_In;
    uint64_t zeroSample = 0;
    uint64_t zeroHost = 0;
    return mIOStartCount != 0 && mAttachState == kStateAttached && in && mpAudioSM_Out &&
           in->readZeroTimeStamp(zeroSample, zeroHost) && zeroSample == 0;
}

void JvASPlugInDevice::reanchorLaidOutRings()
{
    if (!inputRingLaidOutWhileRunning())
        return;
    // The input ring was laid out again while IO ran (here or by the kernel):
    // its frames start again at 0 and it has no zero time stamp, while the
    // host's cycles go on asking from its anchors. Once its first input has
    // come, the host's next input sample time is anchored at its frame
    // position, so the host's time line goes on over the new frames.
    if (waitForInputClock() < 0) {
        // Nothing else calls here while IO runs: the host is asked for a
        // wake-up change, whose end tries again, until input comes or IO
        // stops. One request is outstanding at a time; the first time-out
        // is logged, the later ones are counted.
        if (mReanchorRetries++ == 0)
            platform::log::Writef(Channel::System, LOG_ERR,
                                  "JvASPlugInDevice: input ring laid out again while IO runs, no input within %u "
                                  "ms; asking the host for another change to anchor it\n",
                                  kInputClockWaitMs);
        if (!mReanchorRequested) {
            mReanchorRequested = true;
            requestConfigurationChange(GetObjectID(), kWakeUp);
        }
        return;
    }
    // (A host's time that is no number or negative counts from 0.)
    const Float64 last = mLastInputSampleTime + mLastInputFrames;
    const uint64_t next = mInputCycles != 0 && last >= 0 ? uint64_t(last) : 0;
    anchorRings(next);
    platform::log::Writef(Channel::System, LOG_WARNING,
                          "JvASPlugInDevice: input ring laid out again while IO runs, host sample time %llu "
                          "anchored at frame %llu (%u waits timed out before)\n",
                          static_cast<unsigned long long>(next),
                          static_cast<unsigned long long>(mpAudioSM_In.load()->getFramePos()),
                          unsigned(mReanchorRetries));
    mReanchorRetries = 0;
}

// A stream the kernel has just (re)started may not have written its first
// input yet. Anchoring the zero time stamp at frame 0, or at a frame the
// time-stamp table cannot date yet, leaves it idle for good (the kernel only
// advances a nonzero anchor with a nonzero host time), so the anchoring
// waits a bounded time for the input clock: the milliseconds waited, or -1
// when no input came (each caller logs its own line).
int JvASPlugInDevice::waitForInputClock()
{
    const AudioSM& in = *mpAudioSM_In.load();
    auto running = [&in] {
        const uint64_t position = in.getFramePos();
        return position > 0 && in.mTimeStamps.GetTimeStamp(position) != 0;
    };
    if (running())
        return 0;
    for (unsigned waited = 0; waited < kInputClockWaitMs; ++waited) {
        platform::SleepMs(1);
        if (running())
            return int(waited + 1);
    }
    return -1;
}

void JvASPlugInDevice::chooseOutputConverter()
{
    mOutputConverter = audioInt32CopyShift;
    if (isDevice(jvas::kSixChannelModel.idVendor, jvas::kSixChannelModel.idProduct)) {
        mOutputConverter = getFrequency() > 96000 ? audioInt32CopyShift6To4 : audioInt32CopyShift;
        return;
    }
    if (!isVarnakFarlink())
        return;
    unsigned used = 0;
    for (unsigned c = 0; c < mReportedSettings.iOutChannels && c < 16; ++c)
        used += mOutputUsage[c] ? 1 : 0;
    static constexpr AudioSampleConverter kTwelve[] = {audioInt32CopyShift12To0, audioInt32CopyShift12To2,
                                                       audioInt32CopyShift12To4, audioInt32CopyShift12To6,
                                                       audioInt32CopyShift12To8, audioInt32CopyShift12To10};
    static constexpr AudioSampleConverter kSix[] = {audioInt32CopyShift6To0, audioInt32CopyShift6To2,
                                                    audioInt32CopyShift6To4, audioInt32CopyShift};
    if (mDeviceInfo.idProduct == 8)
        mOutputConverter = packer(used, kTwelve, std::size(kTwelve));
    else
        mOutputConverter = packer(used, kSix, std::size(kSix));
}

UInt32 JvASPlugInDevice::_HW_StartIO()
{
    LogWarning("AudioServer: %s %d\n", "_HW_StartIO In\n", int(nowMs()));
    platform::SleepMs(2);
    const UInt32 result = attachServerClient();
    if (result == kIOReturnSuccess) {
        bool synchronised = false;
        for (int poll = 0; poll < kAttachPolls && !synchronised; ++poll) {
            platform::log::Writef(Channel::System, LOG_WARNING,
                                  "Start: client not attached yet, waiting 1ms (state %d)\n",
                                  int(mpAudioSM_Out.load()->mClientState.load()));
            platform::SleepMs(1);
            synchronised = mpAudioSM_Out.load()->mClientState.load() == 1;
        }
        if (!synchronised) {
            platform::log::Writef(Channel::System, LOG_ERR, "Start: client not attached yet, PANIC\n");
            unmapSharedMemory();
            logIfRefused(mIOKitObject.CallMethod(kMethodStopHardware, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr), "CallMethod");
            mAttachState = kStateIdle;
            mAttachIndex = -1;
            return 0xFFFFFFFFu;
        }
    }
    LogWarning("AudioServer: %s %d\n", "_HW_StartIO Out\n", int(nowMs()));
    return UInt32(result);
}

void JvASPlugInDevice::RestartIO()
{
    CAMutex::Locker lock(mStateMutex);
    LogWarning("AudioServer: %s\n", "..attaching");
    logIfFailed(createIOBuffers(), "createIOBuffers");
    tellSettingsInForce();
    const UInt32 result = _HW_Reattach();
    if (result != 0) {
        platform::log::Writef(Channel::System, LOG_NOTICE,
                              "JvASPlugInDevice::StartIO: failed to start because of an error calling down to the "
                              "driver, Error: 0x%X",
                              unsigned(result));
        throw CAException(OSStatus(result));
    }
}

UInt32 JvASPlugInDevice::attachServerClient()
{
    const UInt64 frames = mFrameSize.get();
    UInt64 slot = 0;
    UInt32 outputs = 1;
    const kern_return_t result =
        mIOKitObject.CallMethod(kMethodStartHardware, &frames, 1, nullptr, 0, &slot, &outputs, nullptr, nullptr);
    if (result != kIOReturnSuccess) {
        LogWarning("AudioServer: %s\n", "...attach failed");
        mAttachState = kStateIdle;
        mAttachIndex = -1;
        return UInt32(result);
    }
    mAttachIndex = int(slot);
    mAttachState = kStateAttached;
    return 0;
}

UInt32 JvASPlugInDevice::_HW_Reattach()
{
    const UInt32 result = attachServerClient();
    if (result != 0)
        return result;
    // The slot's attach flag starts cleared: the ring is not waited for.
    if (m_pDriverSM) {
        if (ClientData* client = m_pDriverSM->clientSlot(mAttachIndex))
            client->mAttached = 0;
    }
    return 0;
}

void JvASPlugInDevice::StopIO()
{
    CAMutex::Locker lock(mStateMutex);
    LogWarning("AudioServer: %s %d %d\n", "JvASPlugInDevice::StopIO initialInFramePos in", int(nowMs()),
               int(mIOStartCount));
    if (mIOStartCount == 1) {
        _HW_StopIO();
        mIOStartCount = 0;
    } else if (mIOStartCount > 1) {
        --mIOStartCount;
    }
    LogWarning("AudioServer: %s %d\n", "JvASPlugInDevice::StopIO _HW_ Out", int(mIOStartCount));
}

void JvASPlugInDevice::_HW_StopIO()
{
    LogWarning("AudioServer: %s %d\n", "_HW_StopIO In\n", int(nowMs()));
    logIfRefused(mIOKitObject.CallMethod(kMethodStopHardware, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr), "CallMethod");
    {
        // Detached before the rings go: an IO entry that comes from now on
        // is refused, and one already past that check waits at the gate.
        JvASIOCycleGate::Change io(mIOGate);
        mAttachIndex = -1;
        mAttachState = kStateIdle;
        if (mpAudioSM_In)
            mpAudioSM_In.load()->setZeroSampleTime(0);
        unmapSharedMemory();
    }
    LogWarning("AudioServer: %s %d\n", "_HW_StopIO Out\n", int(nowMs()));
}

// ---- the IO cycle ---------------------------------------------------------------------------------

void JvASPlugInDevice::GetZeroTimeStamp(Float64& sampleTime, UInt64& hostTime, UInt64& seed)
{
    JvASIOCycleGate::Operation io(mIOGate);
    seed = 0;
    sampleTime = 0.0;
    hostTime = 0;
    if (!mpAudioSM_In) {
        JvIOLog::Post(LOG_WARNING, "GetZeroTimeStamp No shared memory, returning");
        return;
    }
    // A pair the ring's writers published whole. While one of them stays in
    // the middle of its stores past the reader's tries, the last pair known
    // to be published: the one read before, or the start's anchor; never a
    // pair the ring did not hold, such as the idle (0, 0).
    // A ring without a zero time stamp (sample time 0: laid out again while
    // IO runs, until a configuration change anchors it) gives no stamp
    // either: the last one handed out stands meanwhile, so the host's time
    // line never goes back to the idle (0, 0).
    uint64_t ringSample = 0;
    uint64_t ringHost = 0;
    if (mpAudioSM_In.load()->readZeroTimeStamp(ringSample, ringHost) && ringSample != 0)
        mLastZeroStamp = {ringSample, ringHost};
    if (mLastZeroStamp.sampleTime > 0) {
        sampleTime = Float64(mLastZeroStamp.sampleTime - mInitialInFramePos);
        hostTime = mLastZeroStamp.hostTime;
    }
    dbgZTSSampleTime.store(sampleTime, std::memory_order_relaxed);
    dbgZTSHostTime.store(hostTime / 1'000'000, std::memory_order_relaxed);
}

// The host's buffers: what each IO entry writes or reads there, and how
// wide. Rule: every entry moves exactly the frames asked for, each frame as
// wide as the stream's physical format ('pft ') reports it at that moment
// (hostChannels: the commons' streamFormatChannels with the stream's channel
// limit, the very computation 'pft ' answers with), whatever the device runs
// and however the ring's frames are laid out; frames of another width go
// through the staging buffer. Test: ServerHostBuffersTest (every width a
// device can have, guard samples after the host's buffers) and the
// generated ServerSettingsUnderClientsTest.
//
// | entry                          | the host's buffer               | frames x width, width from                    |
// |--------------------------------|---------------------------------|-----------------------------------------------|
// | ReadInput, ring as wide        | written: the ring's frames      | frameCount x hostChannels(in): the input's    |
// |                                |                                 | 'pft ' (at most 2 channels, 0 without inputs) |
// | ReadInput, ring of another     | written: the staging buffer's   | frameCount x hostChannels(in); the ring's     |
// | width or a Varnak device       | frames cut or spread to it      | width only in the staging buffer              |
// | ReadInput, frames missing or   | written: silence for them       | the missing frames x hostChannels(in)         |
// | the ring laid out again        |                                 | (a re-layout: the whole cycle)                |
// | ReadInput, inactive input      | written: silence ('sact' 0)     | frameCount x hostChannels(in)                 |
// | ReadInput, no ring             | written: silence; 'stop'        | frameCount x hostChannels(in)                 |
// | WriteMix                       | read; the ring takes the frames | frameCount x hostChannels(out): the output's  |
// |                                | as its own (writeFramesTo-      | 'pft '                                        |
// |                                | KernelAtPos)                    |                                               |
// | WriteMix, suspended stream or  | written: silence, then as above | frameCount x hostChannels(out)                |
// | inactive output                |                                 |                                               |
// | WriteMix, Varnak device        | rewritten in place: the used    | frameCount x hostChannels(out)                |
// |                                | channels packed to the front    |                                               |
// | WriteMix, no ring              | untouched; 'stop'               | -                                             |
UInt32 JvASPlugInDevice::hostChannels(bool isInput) const
{
    return streamFormatChannels(isInput, true, streamChannelLimit(isInput));
}

void JvASPlugInDevice::silenceHostBuffer(bool isInput, UInt32 frameCount, void* buffer) const
{
    if (buffer)
        std::memset(buffer, 0, size_t(frameCount) * hostChannels(isInput) * kHostSampleBytes);
}

// An inactive stream (the host's 'sact') moves silence: an inactive input
// is not read (and not asked for), an inactive output writes silence into
// its ring, so the kernel never mixes frames the host left there before.
void JvASPlugInDevice::WillDoIOOperation(UInt32 operationID, bool& willDo, bool& willDoInPlace) const
{
    willDo = (operationID == kReadInput && mInputStreamActive.load(std::memory_order_relaxed)) ||
             operationID == kWriteMix;
    willDoInPlace = true;
}

void JvASPlugInDevice::BeginIOOperation(UInt32, UInt32, const AudioServerPlugInIOCycleInfo&) {}

void JvASPlugInDevice::EndIOOperation(UInt32, UInt32, const AudioServerPlugInIOCycleInfo&) {}

OSStatus JvASPlugInDevice::DoIOOperation(AudioObjectID, UInt32 operationID, UInt32 frameCount,
                                         const AudioServerPlugInIOCycleInfo& cycle, void* mainBuffer, void*)
{
    // Inside the gate before anything of the rings is looked at: a stop or
    // deactivation that unmaps them waits for this operation, or this one
    // for it (then it finds no ring). The read and the write run inside it.
    JvASIOCycleGate::Operation io(mIOGate);
    AudioSM* output = mpAudioSM_Out;
    if (!m_pDriverSM || !mpAudioSM_In || !output) {
        // Nothing to read: the host's input is silence, never what its
        // buffer held before.
        if (operationID == kReadInput)
            silenceHostBuffer(true, frameCount, mainBuffer);
        return kAudioHardwareNotRunningError;
    }
    if (output->mChangeNotify.load() != 0)
        output->mChangeNotify.store(0);
    // The server client is anchored to every layout: its ring laid out again
    // while it waited for its synchronisation (after a start or a restart's
    // attach) is put back to waiting here, so the kernel's next service pass
    // synchronises it and mixes its output again; a configuration change
    // anchors the host's time on the new rings as after any restart.
    output->waitAgainIfLaidOutWaiting();

    const bool input = operationID == kReadInput;
    if (!input && operationID != kWriteMix)
        return 0;
    // One direction's statistics: the last operation's time and size, the
    // overloads (a cycle that does not follow on from the one before) and
    // the cycles since the first start.
    struct Statistics {
        Float64& lastTime;
        Float64& lastFrames;
        UInt32& overloads;
        UInt64& cycles;
        const char* format;
    };
    Statistics stats = input ? Statistics{mLastInputSampleTime, mLastInputFrames, mInputOverloads, mInputCycles,
                                          "%llu IO Operation Input overload: request %u at %.0f cycle %llu,drop "
                                          "%.0f frames, elapsed %.2f us (%d)\n"}
                             : Statistics{mLastOutputSampleTime, mLastOutputFrames, mOutputOverloads, mOutputCycles,
                                          "%llu IO Operation Output overload: %u at %.0f cycle %llu, drop %.0f "
                                          "frames, elapsed %.2f us (%d)\n"};
    const Float64 time = input ? cycle.mInputTime.mSampleTime : cycle.mOutputTime.mSampleTime;
    const uint64_t expected = uint64_t(stats.lastTime + stats.lastFrames);
    // The overload is known before the operation; the clock is read for its
    // log line only.
    const bool overload = (std::isnan(time) || time != Float64(expected)) && stats.cycles != 0;
    const uint64_t t0 = overload ? mach_absolute_time() : 0;
    OSStatus result;
    if (input) {
        stats.lastTime = time;
        stats.lastFrames = frameCount;
        if (mInputStreamActive.load(std::memory_order_relaxed)) {
            result = ReadInputData(frameCount, time, mainBuffer);
        } else {
            silenceHostBuffer(true, frameCount, mainBuffer);
            result = 0;
        }
    } else {
        result = WriteOutputData(frameCount, time, mainBuffer);
        stats.lastTime = time;
        stats.lastFrames = frameCount;
    }
    if (overload) {
        const uint64_t t1 = mach_absolute_time();
        ++stats.overloads;
        JvIOLog::Post(LOG_ERR, stats.format, static_cast<unsigned long long>(t1 / 1'000'000), unsigned(frameCount),
                      time, static_cast<unsigned long long>(stats.cycles), time - Float64(expected) - frameCount,
                      double(t1 - t0) / 1000.0, int(stats.overloads));
    }
    ++stats.cycles;
    return result;
}

OSStatus JvASPlugInDevice::ReadInputData(UInt32 frameCount, Float64 sampleTime, void* buffer)
{
    JvASIOCycleGate::Operation io(mIOGate);
    AudioSM* ring = mpAudioSM_In;
    auto* host = static_cast<int32_t*>(buffer);
    // The host's frames are as wide as the input stream reports (the rule
    // beside hostChannels).
    const unsigned reported = hostChannels(true);
    const size_t hostBytes = size_t(frameCount) * reported * mInputSampleBytes;
    if (!host)
        return 0;
    if (!ring) {
        std::memset(host, 0, hostBytes);
        return kAudioHardwareNotRunningError;
    }
    // The ring's frames are as wide as the kernel laid them out, which may
    // differ from the counts this device last read (another client changes
    // the configuration before this one hears of it). The geometry is read
    // once: every read of this call, the wait for late frames included, is
    // made with it and bounded by its destination, and a ring laid out
    // again meanwhile is found afterwards (stillHolds).
    const AudioRingGeometry shape = ring->geometry();
    if (!shape.valid()) {
        std::memset(host, 0, hostBytes);
        return 0;
    }
    const unsigned ringChannels = shape.channels;
    uint64_t pos = uint64_t(sampleTime) + mInitialInFramePos;

    if (mInputCycles == 0) {
        const uint64_t ms = nowMs();
        const int64_t dTime = int64_t(ms - dbgZTSHostTime.load(std::memory_order_relaxed));
        const uint64_t shouldHave = uint64_t(dTime) * m_cTrueChannels.iFrequency / 1000;
        const int64_t have = int64_t(ring->getFramePos() - pos);
        const int64_t request = int64_t(frameCount) + int64_t(sampleTime);
        JvIOLog::Post(LOG_ALERT,
                      "In: @%lld sampleTime %0.f dTime=%lld shouldHave %lld have %lld diff %lld  request %lld diff "
                      "%lld safety %d margin %lld [%lld %0.f]\n",
                      static_cast<long long>(ms), sampleTime, static_cast<long long>(dTime),
                      static_cast<long long>(shouldHave), static_cast<long long>(have),
                      static_cast<long long>(int64_t(shouldHave) - have), static_cast<long long>(request),
                      static_cast<long long>(int64_t(shouldHave) - request), int(mInputSafetyOffset),
                      static_cast<long long>(have - request),
                      static_cast<long long>(dbgZTSHostTime.load(std::memory_order_relaxed)),
                      dbgZTSSampleTime.load(std::memory_order_relaxed));
    }

    // Frames go through the staging buffer whenever the ring's frames are not
    // the host's: a Varnak device's packed channels, or a ring whose frames
    // are wider or narrower than the host's.
    const bool varnak = varnakIO();
    const bool spread = varnak || ringChannels != reported;
    const unsigned frameSamples = spread ? ringChannels : reported;
    if (spread && size_t(frameCount) * ringChannels > kVarnakStagingSamples) {
        std::memset(host, 0, hostBytes);
        return 0;
    }
    int32_t* const start = spread ? mVarnakStagingBuffer.get() : host;
    const size_t capacity = spread ? kVarnakStagingSamples : size_t(frameCount) * reported;
    int32_t* destination = start;
    uint32_t remaining = frameCount;
    for (int pass = 0; pass < 2 && remaining > 0; ++pass) {
        const int64_t avail = int64_t(ring->getFramePos() - pos);
        const uint32_t n = int64_t(remaining) <= avail ? remaining : avail > 0 ? uint32_t(avail) : 0;
        if (n > 0) {
            const size_t room = capacity - size_t(destination - start);
            if (!ring->readInto(shape, pos, destination, n, unsigned(room), mInputConverter))
                std::memset(destination, 0, size_t(n) * frameSamples * mInputSampleBytes);
            pos += n;
        }
        remaining -= n;
        if (remaining > 0) {
            destination += size_t(n) * frameSamples;
            if (int64_t(ring->getFramePos() - pos) <= 0)
                platform::SleepFor(kLateFrameWaitNs);
        }
    }
    if (remaining > 0) {
        ++mInputUnderruns;
        JvIOLog::Post(LOG_ERR, "DoIO In @%lld: UNDERRUN Attempt to read %u frames at %u missed %u BS %d (%d)\n",
                      static_cast<long long>(nowMs()), unsigned(frameCount),
                      unsigned(uint32_t(int64_t(sampleTime)) + uint32_t(mInitialInFramePos)), unsigned(remaining),
                      int(frameCount), int(mInputUnderruns));
        std::memset(destination, 0, size_t(remaining) * frameSamples * mInputSampleBytes);
    }
    if (remaining < frameCount && !ring->stillHolds(shape, pos)) {
        // Laid out again under the read (another client's configuration):
        // the frames read are not the ring's frames of those positions.
        ++mInputRelayouts;
        JvIOLog::Post(LOG_ERR, "DoIO In @%lld: input ring laid out again during the read, %u frames silenced (%d)\n",
                      static_cast<long long>(nowMs()), unsigned(frameCount), int(mInputRelayouts));
        std::memset(start, 0, size_t(frameCount) * frameSamples * mInputSampleBytes);
    }
    if (spread) {
        const int32_t* staged = mVarnakStagingBuffer.get();
        for (uint32_t frame = 0; frame < frameCount; ++frame) {
            unsigned k = 0;
            for (unsigned c = 0; c < reported; ++c) {
                const bool take = varnak ? (c < 16 && mInputUsage[c] && k < ringChannels) : c < ringChannels;
                host[c] = take ? staged[varnak ? k++ : c] : 0;
            }
            host += reported;
            staged += ringChannels;
        }
    }
    mpAudioSM_Out.load()->mClientFramePos.store(pos + frameCount);
    return 0;
}

OSStatus JvASPlugInDevice::WriteOutputData(UInt32 frameCount, Float64 sampleTime, void* buffer)
{
    JvASIOCycleGate::Operation io(mIOGate);
    AudioSM* ring = mpAudioSM_Out;
    if (!ring) {
        JvIOLog::Post(LOG_WARNING, "WriteOutputData No shared memory, returning");
        return kAudioHardwareNotRunningError;
    }
    auto* host = static_cast<int32_t*>(buffer);
    const unsigned reported = hostChannels(false);
    if (mInStreamingSuspended) {
        silenceHostBuffer(false, frameCount, host);
        JvIOLog::Post(LOG_WARNING, "@%lld WriteOutputData streaming suspended!\n", static_cast<long long>(nowMs()));
    } else if (!mOutputStreamActive.load(std::memory_order_relaxed)) {
        silenceHostBuffer(false, frameCount, host);
    }
    const uint64_t kernelPos = ring->mKernelOutputPos.load();
    const uint64_t pos = uint64_t(sampleTime);
    const uint64_t writePos = pos + mInitialOutFramePos;
    const uint64_t writeOffset = mOutputWriteOffset.load(std::memory_order_relaxed); // once: the member's note
    const int64_t margin = int64_t(ring->getFramePos() + writeOffset - kernelPos);
    if (margin < 0 && mOutputCycles != 0) {
        ++mOutputUnderruns;
        JvIOLog::Post(LOG_ERR,
                      "DoIO Out %lld: UNDERRUN serving %d frames, the system needs %lld frames pos %lld writePos "
                      "%lld rtsFramePosOut %lld cycle %llu (%d)\n",
                      static_cast<long long>(mach_absolute_time()), int(frameCount),
                      static_cast<long long>(int64_t(frameCount) - margin), static_cast<long long>(pos),
                      static_cast<long long>(writePos), static_cast<long long>(kernelPos),
                      static_cast<unsigned long long>(mOutputCycles), int(mOutputUnderruns));
    }
    if (varnakIO())
        packVarnakOutput(host, int(reported), int(frameCount), mOutputUsage, int(mOutputSampleBytes));
    // The host's frames are the reported channels wide; the ring's may be of
    // another width (another client's configuration before this device has
    // taken it): the write follows the ring's frames, as read once, and
    // reads only the host's. A ring laid out again under the write gets its
    // frames taken back out (written in the old layout), counted.
    const AudioRingGeometry shape = ring->geometry();
    ring->writeFramesToKernelAtPos(shape, host, frameCount, writePos, writeOffset, reported, mOutputConverter,
                                   int(mOutputSampleBytes));
    if (shape.valid() && !ring->laidOutAs(shape)) {
        ring->clearFrames(shape, writePos + writeOffset, frameCount);
        ++mOutputRelayouts;
        JvIOLog::Post(LOG_ERR, "DoIO Out @%lld: output ring laid out again during the write, %u frames taken back (%d)\n",
                      static_cast<long long>(nowMs()), unsigned(frameCount), int(mOutputRelayouts));
    }
    return 0;
}
