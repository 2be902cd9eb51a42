// CVSTPlugIn: host parameters, chunks, vendor-specific calls and the
// reactions to the remote model's internal parameters.
#include "plugin/shell/VSTPlugIn.h"
#include "plugin/util/StepLog.h"

#include "plugin/editor/KPreferenceObject.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/HelpDocument.h"
#include "plugin/shell/IOConfigurationWarnings.h"
#include "plugin/shell/ParameterProperties.h"
#include "plugin/shell/PlugInCanDo.h"
#include "plugin/shell/VendorSpecificCall.h"
#include "plugin/shell/WelcomePages.h"
#include "plugin/util/DebugLog.h"

namespace {

// Host text buffers for parameter names and texts: the interface's label
// size, which hosts allocate at least.
constexpr size_t kParameterTextSize = kVstMaxLabelLen;

} // namespace

// ---- host parameters

void CVSTPlugIn::setParameter(VstInt32 index, float value)
{
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    mLink.setAutomationValue(index, value);
}

// The user's edits reach the host at once outside its calls; inside one (a
// key or the wheel it passed to the editor) they wait for the next idle step.
void CVSTPlugIn::setParameterAutomated(VstInt32 index, float value)
{
    setParameter(index, value);
    if (!mEditReports.keep(mHostCalls.insideHostCall(), {DeferredEditReports::Kind::Value, index, value}))
        callHost(audioMasterAutomate, index, 0, nullptr, value);
}

bool CVSTPlugIn::beginEdit(VstInt32 index)
{
    if (mEditReports.keep(mHostCalls.insideHostCall(), {DeferredEditReports::Kind::Begin, index, 0.0f}))
        return true;
    return AudioEffectX::beginEdit(index);
}

bool CVSTPlugIn::endEdit(VstInt32 index)
{
    if (mEditReports.keep(mHostCalls.insideHostCall(), {DeferredEditReports::Kind::End, index, 0.0f}))
        return true;
    return AudioEffectX::endEdit(index);
}

void CVSTPlugIn::reportKeptEdits()
{
    for (const DeferredEditReports::Report& report : mEditReports.take()) {
        switch (report.kind) {
        case DeferredEditReports::Kind::Begin:
            AudioEffectX::beginEdit(report.index);
            break;
        case DeferredEditReports::Kind::Value:
            // With the window for the host's copy of it, while it is still
            // the slot's report.
            if (mRemoteDevice)
                mRemoteDevice->automation().tellHeldBackReport(report.index, report.value, [&] {
                    callHost(audioMasterAutomate, report.index, 0, nullptr, report.value);
                });
            break;
        case DeferredEditReports::Kind::End:
            AudioEffectX::endEdit(report.index);
            break;
        }
    }
}

float CVSTPlugIn::getParameter(VstInt32 index)
{
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    return mLink.getAutomationValue(index);
}

void CVSTPlugIn::getParameterLabel(VstInt32, char* label)
{
    if (label)
        label[0] = '\0';
}

void CVSTPlugIn::getParameterDisplay(VstInt32 index, char* text)
{
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    if (text)
        copyVstString(text, mLink.getParameterDisplay(index).c_str(), kParameterTextSize);
}

void CVSTPlugIn::getParameterDisplayForValue(VstInt32 index, char* text, float value)
{
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    if (text)
        copyVstString(text, mLink.getParameterDisplayForValue(index, value).c_str(), kParameterTextSize);
}

void CVSTPlugIn::getParameterName(VstInt32 index, char* text)
{
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    if (text)
        copyVstString(text, mLink.getParameterName(index).c_str(), kParameterTextSize);
}

bool CVSTPlugIn::canParameterBeAutomated(VstInt32 index)
{
    return mLink.isAutomationSlotUsed(index);
}

bool CVSTPlugIn::getParameterProperties(VstInt32 index, VstParameterProperties* properties)
{
    if (!properties)
        return false;
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    const CParameterInstance* instance = mRemoteDevice ? mRemoteDevice->automation().getInstance(index) : nullptr;
    const bool automatable = canParameterBeAutomated(index);
    fillParameterProperties(instance, automatable, automatable ? mLink.getParameterName(index) : std::string(),
                            properties);
    return true;
}

// ---- chunks

VstInt32 CVSTPlugIn::getChunk(void** data, bool)
{
    debug("%s called\n", "virtual VstInt32 CVSTPlugIn::getChunk(void**, bool)");
    if (!mRemoteDevice) {
        debug("BAD HOST WARNING: getChunk() called without remotedevice\n");
        return 0;
    }
    // The model decodes what arrived from the synthesizer and the host's
    // MIDI before it writes the state, on whichever thread the host saves
    // from: what the decoded values owe the host or the user (a changed IO
    // configuration's box, the panel part's vendor call) waits for the next
    // idle, after this call.
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    return static_cast<VstInt32>(mRemoteDevice->getChunk(data));
}

VstInt32 CVSTPlugIn::setChunk(void* data, VstInt32 byteSize, bool)
{
    debug("%s called\n", "virtual VstInt32 CVSTPlugIn::setChunk(void*, VstInt32, bool)");
    if (!mRemoteDevice)
        return 0;
    // The model decodes the state inside the call, on whichever thread the
    // host makes it, so every value the host reads back when the call
    // returns is the loaded one (a recall to a connected synthesizer follows
    // over the idle steps). Nothing of it is reported as an edit, and the
    // display update that tells the host to read the values again, like the
    // calls the reactions to restored values owe the host (a changed delay,
    // panel part or IO configuration), comes from the next idle, after this
    // call.
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    return static_cast<VstInt32>(mRemoteDevice->setChunk(data, byteSize));
}

// ---- vendor-specific calls and can-do

VstIntPtr CVSTPlugIn::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    const VendorSpecificRequest request = decodeVendorSpecific(index, value, ptr, opt);
    // The VST 3 wrapper's marks, on the audio thread (the switches on any
    // of the host's threads): a count and a flag, nothing else.
    if (request.call == VendorCall::ProcessCallBegins || request.call == VendorCall::ProcessCallEnds) {
        if (mRemoteDevice)
            mRemoteDevice->automation().hostProcessCall(request.call == VendorCall::ProcessCallBegins);
        return mRemoteDevice ? 1 : 0;
    }
    if (request.call == VendorCall::SwitchedOn || request.call == VendorCall::SwitchedOff) {
        if (mRemoteDevice)
            mRemoteDevice->automation().hostSwitched(request.call == VendorCall::SwitchedOn);
        return mRemoteDevice ? 1 : 0;
    }
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    switch (request.call) {
    case VendorCall::IOBlockSize:
        setIOBlockSize(request.ioBlockSize);
        return 1;
    case VendorCall::ParameterInstance:
        return mRemoteDevice ? reinterpret_cast<VstIntPtr>(
                                   mRemoteDevice->getParameterInstance(request.parameterPath, request.part))
                             : 0;
    case VendorCall::HasEditor:
        return editor ? 1 : 0;
    case VendorCall::ValueOfText: {
        VendorTextValue& record = *request.textValue;
        float value = 0.0f;
        if (!mLink.getParameterValueForText(record.index, record.text, value))
            return 0;
        record.value = value;
        return 1;
    }
    case VendorCall::MouseWheel:
        return editor && editor->onWheel(request.wheelDistance) ? 1 : 0;
    case VendorCall::None:
    case VendorCall::ProcessCallBegins:
    case VendorCall::ProcessCallEnds:
    case VendorCall::SwitchedOn:
    case VendorCall::SwitchedOff:
        return 0;
    }
    return 0;
}

VstInt32 CVSTPlugIn::canDo(char* text)
{
    return text ? plugInCanDo(text) : 0;
}

void CVSTPlugIn::ShowHelp()
{
    debugIfFailed(openHelpDocument(mHost.product), "openHelpDocument");
}

// ---- panel part

void CVSTPlugIn::setPanelPart(VstInt32 part)
{
    // The wrappers' call: the host hears of the change from the next idle.
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    if (mRemoteDevice)
        mRemoteDevice->setPanelPart(part);
}

VstInt32 CVSTPlugIn::getPanelPart()
{
    return mPanelPartParam ? listIndexOf(mPanelPartParam) : 0;
}

// ---- listener hooks

void CVSTPlugIn::CatchAutomationValue(CVSTAutomationObject*, int index, float value)
{
    setParameterAutomated(index, value);
}

void CVSTPlugIn::CatchDisplayUpdate(CVSTAutomationObject*)
{
    if (!updateDisplay())
        debug("updateDisplay has returned 0!\n");
}

void CVSTPlugIn::CatchBeginEdit(CVSTAutomationObject*, int index)
{
    beginEdit(index);
}

void CVSTPlugIn::CatchEndEdit(CVSTAutomationObject*, int index)
{
    endEdit(index);
}

void CVSTPlugIn::CatchSignal(CNotificationCaster* sender, int part)
{
    if (!sender)
        return;
    // The reactions that may call the host or ask the user run at once only
    // outside the host's calls and outside the model's deferring entries
    // (the editor, the synthesizer's panel decoded by the idle step);
    // otherwise the idle step runs them.
    if (part == 0) {
        if (sender == mLiveModeParam) {
            if (!noteForIdle(DeferredHostCalls::kLiveMode) && reactToLiveMode())
                announceIOChanged();
            return;
        }
        if (sender == mPluginLatencyParam) {
            if (!noteForIdle(DeferredHostCalls::kPluginLatency) && !mLiveModeActive.load() && reactToPluginLatency())
                announceIOChanged();
            return;
        }
        if (sender == mIOConfigParam) {
            if (!noteForIdle(DeferredHostCalls::kIOConfiguration))
                reactToIOConfiguration();
            return;
        }
        if (sender == mWelcomePageTypeParam) {
            reactToPageType();
            return;
        }
        if (sender == mWelcomeDontShowParam) {
            reactToDontShowAgain();
            return;
        }
    }
    if (sender == mPanelPartParam && !noteForIdle(DeferredHostCalls::kPanelPartChanged))
        hostVendorSpecific(kMaker, kPanelPartChanged, nullptr, 0.0f);
}

bool CVSTPlugIn::noteForIdle(DeferredHostCalls::Call call)
{
    const bool wait = mHostCalls.insideHostCall() || (mRemoteDevice && mRemoteDevice->modelGate().deferringHere());
    if (wait)
        mHostCalls.note(call);
    return wait;
}

void CVSTPlugIn::tellDelayChanged()
{
    if (!noteForIdle(DeferredHostCalls::kIOChanged))
        announceIOChanged();
}

void CVSTPlugIn::announceIOChanged()
{
    debug(ioChanged() ? "ioChange() was successful\n" : "ioChange() failed\n");
}

void CVSTPlugIn::makeDeferredHostCalls()
{
    uint32_t noted = mHostCalls.take();
    // The host's settings noted a new delay; the reactions may change it
    // again: the host hears of it once, after them.
    bool delayChanged = (noted & DeferredHostCalls::kIOChanged) != 0;
    if ((noted & DeferredHostCalls::kLiveMode) && mLiveModeParam) {
        delayChanged |= reactToLiveMode();
        // Found off, it ran Plugin Latency's reaction: each once per idle.
        if (!mLiveModeActive.load())
            noted &= ~uint32_t(DeferredHostCalls::kPluginLatency);
    }
    if ((noted & DeferredHostCalls::kPluginLatency) && mPluginLatencyParam && !mLiveModeActive.load())
        delayChanged |= reactToPluginLatency();
    if ((noted & DeferredHostCalls::kIOConfiguration) && mIOConfigParam)  // not after close
        reactToIOConfiguration();
    if (delayChanged)
        announceIOChanged();
    if (noted & DeferredHostCalls::kPanelPartChanged)
        hostVendorSpecific(kMaker, kPanelPartChanged, nullptr, 0.0f);
    if ((noted & DeferredHostCalls::kLiveLatencies) && isAbletonLive(mHost))
        debugIfFailed(tellLiveLatencies(*this, static_cast<int32_t>(cEffect.initialDelay), blockSize), "tellLiveLatencies");
}

bool CVSTPlugIn::reactToLiveMode()
{
    mLiveModeActive.store(listIndexOf(mLiveModeParam) != 0);
    if (!mLiveModeActive.load()) {
        debug("Live Mode not active\n");
        return reactToPluginLatency();
    }
    debug("Live Mode active\n");
    mLink.setLuxuryLatencyOffset(0);
    setInitialDelay(mLink.getInitialDelay());
    mLink.sendAllSoundOff(-1);
    return true;
}

bool CVSTPlugIn::reactToPluginLatency()
{
    const int32_t offset = listIndexOf(mPluginLatencyParam) * 1024;
    debug("Plugin Latency: %d samples of extra delay\n", static_cast<int>(offset));
    mLink.sendAllSoundOff(-1);
    mGate.requestSoundOff();
    mLink.setLuxuryLatencyOffset(offset);
    const int32_t delay = mLink.getInitialDelay();
    if (delay == cEffect.initialDelay)
        return false;
    setInitialDelay(delay);
    return true;
}

void CVSTPlugIn::reactToIOConfiguration()
{
    debug("CVSTPlugin::CatchSignal: ThirdOutParam has changed\n");
    const bool ready = mRemoteDevice && mRemoteDevice->isInitialized();
    if (::reactToIOConfiguration(listIndexOf(mIOConfigParam), ready, mHost, *mPreferences, this))
        checkOutputMapping(0);
    debug("Leaving the IO Configuration handling in CVSTPlugin'\n");
}

void CVSTPlugIn::reactToPageType()
{
    applyWelcomePlan(onWelcomePageTypeChanged(listIndexOf(mWelcomePageTypeParam), *mPreferences));
}

void CVSTPlugIn::reactToDontShowAgain()
{
    applyWelcomePlan(onWelcomeDontShowAgain(listIndexOf(mWelcomeDontShowParam), listIndexOf(mWelcomePageTypeParam),
                                            *mPreferences));
}
