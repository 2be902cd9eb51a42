/*
 * Passes the plug-in object's audio, MIDI, transport, settings and automation calls on to the
 * remote model, and gives each a neutral result while no model is set. The model pointer is not
 * owned and is tested on every call. Nothing is queued, so a setting sent before setRemoteDevice
 * is lost and has to be sent again. Two paths do not need the model: the sound-off request goes to
 * the gate, and clock changes go to the listener.
 */
#include "plugin/shell/PlugInRemoteLink.h"

#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/AudioChecks.h"
#include "plugin/util/DebugLog.h"

namespace {

constexpr int kHostCable = 2;
// Room for a slot's name or display text; the plug-in object cuts it to the
// host's size.
constexpr size_t kSlotTextSize = 256;

} // namespace

CPlugInRemoteLink::CPlugInRemoteLink(COpenResumeGate& gate, ClockListener& listener)
    : mGate(gate), mListener(listener)
{
}

// ---- audio thread

void CPlugInRemoteLink::sendToDevice(const uint8_t* bytes, int32_t length, int64_t time)
{
    // The length test also guards the cast: a negative length would turn into a huge unsigned one.
    if (mRemote && length > 0)
        mRemote->processMidiEvent(bytes, static_cast<unsigned long>(length), static_cast<long>(time), true,
                                  kHostCable);
}

void CPlugInRemoteLink::setRealtimeHeuristic(bool on)
{
    if (mRemote)
        mRemote->setRealtimeHeuristicOnOff(on);
}

void CPlugInRemoteLink::sequencerTransport(bool playing)
{
    if (mRemote)
        mRemote->sequencerTransportMessage(playing);
}

void CPlugInRemoteLink::sendAllSoundOff(int64_t time)
{
    if (mRemote)
        mRemote->sendAllSoundOff(static_cast<long>(time));
}

void CPlugInRemoteLink::requestSoundOffAtNextBlock()
{
    // Only noted in the gate, not sent: COpenResumeGate::takeSoundOff hands the request out once,
    // and a resume arriving first discards it.
    mGate.requestSoundOff();
}

void CPlugInRemoteLink::setClockTempoIndex(int32_t index)
{
    // The parameter is whatever setClockTempoParameter last stored, and null until then, so it
    // should be set before the clock is used.
    if (mRemote)
        mRemote->setClockTempoIndex(mClockTempoParam, index);
}

void CPlugInRemoteLink::clockRunningChanged()
{
    mListener.clockRunningChanged();
}

void CPlugInRemoteLink::prepareProcessing(bool offline)
{
    // Goes past the model to its device object; either of the two may be absent, and then there is
    // nothing to prepare.
    if (TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr)
        device->prepareProcessing(offline);
}

bool CPlugInRemoteLink::isFirstProcessBlock()
{
    TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr;
    // Without a device object every block counts as the first one.
    return device ? device->isFirstProcessBlock() : true;
}

// The model pointer is read afresh here and in leaveAudioThread, so it must not change between the
// two, or one model would be entered and another left.
void CPlugInRemoteLink::enterAudioThread()
{
    if (mRemote)
        mRemote->EnterAudioThread();
}

void CPlugInRemoteLink::leaveAudioThread()
{
    if (mRemote)
        mRemote->LeaveAudioThread();
}

void CPlugInRemoteLink::process(float** inputs, float** outputs, int32_t frames, bool replacing, bool offline)
{
    if (mRemote) {
        mRemote->process(inputs, outputs, frames, replacing, offline);
        return;
    }
    // With no model, a replacing call must overwrite the host's buffers, so they are silenced. An
    // accumulating call adds to what is there, and adding silence means leaving it alone. The
    // channel count is 0 until setNumOutputs is called, and then no channel is covered.
    if (replacing)
        silenceOutputs(outputs, mNumOutputs, frames);
}

void CPlugInRemoteLink::warnOfflineRendering()
{
    // The model's warning shows a box: never inside the host's call.
    mOfflineWarningDue.store(true, std::memory_order_release);
}

bool CPlugInRemoteLink::showOfflineWarning()
{
    // The model is tested first, so without one the flag stays set and the warning remains due.
    // The exchange reads and clears in one step: several notes before an idle step give one box,
    // and a note made after it is kept for the next.
    if (!mRemote || !mOfflineWarningDue.exchange(false, std::memory_order_acq_rel))
        return false;
    mRemote->warnOfflineRendering();
    return true;
}

// ---- main thread

std::optional<int32_t> CPlugInRemoteLink::listIndex(const char* path, int32_t part)
{
    // The path leads to a parameter and the part to its instance. A gap at either step yields no
    // index, which checkOutputMapping takes as nothing to reset.
    CParameter* parameter = mRemote ? mRemote->getParameter(path) : nullptr;
    CParameterInstance* instance = parameter ? parameter->getInstance(part) : nullptr;
    if (!instance)
        return std::nullopt;
    return instance->getListIndex();
}

void CPlugInRemoteLink::setFromText(const char* path, int32_t part, const char* text)
{
    // The path is looked up first, so a name the model does not know is skipped without a call to
    // set it.
    if (mRemote && mRemote->getParameter(path))
        mRemote->setSettingFromText(path, part, text);
}

void CPlugInRemoteLink::setSampleRate(float rate)
{
    if (mRemote)
        mRemote->setSampleRate(rate);
}

void CPlugInRemoteLink::setBlockSize(int32_t frames)
{
    if (mRemote)
        mRemote->setBlockSize(frames);
}

void CPlugInRemoteLink::setIOBlockSize(int32_t frames)
{
    if (mRemote)
        mRemote->setIOBlockSize(frames);
}

void CPlugInRemoteLink::setLuxuryLatencyOffset(int32_t samples)
{
    if (mRemote)
        mRemote->setLuxuryLatencyOffset(samples);
}

int32_t CPlugInRemoteLink::getInitialDelay() const
{
    return mRemote ? static_cast<int32_t>(mRemote->getInitialDelay()) : 0;
}

int32_t CPlugInRemoteLink::getUSBBlockSize() const
{
    return mRemote ? static_cast<int32_t>(mRemote->getUSBBlockSize()) : 0;
}

void CPlugInRemoteLink::updateLatency(int32_t milliseconds)
{
    if (mRemote)
        mRemote->updateLatency(milliseconds);
}

void CPlugInRemoteLink::suspend()
{
    if (mRemote)
        mRemote->suspend();
}

// The gate is not asked here: whether a resume may proceed has to be settled through
// COpenResumeGate::resume before this is called.
void CPlugInRemoteLink::resume()
{
    if (mRemote)
        mRemote->resume();
}

// ---- automation slots

bool CPlugInRemoteLink::isAutomationSlotUsed(int32_t slot) const
{
    return mRemote && mRemote->isAutomationSlotUsed(slot);
}

float CPlugInRemoteLink::getAutomationValue(int32_t slot) const
{
    return mRemote ? mRemote->getAutomationValue(slot) : 0.0f;
}

void CPlugInRemoteLink::setAutomationValue(int32_t slot, float value)
{
    if (mRemote)
        mRemote->setAutomationValue(slot, value);
}

std::string CPlugInRemoteLink::getParameterName(int32_t slot) const
{
    // This text stands for a missing model only; with a model, the name of an unused slot is
    // whatever the model writes.
    if (!mRemote)
        return "(unmapped)";
    // Zero-filled, so the result is an empty string if the model writes nothing. The buffer's size
    // goes along as the limit.
    char text[kSlotTextSize] = {};
    mRemote->getParameterName(slot, text, sizeof text);
    return text;
}

std::string CPlugInRemoteLink::getParameterDisplay(int32_t slot) const
{
    // Stays empty without a model, unlike the name above, which has a placeholder.
    char text[kSlotTextSize] = {};
    if (mRemote)
        mRemote->getParameterDisplay(slot, text, sizeof text);
    return text;
}

std::string CPlugInRemoteLink::getParameterDisplayForValue(int32_t slot, float value) const
{
    char text[kSlotTextSize] = {};
    if (mRemote)
        mRemote->getParameterDisplayForValue(slot, text, sizeof text, value);
    return text;
}

// Without a model the answer is false and value keeps what the caller put there, so it should be
// used only after true.
bool CPlugInRemoteLink::getParameterValueForText(int32_t slot, const char* text, float& value) const
{
    return mRemote && mRemote->getParameterValueForText(slot, text, value);
}

// The listener is added to the current model's automation object and not remembered here: the
// model has to be set first, and a model set later does not receive the listener.
void CPlugInRemoteLink::addAutomationListener(CNotificationListener* listener)
{
    if (mRemote)
        mRemote->automation().addListener(listener);
}
