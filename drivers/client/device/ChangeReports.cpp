// The device object's latency bookkeeping and the reports of changes
// (latencies, frame size, running state, stream formats) to its client and,
// under a HAL plug-in, to the HAL.
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/tools/StepLog.h"
#include "drivers/common/DeviceIdentities.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <syslog.h>

namespace {

// Milliseconds that checkRunningStream sleeps between storing the new running state and telling
// the HAL of it.
constexpr uint64_t kRunningNotifyPauseMs = 10;

} // namespace

// ---- latencies --------------------------------------------------------------------------------

void QvOSXDevice::updateLatencies()
{
    // A device with no rate set yet is reckoned at 44100, so the latencies below never come out of
    // a rate of zero.
    const int rate = m_cTrueChannels.iFrequency ? int(m_cTrueChannels.iFrequency) : 44100;
    const bool highSpeed = m_pDriverSM && m_pDriverSM->mHighSpeed != 0;
    const bool karn = isKarnCompatible();
    const bool bulkInIsocOut = isVantrelBulkInIsocOutDevice();
    const bool bulk = isVantrelBulkDevice();
    const uint16_t vendor = mDeviceInfo.idVendor;
    const uint16_t product = mDeviceInfo.idProduct;
    const uint16_t release = mDeviceInfo.bcdDevice;

    // Input latency in frames. Later cases overwrite earlier ones, so their order matters: at
    // 48000 Hz and high speed the second gives 119 + 12 = 131, and a bulk device then gets 68
    // whatever came before.
    int in = 150;
    if (karn)
        in = 119 + (highSpeed ? rate / 4000 : 0);
    if (bulkInIsocOut || bulk)
        in = 68;

    // k is the output latency in milliseconds, growing by one for each full 64 frames of the
    // buffer. With 256 frames and no special device it is 4 + 4 = 8.
    const int frames = int(getFrameSize());
    int k = 4;
    if (bulk)
        k = rate < 88200 ? 3 : 4;
    k += frames / 64;
    // Here the input latency is replaced by three milliseconds of frames, 144 at 48000 Hz, and the
    // output gets four milliseconds more.
    if (isKRN30Compatible()) {
        in = rate * 3 / 1000;
        k += 4;
    }
    // Turns k into frames, rounding down: 8 ms at 44100 Hz is 352. The write-ahead base adds two
    // buffers, 352 + 512 = 864 for 256 frames, and is taken before the corrections below, which
    // change only the reported latency.
    int out = k * rate / 1000;
    int64_t base = out + 2 * int64_t(frames);
    // The last case shortens the latency below 60000 Hz and lengthens it above. At 44100 Hz the
    // integer division gives -31, so 352 becomes 321; at 96000 Hz it adds 72.
    if (bulk)
        out -= 24;
    else if (!bulkInIsocOut && !karn)
        out += (rate - 60000) / 500;

    // Frames added to the reported latencies alone, half to each direction. The first matching
    // entry of the chain wins, so a device found in two lists gets only the earlier treatment.
    int extra = 0;
    if (identityInList(kLatencyExtraDevices, vendor, product, release)) {
        extra = 150;
    } else if (identityInList(kLatencyExtraMsDevices, vendor, product, release)) {
        // What is added to both base and out moves the real write-ahead along with the reported
        // latency: one millisecond here, 48 frames at 48000 Hz.
        base += rate / 1000;
        out += rate / 1000;
        extra = 150;
    } else if (kLatencyExtraBufferDevice.matches(vendor, product, release)) {
        base += frames;
        out += frames;
    } else if (isVarnakFarlink()) {
        base += rate / 1000;
        out += rate / 1000;
    } else if (identityInList(kLatencyShortBufferDevices, vendor, product, release)) {
        // One millisecond, or two for buffers under 128 frames: at 48000 Hz 48 frames are added
        // for a buffer of 128, and 96 for one of 64.
        const int x = rate / 1000 + (frames < 128 ? rate / 1000 : 0);
        base += x;
        out += x;
    }
    if (extra > 0) {
        in += extra / 2;
        out += extra / 2;
    }
    // Replaces both latencies, dropping all that was worked out for them above, but leaves base as
    // it is. With 256 frames out is 756 + 48 = 804, and in is 498.
    if (isVarnakFarlink()) {
        in = 450 + 48;
        out = int(double(frames) * 2.76 + 50.0) + 48;
    }

    // Stored before the test for changed latencies, since the write-ahead can differ while both
    // latencies stay the same. The log line then shows the sum with the offset included.
    setOutWriteAheadBase(uint64_t(base));
    platform::log::Writef(platform::log::Channel::Console, LOG_INFO, "WriteAhead %d base:%d\n", int(mOutWriteAhead),
                          int(base));

    // Two separate statements, because joining the calls with || would skip setting the output
    // latency whenever the input latency had changed.
    const bool inChanged = mInLatency.set(uint32_t(in), false);
    const bool outChanged = mOutLatency.set(uint32_t(out), false);
    if (!inChanged && !outChanged)
        return;
    // One call covers both directions. It comes before the HAL test so that a client without a
    // plug-in is told as well.
    if (mpClient)
        mpClient->onLatencyChanged(this);
    if (!mPlugInRef || !mAudioDeviceID)
        return;
    notifyDevice(true, kAudioDevicePropertyLatency);
    notifyDevice(true, kAudioDevicePropertySafetyOffset);
    // A stream ID of zero means that direction has no stream to report on.
    for (AudioObjectID stream : {mInAudioStreamID.load(), mOutAudioStreamID.load()}) {
        if (!stream)
            continue;
        notifyStream(stream, kAudioDevicePropertyLatency);
        notifyStream(stream, kAudioDevicePropertySafetyOffset);
    }
}

void QvOSXDevice::setOutWriteAheadBase(uint64_t frames)
{
    mOutWriteAheadBase = frames;
    // Both setters form the sum again, so either part can change alone: updateLatencies replaces
    // the base and an offset set earlier stays in force.
    mOutWriteAhead = mOutWriteAheadBase + mOutWriteAheadOffs;
}

void QvOSXDevice::setOutWriteAheadOffs(uint64_t frames)
{
    mOutWriteAheadOffs = frames;
    mOutWriteAhead = mOutWriteAheadBase + mOutWriteAheadOffs;
}

// ---- HAL notifications ------------------------------------------------------------------------

void QvOSXDevice::notifyDevice(bool isInput, AudioObjectPropertySelector selector)
{
    // The 0 is the master channel. Neither this nor notifyStream tests mPlugInRef, so the caller
    // has to do so first.
    logIfRefused(AudioHardwareDevicePropertyChanged(mPlugInRef, mAudioDeviceID, 0, isInput ? 1 : 0, selector), "AudioHardwareDevicePropertyChanged");
}

void QvOSXDevice::notifyStream(AudioObjectID stream, AudioObjectPropertySelector selector)
{
    logIfRefused(AudioHardwareStreamPropertyChanged(mPlugInRef, mAudioDeviceID, stream, 0, selector), "AudioHardwareStreamPropertyChanged");
}

void QvOSXDevice::devicePropertyChanged(AudioObjectPropertySelector selector)
{
    // A selector is a four-character code with its first character in the top byte, so the nominal
    // sample rate prints as nsrt. The line is logged even when there is no HAL to notify.
    platform::log::Writef(platform::log::Channel::Console, LOG_INFO, "HAL Notification %c%c%c%c...\n",
                          char(selector >> 24), char(selector >> 16), char(selector >> 8), char(selector));
    // A device of the client API has no HAL to tell.
    if (!mPlugInRef)
        return;
    const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMaster};
    const OSStatus status = AudioObjectPropertiesChanged(mPlugInRef, mAudioDeviceID, 1, &address);
    platform::log::Writef(platform::log::Channel::Console, LOG_INFO, "...sent with status %x\n", unsigned(status));
}

void QvOSXDevice::JvLibPropertyNotify(AudioObjectPropertySelector selector)
{
    devicePropertyChanged(selector);
}

void QvOSXDevice::audioObjectPropertiesChanged(JvPropertyTarget target, const AudioObjectPropertyAddress& address)
{
    if (!mPlugInRef)
        return;
    // Any target other than the device or the input stream is taken as the output stream, so a new
    // enumerator would need its own case here.
    const AudioObjectID object = target == JvPropertyTarget::Device        ? mAudioDeviceID
                                 : target == JvPropertyTarget::InputStream ? mInAudioStreamID
                                                                           : mOutAudioStreamID;
    logIfRefused(AudioObjectPropertiesChanged(mPlugInRef, object, 1, &address), "AudioObjectPropertiesChanged");
}

// ---- property items and running state -------------------------------------------------------

void QvOSXDevice::onPropertyChanged(PropertyItem* item)
{
    // Decides only about the HAL: the client callbacks below run without a plug-in or a device ID
    // too.
    const bool withHAL = mPlugInRef && mAudioDeviceID;
    // Items are told apart by address, so this works only for the device's own members, not for a
    // copy of one.
    if (item == &mInLatency || item == &mOutLatency) {
        const bool input = item == &mInLatency;
        if (mpClient)
            mpClient->onLatencyChanged(this);
        if (!withHAL)
            return;
        // Unlike updateLatencies, which reports both streams together, this reports just the
        // direction whose item changed.
        notifyDevice(input, kAudioDevicePropertyLatency);
        notifyDevice(input, kAudioDevicePropertySafetyOffset);
        if (const AudioObjectID stream = input ? mInAudioStreamID : mOutAudioStreamID) {
            notifyStream(stream, kAudioDevicePropertyLatency);
            notifyStream(stream, kAudioDevicePropertySafetyOffset);
        }
        return;
    }
    if (item == &mFrameSize) {
        if (mpClient)
            mpClient->onFramesizeChanged(this);
        if (!withHAL)
            return;
        // Both directions share the one frame size, so each selector goes out for input and
        // output, and then for each stream that exists.
        for (AudioObjectPropertySelector selector : {kAudioDevicePropertyBufferSize, kAudioDevicePropertyBufferFrameSize}) {
            notifyDevice(true, selector);
            notifyDevice(false, selector);
        }
        for (AudioObjectID stream : {mInAudioStreamID.load(), mOutAudioStreamID.load()}) {
            if (!stream)
                continue;
            notifyStream(stream, kAudioDevicePropertyBufferSize);
            notifyStream(stream, kAudioDevicePropertyBufferFrameSize);
        }
        return;
    }
    // Any other item ends here with a log line, and neither the client nor the HAL hears of it. A
    // new property item needs a branch above.
    platform::log::Write(platform::log::Channel::Console, LOG_INFO,
                         "QvOSXDevice::onPropertyChanged unhandled property change\n");
}

void QvOSXDevice::checkRunningSomewhere()
{
    const bool somewhere = isRunningSomewhere();
    if (somewhere == mRunningSomewhere)
        return;
    // Stored before the notifications and compared on entry, so the HAL hears of each change once,
    // however often this is called.
    mRunningSomewhere = somewhere;
    if (mPlugInRef) {
        notifyDevice(false, kAudioDevicePropertyDeviceIsRunningSomewhere);
        notifyDevice(true, kAudioDevicePropertyDeviceIsRunningSomewhere);
    }
}

void QvOSXDevice::checkRunningStream()
{
    // The commons' prepareHardware calls this once it has asked for an
    // attach: the request wakes the IO thread (IOThread.cpp, the idle wait).
    if (mAttachState.load() == 1)
        wakeIOThread();
    // The wake-up above comes first because an unchanged running state returns here, and an attach
    // request must reach the IO thread all the same.
    const bool running = isRunningStream();
    if (running == mRunning.load())
        return;
    mRunning = running;
    if (mPlugInRef) {
        // This blocks the calling thread, so a state change under a plug-in must not be reported
        // from the IO cycle. Without a plug-in there is no pause.
        platform::SleepMs(kRunningNotifyPauseMs);
        notifyDevice(true, kAudioDevicePropertyDeviceIsRunning);
        notifyDevice(false, kAudioDevicePropertyDeviceIsRunning);
    }
}

// ---- stream formats ---------------------------------------------------------------------------

void QvOSXDevice::saveStreamFormats()
{
    JvStreamFormats now{};
    // All four formats come from a single reading, so the saved set belongs together.
    readStreamFormats(now);
    mSavedInVirtualFormat = now.inputVirtual;
    mSavedInPhysicalFormat = now.inputPhysical;
    mSavedOutVirtualFormat = now.outputVirtual;
    mSavedOutPhysicalFormat = now.outputPhysical;
}

void QvOSXDevice::checkReportFormatChange(const JvStreamFormats& before)
{
    // The order is both virtual formats, then both physical ones, input before output. All four
    // have the same type, so the compiler would not notice a swap.
    checkReportFormatChange(before.inputVirtual, before.outputVirtual, before.inputPhysical, before.outputPhysical);
}

void QvOSXDevice::checkReportFormatChange(const AudioStreamBasicDescription& oldInVirtual,
                                          const AudioStreamBasicDescription& oldOutVirtual,
                                          const AudioStreamBasicDescription& oldInPhysical,
                                          const AudioStreamBasicDescription& oldOutPhysical)
{
    // The input's rate counts, and the output's only where the input has none: 0 and 48000 give
    // 48000. Whole hertz are compared, so a fraction is no change.
    const auto rateOf = [](const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out) {
        const int64_t rate = int64_t(in.mSampleRate);
        return rate ? rate : int64_t(out.mSampleRate);
    };
    const int64_t oldRate = rateOf(oldInPhysical, oldOutPhysical);
    // Zeroed first, so a field that the reading leaves alone compares as zero and not as stack
    // garbage.
    JvStreamFormats now{};
    {
        // The formats are read from the settings under their lock (a new
        // configuration reports after it has asked for the attach again,
        // whose step rewrites them), and reported after it is let go.
        std::lock_guard config(mConfigLock);
        readStreamFormats(now);
    }
    const AudioStreamBasicDescription& inVirtual = now.inputVirtual;
    const AudioStreamBasicDescription& inPhysical = now.inputPhysical;
    const AudioStreamBasicDescription& outVirtual = now.outputVirtual;
    const AudioStreamBasicDescription& outPhysical = now.outputPhysical;
    const bool rateChanged = oldRate != rateOf(inPhysical, outPhysical);
    const auto differs = [](const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
        // Compares every byte, the reserved field included, so the old formats must have been
        // filled in the same way as the new ones or a change is reported where there is none.
        return std::memcmp(&a, &b, sizeof a) != 0;
    };
    const bool outPhysicalChanged = differs(oldOutPhysical, outPhysical);
    const bool inPhysicalChanged = differs(oldInPhysical, inPhysical);
    const bool outVirtualChanged = differs(oldOutVirtual, outVirtual);
    const bool inVirtualChanged = differs(oldInVirtual, inVirtual);
    const bool anything = rateChanged || outPhysicalChanged || inPhysicalChanged || outVirtualChanged || inVirtualChanged;
    // The client gets a single callback however many of the formats changed, and none when all are
    // equal.
    if (anything) {
        platform::log::Write(platform::log::Channel::Console, LOG_INFO, "...onFormatChanged\n");
        if (mpClient)
            mpClient->onFormatChanged(this);
    }
    if (!mPlugInRef || !mAudioDeviceID)
        return;

    // Sent together in one call per stream, and only for a changed virtual format. A change of the
    // physical format alone is reported further down through notifyStream.
    const AudioObjectPropertyAddress formatAddresses[3] = {
        {kAudioStreamPropertyPhysicalFormat, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster},
        {kAudioStreamPropertyAvailablePhysicalFormats, kAudioObjectPropertyScopeGlobal,
         kAudioObjectPropertyElementMaster},
        {kAudioStreamPropertyVirtualFormat, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster},
    };
    if (inVirtualChanged)
        logIfRefused(AudioObjectPropertiesChanged(mPlugInRef, mInAudioStreamID, 3, formatAddresses), "AudioObjectPropertiesChanged");
    if (outVirtualChanged)
        logIfRefused(AudioObjectPropertiesChanged(mPlugInRef, mOutAudioStreamID, 3, formatAddresses), "AudioObjectPropertiesChanged");
    if (rateChanged)
        devicePropertyChanged(kAudioDevicePropertyNominalSampleRate);
    // Sent on every call that gets this far, even when no format differs.
    devicePropertyChanged(kAudioDevicePropertyDeviceHasChanged);
    if (outVirtualChanged || inVirtualChanged)
        devicePropertyChanged(kAudioDevicePropertyStreamFormat);
    // The latencies are worked out from the sample rate, so a format change has the HAL read them
    // again.
    if (anything) {
        notifyDevice(true, kAudioDevicePropertyLatency);
        notifyDevice(false, kAudioDevicePropertyLatency);
    }
    if (mInAudioStreamID) {
        if (inPhysicalChanged)
            notifyStream(mInAudioStreamID, kAudioStreamPropertyPhysicalFormat);
        if (inVirtualChanged)
            notifyStream(mInAudioStreamID, kAudioDevicePropertyStreamFormat);
        if (rateChanged)
            notifyStream(mInAudioStreamID, kAudioDevicePropertyNominalSampleRate);
        if (anything)
            notifyStream(mInAudioStreamID, kAudioDevicePropertyLatency);
    }
    if (mOutAudioStreamID) {
        if (outPhysicalChanged)
            notifyStream(mOutAudioStreamID, kAudioStreamPropertyPhysicalFormat);
        if (outVirtualChanged)
            notifyStream(mOutAudioStreamID, kAudioDevicePropertyStreamFormat);
        if (rateChanged) {
            notifyStream(mOutAudioStreamID, kAudioDevicePropertyNominalSampleRate);
            devicePropertyChanged(kAudioDevicePropertyNominalSampleRate);
        }
        if (anything)
            notifyStream(mOutAudioStreamID, kAudioDevicePropertyLatency);
    }
}

// ---- IO buffers ---------------------------------------------------------------------------------

bool QvOSXDevice::createAudioIOBuffer(bool isInput, unsigned channels, unsigned reportedChannels, unsigned frames)
{
    // Held until the return, so it also covers create, which may free the buffers and allocate new
    // ones while streaming is set up.
    CycleExclusion exclusion(*this);
    // The cycle's rate comes with its buffers, never from the settings
    // that another thread may be changing meanwhile.
    mCycleRate = m_cTrueChannels.iFrequency;
    // The device's channel count sizes the hardware buffer and the reported count the client's.
    // False means more than kMaxFrames frames or a failed allocation.
    return (isInput ? mAudioBufferIn : mAudioBufferOut).create(channels, reportedChannels, frames);
}
