/*
 * Follows the host's transport block by block and sends matching MIDI clock, position and
 * transport messages through the target. For each block, syncToHost reads the time information and
 * aims the next clock, sendClocksBefore emits the clocks due, and endBlock shifts the position to
 * the next block and allows the next read. The next clock position, in samples from the block's
 * start, links these steps. A float spacing carries fractions from clock to clock, so rounding to
 * whole samples does not add up.
 */
#include "plugin/shell/MidiClockGenerator.h"
#include "plugin/util/StepLog.h"

#include "device/sysex/SysExHeader.h"
#include "plugin/shell/FlightRecorder.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPpqOffset = 256.0;             // keeps positions before the song start positive
constexpr double kSamplePosOffset = 200000.0;
constexpr uint32_t kRetriggerPauseMs = 40;       // a longer pause between process calls restarts the clock
constexpr uint32_t kSensePeriodMs = 300;
constexpr double kPpqJumpTolerance = 0.05;
constexpr double kSampleJumpTolerance = 128.0;

constexpr uint8_t kClock = 0xF8;
constexpr uint8_t kContinue = 0xFB;
constexpr uint8_t kStop = 0xFC;
constexpr uint8_t kActiveSensing = 0xFE;
constexpr uint8_t kSongPosition = 0xF2;

// Milliseconds from `since` to `now` on the wrapping 32-bit tick.
uint32_t elapsedMs(uint32_t now, uint32_t since) { return now - since; }

} // namespace

int64_t truncatePosition(double position)
{
    // Below 2^53, so the limit is exact as a double and fits int64_t; converting a double outside
    // the integer's range would be undefined.
    constexpr double kLimit = 9.0e15;
    if (!(position > -kLimit)) {  // also NaN
        return static_cast<int64_t>(-kLimit);
    }
    if (position > kLimit) {
        return static_cast<int64_t>(kLimit);
    }
    return static_cast<int64_t>(position);
}

CMidiClockGenerator::CMidiClockGenerator(HostMidiTarget& target) : mTarget(target) {}

// A quarter note has 24 clocks, so clocks per second are tempo * 24 / 60 = tempo * 0.4. At 120 BPM
// and 44100 Hz that is 48 clocks per second, or 918.75 samples per clock. The four fields change
// together or, on a refused value, not at all.
bool CMidiClockGenerator::setSpacing(double tempo, float rate)
{
    // At least one sample per clock and a finite spacing: anything else would
    // keep the clock loop from ever reaching the end of the block.
    const float clocksPerSecond = static_cast<float>(tempo * 0.4);
    const float samplesPerClock = rate / clocksPerSecond;
    // The negated comparisons also refuse NaN, for which every ordered comparison is false.
    if (!(tempo > 0.0) || !(rate > 0.0f) || !std::isfinite(samplesPerClock) || samplesPerClock < 1.0f) {
        debug("MIDI clock spacing kept: tempo %f, rate %f\n", tempo, static_cast<double>(rate));
        return false;
    }
    mTempo = tempo;
    mSampleRate = rate;
    mClocksPerSecond = clocksPerSecond;
    mSamplesPerClock = samplesPerClock;
    debug("Samples per Clock: %8.4f", static_cast<double>(mSamplesPerClock));
    return true;
}

void CMidiClockGenerator::setSampleRate(float rate)
{
    debug("New Tempo: %4.4f", mTempo);
    debugIfFailed(setSpacing(mTempo, rate), "setSpacing");
    mClockChanged = true;
}

void CMidiClockGenerator::resume() { mLastSenseTick = mLastProcessTick; }

// A tempo that setSpacing refuses is replaced by 120. The clock is marked as changed either way,
// so syncToHost aims the next clock again with the new spacing while playing.
void CMidiClockGenerator::applyTempo(double tempo, bool valid)
{
    if (!valid) {
        debug("Tempo from VSTHost was invalid\n");
    }
    debug("New Tempo: %4.4f", tempo);
    if (!setSpacing(tempo, mSampleRate)) {
        debugIfFailed(setSpacing(120.0, mSampleRate), "setSpacing");
    }
    mClockChanged = true;
}

int64_t CMidiClockGenerator::nextClockTime() const { return truncatePosition(mNextClockPos); }

void CMidiClockGenerator::syncToHost(const VstTimeInfo* info, bool offline, uint32_t now)
{
    mSenseSentThisBlock = false;
    if (info != nullptr && Morvex::Issues::gFlightRecording.load(std::memory_order_relaxed)) {
        Morvex::Issues::FlightRecord(Morvex::Issues::kFlightRecordHostTimeInfo, info->flags, nullptr, 24,
                                     static_cast<float>(info->ppqPos));
    }

    bool changed = info != nullptr && (info->flags & kVstTransportChanged) != 0;
    bool retrigger = false;
    // The pause counts from the last marked process call, so markProcessTick for this block must
    // come after this check. A pause of 41 ms retriggers, one of 40 ms does not.
    if (elapsedMs(now, mLastProcessTick) > kRetriggerPauseMs) {
        mLastProcessTick = now;
        debug("process paced back in (retriggering)\n");
        retrigger = changed = true;
    }

    const bool wasOffline = mOffline;
    mOffline = offline;
    const bool leftOffline = wasOffline && !mOffline;
    if (leftOffline) {
        changed = true;
    }
    mTarget.prepareProcessing(mOffline);

    const bool jumpCheck = mHostFlags.checkJumpsAtFirstBlockOnly ? mTarget.isFirstProcessBlock() : true;

    // endBlock sets the pending flag again. A second read within one block would move the current
    // position into the previous one and make the jump check below compare against the wrong
    // block.
    if (info == nullptr || !mTimeInfoPending) {
        return;
    }
    mTimeInfoPending = false;
    mPrevExpectedSamplePos = mExpectedSamplePos;
    mExpectedSamplePos = info->samplePos + kSamplePosOffset;

    // A tempo of 0 or less (or not a number) counts as none: the clock
    // spacing would be infinite and the clock loop would never end.
    const bool tempoValid = (info->flags & kVstTempoValid) != 0 && info->tempo > 0.0 && std::isfinite(info->tempo);
    const double hostTempo = tempoValid ? info->tempo : 120.0;
    if (hostTempo != mTempo || retrigger || leftOffline) {
        applyTempo(hostTempo, tempoValid);
    } else if (!tempoValid && changed) {
        debug("Tempo from VSTHost was invalid\n");
    }

    // Without a valid position the old one and the old event offset stay in use.
    if ((info->flags & kVstPpqPosValid) != 0 && std::isfinite(info->ppqPos)) {
        mPrevPpqPos = mPpqPos;
        mPpqPos = info->ppqPos + kPpqOffset;
        mEventOffsetCompensation = 0;
        const double delay = mInitialDelay;
        // The delay in quarter notes: 441 samples at 44100 Hz and 120 BPM are 0.01 s, or 0.02
        // quarters.
        const double delayPpq = delay / mSampleRate * mTempo / 60.0;
        // Events need an offset only when the host compensates one side and not the other. Events
        // alone give minus the delay, time information alone gives plus the delay, and both or
        // neither give 0.
        if (!mHostFlags.timeInfoCompensation) {
            mPpqPos += delayPpq;
            mExpectedSamplePos += delay;
            if (mHostFlags.eventCompensation) {
                mEventOffsetCompensation = -mInitialDelay;
            }
        } else if (!mHostFlags.eventCompensation) {
            mEventOffsetCompensation = mInitialDelay;
        }

        if ((info->flags & kVstTransportPlaying) != 0 && jumpCheck) {
            const double frames = static_cast<double>(mLastBlockFrames);
            // Without a jump the position has moved on by exactly the last block. For 512 frames
            // at 120 BPM and 44100 Hz, that is 512 samples and about 0.0232 quarters.
            const double sampleJump = mExpectedSamplePos - (mPrevExpectedSamplePos + frames);
            const double ppqJump = mPpqPos - (mPrevPpqPos + mTempo / 60.0 * frames / mSampleRate);
            if (ppqJump < -kPpqJumpTolerance || ppqJump > kPpqJumpTolerance || sampleJump < -kSampleJumpTolerance ||
                sampleJump > kSampleJumpTolerance) {
                debug("Host skipped us by %3.8f PPQ or %10.5f samples @ %10.5f\n", ppqJump, sampleJump, mPpqPos);
                // A jump of less than one clock, 1/24 quarter, only moves the next clock. A skip
                // of 200 samples at 120 BPM and 44100 Hz is about 0.009 quarters, so no new song
                // position is sent for it.
                if (ppqJump * 24.0 >= 1.0 || ppqJump * 24.0 <= -1.0) {
                    debug("Lost %f MIDI Clocks\n", ppqJump * 24.0);
                    changed = true;
                }
                const double clocks = 24.0 * mPpqPos + 1.0;
                // The remaining part of the current clock. At position 256.01 there are 6144.24
                // clocks, so the next one is 0.76 * 918.75 = 698.25 samples away. startOrContinue
                // replaces this value if it runs in the same block.
                const double offset = mSamplesPerClock * (std::trunc(clocks) - clocks);
                debug("CalcMIDIClockOffset: %5.4f\n", offset);
                mNextClockPos = static_cast<float>(offset + mSamplesPerClock);
                debug("New SoftClock %f\n", static_cast<double>(mNextClockPos));
            }
        }
        // Moving backwards, as at a loop's end, counts as a transport change even if the host does
        // not flag it.
        if (mPrevPpqPos > mPpqPos && jumpCheck) {
            changed = true;
        }
    }

    mHostPlaying = (info->flags & kVstTransportPlaying) != 0;
    if (!changed && !mClockChanged) {
        return;
    }
    if (mHostPlaying) {
        startOrContinue(changed);
    } else if (mClockRunning) {
        stop();
    }
    // Cleared only here, so a change marked while the time information is missing waits for a
    // later block.
    mClockChanged = false;
}

void CMidiClockGenerator::startOrContinue(bool changed)
{
    debug("Transport or Tempo has changed => PLAYING\n");
    if (mPpqPos < 0.0) {
        debug("WARNING: PPQ Position < 0: %4.2f\n", mPpqPos);
    }
    // The start messages ride with the first clock at or after the host
    // position. A position exactly on a clock makes that clock due at the
    // block's start: aiming at the one after it would name a clock one
    // later than the position the host reports.
    const double clocks = 24.0 * mPpqPos;
    const double firstClock = std::ceil(clocks);
    // One sample early, so a position exactly on a clock gives -1 and is due in this block. At
    // 256.01 it gives 698.25 - 1 = 697.25.
    const double next = mSamplesPerClock * (firstClock - clocks) - 1.0;
    debug("MIDI Soft Clock next: %5.3f, was: %5.3f\n", next, static_cast<double>(mNextClockPos));
    debug("MIDI Clock Samples per Clock %5.3f\n", static_cast<double>(mSamplesPerClock));
    mNextClockPos = static_cast<float>(next);
    // A tempo or rate change alone only moves the next clock; position and continue are not sent
    // again.
    if (!changed) {
        return;
    }
    const bool wasRunning = mClockRunning;
    if (!wasRunning) {
        mTarget.sequencerTransport(true);
    }
    mClockRunning = true;
    mTarget.clockRunningChanged();

    // Index 0 stands for 63 BPM and 127 for 190, with fractions dropped: 120.9 gives 57. Tempos
    // outside that range leave the target's index as it is.
    const int64_t tempoIndex = static_cast<int64_t>(mTempo) - 63;
    if (tempoIndex >= 0 && tempoIndex <= 127) {
        mTarget.setClockTempoIndex(static_cast<int32_t>(tempoIndex));
    }
    if (!mSyncToHost) {
        return;
    }
    // Sent no earlier than the block's first sample, where a clock exactly
    // on the block's start lies.
    const int64_t at = std::max<int64_t>(nextClockTime(), 0);
    // The sixteenth (six clocks) the first clock falls in, and that clock's
    // place in it.
    const int64_t first = firstClock > 0.0 ? truncatePosition(firstClock) : 0;
    // The offset of 256 quarters is part of this count: host position 0 without delay is clock
    // 6144, sixteenth 1024, sent as F2 00 08.
    const int64_t spp = first / 6;
    const uint8_t position[3] = {kSongPosition, static_cast<uint8_t>(spp & 0x7F), static_cast<uint8_t>((spp >> 7) & 0x7F)};
    send(position, 3, at);
    debug("Song Position Pointer: %02x %02x %02x\n", position[0], position[1], position[2]);

    // Between 0 and 5, the clocks that the song position cannot express: clock 6145 gives
    // sixteenth 1024 and sub-position 1.
    const int64_t sub = first - 6 * spp;
    const uint8_t subPosition[11] = {talvo::sysex::kStart,           talvo::sysex::kManufacturer[0],
                                     talvo::sysex::kManufacturer[1], talvo::sysex::kManufacturer[2],
                                     0x01,                           0x00,
                                     0x73,                           0x00,
                                     0x23,                           static_cast<uint8_t>(sub & 0x7F),
                                     talvo::sysex::kEnd};
    debug("PPQ*4: %.5f MIDI SongPos MSB: %d LSB: %d, SubSongPos: %d\n", 4.0 * mPpqPos, position[2], position[1],
          static_cast<int>(sub));
    send(subPosition, 11, at);
    // A jump while the clock runs sends only the new position. On a start, continue follows the
    // position so that the receiver resumes from there.
    if (!wasRunning) {
        debug("MIDI Continue message\n");
        const uint8_t resume = kContinue;
        send(&resume, 1, at);
    }
}

void CMidiClockGenerator::stop()
{
    debug("Transport or Tempo has changed => STOPPING\n");
    mTarget.sequencerTransport(false);
    if (mSyncToHost) {
        const uint8_t stopByte = kStop;
        send(&stopByte, 1, 2);
        debug("MIDI Stop message\n");
    }
    mTarget.sendAllSoundOff(2);
    mTarget.requestSoundOffAtNextBlock();
    // Changed before the notification, so a target that reads clockRunning() from it sees the new
    // state.
    mClockRunning = false;
    mTarget.clockRunningChanged();
    const int64_t tempoIndex = static_cast<int64_t>(mTempo) - 63;
    if (tempoIndex >= 0 && tempoIndex <= 127) {
        mTarget.setClockTempoIndex(static_cast<int32_t>(tempoIndex));
    }
}

void CMidiClockGenerator::sendMidiClockTick(uint32_t now)
{
    ++mClockCount;
    if (mOffline || mSuspended) {
        // Several ticks can fall into one block, but the sensing period is checked only at the
        // first.
        if (!mSenseSentThisBlock) {
            mSenseSentThisBlock = true;
            if (elapsedMs(now, mLastSenseTick) > kSensePeriodMs) {
                const uint8_t sense = kActiveSensing;
                send(&sense, 1, 1);
                mLastSenseTick = now;
            }
        }
    } else if (mSyncToHost) {
        const uint8_t clock = kClock;
        // Sample 1 at the earliest, which puts a clock due at the block's start behind start
        // messages sent at 0.
        send(&clock, 1, mNextClockPos < 1.0f ? 1 : nextClockTime());
    }
    // Advances even when no clock was sent, so the loop in sendClocksBefore ends and the position
    // stays in step while offline or not synced.
    mNextClockPos += mSamplesPerClock;
}

void CMidiClockGenerator::sendClocksBefore(int64_t frames, uint32_t now)
{
    // The spacing is at least one sample, so a block never needs more than
    // its frames plus one clocks; the bound only guards against a position
    // that float steps can no longer move.
    int64_t budget = (frames > 0 ? frames : 0) + 2;
    while (nextClockTime() < frames) {
        if (--budget < 0) {
            mNextClockPos = static_cast<float>(frames);
            break;
        }
        sendMidiClockTick(now);
    }
}

void CMidiClockGenerator::endBlock(int32_t frames)
{
    // After a block of 512 frames, a clock due at 917.75 is due at 405.75 of the next block and
    // goes out at sample 405.
    mNextClockPos -= static_cast<float>(frames);
    mClockCount = 0;
    mLastBlockFrames = frames;
    mTimeInfoPending = true;
}
