// The plain operations the plug-in object asks of the remote device: the
// audio block, suspend and resume, the device link's settings and the
// host's questions about the automation slots.
#include "plugin/remote/RemoteDevice.h"

#include "device/registry/TalvoDeviceDefinitions.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {
// Outputs 0 to 8 of the output selectors are the analog outputs.
constexpr int kFirstNonAnalogOutput = 9;
constexpr long kDefaultInputs = 2;
constexpr long kDefaultOutputs = 6;

void CopyText(const std::string& text, char* out, size_t room)
{
    if (!out || room == 0)
        return;
    std::strncpy(out, text.c_str(), room - 1);
    out[room - 1] = 0;
}
} // namespace

void CRemoteDevice::process(float** inputs, float** outputs, long frames, bool replacing, bool offline)
{
    // What waited for the model's gate (host values, the clock's tempo, the
    // analog-output flags) is done at the block's start; when the gate is
    // still taken it waits for the next.
    if (hasDeferredWork()) {
        CModelGate::Visit entry(mGate);
    }
    if (!offline) {
        mOfflineRendering = false;
    } else if (!mOfflineRendering.exchange(true)) {
        setNotesBlocked(true);
    }
    if (mDeviceObject && mDeviceObject->isReady()) {
        mDeviceInPluginMode = true;
        mDeviceObject->audioProcessing(inputs, outputs, frames, replacing, offline);
        return;
    }
    // No device link (before open, after close, or a failed one) or one that
    // does not play yet: a replacing block is silence, never what the host's
    // buffers held before.
    if (replacing && outputs && frames > 0)
        for (long n = 0; n < mNumOutputs; ++n)
            if (outputs[n])
                std::memset(outputs[n], 0, sizeof(float) * size_t(frames));
}

void CRemoteDevice::suspend()
{
    mSuspended = true;
    if (mDeviceObject && mHardwareConnected)
        mDeviceObject->suspend();
}

void CRemoteDevice::resume()
{
    if (!mSuspended)
        return;
    // The saved block is left alone: the host that saved it may still read
    // it on another thread (it lives until that host's next save or the
    // plug-in's close).
    if (!mDeviceObject)
        debug("ERROR: resume() called before a hardware interface was created!\n");
    else if (mHardwareConnected)
        mDeviceObject->resume();
    mSuspended = false;
    updateCommunicationStatus();
}

long CRemoteDevice::getNumInputs()
{
    if (mDeviceObject)
        return mDeviceObject->getNumInputs();
    return mDeviceDefinition ? long(mDeviceDefinition->mNumInputs) : kDefaultInputs;
}

long CRemoteDevice::getNumOutputs()
{
    if (mDeviceObject)
        return mDeviceObject->getNumOutputs();
    return mDeviceDefinition ? long(mDeviceDefinition->mNumOutputs) : kDefaultOutputs;
}

long CRemoteDevice::getInitialDelay()
{
    return mDeviceObject ? mDeviceObject->getInitialDelay() : 0;
}

void CRemoteDevice::updateLatency(int milliseconds)
{
    if (!mDeviceObject)
        return;
    mDeviceObject->updateLatencies(milliseconds);
    // The selectors' values are the model's: read inside the gate, or by
    // its next holder.
    CModelGate::Visit visit(mGate);
    if (!visit) {
        mAnalogOutPartsPending.store(true, std::memory_order_release);
        return;
    }
    updateAnalogOutParts();
}

void CRemoteDevice::updateAnalogOutParts()
{
    // Reads the selectors into the device link's flags: it sets no value of
    // the model, so it takes no change's order.
    if (!mDeviceObject)
        return;
    // The clock's start and stop reach this on the audio thread: the
    // selectors the set-up looked up, no look-up by text here.
    CParameter* second = mOutputSelect2Param;
    CParameter* third = mOutputSelect3Param;
    CParameter* selector = second && second->isEnabled(0) ? second : third;
    if (!selector)
        return;
    for (int part = 0; part < partCount(); ++part) {
        mAnalogOutPart[part] = selector->getValue(part) < kFirstNonAnalogOutput;
        mDeviceObject->setPartFlag(part, mAnalogOutPart[part]);
    }
}

void CRemoteDevice::setClockTempoIndex(CParameter* tempo, int index)
{
    if (!tempo || index < 0)
        return;
    CModelGate::Visit visit(mGate);
    if (!visit) {
        mDeferredTempo.store(tempo, std::memory_order_relaxed);
        mDeferredTempoIndex.store(index, std::memory_order_release);
        return;
    }
    applyClockTempoIndex(tempo, index);
}

void CRemoteDevice::applyClockTempoIndex(CParameter* tempo, int index)
{
    if (CParameterInstance* instance = tempo->getInstance(0)) {
        mGate.wrote();
        // The host's tempo is newer than every message that arrived before
        // it is applied and sent (a tempo set on the synthesizer's panel
        // and not yet decoded leaves it alone).
        const CModelGate::OwnChange change(mGate);
        instance->setListIndex(index, true);
    }
}

void CRemoteDevice::setPanelPart(int part)
{
    CModelGate::Hold gate(mGate, CModelGate::HoldKind::kInsideHostCall);
    const CModelGate::OwnChange change(mGate);
    setParameterValue("Multi Parameters/Panel Part", 0, part, true);
}

void CRemoteDevice::setSettingFromText(const std::string& path, int part, const std::string& text)
{
    CModelGate::Hold gate(mGate, CModelGate::HoldKind::kInsideHostCall);
    const CModelGate::OwnChange change(mGate);
    if (CParameterInstance* instance = getParameterInstance(path, part))
        instance->setValueFromString(text, true);
}

bool CRemoteDevice::hasDeferredWork() const
{
    return mAutomation.hasDeferredHostValues() ||
           mDeferredTempoIndex.load(std::memory_order_relaxed) >= 0 ||
           mAnalogOutPartsPending.load(std::memory_order_relaxed) || mLockedSections.due();
}

void CRemoteDevice::drainDeferred()
{
    // Every entry of the gate comes here: plain loads when nothing waits.
    if (hasDeferredWork()) {
        mAutomation.applyDeferredHostValues();
        const int tempoIndex = mDeferredTempoIndex.exchange(-1, std::memory_order_acquire);
        if (tempoIndex >= 0)
            if (CParameter* tempo = mDeferredTempo.load(std::memory_order_relaxed))
                applyClockTempoIndex(tempo, tempoIndex);
        if (mAnalogOutPartsPending.exchange(false, std::memory_order_acquire))
            updateAnalogOutParts();
    }
    // A hold's entry and end and the end of a visit that changed the model
    // (a host value, the clock's tempo) publish the lock state, so that a
    // patch merged while another thread is inside meets the locks as the
    // model has them; a visit that only reads publishes nothing. The audio
    // thread never waits for a free state: without one the publication is
    // left to the gate's next entry.
    if (mGate.changingHere() || mLockedSections.due())
        mLockedSections.publish(!mGate.visitingHere());
}

void CRemoteDevice::setRealtimeHeuristicOnOff(bool on)
{
    if (mDeviceObject)
        mDeviceObject->setRealtimeHeuristicOnOff(on);
}

bool CRemoteDevice::isAutomationSlotUsed(int slot) const
{
    return mAutomation.isSlotUsed(slot);
}

float CRemoteDevice::getAutomationValue(int slot) const
{
    return mAutomation.getHostValue(slot);
}

void CRemoteDevice::setAutomationValue(int slot, float value)
{
    mAutomation.setHostValue(slot, value);
}

void CRemoteDevice::getParameterName(int slot, char* out, size_t room) const
{
    CopyText(mAutomation.getSlotName(slot, mHostIsRtasWrapper), out, room);
}

void CRemoteDevice::getParameterDisplay(int slot, char* out, size_t room) const
{
    CopyText(mAutomation.getSlotDisplay(slot), out, room);
}

void CRemoteDevice::getParameterDisplayForValue(int slot, char* out, size_t room, float value) const
{
    CopyText(mAutomation.getSlotDisplayForValue(slot, value), out, room);
}

bool CRemoteDevice::getParameterValueForText(int slot, const char* text, float& value) const
{
    return text && mAutomation.getSlotValueForText(slot, text, value);
}

void CRemoteDevice::getParameterLabel(int, char* out, size_t room) const
{
    CopyText("", out, room);
}
