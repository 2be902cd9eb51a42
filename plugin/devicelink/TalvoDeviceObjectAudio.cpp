// The audio exchange between the library's IO cycles and the host's blocks,
// and the time-stamp synchronisation with the synthesizer's clock.
//
// ---- nothing a reader uses is rebuilt, emptied or freed under it
//
// The rule: what the host's audio thread, the library's IO thread and the
// holder of the MIDI role read of the audio exchange is never rebuilt,
// emptied or freed under them. A rebuild (an open, a resume after a new
// block size or rate, the object's end) waits for every reader that began
// before it (CAudioReaders: the readers count themselves in, the rebuild
// closes the door and waits for the count); a reader that begins while it
// runs reads nothing of it (a silent host block, an empty IO cycle, a
// message without its time stamp). What other threads only ask of a
// reader's state is applied by the reader (builds nothing under it). No
// reader waits; each holds the buffers for one block's work and waits for
// nothing inside.
//   shared object              written by                read by                        kept apart by       test
//   output and input           the rebuild (main         host block, IO cycle,          the readers' door   (a)(b)(g)
//   converters, USB channel    thread's open and         prepareProcessing, a
//   buffers, counts            resume; the end)          time stamp, the fill
//   controller 1 (output)      the rebuild's             host block (its update),       the readers' door   (a)(g)
//                              initialisation            prepareProcessing (freeze,
//                                                        set-up), a time stamp
//                                                        (its base ratio)
//   controller 2 (input)       the rebuild's             IO cycle (the host thread      the readers' door;  (a)(g)
//                              initialisation            only asks: freeze, re-centre)  asked, applied by
//                                                                                       the IO cycle
//   the converter check's      the rebuild               host block                     the readers' door   (a)
//   window
//   the time stamper           the MIDI role's holder    the MIDI role's holder         the MIDI role; a    (c)(g)
//                              (a resume and the                                        resume and the
//                              transport only ask)                                      transport ask
//   the host block's pacing    the host thread (a        the host thread                asked, applied by   (d)(g)
//   count                      resume only asks)                                        its next block
//   sizes, rates, delays,      the main thread           host block, IO cycle,          atomics             (g)
//   the link's state                                     MIDI role
//   the packet rings, the      the MIDI role's holder    the MIDI role's holder         the MIDI role       (e)(g)
//   deferred buffer, the                                                                (TalvoDeviceObject-
//   driver connection                                                                   Midi.cpp); the open
//                                                                                       drops what was sent
//                                                                                       before it
//   the host-suspended flag    the owner's suspend       the connection check           the flush leaves    (f)
//                              and resume                (reopen)                       it alone
// (a) DeviceObjectRebuildTest.ARebuildWaitsForAHostBlockInsideItsRead (a
//     reopen, a new IO block size, a new rate, with a host block stopped
//     inside its read),
// (b) DeviceObjectRebuildTest.TheConvertersSetUpAndATimeStampReadNothingWhileARebuildRuns,
// (c) DeviceObjectRebuildTest.TheTimeStamperIsResetAndToldTheTransportByItsOwnThread,
// (d) DeviceObjectRebuildTest.AResumeRestartsTheHostsPacingAtItsNextBlock,
// (e) DeviceObjectRebuildTest.WhatAWriterWasStillAppendingAtTheOpensMarkIsDroppedToo,
// (f) DeviceObjectRebuildTest.AFlushOnASuspendedLinkLeavesTheHostsSuspendAlone,
// (g) GeneratedCloseTest.EveryMessageArrivesWholeOnceAndInOrderAcrossFlushesClearsAndCloses
//     (the host's blocks and IO cycles running across every close, reopen,
//     block-size and rate change; also under ThreadSanitizer).
#include "plugin/devicelink/TalvoDeviceObject.h"

#include "plugin/util/DebugLog.h"
#include "plugin/util/Tick.h"

#include <algorithm>
#include <cstring>

namespace {
// Plug-in output i carries USB channel (i + 2) mod 6: the synthesizer's four
// sound channels first, then its two main channels.
constexpr unsigned long UsbChannelOfOutput(long output)
{
    return static_cast<unsigned long>((output + 2) % 6);
}
constexpr long kMainOutputs = 4;
} // namespace

CAudioReaders::Rebuild TalvoDeviceObject::rebuildAudio()
{
    return CAudioReaders::Rebuild(mAudioReaders, [this](uint64_t ms, int pauses) {
        if (pauses % CAudioReaders::kPausesLogged == 0)
            debug("TalvoDeviceObject: the audio buffers' rebuild still waits for a reader after %d s\n",
                  pauses / CAudioReaders::kPausesLogged);
        readersPause(ms);
    });
}

void TalvoDeviceObject::initializeControllers()
{
    const CAudioReaders::Rebuild rebuild = rebuildAudio();
    mController1.initialize(mHostSampleRate, double(mDeviceSampleRate));
    mController2.initialize(double(mDeviceSampleRate), mHostSampleRate);
}

void TalvoDeviceObject::setNumOutputs(long count)
{
    CHardwareInterface::setNumOutputs(count);
    mHostOutputs = count;
}

void TalvoDeviceObject::silence(float** outputs, long frames) const
{
    if (!outputs)
        return;
    for (long i = 0; i < mHostOutputs.load(std::memory_order_relaxed); ++i)
        if (outputs[i])
            std::memset(outputs[i], 0, size_t(frames) * sizeof(float));
}

void TalvoDeviceObject::releaseBuffers()
{
    CAudioReaders::Rebuild rebuild = rebuildAudio();
    mOutputConverters.clear();
    mInputConverters.clear();
    mUsbIn.clear();
    mUsbOut.clear();
    rebuild.Emptied();
}

void TalvoDeviceObject::makeConverters(std::vector<std::unique_ptr<CSampleRateConverter>>& converters, long count,
                                       long initialDelay)
{
    converters.clear();
    audioSeam(AudioStep::RebuildEmptied);
    for (long i = 0; i < count; ++i) {
        auto converter = std::make_unique<CSampleRateConverter>();
        converter->setActive(mUseSampleRateConverter);
        converter->setInitialDelay(initialDelay);
        converter->resume();
        converters.push_back(std::move(converter));
    }
}

void TalvoDeviceObject::reAllocateBuffers()
{
    // Runs with the stream stopped, and after every host block, IO cycle and
    // time stamp that began before it (those beginning meanwhile read nothing).
    CAudioReaders::Rebuild rebuild = rebuildAudio();
    makeConverters(mOutputConverters, mRequestedNumOutputs, mInternalInitialDelay);
    mConverterLimit = 2.0 * double(mInternalInitialDelay);
    mNumOutputs = mRequestedNumOutputs;

    // One buffer per library channel (not per plug-in output), so any channel
    // count the library streams stays inside the buffers.
    mUsbFrames = std::max(mUSBBlockSize.load(), 1L);
    mUsbIn.assign(size_t(kMaxUsbChannels * mUsbFrames), 0);

    makeConverters(mInputConverters, mRequestedNumInputs, std::max(6 * mUSBBlockSize + 64, 256L));
    mNumInputs = mRequestedNumInputs;
    mUsbOut.assign(size_t(std::max(mNumInputs, 1L) * mUsbFrames), 0);
    mBuffersChanged = false;
    rebuild.Built();
}

void TalvoDeviceObject::initializeSampleRateConverter()
{
    mController1.clear();
    for (auto& converter : mOutputConverters) {
        converter->setRate(mController1.getFactor());
        audioSeam(AudioStep::ConverterSetUp);
        converter->resume();
    }
    mInputSideReset = true;
    mUsbBlocks = 0;
}

void TalvoDeviceObject::applyInputSideRequests()
{
    mController2.setFreeze(mInputFreeze.load(std::memory_order_relaxed));
    if (!mInputSideReset.exchange(false, std::memory_order_acq_rel))
        return;
    mController2.clear();
    for (auto& converter : mInputConverters) {
        converter->setRate(mController2.getFactor());
        converter->resume();
    }
}

void TalvoDeviceObject::prepareProcessing(bool freeze)
{
    // Called by the shell's clock for every block, also while the link is
    // closed, suspended or rebuilt: while the buffers are rebuilt it touches
    // nothing (the set-up a resume asked for waits for the next block).
    mInputFreeze = freeze;
    const CAudioReaders::Read read(mAudioReaders);
    if (!read)
        return;
    mController1.setFreeze(freeze);
    if (mResumedForSRC && mFirstBlock) {
        mResumedForSRC = false;
        if (!mFirstCallbackPending)
            initializeSampleRateConverter();
    }
}

void TalvoDeviceObject::scheduleTimeStampReset(long ms, long waitMs)
{
    mSync.schedule(mHostSampleRate, ms, waitMs);
}

double TalvoDeviceObject::getOutputConverterFill(long index) const
{
    const CAudioReaders::Read read(const_cast<CAudioReaders&>(mAudioReaders));
    if (!read || index < 0 || index >= long(mOutputConverters.size()))
        return 0;
    return mOutputConverters[size_t(index)]->getLatency();
}

// ---- IO thread

void TalvoDeviceObject::usbIOProc(unsigned long frames, unsigned long inChannels, unsigned long, int* inData,
                                  unsigned long outChannels, unsigned long, int* outData, unsigned long sampleTime)
{
    ++mIOCallbacks;
    const CAudioReaders::Read read(mAudioReaders);
    if (!read || mOutputConverters.empty()) {
        ++mEmptyCalls;
        return;
    }
    if (mFirstCallbackPending) {
        mExpectedSampleTime = sampleTime;
        scheduleTimeStampReset(250, 40000);
        mFirstCallbackPending = false;
        mResumedForSRC = true;
    }
    ++mUsbBlocks;
    applyInputSideRequests();

    if (sampleTime != mExpectedSampleTime) {
        const long gap = long(sampleTime - mExpectedSampleTime);
        if (gap > 0) {
            for (auto& converter : mOutputConverters)
                converter->writeZeroes(gap);
            const unsigned long blocks = frames ? (unsigned long)gap / frames : 0;
            mLostTransfers.fetch_add(blocks ? blocks : 1, std::memory_order_relaxed);
        }
        for (auto& converter : mInputConverters)
            converter->resume();
        if (mSync.isWaiting())
            scheduleTimeStampReset(250, 1000);
    }
    mExpectedSampleTime = sampleTime + frames;

    // A cycle longer than the channel buffers is taken in pieces.
    for (unsigned long done = 0; done < frames;) {
        const unsigned long piece = std::min(frames - done, (unsigned long)mUsbFrames);
        ioPiece(piece, inChannels, inData ? inData + done * inChannels : nullptr, outChannels,
                outData ? outData + done * outChannels : nullptr);
        done += piece;
    }
}

void TalvoDeviceObject::ioPiece(unsigned long frames, unsigned long inChannels, const int* inData,
                                unsigned long outChannels, int* outData)
{
    const unsigned long channels = std::min(inChannels, kMaxUsbChannels);
    int* usb[kMaxUsbChannels];
    for (unsigned long c = 0; c < kMaxUsbChannels; ++c)
        usb[c] = mUsbIn.data() + c * size_t(mUsbFrames);
    for (unsigned long c = 0; c < kMaxUsbChannels; ++c) {
        int* channel = usb[c];
        if (c < channels && inData)
            for (unsigned long k = 0; k < frames; ++k)
                channel[k] = inData[k * inChannels + c];
        else
            std::memset(channel, 0, frames * sizeof(int));
    }

    audioSeam(AudioStep::IOCycle);
    if (mSync.process(usb, long(frames), mOutputConverters[0]->getWriteIndex(), mUSBBlockSize))
        SendMidiEvent(CTimeStampSync::kResetMessage, sizeof CTimeStampSync::kResetMessage, 0, 2);

    const bool allOutputs = mAllOutputs.load(std::memory_order_relaxed);
    for (size_t i = 0; i < mOutputConverters.size(); ++i) {
        const unsigned long channel = UsbChannelOfOutput(long(i));
        if (channel >= channels || (long(i) >= kMainOutputs && !allOutputs))
            continue;
        mOutputConverters[i]->write(usb[channel], long(frames));
    }

    if (!outData)
        return;
    if (mInputConverters.empty()) {
        std::memset(outData, 0, frames * outChannels * sizeof(int));
        return;
    }
    for (unsigned long j = 0; j < outChannels; ++j) {
        if (j >= mInputConverters.size()) {
            for (unsigned long k = 0; k < frames; ++k)
                outData[k * outChannels + j] = 0;
            continue;
        }
        int* buffer = mUsbOut.data() + j * size_t(mUsbFrames);
        mInputConverters[j]->read(buffer, long(frames));
        for (unsigned long k = 0; k < frames; ++k)
            outData[k * outChannels + j] = buffer[k];
    }
    double correction = 0;
    const double ratio = mController2.setDelta(mInputConverters.back()->getCurrentDelta(), correction);
    for (auto& converter : mInputConverters) {
        converter->setRate(ratio);
        converter->nudge(correction);
    }
}

// ---- host thread

void TalvoDeviceObject::audioProcessing(float** inputs, float** outputs, long frames, bool, bool)
{
    if (frames <= 0)
        return;
    mLastProcessTick = getTick();
    mIdleOwnsMidi = false;

    sendPartSettings();
    pacingStep(frames);
    const bool fired = mFirstBlock; // the pacing step fired on this block

    const CAudioReaders::Read read(mAudioReaders);
    if (!read || !mOpened || mSuspended || mOutputConverters.empty()) {
        silence(outputs, frames);
        return;
    }

    const bool sendHost = mSendHostAudio.load(std::memory_order_relaxed);
    for (size_t j = 0; j < mInputConverters.size(); ++j) {
        if (sendHost && inputs && inputs[j])
            mInputConverters[j]->write(inputs[j], frames);
        else
            mInputConverters[j]->writeZeroes(frames);
    }

    const bool allOutputs = mAllOutputs.load(std::memory_order_relaxed);
    double delta0 = 0;
    for (size_t i = 0; i < mOutputConverters.size(); ++i) {
        audioSeam(AudioStep::HostBlockOutput);
        float* out = outputs ? outputs[i] : nullptr;
        if (long(i) >= kMainOutputs && !allOutputs) {
            if (out)
                std::memset(out, 0, size_t(frames) * sizeof(float));
            continue;
        }
        if (!out)
            continue;
        const double delta = mOutputConverters[i]->read(out, frames);
        if (i == 0)
            delta0 = delta;
    }

    if (fired) {
        double correction = 0;
        const double ratio = mController1.setDelta(delta0, correction);
        for (auto& converter : mOutputConverters) {
            converter->setRate(ratio);
            converter->nudge(correction);
        }
        checkSampleRateConverter();
    }
}

void TalvoDeviceObject::checkSampleRateConverter()
{
    const double limit = mConverterLimit;
    auto outside = [limit](const std::vector<std::unique_ptr<CSampleRateConverter>>& converters) {
        return std::any_of(converters.begin(), converters.end(), [limit](const auto& converter) {
            const double latency = converter->getLatency();
            return latency > limit || latency < 16;
        });
    };
    if (outside(mOutputConverters)) {
        for (auto& converter : mOutputConverters)
            converter->resume();
        mController1.clear();
    }
    if (outside(mInputConverters))
        mInputSideReset = true;
}
