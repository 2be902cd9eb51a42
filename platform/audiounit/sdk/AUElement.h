#pragma once
// The elements of an Audio Unit's scopes: a stream format each, and for
// inputs and outputs a buffer of the largest slice, allocated outside
// rendering so that a render call allocates nothing.
#include "platform/audiounit/AudioUnitTypes.h"

#include <memory>
#include <vector>

class AUBase;

// The SDK's canonical format: 32-bit float, packed, non-interleaved.
AudioStreamBasicDescription CanonicalFormat(Float64 sampleRate, UInt32 channels);

class AUElement {
public:
    explicit AUElement(AUBase& audioUnit);
    virtual ~AUElement() = default;

    const AudioStreamBasicDescription& GetStreamFormat() const { return mStreamFormat; }
    virtual void SetStreamFormat(const AudioStreamBasicDescription& format) { mStreamFormat = format; }

protected:
    AUBase& mAudioUnit;
    AudioStreamBasicDescription mStreamFormat;
};

class AUIOElement : public AUElement {
public:
    using AUElement::AUElement;

    // Room for the format's channels of `maxFrames` frames (not on the
    // render path).
    void AllocateBuffer(UInt32 maxFrames);
    void SetStreamFormat(const AudioStreamBasicDescription& format) override;
    // The buffer list with its buffers sized for `frames` and pointing at the
    // element's own storage; allocates nothing.
    AudioBufferList& PrepareBuffer(UInt32 frames);
    AudioBufferList& GetBufferList() { return *reinterpret_cast<AudioBufferList*>(mList.data()); }
    UInt32 NumberChannels() const { return mStreamFormat.mChannelsPerFrame; }

protected:
    UInt32 mMaxFrames = 0;
    std::vector<float> mSamples;
    std::vector<uint64_t> mList; // an AudioBufferList with a buffer per channel
};

class AUInputElement : public AUIOElement {
public:
    using AUIOElement::AUIOElement;

    void SetRenderCallback(const AURenderCallbackStruct& callback) { mCallback = callback; }
    void SetConnection(const AudioUnitConnection& connection) { mConnection = connection; }
    // Fills the element's buffer from its render callback or connection;
    // kAudioUnitErr_NoConnection when it has neither.
    [[nodiscard]] OSStatus PullInput(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, AudioUnitElement element,
                       UInt32 frames);

private:
    AURenderCallbackStruct mCallback{};
    AudioUnitConnection mConnection{};
};

class AUOutputElement : public AUIOElement {
public:
    using AUIOElement::AUIOElement;
};

// The elements of one scope.
class AUScope {
public:
    AUScope(AUBase& audioUnit, AudioUnitScope scope) : mAudioUnit(audioUnit), mScope(scope) {}
    UInt32 GetNumberOfElements() const { return UInt32(mElements.size()); }
    AUElement* GetElement(AudioUnitElement element) const
    {
        return element < mElements.size() ? mElements[element].get() : nullptr;
    }
    AUIOElement* GetIOElement(AudioUnitElement element) const
    {
        return dynamic_cast<AUIOElement*>(GetElement(element));
    }
    // Adds or removes elements at the end; new ones take the format given.
    void SetNumberOfElements(UInt32 count, const AudioStreamBasicDescription& format);

private:
    AUBase& mAudioUnit;
    AudioUnitScope mScope;
    std::vector<std::unique_ptr<AUElement>> mElements;
};
