// CVSTPlugIn: audio processing, latency and the IO configuration.
#include "plugin/shell/VSTPlugIn.h"

#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/AudioConfiguration.h"
#include "plugin/shell/OutputMapping.h"
#include "plugin/util/DebugLog.h"

#include <string>

void CVSTPlugIn::processReplacing(float** inputs, float** outputs, VstInt32 frames)
{
    processAudio(inputs, outputs, frames, true);
}

void CVSTPlugIn::process(float** inputs, float** outputs, VstInt32 frames)
{
    processAudio(inputs, outputs, frames, false);
}

void CVSTPlugIn::processAudio(float** inputs, float** outputs, VstInt32 frames, bool replacing)
{
    if (mProcessor && frames > 0)
        mProcessor->processAudio(inputs, outputs, frames, replacing);
}

VstInt32 CVSTPlugIn::processEvents(VstEvents* events)
{
    return mProcessor ? mProcessor->processEvents(events) : 1;
}

// A device delay that changed with the host's settings goes to the host,
// from the next idle (the host's call that changed it has returned then);
// the device link's 0 (no synthesizer yet) leaves the reported one.
void CVSTPlugIn::reportIOChange()
{
    const int32_t delay = mLink.getInitialDelay();
    if (delay == 0 || delay == cEffect.initialDelay)
        return;
    setInitialDelay(delay);
    if (mProcessor)
        mProcessor->clock().setInitialDelay(delay);
    if (!mSuspended) {
        debug("CVSTPlugIn::setBlockSize() issues an ioChanged()\n");
        tellDelayChanged();
    }
}

// The rate and block size are the SDK base's plain fields, which the audio
// thread reads (the processor's buffer checks, the clock); the host sets them
// on its main thread. Decided, kept plain: no host sets them while a block
// runs. A VST 2 host sets them while the plug-in is suspended (its process
// calls only come between resume and suspend); the Audio Unit's rate changes
// only while it is uninitialised and its slice size never during a render
// call (the SDK reallocates the element buffers the render uses); the VST 3
// set-up comes while inactive; the RTAS wrapper sets them inside a change of
// the core that waits for the block under way. The base's other fields the
// audio thread reads (cEffect.numOutputs, numInputs) are set at
// construction.
void CVSTPlugIn::setSampleRate(float rate)
{
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    debug("CVSTPlugIn::setSampleRate(%6.1f)", static_cast<double>(rate));
    AudioEffectX::setSampleRate(rate);
    if (mRemoteDevice) {
        mLink.setSampleRate(rate);
        reportIOChange();
    }
    if (mProcessor)
        mProcessor->clock().setSampleRate(rate);
}

void CVSTPlugIn::setBlockSize(VstInt32 size)
{
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    debug("CVSTPlugIn::setBlockSize(%d)\n", static_cast<int>(size));
    AudioEffectX::setBlockSize(size * mBlockSizeMultiplier);
    if (mRemoteDevice) {
        mLink.setBlockSize(blockSize);
        reportIOChange();
    }
}

void CVSTPlugIn::setBlockSizeAndSampleRate(VstInt32 size, float rate)
{
    debug("CVSTPlugIn::setBlockSizeAndSampleRate(%d, %7.f)\n", static_cast<int>(size), static_cast<double>(rate));
    setBlockSize(size);
    setSampleRate(rate);
}

void CVSTPlugIn::setIOBlockSize(int32_t size)
{
    if (size == mIOBlockSize.load())
        return;
    mIOBlockSize.store(size);
    mLink.setIOBlockSize(size);
    if (!mSuspended) {
        debug("CVSTPlugin::setIOBlockSize() issued on ioChanged()\n");
        tellDelayChanged();
    }
}

void CVSTPlugIn::computeLatency()
{
    const bool clockRunning = mProcessor && mProcessor->clock().clockRunning();
    const std::optional<int32_t> latency = clockLatency(mLiveModeActive.load(), clockRunning, getOutputLatency(),
                                                        mLink.getUSBBlockSize(), mIOBlockSize.load(), blockSize);
    if (latency)
        updateLatency(*latency);
}

void CVSTPlugIn::updateLatency(VstInt32 samples)
{
    if (mRemoteDevice)
        mLink.updateLatency(latencyMilliseconds(samples, sampleRate));
}

void CVSTPlugIn::configureIO()
{
    const int32_t modelInputs = mVariant ? static_cast<int32_t>(mVariant->mNumInputs) : 2;
    const int32_t modelOutputs = mVariant ? static_cast<int32_t>(mVariant->mNumOutputs) : 6;
    const IOConfiguration io = ioConfigurationFor(mStereoMode, modelInputs, modelOutputs);
    setNumInputs(io.inputs);
    setNumOutputs(io.outputs);
    mLink.setNumOutputs(io.outputs);
    if (mRemoteDevice) {
        mRemoteDevice->setNumInputs(io.inputs);
        mRemoteDevice->setNumOutputs(io.outputs);
    }
    char line[64];
    std::snprintf(line, sizeof line, "configuring %ld IN/%ld OUT", static_cast<long>(io.inputs),
                  static_cast<long>(io.outputs));
    debug("%s\n", line);
    if (mStereoMode == kStereoModeNormal)
        addHostInfo(line);
}

bool CVSTPlugIn::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    return properties && outputPinProperties(index, cEffect.numOutputs, properties);
}

bool CVSTPlugIn::getInputPinProperties(VstInt32 index, VstPinProperties* properties)
{
    return properties && inputPinProperties(index, cEffect.numInputs, properties);
}

void CVSTPlugIn::checkOutputMapping(int32_t part)
{
    ::checkOutputMapping(mVariant ? mVariant->mProduct : -1, part, mLink, mWarnings);
}
