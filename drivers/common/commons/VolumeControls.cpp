// Volume, mute and monitor: read from the device-control record of the state
// block, changed through the record's change protocol or a driver request.
#include "drivers/common/commons/JvAudioPluginClassCommons.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/commons/CommonsLog.h"
#include "drivers/tools/StepLog.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace {

bool directionHasChannels(const JvChannelSettings& settings, bool isInput)
{
    return (isInput ? settings.iInChannels : settings.iOutChannels) != 0;
}

} // namespace

bool JvAudioPluginClassCommons::canVolume(bool isInput, int channel) const
{
    if (!m_pDriverSM || !directionHasChannels(m_cTrueChannels, isInput))
        return false;
    const XsEndpoint* endpoint = getControlsEndpoint(isInput);
    if (!endpoint || endpoint->bHasVolume == 0)
        return false;
    if (endpoint->iChannels == -1)
        return channel == 0;
    return channel >= 1 && unsigned(channel) <= endpoint->volumeEntries();
}

bool JvAudioPluginClassCommons::getVolumeDB(bool isInput, int channel, float& db) const
{
    if (!canVolume(isInput, channel))
        return false;
    const XsEndpoint* endpoint = getControlsEndpoint(isInput);
    db = float(endpoint->cVolume[channel > 0 ? channel - 1 : 0].cur) / 256.0f;
    return true;
}

bool JvAudioPluginClassCommons::getVolumeScalar(bool isInput, int channel, float& scalar) const
{
    if (!canVolume(isInput, channel))
        return false;
    const auto& volume = getControlsEndpoint(isInput)->cVolume[channel > 0 ? channel - 1 : 0];
    // A range without width (or upside down) has no position on it.
    if (volume.max <= volume.min)
        return false;
    scalar = float(volume.cur - volume.min) / float(volume.max - volume.min);
    return true;
}

bool JvAudioPluginClassCommons::setVolumeDB(bool isInput, int channel, float) const
{
    return directionHasChannels(m_cTrueChannels, isInput) && canVolume(isInput, channel);
}

bool JvAudioPluginClassCommons::setVolumeScalar(bool isInput, int channel, float scalar)
{
    return setVolumeScalars(isInput, {channel}, scalar);
}

bool JvAudioPluginClassCommons::getVolumeRange(bool isInput, int channel, int& minimum, int& maximum) const
{
    if (!canVolume(isInput, channel))
        return false;
    const auto& volume = getControlsEndpoint(isInput)->cVolume[channel > 0 ? channel - 1 : 0];
    if (volume.max <= volume.min)
        return false;
    minimum = volume.min;
    maximum = volume.max;
    return true;
}

bool JvAudioPluginClassCommons::setVolumeScalars(bool isInput, std::span<const int> channels, float scalar)
{
    scalar = std::isnan(scalar) ? 0.0f : std::clamp(scalar, 0.0f, 1.0f);
    return setVolumes(isInput, channels,
                      [scalar](int minimum, int maximum) { return minimum + int(float(maximum - minimum) * scalar); });
}

bool JvAudioPluginClassCommons::setVolumeDecibels(bool isInput, std::span<const int> channels, float db)
{
    // The record counts 1/256 dB; a level beyond the range is its nearest end
    // (the clamp below). Not a number counts as the lowest level.
    const long steps = std::isnan(db) ? std::numeric_limits<int16_t>::min()
                                      : std::lround(std::clamp(db, -200.0f, 200.0f) * 256.0f);
    return setVolumes(isInput, channels, [steps](int, int) { return int(steps); });
}

template <class LevelOf>
bool JvAudioPluginClassCommons::setVolumes(bool isInput, std::span<const int> channels, LevelOf levelOf)
{
    // The value each channel with a volume is to hold, on its own range.
    struct Level {
        unsigned entry;
        int16_t value;
    };
    Level levels[8]{};
    size_t count = 0;
    for (int channel : channels) {
        if (count == std::size(levels) || !canVolume(isInput, channel))
            continue;
        const unsigned entry = channel > 0 ? unsigned(channel - 1) : 0;
        const auto& volume = getControlsEndpoint(isInput)->cVolume[entry];
        const int minimum = volume.min;
        const int maximum = volume.max;
        levels[count++] = {entry, int16_t(std::clamp(levelOf(minimum, maximum), minimum, std::max(minimum, maximum)))};
    }
    if (count == 0)
        return false;
    // In force when the kernel's record holds every level (read again after
    // the request: a refused one leaves the record as it was).
    auto inForce = [&] {
        const XsEndpoint* endpoint = getControlsEndpoint(isInput);
        return endpoint && std::all_of(levels, levels + count, [&](const Level& level) {
                   return endpoint->cVolume[level.entry].cur == level.value;
               });
    };
    if (inForce())
        return true;
    // The kernel's answer, then its record: a change it did not take leaves
    // the record as it was.
    if (!changeControls(Req_UpdateVolumeStatus, [&](XsDeviceControls& controls) {
        XsControlGroup& group = isInput ? controls.cIn : controls.cOut;
        const size_t index = size_t(getControlsEndpoint(isInput) - group.cEndpoints);
        for (size_t i = 0; i < count; ++i)
            group.cEndpoints[index].cVolume[levels[i].entry].cur = levels[i].value;
        mDispatch.body.words[0] = 0; // apply, not only notify
    }))
        return false;
    return inForce();
}

bool JvAudioPluginClassCommons::canMute(bool isInput, int channel) const
{
    if (!directionHasChannels(m_cTrueChannels, isInput) || !m_pDriverSM)
        return false;
    const XsEndpoint* endpoint = getControlsEndpoint(isInput);
    return endpoint && endpoint->bHasMute != 0 && channel == 0;
}

int JvAudioPluginClassCommons::getMute(bool isInput, int channel) const
{
    if (!canMute(isInput, channel))
        return -1;
    return int(int8_t(getControlsEndpoint(isInput)->iMute));
}

bool JvAudioPluginClassCommons::setMute(bool isInput, int channel, int value)
{
    if (!canMute(isInput, channel))
        return false;
    const auto inForce = [&] {
        const XsEndpoint* endpoint = getControlsEndpoint(isInput);
        return endpoint && endpoint->iMute == uint8_t(value);
    };
    if (inForce())
        return true;
    // The kernel's answer, then its record, as the level.
    if (!changeControls(Req_UpdateMuteStatus, [&](XsDeviceControls& controls) {
        XsControlGroup& group = isInput ? controls.cIn : controls.cOut;
        const size_t index = size_t(getControlsEndpoint(isInput) - group.cEndpoints);
        group.cEndpoints[index].iMute = uint8_t(value);
    }))
        return false;
    return inForce();
}

namespace {

bool isMonitorMatrix(const JvAudioPluginClassCommons& device)
{
    return device.isDevice(kMonitorMatrixMakerVendorID, kMonitorMatrixProductID);
}

} // namespace

bool JvAudioPluginClassCommons::canMonitor(bool isInput, int channel)
{
    if (!isInput)
        return false;
    const auto record = holdRequestRecord();
    if (!callDriver(Req_GetCanMonitor))
        return false;
    if (isMonitorMatrix(*this)) {
        switch (m_cTrueChannels.iInChannels) {
        case 4: return channel >= 1 && channel <= 4;
        case 2:
        case 1: return channel == 0;
        default: return false;
        }
    }
    return mDispatch.body.words[0] != 0 && channel == 0;
}

OSStatus JvAudioPluginClassCommons::getMonitor(bool isInput, int channel, uint32_t& on)
{
    if (!canMonitor(isInput, channel))
        return kIOReturnError;
    const auto record = holdRequestRecord();
    on = 0;
    if (!callDriver(Req_GetMonitorValue))
        return 0;
    uint32_t m = mDispatch.body.words[0];
    if (!isMonitorMatrix(*this)) {
        on = m != 0 && channel == 0 ? 1 : 0;
        return 0;
    }
    const uint32_t inputs = m_cTrueChannels.iInChannels;
    if (m != 0) {
        uint32_t corrected = m;
        if (inputs == 0)
            corrected = 0;
        else if (inputs == 2 && m != 12)
            corrected = m == 1 ? 12 : 0;
        else if (inputs == 1 && m != 1)
            corrected = m == 12 ? 1 : 0;
        else if (inputs == 4 && m != 12 && m != 34)
            corrected = 12;
        if (corrected != m) {
            mDispatch.body.words[0] = corrected;
            // The monitor value is asked next: it answers what the driver holds.
            logIfFailed(callDriver(Req_UpdateMonitorStatus), "UpdateMonitorStatus");
            m = callDriver(Req_GetMonitorValue) ? mDispatch.body.words[0] : corrected;
        }
    }
    if ((m == 1 && channel == 0) || (m == 12 && ((inputs == 2 && channel == 0) || (inputs == 4 && (channel == 1 || channel == 2)))) ||
        (m == 34 && inputs == 4 && (channel == 3 || channel == 4)))
        on = 1;
    return 0;
}

// Rule: a monitor switch changes only its own pair. The monitor matrix
// holds one value (0 off, 1 the one input, 12 inputs 1-2, 34 inputs 3-4):
// it monitors one pair at a time, so switching a pair on moves the monitor
// to it, and switching a pair off ends it only when that pair is the one
// monitored. Before, any switch set off wrote 0: a host restoring 1 on, 2
// on, 3 off, 4 off ended the monitoring of 1-2.
//
//   device, inputs     switch         on                  off
//   matrix, 4          1, 2 / 3, 4    12 / 34             0 when 12 / 34 is in force, else nothing sent (true)
//   matrix, 2 or 1     0              12 or 1             0
//   other monitors     0              1                   0
//
// The value in force is the kernel's (Req_GetMonitorValue); a switch off
// that cannot read it is refused (false), as nothing known would be kept.
// Tests: ControlsTest MonitorSwitchesChangeOnlyTheirOwnPair (every sequence
// of switches on the 4-input matrix), the HAL plug-in's on the rig
// (CommonsOnTheRig.MonitorPairsSwitchOneAtATime).
bool JvAudioPluginClassCommons::setMonitor(bool isInput, int channel, uint32_t on)
{
    if (!canMonitor(isInput, channel))
        return false;
    uint32_t value = 0;
    uint32_t pair = 0; // the matrix pair of a 4-input switch
    if (isMonitorMatrix(*this)) {
        const uint32_t inputs = m_cTrueChannels.iInChannels;
        if (inputs == 4)
            pair = channel == 1 || channel == 2 ? 12 : 34;
        if (on)
            value = pair != 0 ? pair : inputs == 2 ? 12 : inputs == 1 ? 1 : 0;
    } else {
        value = on ? 1 : 0;
    }
    const auto record = holdRequestRecord();
    if (!on && pair != 0) {
        if (!callDriver(Req_GetMonitorValue)) {
            COMMONS_WARNING("%smonitor value not read: switch %d left\n", commons::kLogPrefix, channel);
            return false;
        }
        if (mDispatch.body.words[0] != pair)
            return true; // this pair is off already; the other stays as it is
    }
    mDispatch.body.words[0] = value;
    return callDriver(Req_UpdateMonitorStatus);
}

TALVO_DRIVER_END
