#include "plugin/shell/PlugInRemoteLink.h"

#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/AudioChecks.h"
#include "plugin/util/DebugLog.h"

namespace {

constexpr int kHostCable = 2;
constexpr uint8_t kAllSoundOff[] = {0xB0, 0x78, 0x00};

} // namespace

CPlugInRemoteLink::CPlugInRemoteLink(COpenResumeGate& gate, ClockListener& listener)
    : mGate(gate), mListener(listener)
{
}

// ---- audio thread

void CPlugInRemoteLink::sendToDevice(const uint8_t* bytes, int32_t length, int64_t time)
{
    if (mRemote && length > 0)
        mRemote->processMidiEvent(bytes, static_cast<unsigned long>(length), static_cast<long>(time), true,
                                  kHostCable);
}

void CPlugInRemoteLink::setRealtimeHeuristic(bool on)
{
    if (TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr)
        device->setRealtimeHeuristicOnOff(on);
}

void CPlugInRemoteLink::sequencerTransport(bool playing)
{
    if (TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr)
        device->sequencerTransportMessage(playing);
}

void CPlugInRemoteLink::sendAllSoundOff(int64_t time)
{
    if (TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr)
        device->SendMidiEvent(kAllSoundOff, sizeof kAllSoundOff, static_cast<long>(time), kHostCable);
}

void CPlugInRemoteLink::requestSoundOffAtNextBlock()
{
    mGate.requestSoundOff();
}

void CPlugInRemoteLink::setClockTempoIndex(int32_t index)
{
    if (CParameterInstance* instance = mClockTempoParam ? mClockTempoParam->getInstance(0) : nullptr)
        instance->setListIndex(index, true);
}

void CPlugInRemoteLink::clockRunningChanged()
{
    mListener.clockRunningChanged();
}

void CPlugInRemoteLink::prepareProcessing(bool offline)
{
    if (TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr)
        device->prepareProcessing(offline);
}

bool CPlugInRemoteLink::isFirstProcessBlock()
{
    TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr;
    return device ? device->isFirstProcessBlock() : true;
}

// The device link keeps no per-thread state of its own yet: the bracket is
// where the audio thread is made known to it.
void CPlugInRemoteLink::enterAudioThread() {}
void CPlugInRemoteLink::leaveAudioThread() {}

void CPlugInRemoteLink::process(float** inputs, float** outputs, int32_t frames, bool replacing, bool offline)
{
    TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr;
    if (device && device->isReady()) {
        device->audioProcessing(inputs, outputs, frames, replacing, offline);
        return;
    }
    if (replacing)
        silenceOutputs(outputs, mNumOutputs, frames);
}

void CPlugInRemoteLink::warnOfflineRendering()
{
    // Creating thread: once per plug-in life in the log; the editor's status
    // page shows the warning once the model's status parameters carry it.
    if (!mOfflineWarned.exchange(true))
        debug("Host renders offline: the synthesizer cannot render faster than real time\n");
}

// ---- main thread

std::optional<int32_t> CPlugInRemoteLink::listIndex(const char* path, int32_t part)
{
    CParameter* parameter = mRemote ? mRemote->getParameter(path) : nullptr;
    CParameterInstance* instance = parameter ? parameter->getInstance(part) : nullptr;
    if (!instance)
        return std::nullopt;
    return instance->getListIndex();
}

void CPlugInRemoteLink::setFromText(const char* path, int32_t part, const char* text)
{
    CParameter* parameter = mRemote ? mRemote->getParameter(path) : nullptr;
    if (CParameterInstance* instance = parameter ? parameter->getInstance(part) : nullptr)
        instance->setValueFromString(text, true);
}

void CPlugInRemoteLink::setSampleRate(float rate)
{
    if (TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr)
        device->setSampleRate(rate);
}

void CPlugInRemoteLink::setBlockSize(int32_t frames)
{
    if (TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr)
        device->setBlockSize(frames);
}

void CPlugInRemoteLink::setIOBlockSize(int32_t frames)
{
    if (TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr)
        device->setUSBBlockSize(frames);
}

void CPlugInRemoteLink::setLuxuryLatencyOffset(int32_t samples)
{
    if (TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr)
        device->setLuxuryLatencyOffset(samples);
}

int32_t CPlugInRemoteLink::getInitialDelay() const
{
    TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr;
    return device ? static_cast<int32_t>(device->getInitialDelay()) : 0;
}

int32_t CPlugInRemoteLink::getUSBBlockSize() const
{
    return mRemote ? static_cast<int32_t>(mRemote->getUSBBlockSize()) : 0;
}

void CPlugInRemoteLink::updateLatency(int32_t milliseconds)
{
    if (TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr)
        device->updateLatencies(milliseconds);
}

void CPlugInRemoteLink::suspend()
{
    mSuspended = true;
    if (TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr)
        device->suspend();
}

void CPlugInRemoteLink::resume()
{
    if (!mSuspended)
        return;
    TalvoDeviceObject* device = mRemote ? mRemote->deviceObject() : nullptr;
    if (!device)
        debug("ERROR: resume() called before a hardware interface was created!\n");
    else
        device->resume();
    mSuspended = false;
}

// ---- automation slots

bool CPlugInRemoteLink::isAutomationSlotUsed(int32_t slot) const
{
    return mRemote && mRemote->automation().isSlotUsed(slot);
}

float CPlugInRemoteLink::getAutomationValue(int32_t slot) const
{
    return mRemote ? mRemote->automation().getHostValue(slot) : 0.0f;
}

void CPlugInRemoteLink::setAutomationValue(int32_t slot, float value)
{
    if (mRemote)
        mRemote->automation().setHostValue(slot, value);
}

std::string CPlugInRemoteLink::getParameterName(int32_t slot) const
{
    if (!mRemote)
        return "(unmapped)";
    return mRemote->automation().getSlotName(slot, mRtasHost);
}

std::string CPlugInRemoteLink::getParameterDisplay(int32_t slot) const
{
    return mRemote ? mRemote->automation().getSlotDisplay(slot) : std::string();
}

std::string CPlugInRemoteLink::getParameterDisplayForValue(int32_t slot, float value) const
{
    return mRemote ? mRemote->automation().getSlotDisplayForValue(slot, value) : std::string();
}

void CPlugInRemoteLink::addAutomationListener(CNotificationListener* listener)
{
    if (mRemote)
        mRemote->automation().addListener(listener);
}
