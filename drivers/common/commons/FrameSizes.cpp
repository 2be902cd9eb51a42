// The IO frame size with its limits, and the IO buffers that follow the
// settings in force.
#include "drivers/common/commons/JvAudioPluginClassCommons.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/commons/CommonsLog.h"
#include "drivers/common/BuildNamespace.h"

// Chooses the IO frame size, keeps it within limits and rebuilds what depends on it. A requested
// size is clamped, then either applied or held as pending according to the attach state, and
// createIOBuffers then copies the driver's current settings, derives the reported channels and
// makes the buffers. The byte sizes use the reported channel counts, so they follow the last such
// rebuild.
TALVO_DRIVER_BEGIN

using namespace commons;

void JvAudioPluginClassCommons::getFrameSizeRange(unsigned, unsigned& minimum, unsigned& maximum) const
{
    minimum = kMinFrameSize;
    maximum = kMaxFrameSize;
}

void JvAudioPluginClassCommons::getFrameSizeRangeInt(unsigned& minimum, unsigned& maximum) const
{
    // Without a driver record the range is 0 to 0, and validateMinMaxFrameSize then turns any
    // request into 0.
    minimum = maximum = 0;
    if (m_pDriverSM)
        getFrameSizeRange(m_pDriverSM->mChannelSettings.iFrequency, minimum, maximum);
}

OSStatus JvAudioPluginClassCommons::getFrameSizeRange(double& minimum, double& maximum) const
{
    unsigned low;
    unsigned high;
    getFrameSizeRangeInt(low, high);
    minimum = low;
    maximum = high;
    return 0;
}

unsigned JvAudioPluginClassCommons::validateMinMaxFrameSize(unsigned frames) const
{
    unsigned minimum;
    unsigned maximum;
    getFrameSizeRangeInt(minimum, maximum);
    if (frames < minimum)
        return minimum;
    if (frames > maximum)
        return maximum;
    return frames;
}

// A pending size wins over the one in force, so callers see the latest request even before it is
// applied. The default serves only while neither is set.
unsigned JvAudioPluginClassCommons::getFrameSize() const
{
    if (mPendingFrameSize != 0)
        return mPendingFrameSize;
    if (mFrameSize.get() != 0)
        return mFrameSize.get();
    return mDefaultFrameSize;
}

// Clamps first, so a request beyond the limit that clamps to the present size counts as no change.
// Setting force rebuilds the buffers even then.
OSStatus JvAudioPluginClassCommons::setFrameSize(unsigned frames, bool, bool force)
{
    frames = validateMinMaxFrameSize(frames);
    if (frames == getFrameSize() && !force)
        return 0;
    // While detached the size takes effect at once; otherwise it waits in mPendingFrameSize and
    // mFrameSize stays as it is.
    if (mAttachState == 0) {
        mFrameSize.set(frames, true);
        mPendingFrameSize = 0;
    } else {
        mPendingFrameSize = frames;
    }
    COMMONS_TRACE("new frame size %u", frames);
    // The result is kept rather than returned at once, so latencies and offsets are brought up to
    // date even when the buffers fail.
    const bool buffers = createIOBuffers();
    updateLatencies();
    updateSafetyOffsets();
    if (!buffers) {
        COMMONS_WARNING("%sno IO buffers for %u frames\n", commons::kLogPrefix, frames);
        return kAudioHardwareUnspecifiedError;
    }
    return 0;
}

// Each sample takes 4 bytes: 512 frames of 2 channels make 512 * 4 * 2 = 4096 bytes.
unsigned JvAudioPluginClassCommons::getFrameSizeBytes(bool isInput) const
{
    return getFrameSize() * 4 * (isInput ? mReportedSettings.iInChannels : mReportedSettings.iOutChannels);
}

OSStatus JvAudioPluginClassCommons::getFrameSizeRangeBytes(bool isInput, double& minimum, double& maximum) const
{
    if (const OSStatus status = getFrameSizeRange(minimum, maximum); status != 0)
        return status;
    const double bytesPerFrame = 4.0 * (isInput ? mReportedSettings.iInChannels : mReportedSettings.iOutChannels);
    minimum *= bytesPerFrame;
    maximum *= bytesPerFrame;
    return 0;
}

// Brings the settings copies, buffers and this client's slot into line with the driver record.
// False means that at least one buffer could not be made; the remaining steps still run.
bool JvAudioPluginClassCommons::createIOBuffers()
{
#if defined(TALVO_BUILD_SERVER)
    // The server's IO cycle reads the counts under its IO lock.
    struct IOCycleHold {
        JvAudioPluginClassCommons& device;
        // Declared after device because members are initialised in that order and this one calls
        // through it. The destructor unlocks only if the lock was really obtained.
        const bool taken = device.lockIOCycle();
        ~IOCycleHold()
        {
            if (taken)
                device.unlockIOCycle();
        }
    } ioCycle{*this};
#endif
    // Taken after the IO cycle lock and released before it, as locals are destroyed in reverse;
    // other code taking both must keep this order.
    std::lock_guard config(mConfigLock);
    if (m_pDriverSM) {
        m_cTrueChannels = m_pDriverSM->mChannelSettings;
        mDigitalLock = m_pDriverSM->mZkExtData.mDigitalLock & 1;
    }
    updateChannelsToReport(mReportedSettings, m_cTrueChannels);

    bool result = true;
#if !defined(TALVO_BUILD_SERVER)
    // Both buffers are attempted before the results are combined, so a failed input does not skip
    // the output.
    const bool input = createAudioIOBuffer(true, m_cTrueChannels.iInChannels, mReportedSettings.iInChannels, mFrameSize);
    const bool output =
        createAudioIOBuffer(false, m_cTrueChannels.iOutChannels, mReportedSettings.iOutChannels, mFrameSize);
    result = input && output;
#endif

    if (isDevice(kVantrelVendorID, kRIAAProductID)) {
        // The filters are set up again here because they depend on the reported rate and channel
        // count, which may just have changed.
        for (RIAA& filter : mRIAAFilters)
            filter.init(int(mReportedSettings.iFrequency), int(mReportedSettings.iInChannels));
        platform::log::Writef(platform::log::Channel::Console, LOG_INFO,
                              "HERE SETSETTINGS__________ Freq. %d Chann. %d \n", int(mReportedSettings.iFrequency),
                              int(mReportedSettings.iInChannels));
    }

    // Publishes the size in force, not a pending one, and skips this when the client has no slot.
    if (m_pDriverSM)
        if (ClientData* slot = m_pDriverSM->clientSlot(mAttachIndex))
            slot->mIOBufferSize = mFrameSize.get();

    updateLatencies();
    updateSafetyOffsets();
    return result;
}

TALVO_DRIVER_END
